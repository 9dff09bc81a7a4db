#include "tools/usage_figures.h"

#include <gtest/gtest.h>

namespace {

TEST(DescribeLimit, UnderAtAndOver)
{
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
        LimitUsage usage = DescribeLimit(c.Count, c.Limit, c.Warn);
        SCOPED_TRACE(std::to_string(c.Count) + " of " + std::to_string(c.Limit) + " warn " + std::to_string(c.Warn));
        EXPECT_EQ(usage.Limited, c.Limited);
        EXPECT_EQ(usage.AtLimit, c.AtLimit);
        EXPECT_EQ(usage.Passed, c.Passed);
        EXPECT_EQ(usage.Warned, c.Warned);
        if (c.Limited) {
            EXPECT_EQ(usage.Remaining, c.Remaining);
        }
        EXPECT_EQ(usage.WarnAbove, c.WarnAbove);
    }
    EXPECT_DOUBLE_EQ(DescribeLimit(585400320, 2000000000, 0).Percent, 29.270016);
}

TEST(NextDate, AcrossMonthsYearsAndLeapDays)
{
    struct {
        int Year, Month, Day, NextYear, NextMonth, NextDay;
    } const cases[] = {
        {2026, 12, 18, 2026, 12, 19}, {2026, 12, 31, 2027, 1, 1}, {2026, 4, 30, 2026, 5, 1},
        {2026, 2, 28, 2026, 3, 1},    {2028, 2, 28, 2028, 2, 29}, {2028, 2, 29, 2028, 3, 1},
        {2100, 2, 28, 2100, 3, 1},    {2000, 2, 28, 2000, 2, 29}, {2106, 1, 31, 2106, 2, 1},
    };
    for (const auto &c : cases) {
        int year = c.Year, month = c.Month, day = c.Day;
        NextDate(&year, &month, &day);
        EXPECT_EQ(std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day),
                  std::to_string(c.NextYear) + "-" + std::to_string(c.NextMonth) + "-" + std::to_string(c.NextDay));
    }
}

}  // namespace
