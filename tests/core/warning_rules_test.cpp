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

const int Eighty[] = {80};
const int NinetyNine[] = {99};

TEST(DecideFlowWarnings, DirectionFirstThenTheTotal)
{
    const FlowLimits limits = {1000, 200, 100};  // total, download, upload

    // An upload of 30 from U 70, D 730: the upload passes 80 and the total 800.
    FlowWarnings both = DecideFlowWarnings(UploadDirection, 70, 730, 100, &limits, Eighty, 1);
    ASSERT_EQ(2, both.Count);
    EXPECT_EQ(WarnUpload, both.Items[0].Kind);
    EXPECT_EQ(100, both.Items[0].Count);
    EXPECT_EQ(80, both.Items[0].Percent);
    EXPECT_EQ(100, both.Items[0].Limit);
    EXPECT_EQ(WarnTotal, both.Items[1].Kind);
    EXPECT_EQ(830, both.Items[1].Count);
    EXPECT_EQ(1000, both.Items[1].Limit);

    // A download is held against the download limit, never the upload limit.
    FlowWarnings download = DecideFlowWarnings(DownloadDirection, 90, 150, 170, &limits, Eighty, 1);
    ASSERT_EQ(1, download.Count);
    EXPECT_EQ(WarnDownload, download.Items[0].Kind);
    EXPECT_EQ(170, download.Items[0].Count);
    EXPECT_EQ(0, DecideFlowWarnings(DownloadDirection, 50, 10, 20, &limits, Eighty, 1).Count);
}

TEST(DecideFlowWarnings, TotalAbove2To31IsExact)
{
    const FlowLimits limits = {INT_MAX, 0, 0};
    // U goes from 1000000000 to the ceiling; with D the total passes 2^31.
    FlowWarnings warnings = DecideFlowWarnings(UploadDirection, 1000000000, 1126008810, INT_MAX, &limits, NinetyNine, 1);
    ASSERT_EQ(1, warnings.Count);
    EXPECT_EQ(WarnTotal, warnings.Items[0].Kind);
    EXPECT_EQ(3273492457LL, warnings.Items[0].Count);

    // Past 2 GiB the counts go on, and so can the total's crossing.
    EXPECT_EQ(0, DecideFlowWarnings(DownloadDirection, INT_MAX, INT_MAX, INT_MAX, &limits, NinetyNine, 1).Count);
    EXPECT_EQ(0, DecideFlowWarnings(DownloadDirection, 3000000000LL, 3000000000LL, 4000000000LL, &limits,
                                    NinetyNine, 1).Count);
}

// Each level fires on the add that crosses it; an add that crosses several
// levels of one limit warns of the highest alone.
TEST(DecideFlowWarnings, TheHighestLevelCrossed)
{
    const int levels[] = {50, 80, 95};
    const FlowLimits limits = {0, 0, 1000};
    struct {
        long long Before, After;
        int Percent;  // 0: no warning
    } const cases[] = {
        {0, 500, 0},      {0, 501, 50},    {500, 501, 50},  {501, 800, 0},   {501, 801, 80},
        {0, 801, 80},     {0, 951, 95},    {800, 951, 95},  {951, 5000, 0},  {950, 951, 95},
        {0, 1000000, 95}, {799, 800, 0},
    };
    for (const auto &c : cases) {
        FlowWarnings warnings = DecideFlowWarnings(UploadDirection, c.Before, 0, c.After, &limits, levels, 3);
        ASSERT_EQ(c.Percent ? 1 : 0, warnings.Count) << c.Before << " -> " << c.After;
        if (c.Percent) {
            EXPECT_EQ(c.Percent, warnings.Items[0].Percent) << c.Before << " -> " << c.After;
        }
    }
    // The direction and the total each pick their own highest.
    const FlowLimits both = {2000, 0, 1000};
    FlowWarnings two = DecideFlowWarnings(UploadDirection, 0, 900, 960, &both, levels, 3);
    ASSERT_EQ(2, two.Count);
    EXPECT_EQ(95, two.Items[0].Percent);  // 960 of 1000
    EXPECT_EQ(80, two.Items[1].Percent);  // 1860 of 2000
}

// One add of a farm may carry bytes of both directions: each direction
// decides from its own totals, then the total from their sums.
TEST(DecideFarmWarnings, EachDirectionThenTheTotal)
{
    const int levels[] = {50, 80};
    const FlowLimits limits = {2000, 1000, 1000};  // total, download, upload
    struct {
        const char *Name;
        long long UpBefore, DownBefore, UpAfter, DownAfter;
        FlowWarningKind Kinds[3];
        int Percents[3];
        int Count;
    } const cases[] = {
        {"nothing crossed", 100, 100, 200, 200, {}, {}, 0},
        {"upload alone", 400, 0, 600, 0, {WarnUpload}, {50}, 1},
        {"download alone, to its highest", 0, 0, 0, 900, {WarnDownload}, {80}, 1},
        {"both directions and the total in one add", 400, 400, 700, 800, {WarnUpload, WarnDownload, WarnTotal},
         {50, 50, 50}, 3},
        {"the total alone, the directions past before", 900, 600, 1000, 700, {WarnTotal}, {80}, 1},
        {"an add of nothing", 501, 0, 501, 0, {}, {}, 0},
    };
    for (const auto &c : cases) {
        FlowWarnings warnings =
            DecideFarmWarnings(c.UpBefore, c.DownBefore, c.UpAfter, c.DownAfter, &limits, levels, 2);
        ASSERT_EQ(c.Count, warnings.Count) << c.Name;
        for (int i = 0; i < c.Count; i++) {
            EXPECT_EQ(c.Kinds[i], warnings.Items[i].Kind) << c.Name;
            EXPECT_EQ(c.Percents[i], warnings.Items[i].Percent) << c.Name;
        }
    }
    // The count a total warning shows is the farm's sum after the add.
    FlowWarnings total = DecideFarmWarnings(900, 600, 1000, 700, &limits, levels, 2);
    EXPECT_EQ(1700, total.Items[0].Count);
}

TEST(WarnThreshold, ExactForTheLargestLimits)
{
    const long long nineEB = 9000000000000LL * 1000000LL;
    struct {
        long long Limit;
        int Percent;
        long long Threshold;
    } const cases[] = {
        {nineEB, 99, 8910000000000000000LL},
        {nineEB, 1, 90000000000000000LL},
        {9223372036854775807LL, 99, 9131138316486228048LL},  // floor(0.99 * (2^63 - 1))
        {9223372036854775807LL, 50, 4611686018427387903LL},
        {4294967295LL, 80, 3435973836LL},
        {199, 50, 99},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Threshold, WarnThreshold(c.Limit, c.Percent)) << c.Limit << " " << c.Percent;
}

}  // namespace
