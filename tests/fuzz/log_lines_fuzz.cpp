// An activity log as tavikctl report reads it. The names in it come from
// clients and the file may be torn or foreign, so every byte is outside
// input. The first byte picks the size of the pieces the file is read in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/report/activity_log_line.h"
#include "tools/report/log_line_splitter.h"
#include "tools/report/log_report.h"
#include "tools/report/report_csv.h"
#include "tools/report/report_format.h"
#include "tools/report/report_html.h"
#include "tools/report/report_json.h"
#include "tools/report/report_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool Within(std::string_view part, std::string_view whole)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool IsLeap(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

void CheckLine(std::string_view text)
{
    LogLine line;
    if (!ParseLogLine(text, &line))
        return;
    // What the line holds is read from the line itself, never from beyond it.
    FUZZ_CHECK(Within(line.Name, text) && Within(line.Local, text));
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const LogClock &t = line.Time;
    FUZZ_CHECK(t.Year >= 2000 && t.Year <= 2099 && t.Month >= 1 && t.Month <= 12);
    FUZZ_CHECK(t.Day >= 1 && t.Day <= days[t.Month - 1] + (t.Month == 2 && IsLeap(t.Year) ? 1 : 0));
    FUZZ_CHECK(t.Hour >= 0 && t.Hour <= 23 && t.Minute >= 0 && t.Minute <= 59 && t.Second >= 0 && t.Second <= 59);
    // A count past 2^63-1 is refused, never wrapped into the range.
    FUZZ_CHECK(line.Bytes <= 9223372036854775807ULL);
    if (line.Kind == LineKind::Warning)
        FUZZ_CHECK(line.Percent >= 1 && line.Percent <= 99 && line.LimitValue >= 1);
}

struct Split {
    std::vector<std::string> Lines;
    uint64_t Skipped = 0;
};

Split SplitInPieces(const char *bytes, size_t size, size_t piece)
{
    Split split;
    LogLineSplitter splitter([&split](std::string_view text) {
        FUZZ_CHECK(text.size() <= LogLineSplitter::MaximumLine);
        split.Lines.emplace_back(text);
        LogLine line;
        return ParseLogLine(text, &line);
    });
    for (size_t offset = 0; offset < size; offset += piece)
        splitter.Feed(bytes + offset, size - offset < piece ? size - offset : piece);
    splitter.Finish();
    split.Skipped = splitter.Skipped();
    return split;
}

// JSON's string, decoded: each escape or UTF-8 sequence back to the code
// point it stands for, which Latin-1 makes the byte it came from.
bool DecodeJsonString(const std::string &json, std::string *out)
{
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    out->clear();
    for (size_t i = 1; i + 1 < json.size(); i++) {
        unsigned char c = static_cast<unsigned char>(json[i]);
        if (c < 0x20 || c == 0x7F || c == '"')
            return false;
        if (c >= 0x80) {
            // Latin-1 gives code points up to 0xFF: two bytes, and never a
            // raw C1 control.
            if (i + 2 >= json.size() || (c & 0xE0) != 0xC0)
                return false;
            unsigned char next = static_cast<unsigned char>(json[++i]);
            unsigned value = ((c & 0x1F) << 6) | (next & 0x3F);
            if ((next & 0xC0) != 0x80 || value < 0xA0)
                return false;
            *out += static_cast<char>(value);
            continue;
        }
        if (c != '\\') {
            *out += static_cast<char>(c);
            continue;
        }
        if (i + 2 >= json.size())
            return false;
        char e = json[++i];
        const char *simple = "\"\\/bfnrt";
        const char *meant = "\"\\/\b\f\n\r\t";
        const char *at = std::char_traits<char>::find(simple, 8, e);
        if (at) {
            *out += meant[at - simple];
        } else if (e == 'u' && i + 4 < json.size()) {
            unsigned value = std::stoul(json.substr(i + 1, 4), nullptr, 16);
            if (value > 0xFF)
                return false;
            *out += static_cast<char>(value);
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// One RFC 4180 field back to its text.
bool DecodeCsvField(const std::string &field, std::string *out)
{
    if (field.empty() || field[0] != '"') {
        if (field.find_first_of(",\"\r\n") != std::string::npos)
            return false;
        *out = field;
        return true;
    }
    if (field.size() < 2 || field.back() != '"')
        return false;
    out->clear();
    for (size_t i = 1; i + 1 < field.size(); i++) {
        if (field[i] == '"') {
            if (field[i + 1] != '"' || i + 2 >= field.size())
                return false;
            i++;
        }
        *out += field[i];
    }
    return true;
}

// No byte a terminal would obey, but the line ends the output is made of.
bool NoControls(const std::string &text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || (c >= 0x7F && c < 0xA0))
            return false;
    return true;
}

void CheckEscapes(const std::string &text)
{
    std::string html = HtmlEscape(text);
    FUZZ_CHECK(html.find_first_of("<>\"'") == std::string::npos);

    std::string decoded;
    FUZZ_CHECK(DecodeJsonString(JsonWriter().String(text), &decoded) && decoded == text);

    std::string shown = VisibleText(text);
    FUZZ_CHECK(NoControls(shown));
    std::string field = CsvField(text);
    FUZZ_CHECK(DecodeCsvField(field, &decoded));
    bool formula = !shown.empty() && std::string("=+-@").find(shown[0]) != std::string::npos;
    FUZZ_CHECK(decoded == (formula ? "'" + shown : shown));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = data[0] % 64 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    size--;

    Split whole = SplitInPieces(bytes, size, size > 0 ? size : 1);
    Split cut = SplitInPieces(bytes, size, piece);
    // How the file is read, in one piece or many, changes no line.
    FUZZ_CHECK(whole.Lines == cut.Lines && whole.Skipped == cut.Skipped);
    for (const std::string &line : whole.Lines)
        CheckLine(line);

    std::vector<std::string> rows;
    // Days, weeks or months, from every start day and one out of range.
    CountingPeriod period{static_cast<CalendarPeriod>(piece % 3), static_cast<int>(piece % 33)};
    LogReport report(0, 0, period, [&rows](const Session &session) { rows.push_back(CsvRow(session)); });
    for (size_t offset = 0; offset < size; offset += piece)
        report.Feed(bytes + offset, size - offset < piece ? size - offset : piece);
    report.Finish();
    FUZZ_CHECK(report.LinesRead() <= whole.Lines.size());

    ReportContext context;
    context.LimitsKnown = (data[0] & 0x80) != 0;
    context.Period = period;
    context.Limits[0] = 1000;
    context.Limits[2] = 1;
    FUZZ_CHECK(NoControls(ReportText(report, context)));
    ReportJson(report, context, JsonWriter());
    context.FullDay = (data[0] & 0x40) != 0;
    std::string html = ReportHtml(report, context);
    FUZZ_CHECK(html.find("<script") == std::string::npos);

    for (const std::string &line : whole.Lines)
        CheckEscapes(line.substr(0, 256));
    return 0;
}
