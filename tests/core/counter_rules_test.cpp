#include "accounting/counter_rules.h"

#include <gtest/gtest.h>
#include <limits.h>

namespace {

TEST(AddTransferSize, ReadsSizeUnsignedAndSaturates)
{
    struct {
        int Count, Size, Sum;
    } const cases[] = {
        {0, 0, 0},
        {0, 100, 100},
        {100, 0, 100},
        {1000, 2345, 3345},
        {2147483600, 47, INT_MAX},
        {2147483600, 48, INT_MAX},
        {INT_MAX, 1, INT_MAX},
        {INT_MAX, INT_MAX, INT_MAX},
        {0, -1, INT_MAX},             // 4 GiB - 1 with its top bit set
        {100, INT_MIN, INT_MAX},      // 2 GiB exactly
        {0, INT_MAX, INT_MAX},
        // A negative count can only come from outside; it still only grows.
        {-10, 5, -5},
        {INT_MIN, INT_MAX, -1},
        {INT_MIN, -1, INT_MAX},
        {INT_MIN, 0, INT_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Sum, AddTransferSize(c.Count, c.Size)) << c.Count << " + " << c.Size;
}

TEST(AddTransferSize, NeverLowersACount)
{
    const int counts[] = {INT_MIN, -1, 0, 1, 1000, 2000000000, INT_MAX - 1, INT_MAX};
    const int sizes[] = {INT_MIN, INT_MIN + 1, -2, -1, 0, 1, 65536, INT_MAX};
    for (int count : counts)
        for (int size : sizes) {
            int sum = AddTransferSize(count, size);
            EXPECT_GE(sum, count) << count << " + " << size;
        }
}

TEST(CountFromStored, TopBitMeansPastTheCeiling)
{
    struct {
        unsigned int Stored;
        int Count;
    } const cases[] = {
        {0, 0},
        {1234, 1234},
        {0x7FFFFFFFu, INT_MAX},
        {0x80000000u, INT_MAX},  // a count that wrapped just past the ceiling
        {0xFFFFFF9Bu, INT_MAX},  // 2147483647 + 2147483549 wrapped: reads as -101 signed
        {0xFFFFFFFFu, INT_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Count, CountFromStored(c.Stored)) << c.Stored;
    // The case the top bit used to open: a wrapped count plus a transfer.
    EXPECT_EQ(INT_MAX, AddTransferSize(CountFromStored(0xFFFFFFFFu), 100));
}

TEST(ClampedFlowSum, NoOverflow)
{
    struct {
        int Upload, Download, Sum;
    } const cases[] = {
        {60, 50, 110},
        {0, 0, 0},
        {INT_MAX, 0, INT_MAX},
        {INT_MAX, 1, INT_MAX},
        {INT_MAX, INT_MAX, INT_MAX},
        {INT_MAX, -1, INT_MAX - 1},
        {INT_MIN, -1, INT_MIN},
        {INT_MIN, INT_MIN, INT_MIN},
        {INT_MIN, INT_MAX, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Sum, ClampedFlowSum(c.Upload, c.Download)) << c.Upload << " + " << c.Download;
}

TEST(DecideFlow, Table)
{
    const bool Down = true, Up = false;
    struct {
        const char *What;
        bool DownloadRequest;
        int Upload, Download;
        FlowLimits Limits;  // total, download, upload
        FlowRefusal By;
        int Count;
    } const cases[] = {
        {"no limits", Down, 5000, 5000, {0, 0, 0}, RefuseNone, 0},
        {"no limits", Up, 5000, 5000, {0, 0, 0}, RefuseNone, 0},
        {"total over, download request", Down, 60, 50, {100, 0, 0}, RefuseByTotal, 110},
        {"total over, upload request", Up, 60, 50, {100, 0, 0}, RefuseByTotal, 110},
        {"total equal passes", Down, 60, 40, {100, 0, 0}, RefuseNone, 0},
        {"total one byte over", Up, 61, 40, {100, 0, 0}, RefuseByTotal, 101},
        {"download over", Down, 0, 150, {0, 100, 0}, RefuseByDownload, 150},
        {"download limit leaves uploads", Up, 0, 150, {0, 100, 0}, RefuseNone, 0},
        {"download equal passes", Down, 0, 100, {0, 100, 0}, RefuseNone, 0},
        {"download one byte over", Down, 0, 101, {0, 100, 0}, RefuseByDownload, 101},
        {"upload over", Up, 150, 0, {0, 0, 100}, RefuseByUpload, 150},
        {"upload limit leaves downloads", Down, 150, 0, {0, 0, 100}, RefuseNone, 0},
        {"upload equal passes", Up, 100, 0, {0, 0, 100}, RefuseNone, 0},
        {"total checked before direction", Down, 10, 150, {100, 100, 0}, RefuseByTotal, 160},
        {"total checked before direction", Up, 150, 10, {100, 0, 100}, RefuseByTotal, 160},
        {"direction when total passes", Down, 0, 150, {200, 100, 100}, RefuseByDownload, 150},
        {"direction when total passes", Up, 150, 0, {200, 100, 100}, RefuseByUpload, 150},
        {"negative total refuses at zero", Down, 0, 0, {-1, 0, 0}, RefuseByTotal, 0},
        {"negative total refuses at zero", Up, 0, 0, {-1, 0, 0}, RefuseByTotal, 0},
        {"negative download limit", Down, 0, 0, {0, -5, 0}, RefuseByDownload, 0},
        {"negative download limit, upload request", Up, 0, 0, {0, -5, 0}, RefuseNone, 0},
        {"negative upload limit", Up, 0, 0, {0, 0, -5}, RefuseByUpload, 0},
        // A 32-bit sum would wrap to a negative number and unblock the server.
        {"sum past 2^31 - 1", Down, INT_MAX, INT_MAX, {2000000000, 0, 0}, RefuseByTotal, INT_MAX},
        {"sum past 2^31 - 1", Up, 1500000000, 1500000000, {2000000000, 0, 0}, RefuseByTotal, INT_MAX},
        {"largest limit never passed", Down, INT_MAX, 0, {INT_MAX, INT_MAX, INT_MAX}, RefuseNone, 0},
    };
    for (const auto &c : cases) {
        FlowDecision d = DecideFlow(c.DownloadRequest, c.Upload, c.Download, &c.Limits);
        EXPECT_EQ(c.By, d.By) << c.What << (c.DownloadRequest ? " (download)" : " (upload)");
        if (c.By != RefuseNone) {
            EXPECT_EQ(c.Count, d.Count) << c.What << (c.DownloadRequest ? " (download)" : " (upload)");
        }
    }
}

LocalTime Date(int year, int month, int day, int hour = 12)
{
    LocalTime t = {year, month, day, WeekdayFromDate(year, month, day), hour, 0, 0};
    return t;
}

TEST(DecideDailyReset, Table)
{
    const LocalTime now = Date(2024, 3, 15, 8);
    struct {
        const char *What;
        bool HaveLastReset;
        LocalTime LastReset;
        ResetAction Action;
    } const cases[] = {
        {"no LastReset creates", false, Date(2024, 3, 15), ResetCreate},
        {"no LastReset creates whatever the fields hold", false, LocalTime(), ResetCreate},
        {"same date, earlier hour", true, Date(2024, 3, 15, 0), ResetNothing},
        {"same date, later hour", true, Date(2024, 3, 15, 23), ResetNothing},
        {"previous day", true, Date(2024, 3, 14, 23), ResetNewDay},
        {"next day: the clock was set back", true, Date(2024, 3, 16, 1), ResetNewDay},
        {"same day and month a year earlier", true, Date(2023, 3, 15, 8), ResetNewDay},
        {"same day and month a year later", true, Date(2025, 3, 15, 8), ResetNewDay},
        {"same day of another month", true, Date(2024, 2, 15, 8), ResetNewDay},
        {"same month and year, other day", true, Date(2024, 3, 1, 8), ResetNewDay},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Action, DecideDailyReset(c.HaveLastReset, &c.LastReset, &now)) << c.What;
}

}  // namespace

namespace {

TEST(WideCount, TheCeilingAloneConsultsAWideValueOfThisPeriod)
{
    const unsigned int Now = 1797604212;
    const unsigned int Ceiling = 2147483647u;
    struct {
        const char *Why;
        StoredCount Stored;
        bool HaveLastReset;
        long long Count;
    } const cases[] = {
        {"nothing stored", {false, 0, false, 0, false, 0}, true, 0},
        {"below the ceiling: the wide value is never looked at", {true, 2147483646u, true, 5000000000ULL, true, Now}, true,
         2147483646},
        {"a top-bit 32-bit value stays at the ceiling", {true, 0x80000000u, true, 5000000000ULL, true, Now}, true,
         2147483647},
        {"the ceiling with a wide value of this period", {true, Ceiling, true, 5000000000ULL, true, Now}, true,
         5000000000LL},
        {"the wide value may equal the ceiling", {true, Ceiling, true, Ceiling, true, Now}, true, 2147483647},
        {"a wide value below the ceiling is no count of this kind", {true, Ceiling, true, 1000, true, Now}, true,
         2147483647},
        {"a stamp of another period", {true, Ceiling, true, 5000000000ULL, true, Now - 86400}, true, 2147483647},
        {"no stamp", {true, Ceiling, true, 5000000000ULL, false, 0}, true, 2147483647},
        {"no LastReset", {true, Ceiling, true, 5000000000ULL, true, Now}, false, 2147483647},
        {"no wide value", {true, Ceiling, false, 0, true, Now}, true, 2147483647},
        {"a wide value with its top bit set", {true, Ceiling, true, 0x8000000000000000ULL, true, Now}, true,
         WideCountCeiling},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CountFromStoredValues(&c.Stored, c.HaveLastReset, Now), c.Count) << c.Why;
}

TEST(WideCount, AddsUnsignedSizesAndSaturates)
{
    EXPECT_EQ(AddWideTransferSize(2147483000LL, 1000), 2147484000LL);
    EXPECT_EQ(AddWideTransferSize(0, -1), 4294967295LL);  // a 4 GiB - 1 file, its top bit set
    EXPECT_EQ(AddWideTransferSize(WideCountCeiling - 10, 100), WideCountCeiling);
    EXPECT_EQ(AddWideTransferSize(WideCountCeiling, -1), WideCountCeiling);
}

TEST(WideCount, WritesTheWideValueOnlyFromTheCeilingOn)
{
    struct {
        long long Count;
        bool Wide;
        unsigned long long Value64;
        unsigned int Value32;
    } const cases[] = {
        {0, false, 0, 0},
        {2147483646, false, 0, 2147483646u},
        {2147483647, true, 2147483647ULL, 2147483647u},
        {1500000000LL * 2, true, 3000000000ULL, 2147483647u},
        {WideCountCeiling, true, 0x7FFFFFFFFFFFFFFFULL, 2147483647u},
    };
    for (const auto &c : cases) {
        CountWritePlan plan = PlanCountWrite(c.Count);
        EXPECT_EQ(plan.Wide, c.Wide) << c.Count;
        EXPECT_EQ(plan.Value64, c.Value64) << c.Count;
        EXPECT_EQ(plan.Value32, c.Value32) << c.Count;
    }
}

}  // namespace
