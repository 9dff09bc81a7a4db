/*
 * Checks the template formatter against the C library and against literal lines. The helpers
 * render through a sink that grows without limit, so those tests see the full text; the BufferSink
 * tests render into fixed arrays and look at where the text is cut. FormatTemplate takes only the
 * pattern's own values, while FormatEventLine puts marker, timestamp and connection number ahead
 * of the extra ones. Both hand their output to the sink in pieces through its Put function.
 */
#include "reporting/line_template.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounting/notice_templates.h"
#include "reporting/log_templates.h"

namespace {

// Base has to stay the first member: the formatter knows only a TextSink pointer, and
// PutIntoString casts that pointer back to the whole StringSink.
struct StringSink {
    TextSink Base;
    std::string Text;
};

// Appends by length, not up to a NUL, because a piece need not be terminated:
// TextArgOfLength("1111LLLL", 4) must give only "1111".
void PutIntoString(TextSink *base, const char *text, size_t length)
{
    ((StringSink *)base)->Text.append(text, length);
}

std::string Render(const char *pattern, const std::vector<FormatArg> &args)
{
    StringSink sink = {{PutIntoString}, std::string()};
    FormatTemplate(&sink.Base, pattern, args.data(), (int)args.size());
    return sink.Text;
}

// The extra values follow the marker, timestamp and connection number, so the first one fills the
// fourth conversion of the pattern.
std::string RenderLine(const char *pattern, char marker, const char *timestamp, long connection,
                       const std::vector<FormatArg> &extra)
{
    StringSink sink = {{PutIntoString}, std::string()};
    FormatEventLine(&sink.Base, pattern, marker, timestamp, connection, extra.data(), (int)extra.size());
    return sink.Text;
}

const char Stamp[] = "Tue 05Mar02 09:05:07";

TEST(FormatTemplate, NumberConversionsMatchSnprintf)
{
    const char *const patterns[] = {"%d", "%06d", "(%06d)", "%ld", "%i", "%-6d|", "%+d", "% d", "%8d", "%1d"};
    // Chosen around the width of six: 99999 is padded by %06d, 999999 just fills it and 1234567
    // goes past it and must not be cut. INT_MIN is there because its magnitude does not fit in an
    // int.
    const int values[] = {0, 5, -5, 42, 99999, 999999, 1234567, -1234567, -1, INT_MAX, INT_MIN};
    for (const char *pattern : patterns) {
        for (int value : values) {
            char expected[64];
            // snprintf reads its argument by the type the pattern names, so %ld must be given a
            // real long; an int there would be undefined behaviour. Render needs no such choice,
            // as NumberArg takes either width.
            if (strstr(pattern, "ld"))
                snprintf(expected, sizeof expected, pattern, (long)value);
            else
                snprintf(expected, sizeof expected, pattern, value);
            EXPECT_EQ(expected, Render(pattern, {NumberArg(value)})) << pattern << " of " << value;
        }
    }
}

TEST(FormatTemplate, TextCharAndPercent)
{
    struct {
        const char *Pattern;
        std::vector<FormatArg> Args;
        const char *Text;
    } const cases[] = {
        {"plain text", {}, "plain text"},
        {"", {}, ""},
        {"100%% of %s", {TextArg("it")}, "100% of it"},
        {"%%d", {NumberArg(7)}, "%d"},
        {"[%c]", {CharArg('*')}, "[*]"},
        {"[%c]", {CharArg(' ')}, "[ ]"},
        {"<%s>", {TextArg("")}, "<>"},
        {"%s%s", {TextArg("ab"), TextArg("cd")}, "abcd"},
        // A conversion without its value, or with a value of another kind,
        // leaves a gap instead of reading past the arguments.
        {"a%sb%dc", {}, "abc"},
        {"a%sb%dc", {TextArg("X")}, "aXbc"},
        {"%d|%s", {TextArg("t"), NumberArg(3)}, "|"},
        {"<%s>", {TextArg(NULL)}, "<>"},
        // A lone percent sign at the very end must not run past the NUL.
        {"50%", {NumberArg(1)}, "50"},
        {"50%06", {NumberArg(1)}, "50"},
        // A text of a given length stops there, NUL or not.
        {"<%s>", {TextArgOfLength("1111LLLL", 4)}, "<1111>"},
        {"<%s>", {TextArgOfLength("abc", 0)}, "<>"},
        // Numbers are 64 bits wide: a sum of two counts prints in full.
        {"%d", {NumberArg(4294967294LL)}, "4294967294"},
        {"%ld", {NumberArg(2147483648LL)}, "2147483648"},
        {"%06d", {NumberArg(-9223372036854775807LL - 1)}, "-9223372036854775808"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Text, Render(c.Pattern, c.Args)) << c.Pattern;
}

TEST(FormatTemplate, LongTextIsNotCut)
{
    // The name is 5004 characters long, far more than the 1024-byte buffers used elsewhere here,
    // so a fixed buffer inside the formatter would show up as a cut line.
    std::string name(5000, 'f');
    name += ".bin";
    std::string line = RenderLine(SentLineTemplate, ' ', Stamp, 7, {TextArg(name.c_str()), NumberArg(1)});
    EXPECT_EQ("[5]  Tue 05Mar02 09:05:07 - (000007) Sent file " + name + " ( 1 bytes )\n", line);
}

TEST(FormatEventLine, LogLines)
{
    struct {
        const char *Pattern;
        // Stands directly before the timestamp. A blank therefore leaves two spaces after "[5]",
        // and '*' takes the place of the second one.
        char Marker;
        // Padded with zeros to six characters, the sign included: 42 gives 000042 and -5 gives
        // -00005, while 1234567 keeps its seven digits.
        long Connection;
        std::vector<FormatArg> Extra;
        const char *Text;
    } const cases[] = {
        {ConnectLineTemplate, ' ', 42, {TextArg("192.0.2.10"), TextArg("192.0.2.1")},
         "[5]  Tue 05Mar02 09:05:07 - (000042) Connected to 192.0.2.10 (Local address 192.0.2.1)\n"},
        {ConnectLineTemplate, '*', 42, {TextArg("192.0.2.10"), TextArg("192.0.2.1")},
         "[5] *Tue 05Mar02 09:05:07 - (000042) Connected to 192.0.2.10 (Local address 192.0.2.1)\n"},
        {CloseLineTemplate, ' ', 1234567, {TextArg("anna")},
         "[5]  Tue 05Mar02 09:05:07 - (1234567) Closing connection for user anna\n"},
        {LoginLineTemplate, ' ', -5, {TextArg("bob"), TextArg("")},
         "[5]  Tue 05Mar02 09:05:07 - (-00005) User bob logged in \n"},
        {ReceivedLineTemplate, '*', 1, {TextArg("a.txt"), NumberArg(0)},
         "[4] *Tue 05Mar02 09:05:07 - (000001) Received file a.txt ( 0 bytes )\n"},
        {ReceivedLineTemplate, ' ', 1, {TextArg("a.txt"), NumberArg(-1)},
         "[4]  Tue 05Mar02 09:05:07 - (000001) Received file a.txt ( -1 bytes )\n"},
        {SentLineTemplate, ' ', 0, {TextArg("dir\\b.zip"), NumberArg(INT_MIN)},
         "[5]  Tue 05Mar02 09:05:07 - (000000) Sent file dir\\b.zip ( -2147483648 bytes )\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Text, RenderLine(c.Pattern, c.Marker, Stamp, c.Connection, c.Extra));
}

// Every template is printf-compatible: rendered with the same values, the
// C library's output is the reference.
TEST(FormatEventLine, EveryTemplateMatchesSnprintf)
{
    // Names the values a template takes after marker, timestamp and connection number. A new
    // template with another combination needs a new enumerator and its own case in the switch
    // below.
    enum Extra { None, OneInt, OneLong, OneText, TwoTexts, TextAndInt };
    struct {
        const char *Pattern;
        Extra Values;
    } const templates[] = {
        {ConnectLineTemplate, TwoTexts},
        {CloseLineTemplate, OneText},
        {LoginLineTemplate, TwoTexts},
        {ReceivedLineTemplate, TextAndInt},
        {SentLineTemplate, TextAndInt},
        {CounterOpenFailedNotice, None},
        {DownloadCounterOpenFailedNotice, None},
        {CountersCreatedNotice, None},
        {CountersResetNotice, None},
        {UploadCounterWriteFailedNotice, OneInt},
        {DownloadCounterWriteFailedNotice, OneInt},
        {TotalReachedNotice, OneLong},
        {TotalRefusedNotice, None},
        {DownloadReachedNotice, OneLong},
        {DownloadRefusedNotice, None},
        {UploadReachedNotice, OneLong},
        {UploadRefusedNotice, None},
    };
    // snprintf gets these as int, while RenderLine widens them to long. INT_MIN shows that the
    // sign and all ten digits survive that.
    const int connections[] = {42, -5, INT_MIN};
    const int numbers[] = {110, -1, INT_MAX};
    for (const auto &t : templates) {
        for (int connection : connections) {
            for (int number : numbers) {
                char expected[1024];
                std::vector<FormatArg> extra;
                // Each case gives the same values twice: to snprintf as arguments of exactly the
                // types the pattern reads, and to the formatter as a FormatArg list. Change both
                // together, or the comparison means nothing.
                switch (t.Values) {
                case None:
                    snprintf(expected, sizeof expected, t.Pattern, '*', Stamp, connection);
                    break;
                case OneInt:
                    snprintf(expected, sizeof expected, t.Pattern, '*', Stamp, connection, number);
                    extra = {NumberArg(number)};
                    break;
                case OneLong:
                    snprintf(expected, sizeof expected, t.Pattern, '*', Stamp, connection, (long)number);
                    extra = {NumberArg(number)};
                    break;
                case OneText:
                    snprintf(expected, sizeof expected, t.Pattern, '*', Stamp, connection, "user one");
                    extra = {TextArg("user one")};
                    break;
                case TwoTexts:
                    snprintf(expected, sizeof expected, t.Pattern, '*', Stamp, connection, "10.1.2.3", "x");
                    extra = {TextArg("10.1.2.3"), TextArg("x")};
                    break;
                case TextAndInt:
                    snprintf(expected, sizeof expected, t.Pattern, '*', Stamp, connection, "f.dat", number);
                    extra = {TextArg("f.dat"), NumberArg(number)};
                    break;
                }
                EXPECT_EQ(expected, RenderLine(t.Pattern, '*', Stamp, connection, extra))
                    << t.Pattern << " / " << connection << " / " << number;
            }
        }
    }
}

TEST(BufferSink, LongestNoticeFitsScratchText)
{
    char scratch[1024];
    BufferSink sink;
    InitBufferSink(&sink, scratch, sizeof scratch);
    FormatArg count = NumberArg(INT_MIN);
    FormatEventLine(&sink.Base, TotalReachedNotice, ' ', Stamp, INT_MIN, &count, 1);
    EXPECT_EQ(137u, strlen(scratch));
    EXPECT_EQ(137u, sink.Used);
    EXPECT_STREQ("[7]  Tue 05Mar02 09:05:07 - (-2147483648) [TavikHook] Total Flow Reach -2147483648, "
                 "Subsequence Upload & Download Command Will Be Blocked",
                 scratch);
}

TEST(BufferSink, TruncatesToSizeLessOne)
{
    // The buffer sits inside guard bytes that must stay untouched.
    const size_t size = 1024;
    // Eight guard bytes lie on each side: the sink owns indexes 8 to 1031, and 0 to 7 and 1032 to
    // 1039 must still hold 'G' afterwards.
    std::vector<char> storage(size + 16, 'G');
    char *data = storage.data() + 8;

    struct {
        // Put one after the other, so the limit applies to their sum: after 1022 bytes of 'c' one
        // place is left, "de" adds only its 'd', and Used ends at 1023.
        std::vector<std::string> Pieces;
        std::string Text;
    } const cases[] = {
        {{std::string(2000, 'a')}, std::string(1023, 'a')},
        {{std::string(1023, 'b')}, std::string(1023, 'b')},
        {{std::string(1022, 'c'), "de"}, std::string(1022, 'c') + "d"},
        {{std::string(1023, 'e'), "f", "ghi"}, std::string(1023, 'e')},
        {{"", std::string(1024, 'h')}, std::string(1023, 'h')},
    };
    for (const auto &c : cases) {
        // Refilled for each case, since a NUL left by the case before could hide a terminator that
        // the sink failed to write.
        std::fill(storage.begin(), storage.end(), 'G');
        BufferSink sink;
        InitBufferSink(&sink, data, size);
        for (const std::string &piece : c.Pieces)
            sink.Base.Put(&sink.Base, piece.data(), piece.size());
        // Reading the buffer as a C string also checks the terminator. Used must equal the bytes
        // kept, not the bytes offered: 2000 offered still gives 1023.
        EXPECT_EQ(c.Text, std::string(data)) << c.Text.size();
        EXPECT_EQ(c.Text.size(), sink.Used);
        for (size_t i = 0; i < 8; i++) {
            ASSERT_EQ('G', storage[i]);
            ASSERT_EQ('G', storage[8 + size + i]);
        }
    }
}

TEST(BufferSink, TemplateThroughSmallBuffer)
{
    char small[16];
    BufferSink sink;
    InitBufferSink(&sink, small, sizeof small);
    // The buffer is already a valid empty string after InitBufferSink, before anything is put into
    // it.
    EXPECT_STREQ("", small);
    FormatEventLine(&sink.Base, CounterOpenFailedNotice, '*', Stamp, 42, NULL, 0);
    // Fifteen characters and the NUL fill the 16 bytes, so the cut falls inside the date.
    EXPECT_STREQ("[9] *Tue 05Mar0", small);

    // With one byte there is room for the NUL alone. The 'x' makes sure that the NUL found below
    // was written by the sink.
    char one[1] = {'x'};
    InitBufferSink(&sink, one, sizeof one);
    FormatEventLine(&sink.Base, CounterOpenFailedNotice, '*', Stamp, 42, NULL, 0);
    EXPECT_EQ('\0', one[0]);
}

}  // namespace
