#include "accounting/warning_rules.h"

#include <gtest/gtest.h>
#include <limits.h>

namespace {

TEST(WarnPercent, OnlyOneToNinetyNineIsUsable)
{
    for (int percent : {1, 50, 99})
        EXPECT_TRUE(WarnPercentUsable(percent)) << percent;
    for (int percent : {0, -5, 100, 101, INT_MAX, INT_MIN})
        EXPECT_FALSE(WarnPercentUsable(percent)) << percent;
}

TEST(WarnThreshold, RoundsDownIn64Bits)
{
    EXPECT_EQ(16000000, WarnThreshold(20000000, 80));
    EXPECT_EQ(1, WarnThreshold(3, 50));  // 1.5
    EXPECT_EQ(0, WarnThreshold(1, 99));
    // 2147483647 * 99 overflows 32 bits; the threshold must not.
    EXPECT_EQ(2126008810LL, WarnThreshold(INT_MAX, 99));
    EXPECT_EQ(21474836LL, WarnThreshold(INT_MAX, 1));
}

TEST(CrossesWarnThreshold, OnlyTheAddThatPassesIt)
{
    struct {
        const char *What;
        long long Before, After;
        int Limit, Percent;
        bool Fires;
    } const cases[] = {
        {"reaches the threshold exactly", 0, 80, 100, 80, false},
        {"one byte past it", 80, 81, 100, 80, true},
        {"from zero far past the limit", 0, 1000, 100, 80, true},
        {"already past before", 81, 90, 100, 80, false},
        {"size 0 at the threshold", 80, 80, 100, 80, false},
        {"1.5 rounds down: 1 byte is 33%", 0, 1, 3, 50, false},
        {"2 bytes are 66%", 1, 2, 3, 50, true},
        {"a threshold of 0: the first byte", 0, 1, 1, 99, true},
        {"no limit", 0, 1000, 0, 80, false},
        {"negative limit", 0, 1000, -1, 80, false},
        {"percent 0 is off", 0, 1000, 100, 0, false},
        {"percent 100 is off", 0, 1000, 100, 100, false},
        {"near the ceiling, at it", 0, 2126008810LL, INT_MAX, 99, false},
        {"near the ceiling, past it", 2126008810LL, 2126008811LL, INT_MAX, 99, true},
        {"near the ceiling, saturated count", 2126008811LL, INT_MAX, INT_MAX, 99, false},
        {"a total above 2^31", 2126008810LL, 4294967294LL, INT_MAX, 99, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Fires, CrossesWarnThreshold(c.Before, c.After, c.Limit, c.Percent)) << c.What;
}

TEST(DecideFlowWarnings, DirectionFirstThenTheTotal)
{
    const FlowLimits limits = {1000, 200, 100};  // total, download, upload

    // An upload of 30 from U 70, D 730: the upload passes 80 and the total 800.
    FlowWarnings both = DecideFlowWarnings(true, 70, 730, 100, &limits, 80);
    ASSERT_EQ(2, both.Count);
    EXPECT_EQ(WarnUpload, both.Items[0].Kind);
    EXPECT_EQ(100, both.Items[0].Count);
    EXPECT_EQ(100, both.Items[0].Limit);
    EXPECT_EQ(WarnTotal, both.Items[1].Kind);
    EXPECT_EQ(830, both.Items[1].Count);
    EXPECT_EQ(1000, both.Items[1].Limit);

    // A download is held against the download limit, never the upload limit.
    FlowWarnings download = DecideFlowWarnings(false, 90, 150, 170, &limits, 80);
    ASSERT_EQ(1, download.Count);
    EXPECT_EQ(WarnDownload, download.Items[0].Kind);
    EXPECT_EQ(170, download.Items[0].Count);
    EXPECT_EQ(0, DecideFlowWarnings(false, 50, 10, 20, &limits, 80).Count);
}

TEST(DecideFlowWarnings, TotalAbove2To31IsExact)
{
    const FlowLimits limits = {INT_MAX, 0, 0};
    // U goes from 1000000000 to the ceiling; with D the total passes 2^31.
    FlowWarnings warnings = DecideFlowWarnings(true, 1000000000, 1126008810, INT_MAX, &limits, 99);
    ASSERT_EQ(1, warnings.Count);
    EXPECT_EQ(WarnTotal, warnings.Items[0].Kind);
    EXPECT_EQ(3273492457LL, warnings.Items[0].Count);

    // Both counts at the ceiling: nothing more to cross.
    EXPECT_EQ(0, DecideFlowWarnings(false, INT_MAX, INT_MAX, INT_MAX, &limits, 99).Count);
}

}  // namespace
