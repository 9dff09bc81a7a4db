/*
 * Checks the figures and texts shown for a count against its limit: what is left, which warning
 * levels are passed, the bar, amounts typed with units, and which stored value a count comes from.
 * Many rows sit at, just below or just past an edge, some of them near the end of 64 bits, where
 * multiplying too early would overflow. The last test also holds its answers against
 * WideCountHolds, so that the explanation and the rule cannot drift apart unnoticed in its cases.
 */
#include "tools/usage_figures.h"

#include <gtest/gtest.h>

#include "accounting/warning_rules.h"

namespace {

// Takes the levels as given, neither sorted nor checked, so that out-of-range ones reach
// DescribeLimit too. The list must fit the Levels array.
WarnLevelSet Levels(const std::vector<int> &levels)
{
    WarnLevelSet set = {};
    for (int level : levels)
        set.Levels[set.Count++] = level;
    return set;
}

TEST(DescribeLimit, UnderAtAndOver)
{
    // WarnAbove is the level's share of the limit rounded down, and a count warns only above it:
    // 99% of 2147483647 is 2126008810.53, cut to 2126008810, so that count stays quiet and the
    // next one warns. It is -1 where there is no threshold. Remaining is the limit less the count
    // and goes below 0 once the limit is passed. AtLimit means equal and Passed means more, so
    // they are not true together.
    struct {
        long long Count;
        int Limit, Warn;
        bool Limited, AtLimit, Passed, Warned;
        long long Remaining, WarnAbove;
    } const cases[] = {
        {500, 0, 80, false, false, false, false, 0, -1},  // no limit: nothing else applies
        {0, 100, 0, true, false, false, false, 100, -1},
        {80, 100, 80, true, false, false, false, 20, 80},  // at the threshold: not yet
        {81, 100, 80, true, false, false, true, 19, 80},
        {100, 100, 80, true, true, false, true, 0, 80},  // at the limit: still allowed
        {101, 100, 80, true, false, true, true, -1, 80},
        // The threshold in whole bytes: 33% of 10 is 3.3, so 3 is below it and 4 above.
        {3, 10, 33, true, false, false, false, 7, 3},
        {4, 10, 33, true, false, false, true, 6, 3},
        // Sums past 32 bits, against the largest limit, without overflow.
        {4294967294LL, 2147483647, 99, true, false, true, true, -2147483647LL, 2126008810},
        {2126008810, 2147483647, 99, true, false, false, false, 21474837, 2126008810},
        {2126008811, 2147483647, 99, true, false, false, true, 21474836, 2126008810},
        // A negative limit is passed by every count, and has no threshold.
        {0, -1, 80, true, false, true, false, -1, -1},
        {10, 100, 100, true, false, false, false, 90, -1},  // out of range: no warning
    };
    for (const auto &c : cases) {
        LimitUsage usage = DescribeLimit(c.Count, c.Limit, Levels({c.Warn}));
        SCOPED_TRACE(std::to_string(c.Count) + " of " + std::to_string(c.Limit) + " warn " + std::to_string(c.Warn));
        EXPECT_EQ(usage.Limited, c.Limited);
        EXPECT_EQ(usage.AtLimit, c.AtLimit);
        EXPECT_EQ(usage.Passed, c.Passed);
        EXPECT_EQ(usage.Warned, c.Warned);
        // Without a limit there is nothing to be left over, so the 0 in that row is not checked.
        if (c.Limited) {
            EXPECT_EQ(usage.Remaining, c.Remaining);
        }
        EXPECT_EQ(usage.WarnAbove, c.WarnAbove);
    }
    // The share keeps its fraction: 585400320 / 2000000000 is 0.29270016, times 100 is 29.270016.
    // It is worked out even with no warning levels.
    EXPECT_DOUBLE_EQ(DescribeLimit(585400320, 2000000000, Levels({})).Percent, 29.270016);
}

TEST(DescribeLimit, SeveralLevelsAndTheHighestPassed)
{
    // WarnAbove belongs to the lowest level and stays there when higher ones are passed, while
    // HighestPassed climbs and is 0 before the first. For the limit of 9 * 10^18, 80% is 7.2 *
    // 10^18 and 99% is 8.91 * 10^18, so a count just over 8 * 10^18 has passed 80 only.
    // Multiplying that limit by 80 before dividing by 100 would not fit in 64 bits.
    struct {
        long long Count, Limit;
        std::vector<int> Levels;
        int HighestPassed;
        long long WarnAbove;
    } const cases[] = {
        {49, 100, {50, 80, 95}, 0, 50},
        {51, 100, {50, 80, 95}, 50, 50},
        {81, 100, {50, 80, 95}, 80, 50},
        {96, 100, {50, 80, 95}, 95, 50},
        {500, 100, {50, 80, 95}, 95, 50},  // past the limit too
        // Limits past 32 bits, up to the largest megabyte limit, without overflow.
        {8000000000000000001LL, 9000000000000000000LL, {80, 99}, 80, 7200000000000000000LL},
        {5000000000LL, 10000000000LL, {1}, 1, 100000000},
    };
    for (const auto &c : cases) {
        LimitUsage usage = DescribeLimit(c.Count, c.Limit, Levels(c.Levels));
        EXPECT_EQ(usage.HighestPassed, c.HighestPassed) << c.Count << " of " << c.Limit;
        EXPECT_EQ(usage.WarnAbove, c.WarnAbove) << c.Count << " of " << c.Limit;
        EXPECT_EQ(usage.LevelCount, (int)c.Levels.size());
    }
}

}  // namespace

namespace {

TEST(ShareBar, FullOnlyAtTheLimitAndMarkedPastIt)
{
    // The marks are the count's tenths of the limit, rounded down: 999 of 1000 gives 9. Past the
    // limit the bar stays full and a plus follows it. A negative count gives an empty bar, a limit
    // of 0 or less no bar at all.
    struct {
        long long Count, Limit;
        const char *Bar;
    } const cases[] = {
        {0, 100, "[----------]"},
        {9, 100, "[----------]"},  // rounded down: a mark is a whole tenth
        {10, 100, "[#---------]"},
        {999, 1000, "[#########-]"},  // one byte short is not full
        {1000, 1000, "[##########]"},
        {1001, 1000, "[##########]+"},
        {5000000000000000000LL, 9000000000000000000LL, "[#####-----]"},  // no overflow near 2^63
        {-5, 100, "[----------]"},
        {10, 0, ""},   // no limit
        {10, -1, ""},  // below 0: no share
    };
    for (const auto &c : cases)
        EXPECT_EQ(ShareBar(c.Count, c.Limit, 10), c.Bar) << c.Count << " of " << c.Limit;
}

TEST(ReadByteAmount, UnitsAsPeopleWriteThem)
{
    const long long Largest = 9223372036854775807LL;
    // Unitless is what a bare number is multiplied by: "10" with 1000000 gives 10000000. The
    // result must be whole bytes: 1.5 KiB is 1536, but 1.1 KiB would be 1126.4 and is refused
    // rather than rounded. In "12,000" the number ends at the comma and the rest is no known unit,
    // so it is not read as 12.
    struct {
        const char *Text;
        long long Unitless;
        AmountRead Read;
        long long Bytes;
    } const cases[] = {
        {"700", 1, AmountOk, 700},
        {"12GB", 1, AmountOk, 12000000000LL},
        {"12 GB", 1, AmountOk, 12000000000LL},
        {" 12 gb ", 1, AmountOk, 12000000000LL},
        {"1.5TB", 1, AmountOk, 1500000000000LL},
        {"64 KiB", 1, AmountOk, 65536},
        {"1.5 KiB", 1, AmountOk, 1536},
        {"2k", 1, AmountOk, 2000},
        {"2KB", 1, AmountOk, 2000},
        {"5 bytes", 1, AmountOk, 5},
        {"0", 1, AmountOk, 0},
        {"10", 1000000, AmountOk, 10000000},  // a megabyte key's bare number
        {".5MB", 1, AmountOk, 500000},
        {"1.0000005 MB", 1, AmountNotWhole, 0},
        {"1.5", 1, AmountNotWhole, 0},
        {"1.5 B", 1, AmountNotWhole, 0},
        {"1.1 KiB", 1, AmountNotWhole, 0},
        {"12 GiB", 1, AmountOk, 12884901888LL},
        {"", 1, AmountNoNumber, 0},
        {"GB", 1, AmountNoNumber, 0},
        {"-5", 1, AmountNoNumber, 0},
        {"12 XB", 1, AmountUnknownUnit, 0},
        {"12,000", 1, AmountUnknownUnit, 0},
        {"9223372036854775807", 1, AmountOk, Largest},
        {"9223372036854775808", 1, AmountTooLarge, 0},
        {"10000000 TB", 1, AmountTooLarge, 0},
        {"99999999999999999999999999", 1, AmountTooLarge, 0},
    };
    for (const auto &c : cases) {
        long long bytes = 0;
        EXPECT_EQ(ReadByteAmount(c.Text, c.Unitless, Largest, &bytes), c.Read) << c.Text;
        if (c.Read == AmountOk) {
            EXPECT_EQ(bytes, c.Bytes) << c.Text;
        }
    }
    // The largest amount is the caller's to choose: one byte above 2147483647 is refused here
    // although 64 bits would hold it.
    long long bytes = 0;
    EXPECT_EQ(ReadByteAmount("2147483648", 1, 2147483647, &bytes), AmountTooLarge);
}


}  // namespace

namespace {

// Where each count comes from, for every shape the values may be stored in.
TEST(DescribeCountSource, TheRuleTableOfTheStoredValues)
{
    // A wide count belongs to the current period only if its stamp equals this number; the 1 in
    // some rows is the stamp of another period.
    const unsigned int LastReset = 1797580800;
    // Stored holds the 32-bit count, the 64-bit count and its stamp, each after a flag that says
    // whether it is there. The wide count is taken only when the 32-bit one stands exactly at
    // 2147483647, the wide one is not below that, and its stamp equals a known LastReset.
    // Otherwise the 32-bit value counts: above the ceiling it is read as 2147483647, and when
    // missing as 0.
    struct {
        const char *What;
        StoredCount Stored;
        std::string WideShape;
        bool HaveLastReset;
        bool FromWide;
        std::string Text;
    } const cases[] = {
        {"below the ceiling", {true, 500, false, 0, false, 0}, "", true, false, "UpLoadFileSize = 500"},
        {"a left-over wide value below the ceiling", {true, 500, true, 5000000000ULL, true, LastReset}, "", true,
         false,
         "UpLoadFileSize = 500: below the ceiling the 32-bit value is the count, so UpLoadFileSize64 (5000000000) is "
         "not used; it is left from an earlier count"},
        {"a reset's zero beside a count", {true, 500, true, 0, true, 1}, "", true, false, "UpLoadFileSize = 500"},
        {"the wide value of this period", {true, 2147483647, true, 5000000000ULL, true, LastReset}, "", true, true,
         "UpLoadFileSize64 = 5000000000, stamped by UpLoadSince64 in this period (UpLoadFileSize stands at the "
         "ceiling, 2147483647)"},
        {"exactly the ceiling in both", {true, 2147483647, true, 2147483647, true, LastReset}, "", true, true,
         "UpLoadFileSize64 = 2147483647, stamped by UpLoadSince64 in this period (UpLoadFileSize stands at the "
         "ceiling, 2147483647)"},
        {"a stale stamp", {true, 2147483647, true, 5000000000ULL, true, 1}, "", true, false,
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 = 5000000000 was counted in another period "
         "(UpLoadSince64 = 1, LastReset = 1797580800), as a reset by an older hook leaves it, so the hook counts "
         "2147483647"},
        {"no wide value", {true, 2147483647, false, 0, false, 0}, "", true, false,
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 is missing, so the hook counts 2147483647"},
        {"a wide value of the wrong type", {true, 2147483647, false, 0, true, LastReset}, "REG_DWORD, 4 bytes", true,
         false,
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 is REG_DWORD, 4 bytes, not an 8-byte "
         "REG_QWORD, so the hook counts 2147483647"},
        {"a wide value below the ceiling", {true, 2147483647, true, 5, true, LastReset}, "", true, false,
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 = 5 is below the ceiling, which a count past "
         "it never is, so the hook counts 2147483647"},
        {"no stamp", {true, 2147483647, true, 5000000000ULL, false, 0}, "", true, false,
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 = 5000000000 has no stamp: UpLoadSince64 is "
         "missing, so the hook counts 2147483647"},
        {"no LastReset", {true, 2147483647, true, 5000000000ULL, true, LastReset}, "", false, false,
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 = 5000000000 has no LastReset to belong to, "
         "so the hook counts 2147483647"},
        {"a wrapped 32-bit count", {true, 0xFFFFFFFFu, true, 5000000000ULL, true, LastReset}, "", true, false,
         "UpLoadFileSize = 4294967295, past the ceiling: read as 2147483647"},
        {"no 32-bit count", {false, 0, true, 5000000000ULL, true, LastReset}, "", true, false,
         "UpLoadFileSize, which is missing or not a 4-byte REG_DWORD: the count is 0"},
    };
    for (const auto &c : cases) {
        // LastReset goes in even when HaveLastReset is false, so in the "no LastReset" row the
        // stamp equals the number and only the flag can turn the wide count down.
        CountSourceFacts facts = {"UpLoadFileSize", "UpLoadFileSize64", "UpLoadSince64", c.Stored, c.WideShape, "",
                                  c.HaveLastReset, LastReset};
        CountSource source = DescribeCountSource(facts);
        EXPECT_EQ(source.FromWide, c.FromWide) << c.What;
        EXPECT_EQ(source.Text, c.Text) << c.What;
        // The description follows the hook's own rule of which value counts.
        EXPECT_EQ(source.FromWide, WideCountHolds(&c.Stored, c.HaveLastReset, LastReset)) << c.What;
    }
}

}  // namespace
