#include "tools/report/activity_log_line.h"

#include <cstring>
#include <string>

#include "base/civil_time.h"

namespace {

const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool TwoDigits(std::string_view text, std::size_t at, int *value)
{
    char high = text[at], low = text[at + 1];
    if (high < '0' || high > '9' || low < '0' || low > '9')
        return false;
    *value = (high - '0') * 10 + (low - '0');
    return true;
}

// "Tue 05Mar02 09:05:07"; the weekday must agree with the date, which keeps
// stray text that merely looks like a timestamp out.
bool ParseTimestamp(std::string_view text, LogClock *clock)
{
    if (text.size() < 20 || text[3] != ' ' || text[11] != ' ' || text[14] != ':' || text[17] != ':')
        return false;
    int weekday = -1, month = 0;
    for (int i = 0; i < 7; i++)
        if (text.substr(0, 3) == std::string_view(WeekdayName(i), 3))
            weekday = i;
    for (int i = 0; i < 12; i++)
        if (text.substr(6, 3) == Months[i])
            month = i + 1;
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (weekday < 0 || month == 0 || !TwoDigits(text, 4, &day) || !TwoDigits(text, 9, &year) ||
        !TwoDigits(text, 12, &hour) || !TwoDigits(text, 15, &minute) || !TwoDigits(text, 18, &second))
        return false;
    year += 2000;
    if (day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59 ||
        WeekdayFromDate(year, month, day) != weekday)
        return false;
    *clock = LogClock{year, month, day, hour, minute, second};
    return true;
}

// A signed decimal number filling all of text, within [low, high]. Leading
// zeros are the connection number's "%06d"; a '+', blanks or a lone '-'
// are nothing the hook prints. The magnitude is bounded digit by digit, so
// a value past 64 bits is refused, never wrapped.
bool Number(std::string_view text, long long low, long long high, long long *value)
{
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty())
        return false;
    const unsigned long long most = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    unsigned long long magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (magnitude > (most - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    // -2^63 has no positive twin: negate in unsigned arithmetic.
    long long result = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    if (result < low || result > high)
        return false;
    *value = result;
    return true;
}

bool Take(std::string_view *text, std::string_view start)
{
    if (text->substr(0, start.size()) != start)
        return false;
    text->remove_prefix(start.size());
    return true;
}

bool TakeEnd(std::string_view *text, std::string_view end)
{
    if (text->size() < end.size() || text->substr(text->size() - end.size()) != end)
        return false;
    text->remove_suffix(end.size());
    return true;
}

const long long Int32Min = -2147483647LL - 1, Int32Max = 2147483647LL;
// The hook's counts and limits are 64 bits wide: a direction stops at
// 2^63-1 and the total's sum is held there too. A count may be below 0
// (set so from outside), and so may the sum of two.
const long long WideMin = -9223372036854775807LL - 1, WideMax = 9223372036854775807LL;

// "NAME ( SIZE bytes )": the name may hold anything, so the size is the
// last " ( " of the line.
bool ParseTransfer(std::string_view text, LogLine *line)
{
    if (!TakeEnd(&text, " bytes )"))
        return false;
    std::size_t open = text.rfind(" ( ");
    long long size = 0;
    if (open == std::string_view::npos || !Number(text.substr(open + 3), Int32Min, Int32Max, &size))
        return false;
    line->Name = text.substr(0, open);
    line->Bytes = static_cast<std::uint32_t>(static_cast<std::int32_t>(size));
    return true;
}

struct KnownNotice {
    LimitKind Limit;
    const char *Reached;  // before the count
    const char *ReachedEnd;
    const char *Refused;
    const char *Warning;
};

// The total first: its refusal ends as the download's does.
const KnownNotice KnownNotices[] = {
    {LimitKind::Total, "Total Flow Reach ", ", Subsequence Upload & Download Command Will Be Blocked",
     "Upload & Download Command Is Blocked", "Total Flow Warning: Count "},
    {LimitKind::Upload, "Upload Flow Reach ", ", Subsequence Upload Command Will Be Blocked",
     "Upload Command Is Blocked", "Upload Flow Warning: Count "},
    {LimitKind::Download, "Download Flow Reach ", ", Subsequence Download Command Will Be Blocked",
     "Download Command Is Blocked", "Download Flow Warning: Count "},
};

bool ReachedCount(std::string_view text, LogLine *line)
{
    long long value = 0;
    if (!Number(text, WideMin, WideMax, &value))
        return false;
    line->Kind = LineKind::Reached;
    line->Bytes = static_cast<std::uint64_t>(value < 0 ? 0 : value);
    return true;
}

// "C Passed P% Of Limit L", after "... Flow Warning: Count ".
bool WarningFigures(std::string_view rest, LogLine *line)
{
    std::size_t passed = rest.find(" Passed ");
    std::size_t of = rest.find("% Of Limit ");
    long long count = 0, percent = 0, limit = 0;
    if (passed == std::string_view::npos || of == std::string_view::npos || of < passed ||
        !Number(rest.substr(0, passed), 0, WideMax, &count) ||
        !Number(rest.substr(passed + 8, of - passed - 8), 1, 99, &percent) ||
        !Number(rest.substr(of + 11), 1, WideMax, &limit))
        return false;
    line->Kind = LineKind::Warning;
    line->Bytes = static_cast<std::uint64_t>(count);
    line->Percent = percent;
    line->LimitValue = limit;
    return true;
}

// "NAME <notice>" of a user's own limit. The name may hold anything but a
// control byte, so each form is found from the line's end: a reached
// notice's or warning's figures are the last of their kind.
bool ParseUserNotice(std::string_view text, LogLine *line)
{
    for (const KnownNotice &k : KnownNotices) {
        line->Limit = k.Limit;
        std::string_view rest = text;
        if (TakeEnd(&rest, k.Refused) && TakeEnd(&rest, " ") && !rest.empty()) {
            line->Kind = LineKind::Refused;
            line->Name = rest;
            return true;
        }
        rest = text;
        std::size_t at = std::string_view::npos;
        if (TakeEnd(&rest, k.ReachedEnd) && (at = rest.rfind(std::string(" ") + k.Reached)) != std::string_view::npos &&
            at > 0 && ReachedCount(rest.substr(at + 1 + std::strlen(k.Reached)), line)) {
            line->Name = rest.substr(0, at);
            return true;
        }
        rest = text;
        at = rest.rfind(std::string(" ") + k.Warning);
        if (at != std::string_view::npos && at > 0 && WarningFigures(rest.substr(at + 1 + std::strlen(k.Warning)), line)) {
            line->Name = rest.substr(0, at);
            return true;
        }
    }
    return false;
}

bool ParseLimitNotice(std::string_view text, LogLine *line)
{
    if (!Take(&text, "[TavikHook] "))
        return false;
    if (Take(&text, "User ")) {
        line->ByUser = true;
        return ParseUserNotice(text, line);
    }
    for (const KnownNotice &k : KnownNotices) {
        line->Limit = k.Limit;
        if (text == k.Refused) {
            line->Kind = LineKind::Refused;
            return true;
        }
        std::string_view rest = text;
        if (Take(&rest, k.Reached) && TakeEnd(&rest, k.ReachedEnd))
            return ReachedCount(rest, line);
        rest = text;
        if (Take(&rest, k.Warning))
            return WarningFigures(rest, line);
    }
    return false;
}

bool ParseCounterNotice(int level, std::string_view text, LogLine *line)
{
    std::string_view user = text;
    if (level == 9 && Take(&user, "[TavikHook] User ") &&
        TakeEnd(&user, " Not In The Connection Table: It Is Full, Subsequence Upload & Download Command Will Be Blocked") &&
        !user.empty()) {
        line->Kind = LineKind::UserTableFull;
        line->Name = user;
        return true;
    }
    if (level == 8) {
        if (text == "[TavikHook] Create New Counters: DownLoadFileSize, UpLoadFileSize, LastReset") {
            line->Kind = LineKind::CountersCreated;
            return true;
        }
        if (text == "[TavikHook] Rest All Counters, Subsequence Upload & Download Command Will Be Unblocked") {
            line->Kind = LineKind::CountersReset;
            return true;
        }
        return false;
    }
    if (text == "[TavikHook] Error: Can Not Open Counter" || text == "[TavikHooK] Error: Can Not Open Counter") {
        line->Kind = LineKind::CounterError;
        return true;
    }
    long long value = 0;
    if (Take(&text, "[TavikHook] Error: Can Not Set Counter: ") &&
        (Take(&text, "UpLoadFileSize = ") || Take(&text, "DownLoadFileSize = ")) &&
        Number(text, WideMin, WideMax, &value)) {
        line->Kind = LineKind::CounterError;
        return true;
    }
    return false;
}

}  // namespace

bool ParseLinePrefix(std::string_view text, LogLine *line, std::size_t *textStart)
{
    if (text.size() < MinimumPrefixLength || text[0] != '[' || text[1] < '0' || text[1] > '9' || text[2] != ']' ||
        text[3] != ' ' || (text[4] != ' ' && text[4] != '*'))
        return false;
    if (!ParseTimestamp(text.substr(5, 20), &line->Time) || text.substr(25, 4) != " - (")
        return false;
    std::size_t close = text.find(") ", 29);
    long long connection = 0;
    // "%06d": at least six characters, a minus sign among them.
    if (close == std::string_view::npos || close - 29 < 6 ||
        !Number(text.substr(29, close - 29), Int32Min, Int32Max, &connection))
        return false;
    line->Level = text[1] - '0';
    line->Excepted = text[4] == '*';
    line->Connection = connection;
    *textStart = close + 2;
    return true;
}

bool ParseLogLine(std::string_view text, LogLine *line)
{
    std::size_t start = 0;
    *line = LogLine{};
    if (!ParseLinePrefix(text, line, &start))
        return false;
    text.remove_prefix(start);
    switch (line->Level) {
    case 4:
        line->Kind = LineKind::Received;
        return Take(&text, "Received file ") && ParseTransfer(text, line);
    case 5:
        if (Take(&text, "Sent file ")) {
            line->Kind = LineKind::Sent;
            return ParseTransfer(text, line);
        }
        if (Take(&text, "Connected to ")) {
            std::size_t local = text.rfind(" (Local address ");
            if (local == std::string_view::npos || !TakeEnd(&text, ")"))
                return false;
            line->Kind = LineKind::Connect;
            line->Name = text.substr(0, local);
            line->Local = text.substr(local + 16);
            return true;
        }
        if (Take(&text, "Closing connection for user ")) {
            line->Kind = LineKind::Close;
            line->Name = text;
            return true;
        }
        // The hook fills the template's second %s with nothing, so the line
        // ends "logged in "; another writer may leave the blank out.
        if (Take(&text, "User ") && (TakeEnd(&text, " logged in ") || TakeEnd(&text, " logged in"))) {
            line->Kind = LineKind::Login;
            line->Name = text;
            return true;
        }
        return false;
    case 7:
        return ParseLimitNotice(text, line);
    case 8:
    case 9:
        return ParseCounterNotice(line->Level, text, line);
    default:
        return false;
    }
}
