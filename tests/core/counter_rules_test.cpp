/*
 * Pins down the arithmetic of transfer counts, the decisions to refuse a transfer or start a new
 * period, and the order in which counter values are written and read. A count lives in a 32-bit
 * value up to 2147483647; from there on a 64-bit value carries it, and is believed only while its
 * stamp equals LastReset. The tables check single functions, while two small models of the stored
 * values check sequences: one looks at the count between a writer's writes, the other replays
 * readers without a lock against writers at each possible point. Those searches depend on writers
 * emitting their writes in order, and on readers taking the stamp before the 64-bit value.
 */
#include "accounting/counter_rules.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <vector>

namespace {

// The size is an unsigned 32-bit number carried in an int, so -1 adds 4294967295 and INT_MIN adds
// 2147483648. The sum stops at INT_MAX: 2147483600 + 47 reaches it exactly, and + 48 stays there.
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

// Crosses each count with each size, including sizes that are negative as an int. Adding one of
// those as signed would lower the count, and a user could then transfer past a limit.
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

// A stored value from 0x80000000 up reads as INT_MAX. Taken as signed it would be negative and lie
// below a positive limit, so a user far past the limit would be let through.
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

// Here both operands are signed and both ends clamp. Operands of opposite sign cannot overflow, so
// INT_MAX + -1 is the plain INT_MAX - 1, and INT_MIN + INT_MAX is -1.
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

// A limit of 0 means none, and a count must be greater than its limit to be refused: 60 + 40
// passes a total of 100, 61 + 40 does not. The total is looked at first and applies to both
// directions; after it only the limit of the requested direction counts. A negative limit refuses
// even a count of 0.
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
        // This table compares Count for refusals only; the 64-bit table further down also expects
        // 0 when nothing is refused.
        if (c.By != RefuseNone) {
            EXPECT_EQ(c.Count, d.Count) << c.What << (c.DownloadRequest ? " (download)" : " (upload)");
        }
    }
}

// The weekday is worked out from the date, so a LocalTime built here never contradicts itself. The
// hour defaults to noon for rows in which only the date matters.
LocalTime Date(int year, int month, int day, int hour = 12)
{
    LocalTime t = {year, month, day, WeekdayFromDate(year, month, day), hour, 0, 0};
    return t;
}

// Only year, month and day are compared, and for inequality rather than order: a LastReset of
// March 16 seen on March 15 starts a new period too. Without a LastReset its fields are not
// consulted, which the row with a blank LocalTime checks.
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
        {"previous day", true, Date(2024, 3, 14, 23), ResetNewPeriod},
        {"next day: the clock was set back", true, Date(2024, 3, 16, 1), ResetNewPeriod},
        {"same day and month a year earlier", true, Date(2023, 3, 15, 8), ResetNewPeriod},
        {"same day and month a year later", true, Date(2025, 3, 15, 8), ResetNewPeriod},
        {"same day of another month", true, Date(2024, 2, 15, 8), ResetNewPeriod},
        {"same month and year, other day", true, Date(2024, 3, 1, 8), ResetNewPeriod},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Action, DecideDailyReset(c.HaveLastReset, &c.LastReset, &now)) << c.What;
}

// Held as long long so that sums such as Ceiling + 1 in the tables are computed in 64 bits; in an
// int they would overflow.
const long long Ceiling = CounterCeiling;
const long long WideMax = WideCountCeiling;
const unsigned int Stamp = 1797604212;  // the LastReset now stored

// The 64-bit value holds the count only if the 32-bit value is exactly 0x7FFFFFFF, the 64-bit
// value is no smaller than that, and the stamp equals an existing LastReset. Each false row breaks
// one of these conditions.
TEST(WideCountHolds, OnlyWhenTheCountWasReadFromIt)
{
    // The braces of a StoredCount give the 32-bit value, the 64-bit value and the stamp, each
    // preceded by the flag that says whether it is present.
    struct {
        const char *Why;
        StoredCount Stored;
        bool HaveLastReset;
        bool Holds;
    } const cases[] = {
        {"a wide count of this period", {true, 0x7FFFFFFFu, true, 5000000000ULL, true, Stamp}, true, true},
        {"a wide count equal to the ceiling", {true, 0x7FFFFFFFu, true, 0x7FFFFFFFULL, true, Stamp}, true, true},
        {"below the ceiling", {true, 0x7FFFFFFEu, true, 5000000000ULL, true, Stamp}, true, false},
        {"a top-bit 32-bit value", {true, 0x80000000u, true, 5000000000ULL, true, Stamp}, true, false},
        {"a stamp of another period", {true, 0x7FFFFFFFu, true, 5000000000ULL, true, Stamp - 1}, true, false},
        {"no LastReset", {true, 0x7FFFFFFFu, true, 5000000000ULL, true, Stamp}, false, false},
        {"a wide value below the ceiling", {true, 0x7FFFFFFFu, true, 5, true, Stamp}, true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Holds, WideCountHolds(&c.Stored, c.HaveLastReset, Stamp)) << c.Why;
}

// The 64-bit sum of two full 32-bit counts is 4294967294, with no clamp at the 32-bit ceiling.
// -WideMax - 1 is the smallest long long; adding -1 to it must stay there and not wrap to a large
// positive count.
TEST(FlowSum, SaturatesBothWays)
{
    EXPECT_EQ(110, FlowSum(60, 50));
    EXPECT_EQ(4294967294LL, FlowSum(Ceiling, Ceiling));
    EXPECT_EQ(WideMax, FlowSum(WideMax, 1));
    EXPECT_EQ(WideMax, FlowSum(WideMax, WideMax));
    EXPECT_EQ(-WideMax - 1, FlowSum(-WideMax - 1, -1));
    EXPECT_EQ(-1, FlowSum(-WideMax - 1, WideMax));
}

// Spells the writes out in the order they are to be made, with "(q)" on the 64-bit ones, so that
// one string comparison covers value, number, width and order.
std::string Written(const CounterWrites &writes)
{
    std::string text;
    for (int i = 0; i < writes.Count; i++)
        text += std::string(i ? ", " : "") + CounterValueName(writes.Writes[i].Value) +
                (CounterValueIsWide(writes.Writes[i].Value) ? "(q)=" : "=") +
                std::to_string(writes.Writes[i].Number);
    return text;
}

// The 32-bit value is written last when the ceiling is crossed: until it reads 2147483647, readers
// ignore the 64-bit value, so a half-made one stays unseen. Once the 64-bit value holds the count,
// it alone is written. Without a LastReset there is nothing to stamp with, and the count stays at
// the ceiling.
TEST(CountWrites, The32BitValueAloneBelowTheCeilingWideFirstFromItASetEveryValue)
{
    struct {
        const char *What;
        TransferDirection Direction;
        long long Count;
        bool WideHolds, HaveLastReset;
        const char *Writes;
        bool Set;
    } const cases[] = {
        {"below the ceiling", UploadDirection, 1234, false, true, "UpLoadFileSize=1234", false},
        {"one below", DownloadDirection, Ceiling - 1, false, true, "DownLoadFileSize=2147483646", false},
        {"reaching the ceiling", UploadDirection, Ceiling, false, true,
         "UpLoadFileSize64(q)=2147483647, UpLoadSince64=1797604212, UpLoadFileSize=2147483647", false},
        {"crossing it", DownloadDirection, 3000000000LL, false, true,
         "DownLoadFileSize64(q)=3000000000, DownLoadSince64=1797604212, DownLoadFileSize=2147483647", false},
        {"going on past it", UploadDirection, 3000000000LL, true, true, "UpLoadFileSize64(q)=3000000000", false},
        {"no LastReset to stamp with", UploadDirection, 3000000000LL, false, false, "UpLoadFileSize=2147483647",
         false},
        {"saturated", DownloadDirection, WideMax, true, true, "DownLoadFileSize64(q)=9223372036854775807", false},
        // tavikctl set: every value of the direction, the wide value first.
        {"set below the ceiling", DownloadDirection, 100, false, true,
         "DownLoadFileSize64(q)=0, DownLoadSince64=1797604212, DownLoadFileSize=100", true},
        {"set one below", UploadDirection, Ceiling - 1, false, true,
         "UpLoadFileSize64(q)=0, UpLoadSince64=1797604212, UpLoadFileSize=2147483646", true},
        {"set to the ceiling", UploadDirection, Ceiling, false, true,
         "UpLoadFileSize64(q)=2147483647, UpLoadSince64=1797604212, UpLoadFileSize=2147483647", true},
        {"set past it", DownloadDirection, 12000000000LL, false, true,
         "DownLoadFileSize64(q)=12000000000, DownLoadSince64=1797604212, DownLoadFileSize=2147483647", true},
        {"set with no LastReset to stamp with", DownloadDirection, 100, false, false,
         "DownLoadFileSize64(q)=0, DownLoadFileSize=100", true},
        {"set past the ceiling with no LastReset", DownloadDirection, 12000000000LL, false, false,
         "DownLoadFileSize64(q)=0, DownLoadFileSize=2147483647", true},
    };
    for (const auto &c : cases) {
        // WideHolds matters for CountWrites alone; SetWrites has no such parameter because it
        // rewrites the values whatever they held.
        CounterWrites writes = c.Set ? SetWrites(c.Direction, c.Count, c.HaveLastReset, Stamp)
                                     : CountWrites(c.Direction, c.Count, c.WideHolds, c.HaveLastReset, Stamp);
        EXPECT_EQ(c.Writes, Written(writes)) << c.What;
        // A write is only right if those before it were made. If the 64-bit write failed and the
        // stamp still followed, an old 9000000000 of another period would carry the current stamp
        // and be taken as this period's count.
        EXPECT_TRUE(writes.StopAtFailure) << c.What;
    }
}

// A writer that ends early leaves the old LastReset, so the date check still finds another date
// and asks for the reset again. The stamps are not written: they hold the old LastReset and stop
// matching once the new one is stored.
TEST(ResetWrites, CountsFirstLastResetLast)
{
    CounterWrites writes = ResetWrites(Stamp);
    EXPECT_EQ("DownLoadFileSize=0, UpLoadFileSize=0, DownLoadFileSize64(q)=0, UpLoadFileSize64(q)=0, "
              "LastReset=1797604212",
              Written(writes));
    // Each zero is right by itself, so unlike a count's writes these need not stop when one of
    // them fails.
    EXPECT_FALSE(writes.StopAtFailure);
}

// One direction's values and LastReset, as the writes leave them.
struct Registry {
    StoredCount Upload;
    bool HaveLastReset;
    unsigned int LastReset;

    void Apply(const CounterWrite &write)
    {
        // Keeps the low 32 bits, as a 32-bit stored value would. Only the 64-bit case below takes
        // the full number.
        unsigned int narrow = (unsigned int)write.Number;
        // The model has one direction, so writes to the download values fall through to default
        // and change nothing; the test below asks for upload writes only.
        switch (write.Value) {
        case UploadCountValue:
            Upload.Has32 = true, Upload.Value32 = narrow;
            break;
        case UploadWideValue:
            Upload.Has64 = true, Upload.Value64 = write.Number;
            break;
        case UploadStampValue:
            Upload.HasStamp = true, Upload.Stamp = narrow;
            break;
        case LastResetValue:
            HaveLastReset = true, LastReset = narrow;
            break;
        default:
            break;
        }
    }
    // Reads the state through the same function the readers use, so a half-written state is judged
    // by what a reader would make of it.
    long long Count() const { return CountFromStoredValues(&Upload, HaveLastReset, LastReset); }
};

// A writer that stops after any of its writes (a process killed, a write
// that failed) leaves the count it found or the one it meant, never a mix,
// from every kind of state the key can be in.
TEST(CountWrites, EveryPrefixLeavesTheOldCountOrTheNew)
{
    // The grid takes 7 x 6 x 3 x 2 x 6 = 1512 combinations of 32-bit value, 64-bit value, stamp,
    // LastReset and size, among them states that the writers themselves would not leave, such as a
    // 32-bit value with its top bit set.
    struct Narrow {
        bool Has;
        unsigned int Value;
    } const narrows[] = {{false, 0}, {true, 0}, {true, 1000}, {true, 0x7FFFFFFEu}, {true, 0x7FFFFFFFu},
                         {true, 0x80000000u}, {true, 0xFFFFFFFFu}};
    struct Wide {
        bool Has;
        unsigned long long Value;
    } const wides[] = {{false, 0}, {true, 0}, {true, 5}, {true, 0x7FFFFFFFULL}, {true, 5000000000ULL},
                       {true, 0xFFFFFFFFFFFFFFFFULL}};
    struct Stamped {
        bool Has;
        unsigned int Value;
    } const stamps[] = {{false, 0}, {true, Stamp}, {true, Stamp - 86400}};
    // Size 1 takes a stored 0x7FFFFFFE exactly to the ceiling. INT_MIN and -1 stand for 2147483648
    // and 4294967295 bytes and cross it from each starting count.
    const int sizes[] = {0, 1, 46, 1500000000, INT_MIN, -1};
    for (Narrow narrow : narrows)
        for (Wide wide : wides)
            for (Stamped stamp : stamps)
                for (bool haveLastReset : {false, true})
                    for (int size : sizes) {
                        Registry key = {{narrow.Has, narrow.Value, wide.Has, wide.Value, stamp.Has, stamp.Value},
                                        haveLastReset, haveLastReset ? Stamp : 0};
                        long long before = key.Count();
                        long long meant = AddWideTransferSize(before, size);
                        CounterWrites writes =
                            CountWrites(UploadDirection, meant, WideCountHolds(&key.Upload, haveLastReset, Stamp),
                                        haveLastReset, Stamp);
                        // Without a LastReset nothing past the ceiling can be stamped.
                        long long after = !haveLastReset && meant > Ceiling ? Ceiling : meant;
                        // The check runs before each write, so it sees the start and each partial
                        // state. Take 2147483646 with a stamped 5000000000 beside it and size 1:
                        // the 64-bit value becomes 2147483647 while the count still reads
                        // 2147483646, and the last write moves it. With the 32-bit value first,
                        // 5000000000 would be read in between.
                        for (int i = 0; i < writes.Count; i++) {
                            long long now = key.Count();
                            ASSERT_TRUE(now == before || now == after)
                                << "after " << i << " of " << Written(writes) << ": " << now << ", was " << before
                                << ", meant " << after;
                            key.Apply(writes.Writes[i]);
                        }
                        // With all writes made the old count is no longer accepted, so a plan that
                        // writes too little fails here.
                        ASSERT_EQ(after, key.Count()) << Written(writes);
                    }
}

// Shows that the reported total depends on the counts. Two counts at 2147483647 exceed 4000000000
// and are refused, yet reported as 2147483647; when one of them is 2147483648, the real sum
// 4294967295 is reported.
TEST(DecideFlow, In64Bits)
{
    const bool Down = true, Up = false;
    // Lies below the 64-bit maximum, so nineEB + 1 is still an exact number and can be told from a
    // saturated sum.
    const long long nineEB = 9000000000000000000LL;
    struct {
        const char *What;
        bool DownloadRequest;
        long long Upload, Download;
        FlowLimits Limits;  // total, download, upload
        FlowRefusal By;
        long long Count;
    } const cases[] = {
        {"a limit of 2147483647 refuses at last", Up, Ceiling + 1, 0, {0, 0, Ceiling}, RefuseByUpload, Ceiling + 1},
        {"a count at 2147483647 still passes it", Up, Ceiling, 0, {0, 0, Ceiling}, RefuseNone, 0},
        {"a limit past 2 GiB", Down, 0, 5000000001LL, {0, 5000000000LL, 0}, RefuseByDownload, 5000000001LL},
        {"equal to a limit past 2 GiB", Down, 0, 5000000000LL, {0, 5000000000LL, 0}, RefuseNone, 0},
        {"the total prints the real sum once a count is past 2 GiB", Down, Ceiling + 1, Ceiling,
         {4000000000LL, 0, 0}, RefuseByTotal, 4294967295LL},
        {"the total of two 32-bit counts prints as it always did", Down, Ceiling, Ceiling, {4000000000LL, 0, 0},
         RefuseByTotal, Ceiling},
        {"the largest limit", Up, nineEB, 1, {nineEB, 0, 0}, RefuseByTotal, nineEB + 1},
        {"the largest limit, equal", Up, nineEB - 1, 1, {nineEB, 0, 0}, RefuseNone, 0},
        {"a saturated sum", Up, WideMax, WideMax, {nineEB, 0, 0}, RefuseByTotal, WideMax},
        {"negative still refuses", Down, 0, 0, {0, -1, 0}, RefuseByDownload, 0},
    };
    for (const auto &c : cases) {
        FlowDecision d = DecideFlow(c.DownloadRequest, c.Upload, c.Download, &c.Limits);
        EXPECT_EQ(c.By, d.By) << c.What;
        EXPECT_EQ(c.Count, d.Count) << c.What;
    }
}

// Two dates belong together if their periods begin on the same date. StartDay is a weekday for
// weeks, 1 for Monday and 7 for Sunday, and a day of the month for months, cut to the month's
// length. With StartDay 31, February 29, 2024 opens a period that lasts through March 30. A clock
// set back matters only if it lands in another period.
TEST(DecidePeriodReset, WeeksAndMonthsByLocalDate)
{
    struct {
        const char *What;
        LocalTime LastReset, Now;
        CalendarPeriod Period;
        int StartDay;
        ResetAction Action;
    } const cases[] = {
        {"day: same date", Date(2024, 3, 15, 0), Date(2024, 3, 15, 23), CalendarDay, 0, ResetNothing},
        {"day: next date", Date(2024, 3, 15, 23), Date(2024, 3, 16, 0), CalendarDay, 0, ResetNewPeriod},
        {"week: Sunday night to Monday", Date(2024, 3, 17, 23), Date(2024, 3, 18, 0), CalendarWeek, 1,
         ResetNewPeriod},
        {"week: Monday to Sunday", Date(2024, 3, 11, 0), Date(2024, 3, 17, 23), CalendarWeek, 1, ResetNothing},
        {"week from Sunday: Saturday to Sunday", Date(2024, 3, 16), Date(2024, 3, 17), CalendarWeek, 7,
         ResetNewPeriod},
        {"week: the same weekday a week later", Date(2024, 3, 13), Date(2024, 3, 20), CalendarWeek, 1,
         ResetNewPeriod},
        {"week: across the year", Date(2024, 12, 30), Date(2025, 1, 5), CalendarWeek, 1, ResetNothing},
        {"month: the 27th to the 28th", Date(2024, 3, 27), Date(2024, 3, 28), CalendarMonth, 28, ResetNewPeriod},
        {"month: the 28th to the 27th after", Date(2024, 3, 28), Date(2024, 4, 27), CalendarMonth, 28,
         ResetNothing},
        {"month from the 31st: into February's last day", Date(2024, 2, 28), Date(2024, 2, 29), CalendarMonth, 31,
         ResetNewPeriod},
        {"month from the 31st: March 30th is February's period", Date(2024, 2, 29), Date(2024, 3, 30),
         CalendarMonth, 31, ResetNothing},
        {"month: the same day a year later", Date(2023, 3, 1), Date(2024, 3, 1), CalendarMonth, 1,
         ResetNewPeriod},
        {"clock set back a week", Date(2024, 3, 20), Date(2024, 3, 13), CalendarWeek, 1, ResetNewPeriod},
        {"clock set back within the week", Date(2024, 3, 14), Date(2024, 3, 12), CalendarWeek, 1, ResetNothing},
        {"clock set back a month", Date(2024, 4, 2), Date(2024, 3, 30), CalendarMonth, 1, ResetNewPeriod},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.Action, DecidePeriodReset(true, &c.LastReset, &c.Now, c.Period, c.StartDay)) << c.What;
        // Without a LastReset the answer is ResetCreate for each kind of period, even where the
        // two dates would fall into the same one.
        EXPECT_EQ(ResetCreate, DecidePeriodReset(false, &c.LastReset, &c.Now, c.Period, c.StartDay)) << c.What;
    }
}

}  // namespace

namespace {

// In each row that fails a condition the count falls back to the 32-bit value, cut to the ceiling,
// and never to 0: a doubtful 64-bit value may cost precision but does not hand the user a fresh
// allowance.
TEST(WideCount, TheCeilingAloneConsultsAWideValueOfThisPeriod)
{
    const unsigned int Now = 1797604212;
    // Hides the long long constant of the same name for this test; here it is the unsigned number
    // stored in the 32-bit value.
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

// The sum passes the 32-bit ceiling unhindered, 2147483000 + 1000 = 2147484000, and stops only at
// WideCountCeiling. Sizes are read unsigned here as well.
TEST(WideCount, AddsUnsignedSizesAndSaturates)
{
    EXPECT_EQ(AddWideTransferSize(2147483000LL, 1000), 2147484000LL);
    EXPECT_EQ(AddWideTransferSize(0, -1), 4294967295LL);  // a 4 GiB - 1 file, its top bit set
    EXPECT_EQ(AddWideTransferSize(WideCountCeiling - 10, 100), WideCountCeiling);
    EXPECT_EQ(AddWideTransferSize(WideCountCeiling, -1), WideCountCeiling);
}

// Value32 is the count cut to the ceiling, and Value64 is the full count or 0 when it is not used.
// For 3000000000 the plan holds 3000000000 and 2147483647. The ceiling itself already counts as
// wide, since a 32-bit value of 2147483647 makes readers look for the 64-bit one.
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

namespace {

const unsigned int Today = 1797604212;
// Stamps are compared for equality with LastReset, so it is enough that this differs from Today.
const unsigned int Yesterday = Today - 86400;

// The counter key as a model: every value, as written. A read may first let
// a writer make some of its writes, as the schedule of one interleaving says.
struct Key {
    // Both arrays are indexed by CounterValue, so LastResetValue has to stay the highest of the
    // values used here. A value never set has a false flag and the number 0.
    bool Has[LastResetValue + 1] = {};
    unsigned long long Number[LastResetValue + 1] = {};

    void Set(CounterValue value, unsigned long long number)
    {
        Has[value] = true;
        // Cuts the number of a narrow value to 32 bits, so the model cannot remember more than the
        // real value would.
        Number[value] = CounterValueIsWide(value) ? number : (unsigned int)number;
    }
    StoredCount Stored(TransferDirection direction) const
    {
        bool up = direction == UploadDirection;
        CounterValue narrow = up ? UploadCountValue : DownloadCountValue;
        CounterValue wide = up ? UploadWideValue : DownloadWideValue;
        CounterValue stamp = up ? UploadStampValue : DownloadStampValue;
        return {Has[narrow], (unsigned int)Number[narrow], Has[wide], Number[wide], Has[stamp],
                (unsigned int)Number[stamp]};
    }
    // The count as a reader holding the lock takes it.
    long long Count(TransferDirection direction) const
    {
        // Uses the LastReset of this very state. Readers without the lock may combine values from
        // different states, and this count is what they are measured against.
        StoredCount stored = Stored(direction);
        return CountFromStoredValues(&stored, Has[LastResetValue], (unsigned int)Number[LastResetValue]);
    }
};

// One writer after another, each deciding on the key as the ones before
// left it, as the counter lock makes them.
typedef CounterWrites (*Writer)(const Key &key);

// Builds a writer's list by hand for writers that do not go through the planning functions. The
// order given is the order made, and the list has to fit the Writes array.
CounterWrites Raw(std::initializer_list<CounterWrite> list)
{
    CounterWrites writes = {0, {}, true};
    for (const CounterWrite &write : list)
        writes.Writes[writes.Count++] = write;
    return writes;
}

// A transfer as CountFinishedTransfer counts it under the lock.
template <TransferDirection Direction, int Size>
CounterWrites Transfer(const Key &key)
{
    // Direction and Size are template arguments so that each instance is a plain function and can
    // be stored as a Writer. The plan is made from the key as it stands before the first write.
    StoredCount stored = key.Stored(Direction);
    bool haveLastReset = key.Has[LastResetValue];
    unsigned int lastReset = (unsigned int)key.Number[LastResetValue];
    long long count = AddWideTransferSize(key.Count(Direction), Size);
    // With no LastReset there is no stamp to make a larger count valid, so it is cut before the
    // plan is made.
    if (!haveLastReset && count > Ceiling)
        count = Ceiling;
    return CountWrites(Direction, count, WideCountHolds(&stored, haveLastReset, lastReset), haveLastReset,
                       lastReset);
}

CounterWrites LoginReset(const Key &) { return ResetWrites(Today); }
// Unlike the login's reset, this one also stamps the zeroed 64-bit values with the new LastReset.
CounterWrites ToolReset(const Key &) { return ResetAllWrites(Today); }
template <long long Count>
CounterWrites ToolSetDownload(const Key &key)
{
    return SetWrites(DownloadDirection, Count, key.Has[LastResetValue], (unsigned int)key.Number[LastResetValue]);
}
// What a 1.0.0 hook writes: the 32-bit values and LastReset alone, no lock.
CounterWrites OlderHookCountsToTheCeiling(const Key &) { return Raw({{DownloadCountValue, 0x7FFFFFFF, false}}); }
// Leaves the 64-bit values and their stamps alone. The old stamps differ from the new LastReset,
// and that is what keeps the old 64-bit counts from being read in the new period.
CounterWrites OlderHookResets(const Key &)
{
    return Raw({{DownloadCountValue, 0, false}, {UploadCountValue, 0, false}, {LastResetValue, Today, false}});
}

struct Race {
    const char *What;
    Key Start;
    std::vector<Writer> Writers;
};

// Always stores a LastReset, so the races below all start with one; values that are not listed are
// missing from the key.
Key KeyOf(unsigned int lastReset, std::initializer_list<std::pair<CounterValue, unsigned long long>> values)
{
    Key key;
    key.Set(LastResetValue, lastReset);
    for (const auto &value : values)
        key.Set(value.first, value.second);
    return key;
}

const std::vector<Race> &Races()
{
    // The first race is also taken by its index in a later test, which expects the 9000000000 of
    // its 64-bit value in the result; put new races behind it. Transfers of size -1 add 4294967295
    // and so cross the ceiling in a single step, even from 0.
    static const std::vector<Race> races = {
        {"a count crossing the ceiling over a 64-bit value of another period",
         KeyOf(Today, {{DownloadCountValue, 0x7FFFFFFF}, {DownloadWideValue, 9000000000ULL},
                        {DownloadStampValue, Yesterday}, {UploadCountValue, 10}}),
         {Transfer<DownloadDirection, 1000>}},
        {"a count crossing from below, then going on",
         KeyOf(Today, {{DownloadCountValue, 2147483000}, {DownloadWideValue, 9000000000ULL},
                        {DownloadStampValue, Yesterday}}),
         {Transfer<DownloadDirection, 1000>, Transfer<DownloadDirection, 1000>}},
        {"both counts going on past the ceiling",
         KeyOf(Today, {{DownloadCountValue, 0x7FFFFFFF}, {DownloadWideValue, 5000000000ULL},
                        {DownloadStampValue, Today}, {UploadCountValue, 0x7FFFFFFF},
                        {UploadWideValue, 6000000000ULL}, {UploadStampValue, Today}}),
         {Transfer<UploadDirection, 1000>, Transfer<DownloadDirection, 1000>}},
        {"a login's reset, then the period's first counts past the ceiling",
         KeyOf(Yesterday, {{DownloadCountValue, 0x7FFFFFFF}, {DownloadWideValue, 5000000000ULL},
                            {DownloadStampValue, Yesterday}, {UploadCountValue, 0x7FFFFFFF},
                            {UploadWideValue, 6000000000ULL}, {UploadStampValue, Yesterday}}),
         {LoginReset, Transfer<DownloadDirection, -1>, Transfer<UploadDirection, -1>}},
        {"the tool's reset, then the period's first counts past the ceiling",
         KeyOf(Yesterday, {{DownloadCountValue, 0x7FFFFFFF}, {DownloadWideValue, 5000000000ULL},
                            {DownloadStampValue, Yesterday}, {UploadCountValue, 0x7FFFFFFF},
                            {UploadWideValue, 6000000000ULL}, {UploadStampValue, Yesterday}}),
         {ToolReset, Transfer<UploadDirection, -1>, Transfer<DownloadDirection, -1>}},
        {"an older hook's reset, then a count past the ceiling",
         KeyOf(Yesterday, {{DownloadCountValue, 0x7FFFFFFF}, {DownloadWideValue, 5000000000ULL},
                            {DownloadStampValue, Yesterday}}),
         {OlderHookResets, Transfer<DownloadDirection, -1>}},
        {"set below the ceiling, an older hook counting up to it, then a count",
         KeyOf(Today, {{DownloadCountValue, 0x7FFFFFFF}, {DownloadWideValue, 5000000000ULL},
                        {DownloadStampValue, Today}}),
         {ToolSetDownload<100>, OlderHookCountsToTheCeiling, Transfer<DownloadDirection, 1000>}},
        {"set past the ceiling over a 64-bit value of another period",
         KeyOf(Today, {{DownloadCountValue, 0x7FFFFFFF}, {DownloadWideValue, 9000000000ULL},
                        {DownloadStampValue, Yesterday}}),
         {ToolSetDownload<3000000000LL>, Transfer<DownloadDirection, 1000>}},
    };
    return races;
}

// The reads of one request, with the writers' writes let in before each
// read as `before` says: before[i] of them have been made when read i is.
struct Interleaving {
    Key Store;
    std::vector<CounterWrite> Writes;
    std::vector<int> Before;
    // Made only grows. FirstState and LastState are the numbers of writes made at the first and
    // the last read, and mark the span of states that the reader could have seen; -1 means no read
    // yet.
    int Reads = 0, Made = 0, FirstState = -1, LastState = -1;

    // Writes are never taken back: a count at or below Made does nothing.
    void MakeUpTo(int count)
    {
        for (; Made < count; Made++)
            Store.Set(Writes[Made].Value, Writes[Made].Number);
    }
    // A static function with the run passed as source, because the readers take a plain function
    // pointer and a void pointer.
    static bool Read(void *source, CounterValue value, unsigned long long *number)
    {
        Interleaving *run = static_cast<Interleaving *>(source);
        // The writes go in before the value is looked up, so this read already sees them. Reads
        // beyond the schedule find all writes made.
        run->MakeUpTo(run->Reads < (int)run->Before.size() ? run->Before[run->Reads] : (int)run->Writes.size());
        run->Reads++;
        if (run->FirstState < 0)
            run->FirstState = run->Made;
        run->LastState = run->Made;
        // For a missing value the number is left as the reader set it, so a reader has to go by
        // the result.
        if (!run->Store.Has[value])
            return false;
        *number = run->Store.Number[value];
        return true;
    }
};

// Every interleaving of a request's reads with the writers', for a reader:
// a count is one the key held (as a reader under the lock takes it) while
// the request read, the count a writer busy then was writing, or the
// ceiling while the key held a count at or past it. Returns the first
// interleaving that breaks this, as text, or "".
typedef void (*Reader)(StoredValueRead read, void *source, long long *upload, long long *download);
std::string FirstMixedRead(const Race &race, Reader reader)
{
    // The writes, decided one writer after another, and the count of each
    // direction after every one of them.
    Key key = race.Start;
    std::vector<CounterWrite> writes;
    // Entry s of each list is the count after s writes, so the lists are one longer than the
    // writes and can be indexed by a run's state numbers. Index 0 is upload and 1 download,
    // matching seen below.
    std::vector<long long> counts[2] = {{key.Count(UploadDirection)}, {key.Count(DownloadDirection)}};
    std::vector<std::pair<int, int>> spans;  // of each writer's writes
    for (Writer writer : race.Writers) {
        CounterWrites made = writer(key);
        // The second number is one past the writer's last write, which is also the index of the
        // count it leaves behind.
        spans.push_back({(int)writes.size(), (int)writes.size() + made.Count});
        for (int i = 0; i < made.Count; i++) {
            writes.push_back(made.Writes[i]);
            // Applied at once, so that the next writer plans on what this one left, while this
            // writer's own plan is already fixed.
            key.Set(made.Writes[i].Value, made.Writes[i].Number);
            counts[0].push_back(key.Count(UploadDirection));
            counts[1].push_back(key.Count(DownloadDirection));
        }
    }
    const int MaxReads = 7;  // two directions of three values, and LastReset
    // A schedule never decreases, as made writes stay made. The three writes of a single transfer
    // give 120 schedules of seven reads, few enough to try them all.
    std::vector<int> before(MaxReads, 0);
    for (;;) {
        // Each schedule starts again from the race's first state with no writes made.
        Interleaving run{race.Start, writes, before};
        long long seen[2];
        reader(Interleaving::Read, &run, &seen[0], &seen[1]);
        for (int d = 0; d < 2; d++) {
            bool held = false, atCeiling = false;
            for (int state = run.FirstState; state <= run.LastState; state++) {
                held = held || counts[d][state] == seen[d];
                atCeiling = atCeiling || counts[d][state] >= Ceiling;
            }
            // Accepts the result of a writer that was at work during the reads. For writes 0 to 2
            // the span is 0 and 3; a reader that saw states 1 to 2 overlaps it and may report the
            // count after write 3. A writer finished by the first read, or not begun by the last,
            // does not qualify here.
            for (const auto &span : spans)
                held = held || (span.first < run.LastState && span.second > run.FirstState &&
                                counts[d][span.second] == seen[d]);
            // A reader that cannot match the 64-bit value to its stamp reports the ceiling. That
            // is accepted only if the key held a count that large during the reads, so a ceiling
            // reported for a small count still fails.
            if (!held && !(atCeiling && seen[d] == Ceiling)) {
                std::string schedule;
                // Only reads that took place are listed; a count below the ceiling needs fewer
                // than seven.
                for (int i = 0; i < run.Reads; i++)
                    schedule += (i ? "," : "") + std::to_string(before[i]);
                return std::string(d ? "download " : "upload ") + std::to_string(seen[d]) + " with writes " +
                       schedule + " made before each read";
            }
        }
        // The next non-decreasing schedule.
        int i = MaxReads - 1;
        while (i >= 0 && before[i] == (int)writes.size())
            i--;
        // Each position is at its maximum, so the last schedule has been tried without a mix.
        if (i < 0)
            return "";
        // Raises the rightmost position that still can grow and sets those behind it to the same
        // number. With three writes, 0,0,0,0,0,1,3 is followed by 0,0,0,0,0,2,2.
        before[i]++;
        for (int j = i + 1; j < MaxReads; j++)
            before[j] = before[i];
    }
}

// Writers store the 64-bit value before its stamp and this reader takes them the other way round.
// A current stamp therefore means that the value it belongs to was already in place when the value
// is read.
TEST(ReadCountsWithoutLock, NoInterleavingWithAWriterMixesTwoWrites)
{
    for (const Race &race : Races())
        EXPECT_EQ("", FirstMixedRead(race, ReadCountsWithoutLock)) << race.What;
}

// The order of 1.1.0, 64-bit value before stamp and LastReset read once
// with the first direction: the check above finds what it mixes.
void ValueBeforeStamp(StoredValueRead read, void *source, long long *upload, long long *download)
{
    unsigned long long lastReset = 0;
    bool haveLastReset = false, lastResetRead = false;
    for (TransferDirection direction : {DownloadDirection, UploadDirection}) {
        bool up = direction == UploadDirection;
        StoredCount stored = {};
        unsigned long long number = 0;
        stored.Has32 = read(source, up ? UploadCountValue : DownloadCountValue, &number);
        stored.Value32 = (unsigned int)number;
        // Below the ceiling the other values are not read at all, so that direction cannot be
        // mixed by them.
        if (NeedsWideCount(stored.Has32, stored.Value32)) {
            stored.Has64 = read(source, up ? UploadWideValue : DownloadWideValue, &stored.Value64);
            stored.HasStamp = read(source, up ? UploadStampValue : DownloadStampValue, &number);
            stored.Stamp = (unsigned int)number;
            if (!lastResetRead)
                haveLastReset = read(source, LastResetValue, &lastReset);
            lastResetRead = true;
        }
        (up ? *upload : *download) = CountFromStoredValues(&stored, haveLastReset, (unsigned int)lastReset);
    }
}

// Proves that the search can fail; without it an empty result above would say little. In the first
// race the reader takes the old 9000000000, then the writer stores 2147484647 and stamps it Today.
// The stamp read next matches LastReset, and the old number passes as a count the key never held.
TEST(ReadCountsWithoutLock, TheOrderOfTheValueBeforeItsStampMixesThem)
{
    std::string mixed = FirstMixedRead(Races()[0], ValueBeforeStamp);
    EXPECT_EQ(0u, mixed.find("download 9000000000 with writes ")) << mixed;
}

// Records the names in the order they are asked for. Whether to go on depends on the 32-bit value
// alone: in the first row a stored 9000000000 is not touched, and in the last the stamp and the
// 64-bit value are asked for though neither is stored. LastReset is left to the caller.
TEST(ReadStoredCount, BelowTheCeilingOneReadAtItTheStampBeforeTheValue)
{
    struct {
        const char *What;
        Key Values;
        std::string Reads;
    } const cases[] = {
        {"below the ceiling", KeyOf(Today, {{UploadCountValue, 2147483646}, {UploadWideValue, 9000000000ULL}}),
         "UpLoadFileSize"},
        {"missing", KeyOf(Today, {}), "UpLoadFileSize"},
        {"at the ceiling", KeyOf(Today, {{UploadCountValue, 0x7FFFFFFF}}),
         "UpLoadFileSize UpLoadSince64 UpLoadFileSize64"},
    };
    struct Log {
        const Key *Stored;
        std::string Reads;
        static bool Read(void *source, CounterValue value, unsigned long long *number)
        {
            Log *log = static_cast<Log *>(source);
            log->Reads += std::string(log->Reads.empty() ? "" : " ") + CounterValueName(value);
            *number = log->Stored->Number[value];
            return log->Stored->Has[value];
        }
    };
    for (const auto &c : cases) {
        Log log = {&c.Values, ""};
        StoredCount stored;
        ReadStoredCount(Log::Read, &log, UploadDirection, &stored);
        EXPECT_EQ(c.Reads, log.Reads) << c.What;
    }
}

// AfterPrevious ties each stamp to the zero before it. If that zero failed and the stamp were
// written all the same, an old 5000000000 would match the new LastReset and come back as soon as
// the 32-bit value reached the ceiling. The other writes do not depend on each other, so
// StopAtFailure is false.
TEST(ResetAllWrites, EachStampRightAfterItsValueAndOnlyIfThatWasMade)
{
    CounterWrites writes = ResetAllWrites(Stamp);
    EXPECT_EQ("DownLoadFileSize=0, UpLoadFileSize=0, DownLoadFileSize64(q)=0, DownLoadSince64=1797604212, "
              "UpLoadFileSize64(q)=0, UpLoadSince64=1797604212, LastReset=1797604212",
              Written(writes));
    EXPECT_FALSE(writes.StopAtFailure);
    for (int i = 0; i < writes.Count; i++)
        EXPECT_EQ(writes.Writes[i].AfterPrevious, writes.Writes[i].Value == DownloadStampValue ||
                                                      writes.Writes[i].Value == UploadStampValue)
            << i;
}

}  // namespace
