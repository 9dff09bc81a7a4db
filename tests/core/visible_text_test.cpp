/*
 * Pins how WriteVisibleText copies a bounded field into a buffer: control bytes become
 * four-character escapes, other bytes pass unchanged, and a NUL ends the output whenever the
 * buffer has any room. IsHiddenByte and WriteHiddenByte, which judge and spell a single byte, are
 * held to the same rule over all 256 values. The tests share no state.
 */
#include "base/visible_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

TEST(VisibleText, ControlBytesShowAsEscapesAndEverythingElseAsItself)
{
    struct {
        std::string Text;
        std::string Shown;
    } const cases[] = {
        {"alice", "alice"},
        {"a\r\nb", "a\\x0d\\x0ab"},
        {"\x1b[2J", "\\x1b[2J"},
        {"bell\x07", "bell\\x07"},
        {"del\x7f", "del\\x7f"},
        {"c1\x85\x9b", "c1\\x85\\x9b"},  // the C1 controls end lines and move cursors too
        {"\xa0\xc3\xa9\xff", "\xa0\xc3\xa9\xff"},  // the bytes of letters stay
        {"100%s%n", "100%s%n"},  // shown, never a format
        {"\\x41", "\\x41"},
    };
    for (const auto &c : cases) {
        char out[256];
        size_t length = WriteVisibleText(c.Text.c_str(), c.Text.size(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.Shown) << c.Text;
        // The length counts the bytes shown, without the NUL: the four bytes of "a\r\nb" become
        // ten.
        EXPECT_EQ(length, c.Shown.size()) << c.Text;
    }
}

TEST(VisibleText, HiddenBytesAreExactlyTheControls)
{
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    for (int c = 0; c < 256; c++) {
        bool hidden = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        EXPECT_EQ(IsHiddenByte((unsigned char)c), hidden) << c;
        if (hidden) {
            char escape[HiddenByteEscapeSize];
            WriteHiddenByte((unsigned char)c, escape);
            char expected[8];
            snprintf(expected, sizeof expected, "\\x%02x", c);
            EXPECT_STREQ(escape, expected);
        }
    }
}

TEST(VisibleText, ReadsAtMostRoomAndStopsAtNul)
{
    char field[4] = {'a', 'b', 'c', 'd'};  // no NUL in the field
    char out[16];
    EXPECT_EQ(WriteVisibleText(field, sizeof field, out, sizeof out), 4u);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(WriteVisibleText("ab\0cd", 5, out, sizeof out), 2u);
    EXPECT_STREQ(out, "ab");
}

TEST(VisibleText, AShortBufferCutsBeforeAnEscapeNeverInsideIt)
{
    struct {
        // The "a" takes one byte, the escape four and the NUL one, so 6 is the first size that
        // shows the escape; sizes 2 to 5 leave room for "a" alone.
        size_t Size;
        std::string Shown;
    } const cases[] = {
        {0, ""}, {1, ""}, {2, "a"}, {3, "a"}, {5, "a"}, {6, "a\\x0a"}, {7, "a\\x0ab"},
    };
    for (const auto &c : cases) {
        char out[16];
        memset(out, 'x', sizeof out);
        size_t length = WriteVisibleText("a\nb", 3, out, c.Size);
        if (c.Size == 0) {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(out[0], 'x') << "nothing written into no room";
            continue;
        }
        EXPECT_EQ(std::string(out), c.Shown) << c.Size;
        EXPECT_EQ(length, c.Shown.size()) << c.Size;
    }
}

}  // namespace
