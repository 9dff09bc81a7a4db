#include "reporting/log_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Recorder {
    std::vector<std::string> Flushes;

    std::string All() const
    {
        std::string all;
        for (const std::string &f : Flushes)
            all += f;
        return all;
    }
};

void Record(void *owner, const char *data, size_t length)
{
    ASSERT_LE(length, (size_t)LogBufferSize);
    ((Recorder *)owner)->Flushes.push_back(std::string(data, length));
}

// What a text-mode stream makes of the bytes: each LF gains a CR before it,
// and nothing else changes.
std::string TextMode(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Writes text in pieces of the given size (0: all at once) and finishes.
Recorder WriteAll(const std::string &text, size_t piece)
{
    Recorder recorder;
    static LogBuffer buffer;  // 4 KiB; keep it off the stack of every case
    InitLogBuffer(&buffer, Record, &recorder);
    if (piece == 0)
        piece = text.size() ? text.size() : 1;
    for (size_t at = 0; at < text.size(); at += piece)
        buffer.Base.Put(&buffer.Base, text.data() + at, std::min(piece, text.size() - at));
    FinishLogBuffer(&buffer);
    return recorder;
}

TEST(LogBuffer, TextModeConversion)
{
    struct {
        std::string In, Out;
    } const cases[] = {
        {"", ""},
        {"line\n", "line\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\nb", "a\r\r\nb"},            // a CR the text already had stays
        {"lone\rcr", "lone\rcr"},
        {"user\nname in a line\n", "user\r\nname in a line\r\n"},
        {"write failed = 5\n\n", "write failed = 5\r\n\r\n"},
        {"no end", "no end"},
        {std::string("nul\0byte\n", 9), std::string("nul\0byte\r\n", 10)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.Out, WriteAll(c.In, 0).All());
        EXPECT_EQ(c.Out, WriteAll(c.In, 1).All());
    }
}

// Checks that the flushes carry exactly the converted text, and that every
// boundary between two flushes falls at a line end, unless it lies inside a
// line that on its own is longer than the buffer.
void ExpectWholeLines(const std::string &text, size_t piece)
{
    const std::string expected = TextMode(text);
    Recorder recorder = WriteAll(text, piece);
    ASSERT_EQ(expected, recorder.All());

    std::vector<bool> splittable(expected.size() + 1, false);
    size_t start = 0;
    for (size_t i = 0; i <= expected.size(); i++) {
        bool end = i == expected.size() || expected[i] == '\n';
        if (!end)
            continue;
        size_t stop = i == expected.size() ? i : i + 1;
        // A tail that has no line end yet is measured with the CR LF it will get.
        size_t length = stop - start + (i == expected.size() ? 2 : 0);
        if (length > (size_t)LogBufferSize)
            for (size_t k = start + 1; k < stop; k++)
                splittable[k] = true;
        start = stop;
    }

    size_t offset = 0;
    for (size_t f = 0; f + 1 < recorder.Flushes.size(); f++) {
        offset += recorder.Flushes[f].size();
        bool atLineEnd = expected[offset - 1] == '\n';
        ASSERT_TRUE(atLineEnd || splittable[offset])
            << "flush " << f << " ends at " << offset << " inside a line";
        // A CR LF pair is never torn apart, not even inside a long line.
        ASSERT_FALSE(expected[offset] == '\n' && expected[offset - 1] == '\r') << offset;
    }
}

std::string Lines(size_t count, size_t length)
{
    std::string text;
    for (size_t i = 0; i < count; i++) {
        std::string line(length, (char)('a' + i % 26));
        text += line + "\n";
    }
    return text;
}

TEST(LogBuffer, FlushesEndAtLineEnds)
{
    const size_t lengths[] = {0, 1, 7, 100, 1023, LogBufferSize / 2 - 1, LogBufferSize / 2,
                              LogBufferSize - 3, LogBufferSize - 2};
    const size_t pieces[] = {0, 1, 13, LogBufferSize + 1};
    for (size_t length : lengths) {
        size_t count = 3 * LogBufferSize / (length + 2) + 2;
        for (size_t piece : pieces) {
            SCOPED_TRACE(testing::Message() << "lines of " << length << ", pieces of " << piece);
            ExpectWholeLines(Lines(count, length), piece);
            ExpectWholeLines(Lines(count, length) + "tail without end", piece);
        }
    }
}

TEST(LogBuffer, LinesOfMixedLength)
{
    std::string text;
    unsigned int seed = 12345;
    while (text.size() < 10 * LogBufferSize) {
        seed = seed * 1103515245u + 12345u;
        size_t length = (seed >> 16) % 700;
        for (size_t i = 0; i < length; i++)
            text += (char)('A' + (i + length) % 26);
        text += (seed & 0x100) ? "\r\n" : "\n";  // some lines carry a CR of their own
    }
    ExpectWholeLines(text, 0);
    ExpectWholeLines(text, 1);
    ExpectWholeLines(text, 97);
}

TEST(LogBuffer, OverLongLineAmongShortOnes)
{
    const size_t longLengths[] = {LogBufferSize - 1, LogBufferSize, LogBufferSize + 1, 3 * LogBufferSize + 5};
    for (size_t length : longLengths) {
        SCOPED_TRACE(length);
        std::string text = Lines(30, 50) + std::string(length, 'L') + "\n" + Lines(30, 50);
        ExpectWholeLines(text, 0);
        ExpectWholeLines(text, 1);
        // An over-long line with no line end at all, after complete lines.
        ExpectWholeLines(Lines(30, 50) + std::string(length, 'L'), 0);
    }
}

}  // namespace
