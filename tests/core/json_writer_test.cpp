// The one JSON string of status --json and report --json.
#include "tools/json_writer.h"

#include <gtest/gtest.h>

namespace {

// The two bytes of Windows-1252 that show what a code page changes: 0x80 is
// the euro sign and 0x9B, a C1 control in Latin-1, a quotation mark.
std::u16string SomeOf1252(std::string_view ansi)
{
    std::u16string wide;
    for (unsigned char c : ansi)
        wide += c == 0x80 ? u'\u20AC' : c == 0x9B ? u'\u203A' : static_cast<char16_t>(c);
    return wide;
}

// A converter that yields characters past the first plane, and half pairs.
std::u16string Pairs(std::string_view ansi)
{
    std::u16string wide;
    for (char c : ansi)
        wide += c == 'P' ? std::u16string(u"\xD83D\xDE00") : c == 'H' ? std::u16string(1, char16_t(0xD83D))
                : c == 'L' ? std::u16string(1, char16_t(0xDE00)) : std::u16string(1, char16_t(c));
    return wide;
}

TEST(JsonWriter, EscapesWhatJsonAndTerminalsMustNotSeeRaw)
{
    const struct {
        AnsiDecoder Decode;
        const char *Text;
        const char *Json;
    } cases[] = {
        {DecodeLatin1, "alice", "\"alice\""},
        {DecodeLatin1, "", "\"\""},
        {DecodeLatin1, "a\"b\\c/", "\"a\\\"b\\\\c/\""},
        {DecodeLatin1, "x\r\ny\t\x1b[2J\a\b", "\"x\\u000d\\u000ay\\u0009\\u001b[2J\\u0007\\u0008\""},
        {DecodeLatin1, "del\x7f", "\"del\\u007f\""},
        // Latin-1: 0x9B is the C1 control CSI, which some terminals obey.
        {DecodeLatin1, "csi\x9b" "31m", "\"csi\\u009b31m\""},
        {DecodeLatin1, "J\xF6rg", "\"J\xC3\xB6rg\""},
        {DecodeLatin1, "\xA0\xFF", "\"\xC2\xA0\xC3\xBF\""},
        // The code page decides: in Windows-1252 the same bytes are characters.
        {SomeOf1252, "\x80 \x9b", "\"\xE2\x82\xAC \xE2\x80\xBA\""},
        {SomeOf1252, "J\xF6rg", "\"J\xC3\xB6rg\""},
        {Pairs, "P", "\"\xF0\x9F\x98\x80\""},
        {Pairs, "H", "\"\xEF\xBF\xBD\""},  // half a pair
        {Pairs, "LH", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {Pairs, "HP", "\"\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(JsonWriter(c.Decode).String(c.Text), c.Json) << c.Text;
    EXPECT_EQ(JsonWriter().String(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(JsonWriter, LineSeparatorsAreEscaped)
{
    // U+2028 and U+2029 end a line in JavaScript source.
    auto separators = [](std::string_view) { return std::u16string(u"\u2028\u2029"); };
    EXPECT_EQ(JsonWriter(separators).String("x"), "\"\\u2028\\u2029\"");
}

TEST(JsonObject, MembersInTheirOrderOnOneLine)
{
    EXPECT_EQ(JsonObject({}), "{}");
    EXPECT_EQ(JsonObject({{"a", "1"}}), "{\"a\": 1}");
    EXPECT_EQ(JsonObject({{"a", "1"}, {"b", JsonWriter().String("x")}, {"c", JsonObject({})}}),
              "{\"a\": 1, \"b\": \"x\", \"c\": {}}");
}

}  // namespace
