/*
 * Checks the reading of a time given as YYYYMMDDHHMMSS, alone or followed by a path, and the FTP
 * reply that reports it back. The time parser is tested first, with valid and refused values,
 * since the form with a path starts with the same fourteen digits.
 */
#include "host/ftp/modify_time.h"

#include <gtest/gtest.h>

namespace {

// Compares the six fields one by one; the caller has to add the text of the case, as the result
// says only whether they match.
bool SameStamp(const FileStamp &a, const FileStamp &b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
           a.Second == b.Second;
}

TEST(ModifyTime, ValidTimes)
{
    struct Case {
        const char *Text;
        FileStamp Stamp;
    } cases[] = {
        {"20261208090507", {2026, 12, 8, 9, 5, 7}},
        {"20240229235959", {2024, 2, 29, 23, 59, 59}},  // a leap day
        {"20000229000000", {2000, 2, 29, 0, 0, 0}},     // 2000 is a leap year
        {"16010101000000", {1601, 1, 1, 0, 0, 0}},
        {"99991231235959", {9999, 12, 31, 23, 59, 59}},
        {"20261208090507.5", {2026, 12, 8, 9, 5, 7}},  // the fraction is dropped
        {"20261208090507.123", {2026, 12, 8, 9, 5, 7}},
    };
    for (const Case &c : cases) {
        // Month 0 is in none of the expected stamps, so a parser that returns true without filling
        // the stamp still fails.
        FileStamp stamp = {};
        EXPECT_TRUE(ParseTimeValue(c.Text, &stamp)) << c.Text;
        EXPECT_TRUE(SameStamp(stamp, c.Stamp)) << c.Text;
    }
}

TEST(ModifyTime, TimesThatAreNoTimeAreRefused)
{
    // A right length is not enough: "-2026120809050" has fourteen characters, but one is a sign. A
    // fraction needs one to three digits after a dot.
    const char *cases[] = {
        "", "2026120809050", "202612080905070", "2026120809050x", "-2026120809050",
        "20261308090507",  // month 13
        "20260008090507", "20261200090507", "20261232090507",
        "20230229000000",  // not a leap year
        "19000229000000",  // nor is 1900
        "20260431000000",  // April has 30 days
        "20261208240000", "20261208096000", "20261208090560",
        "16001231235959",  // before any Windows file time
        "20261208090507.", "20261208090507.1234", "20261208090507,5", "20261208090507.x",
        " 20261208090507", "+2026120809050",
    };
    for (const char *text : cases) {
        // No accepted time has the year 1, as 1601 is the earliest, so a changed year shows that a
        // refused text was written to the stamp.
        FileStamp stamp = {1, 1, 1, 1, 1, 1};
        EXPECT_FALSE(ParseTimeValue(text, &stamp)) << text;
        EXPECT_EQ(stamp.Year, 1) << "left as it was: " << text;
    }
}

TEST(ModifyTime, TimeAndPath)
{
    FileStamp stamp;
    std::string path;
    ASSERT_TRUE(ParseTimeAndPath("20261208090507 dir/two words.txt", &stamp, &path));
    EXPECT_TRUE(SameStamp(stamp, {2026, 12, 8, 9, 5, 7}));
    EXPECT_EQ(path, "dir/two words.txt");
    // The path still holds the name from the call before, so it must be replaced and not added to.
    // Only the first space separates; the second belongs to the name.
    ASSERT_TRUE(ParseTimeAndPath("20261208090507  lead", &stamp, &path));
    EXPECT_EQ(path, " lead");  // names may start with a space

    // A time with nothing after it is refused, with or without the space, so a path is never empty
    // on success.
    for (const char *argument : {"20261208090507", "20261208090507 ", "file.txt", "2026120809050 f", "x 20261208090507"})
        EXPECT_FALSE(ParseTimeAndPath(argument, &stamp, &path)) << argument;
}

TEST(ModifyTime, Reply)
{
    EXPECT_EQ(ModifyReply({2026, 1, 2, 3, 4, 5}, "/a b.txt"), "213 Modify=20260102030405; /a b.txt");
}

}  // namespace
