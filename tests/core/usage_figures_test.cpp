#include "tools/usage_figures.h"

#include <gtest/gtest.h>

#include "accounting/warning_rules.h"

namespace {

TEST(DecimalSize, RoundsBeforeChoosingTheUnit)
{
    struct {
        long long Bytes;
        const char *Shown;
    } const cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.00 kB"},
        {1005, "1.01 kB"},  // half up
        {9994, "9.99 kB"},
        {9995, "10.0 kB"},
        {999949, "999.9 kB"},
        {999950, "1.00 MB"},  // not "1000.0 kB"
        {999999, "1.00 MB"},
        {20000000, "20.0 MB"},
        {20000001, "20.0 MB"},  // the exact bytes stand beside it
        {585400320, "585.4 MB"},
        {2147483647, "2.15 GB"},
        {4294967294LL, "4.29 GB"},  // both counters at the ceiling
        {999999999999LL, "1.00 TB"},
        {5000000000000000LL, "5000.0 TB"},  // the largest unit grows
        {-12000000, "-12.0 MB"},
        {-999, "-999 B"},
        {-2147483648LL, "-2.15 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DecimalSize(c.Bytes), c.Shown) << c.Bytes;
}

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

namespace {

TEST(ShareBar, FullOnlyAtTheLimitAndMarkedPastIt)
{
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
    struct {
        const char *Text;
        long long Unitless;
        AmountRead Read;
        long long Bytes;
    } const cases[] = {
        {"700", 1, AmountRead_Ok, 700},
        {"12GB", 1, AmountRead_Ok, 12000000000LL},
        {"12 GB", 1, AmountRead_Ok, 12000000000LL},
        {" 12 gb ", 1, AmountRead_Ok, 12000000000LL},
        {"1.5TB", 1, AmountRead_Ok, 1500000000000LL},
        {"64 KiB", 1, AmountRead_Ok, 65536},
        {"1.5 KiB", 1, AmountRead_Ok, 1536},
        {"2k", 1, AmountRead_Ok, 2000},
        {"2KB", 1, AmountRead_Ok, 2000},
        {"5 bytes", 1, AmountRead_Ok, 5},
        {"0", 1, AmountRead_Ok, 0},
        {"10", 1000000, AmountRead_Ok, 10000000},  // a megabyte key's bare number
        {".5MB", 1, AmountRead_Ok, 500000},
        {"1.0000005 MB", 1, AmountRead_NotWhole, 0},
        {"1.5", 1, AmountRead_NotWhole, 0},
        {"1.5 B", 1, AmountRead_NotWhole, 0},
        {"1.1 KiB", 1, AmountRead_NotWhole, 0},
        {"12 GiB", 1, AmountRead_Ok, 12884901888LL},
        {"", 1, AmountRead_NoNumber, 0},
        {"GB", 1, AmountRead_NoNumber, 0},
        {"-5", 1, AmountRead_NoNumber, 0},
        {"12 XB", 1, AmountRead_UnknownUnit, 0},
        {"12,000", 1, AmountRead_UnknownUnit, 0},
        {"9223372036854775807", 1, AmountRead_Ok, Largest},
        {"9223372036854775808", 1, AmountRead_TooLarge, 0},
        {"10000000 TB", 1, AmountRead_TooLarge, 0},
        {"99999999999999999999999999", 1, AmountRead_TooLarge, 0},
    };
    for (const auto &c : cases) {
        long long bytes = 0;
        EXPECT_EQ(ReadByteAmount(c.Text, c.Unitless, Largest, &bytes), c.Read) << c.Text;
        if (c.Read == AmountRead_Ok) {
            EXPECT_EQ(bytes, c.Bytes) << c.Text;
        }
    }
    long long bytes = 0;
    EXPECT_EQ(ReadByteAmount("2147483648", 1, 2147483647, &bytes), AmountRead_TooLarge);
}

TEST(WarnThresholdOf, AsTheHooksRoundingDownWithoutOverflow)
{
    for (int limit : {7, 10, 100, 20000000, 2147483647})
        for (int percent : {1, 33, 80, 99})
            EXPECT_EQ(WarnThresholdOf(limit, percent), WarnThreshold(limit, percent)) << limit << " " << percent;
    // The largest megabyte limit: limit * 99 would pass 2^63.
    EXPECT_EQ(WarnThresholdOf(9000000000000000000LL, 99), 8910000000000000000LL);
    EXPECT_EQ(WarnThresholdOf(9000000000000000099LL, 99), 8910000000000000098LL);
}

}  // namespace
