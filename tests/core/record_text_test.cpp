/*
 * Checks two ways of copying text with a bound: from a fixed-size field that may lack a NUL, and
 * into a buffer of a given size. The buffers are filled with 'x' first, so that a missing end or a
 * write too far shows up.
 */
#include "base/record_text.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

// The field sits in a larger buffer whose next bytes are not NUL, as the
// next field of the record would be.
TEST(RecordText, EndsAtTheNulOrTheEndOfTheRoom)
{
    struct {
        const char *What;
        // The explicit lengths keep the bytes after an embedded NUL. Without a NUL in the room,
        // strlen would run on into the L's and give 20 instead of 16.
        std::string Bytes;  // the room's bytes, then what follows it
        size_t Room;
        std::string Text;
    } const cases[] = {
        {"short text", std::string("10.0.0.1\0xxxxxxxLLLL", 20), 16, "10.0.0.1"},
        {"NUL in the last byte", std::string(15, '1') + std::string("\0LLLL", 5), 16, std::string(15, '1')},
        {"no NUL in the room", std::string(16, '1') + "LLLL", 16, std::string(16, '1')},
        {"empty", std::string("\0LLLL", 5), 16, ""},
        {"room of 1, full", "uLLLL", 1, "u"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.Text.size(), RecordTextLength(c.Bytes.data(), c.Room)) << c.What;
        // A full room of 16 needs 17 bytes here, because the copy adds a NUL.
        char out[64];
        std::memset(out, 'x', sizeof out);
        CopyRecordText(out, c.Bytes.data(), c.Room);
        EXPECT_EQ(c.Text, std::string(out)) << c.What;
    }
}

TEST(CopyBoundedText, CutToTheRoomAndAlwaysEnded)
{
    const struct {
        const char *From;
        // The size counts the NUL: "abc" fits in 4, "abcd" is cut to "abc", and a size of 1 leaves
        // only the NUL.
        size_t Size;
        const char *Copied;
    } cases[] = {{"abc", 8, "abc"}, {"abc", 4, "abc"}, {"abcd", 4, "abc"}, {"abc", 1, ""}, {"", 4, ""}};
    for (const auto &c : cases) {
        char to[16];
        memset(to, 'x', sizeof to);
        CopyBoundedText(to, c.Size, c.From);
        EXPECT_STREQ(to, c.Copied) << c.From << " in " << c.Size;
        // The sizes in the table must stay below 16 for this byte to lie within the buffer.
        EXPECT_EQ(to[c.Size], 'x') << "wrote past " << c.Size;
    }
    char untouched = 'x';
    // A size of 0 has no room even for the NUL, so nothing may be written.
    CopyBoundedText(&untouched, 0, "abc");
    EXPECT_EQ(untouched, 'x');
}

}  // namespace
