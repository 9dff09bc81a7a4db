// A settings file as anyone may have written it: its lines as tavikctl
// takes them apart, and the values in them as the hook uses them (logging
// switch, exception entries against addresses, reply texts).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/ftp/ftp_replies.h"
#include "settings/settings_rules.h"
#include "tools/ini_lines.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const size_t TextBuffer = 1024;  // the hook's text buffers

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

bool HasLineEnd(const std::string &text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

bool Trimmed(const std::string &text)
{
    return text.empty() || (!IsBlank(text.front()) && !IsBlank(text.back()));
}

// A value as the hook holds it: cut to its buffer, up to the first NUL.
std::string AsHookText(const std::string &value)
{
    std::string text = value.substr(0, value.find('\0'));
    return text.substr(0, TextBuffer - 1);
}

void CheckLine(const IniLine &line, int number, const std::string &section, int sectionStart)
{
    FUZZ_CHECK(line.Number == number);
    FUZZ_CHECK(!HasLineEnd(line.Name) && !HasLineEnd(line.Value) && !HasLineEnd(line.Section));
    switch (line.Kind) {
    case SectionLine:
        FUZZ_CHECK(line.SectionStart == number && Trimmed(line.Section));
        break;
    case BlankLine:
    case CommentLine:
        FUZZ_CHECK(line.Name.empty() && line.Value.empty());
        [[fallthrough]];
    case UnclosedSectionLine:
    case NoEqualsLine:
    case EntryLine:
        FUZZ_CHECK(line.Section == section && line.SectionStart == sectionStart);
        break;
    }
    if (line.Kind == EntryLine)
        FUZZ_CHECK(line.Name.find('=') == std::string::npos && Trimmed(line.Name));
    if (line.Kind == NoEqualsLine || line.Kind == UnclosedSectionLine)
        FUZZ_CHECK(!line.Name.empty() && Trimmed(line.Name));
}

// The exception test: up to the last '*' a prefix, otherwise the whole text.
bool ExpectedMatch(const std::string &entry, const std::string &address)
{
    size_t star = entry.rfind('*');
    if (star == std::string::npos)
        return entry == address;
    return address.compare(0, star, entry, 0, star) == 0;
}

void CheckValue(const std::string &value, const std::vector<std::string> &addresses)
{
    std::string text = AsHookText(value);
    FUZZ_CHECK(LoggingValueIsOn(text.c_str()) == SameName(text, "ON"));
    for (const std::string &address : addresses)
        FUZZ_CHECK(MatchesExceptEntry(text.c_str(), address.c_str()) == ExpectedMatch(text, address));

    // A block message goes to the client as one reply line.
    std::string reply = OneLineText(text, "Transfer limit reached.");
    FUZZ_CHECK(!reply.empty());
    for (unsigned char c : reply)
        FUZZ_CHECK(c >= 0x20 && c != 0x7f);

    // The value as the DLL's own path, in a buffer of exactly the room given.
    for (size_t room : {size_t{1}, text.size() / 2 + 1, text.size() + 14, TextBuffer}) {
        std::unique_ptr<char[]> out(new char[room]);
        if (BuildSettingsPath(text.c_str(), out.get(), room)) {
            size_t length = std::strlen(out.get());
            FUZZ_CHECK(length < room && length >= 13);
            FUZZ_CHECK(std::strcmp(out.get() + length - 13, "TavikHook.ini") == 0);
        } else {
            FUZZ_CHECK(out[0] == '\0');
        }
    }
}

// The line numbers tavikctl prints are an editor's: CR LF, LF and CR
// each end one line, and text after the last end is one more.
size_t CountLines(const std::string &bytes)
{
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t count = 0;
    for (size_t i = start; i < bytes.size(); i++) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            i++;
        if (bytes[i] == '\r' || bytes[i] == '\n')
            count++;
    }
    bool open = bytes.size() > start && bytes.back() != '\r' && bytes.back() != '\n';
    return count + (open ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    std::vector<IniLine> lines = SplitIniLines(bytes);

    std::string section;
    int sectionStart = 0;
    std::vector<std::string> addresses = {"192.168.1.20", "10.0.0.1", ""};
    for (size_t i = 0; i < lines.size(); i++) {
        const IniLine &line = lines[i];
        CheckLine(line, static_cast<int>(i + 1), section, sectionStart);
        if (line.Kind == SectionLine) {
            section = line.Section;
            sectionStart = line.SectionStart;
        }
        if (line.Kind == EntryLine && addresses.size() < 8)
            addresses.push_back(AsHookText(line.Value));
    }
    for (const IniLine &line : lines)
        if (line.Kind == EntryLine)
            CheckValue(line.Value, addresses);
    FUZZ_CHECK(lines.size() == CountLines(bytes));
    return 0;
}
