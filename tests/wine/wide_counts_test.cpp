// Counts past 2 GiB: the 32-bit values stop at 2147483647 and the counts go
// on in UpLoadFileSize64 and DownLoadFileSize64, stamped with the LastReset
// of their period, written so that a failure between two writes leaves the
// old count or the new one.
#include <climits>
#include <functional>
#include <thread>
#include "counter_test_support.h"
#include "fixed_clock_fixture.h"

namespace {

const unsigned int Stamp = TuesdayMorning - 3600;  // LastReset: earlier the same day

struct Stored {
    bool Present;
    DWORD Type;
    std::vector<unsigned char> Bytes;
};

Stored Dw(DWORD value)
{
    std::vector<unsigned char> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return {true, REG_DWORD, bytes};
}

Stored Qw(unsigned long long value)
{
    std::vector<unsigned char> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return {true, REG_QWORD, bytes};
}

Stored Raw(DWORD type, std::vector<unsigned char> bytes)
{
    return {true, type, bytes};
}

const Stored None = {false, REG_NONE, {}};

void Store(const std::string &name, const Stored &value)
{
    if (value.Present)
        WriteCounterValue(name, value.Type, value.Bytes.data(), static_cast<DWORD>(value.Bytes.size()));
}

class WideCountTest : public FixedClockTest {
protected:
    // Limits of one byte: every request past them prints the count it was
    // decided on in its reached notice.
    void Start(const std::string &global = "")
    {
        WriteLoggingIni(global, "UploadFlowLimit=1\r\n", "DownloadFlowLimit=1\r\n");
        LoadHook();
    }

    // The count a request of the direction is decided on (0 when it is not
    // refused), and the registry reads it took.
    long long Seen(DWORD requestCode, long *reads = nullptr)
    {
        StartThread();  // the reached notice comes again
        window_.clearLog();
        long before = platform_faults::Counts().RegQueryValue;
        Fire(Event(requestCode));
        if (reads)
            *reads = platform_faults::Counts().RegQueryValue - before;
        std::string window = WindowText();
        size_t at = window.find("Flow Reach ");
        return at == std::string::npos ? 0 : std::stoll(window.substr(at + 11));
    }
    long long SeenUpload(long *reads = nullptr) { return Seen(EventUploadRequest, reads); }
    long long SeenDownload(long *reads = nullptr) { return Seen(EventDownloadRequest, reads); }

    EventFields Transfer(DWORD code, LONG size)
    {
        EventFields fields = Event(code);
        fields.Size = size;
        return fields;
    }
};

struct ReadCase {
    const char *Name;
    Stored Narrow, Wide, Since;
    bool HaveLastReset;
    long long Count;
    long Reads;  // of the download request: both 32-bit values, and the wide values only at the ceiling
};

void PrintTo(const ReadCase &c, std::ostream *out)
{
    *out << c.Name;
}

class WideCountReadTest : public WideCountTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(WideCountReadTest, TheCountARequestIsDecidedOn)
{
    const ReadCase &c = GetParam();
    Start();
    Store("DownLoadFileSize", c.Narrow);
    Store("DownLoadFileSize64", c.Wide);
    Store("DownLoadSince64", c.Since);
    if (c.HaveLastReset)
        WriteDword("LastReset", Stamp);

    long reads = 0;
    EXPECT_EQ(SeenDownload(&reads), c.Count);
    EXPECT_EQ(reads, c.Reads);
}

const unsigned long long NineG = 9000000000ULL;

INSTANTIATE_TEST_SUITE_P(
    Values, WideCountReadTest,
    ::testing::Values(
        ReadCase{"BelowTheCeilingTheWideValueIsNeverRead", Dw(5000), Qw(NineG), Dw(Stamp), true, 5000, 2},
        ReadCase{"OneBelowTheCeiling", Dw(0x7FFFFFFE), Qw(NineG), Dw(Stamp), true, 2147483646, 2},
        ReadCase{"AtTheCeilingAStampedWideCount", Dw(0x7FFFFFFF), Qw(NineG), Dw(Stamp), true, 9000000000LL, 5},
        ReadCase{"WideCountOfExactlyTheCeiling", Dw(0x7FFFFFFF), Qw(0x7FFFFFFF), Dw(Stamp), true, 2147483647, 5},
        ReadCase{"WideCountBelowTheCeiling", Dw(0x7FFFFFFF), Qw(5000), Dw(Stamp), true, 2147483647, 5},
        ReadCase{"StampOfAnotherPeriod", Dw(0x7FFFFFFF), Qw(NineG), Dw(Stamp - 86400), true, 2147483647, 5},
        ReadCase{"NoStamp", Dw(0x7FFFFFFF), Qw(NineG), None, true, 2147483647, 5},
        ReadCase{"StampNotADword", Dw(0x7FFFFFFF), Qw(NineG), Raw(REG_BINARY, {0xC3, 0x7E, 0x84, 0x3C}), true,
                 2147483647, 5},
        ReadCase{"NoLastReset", Dw(0x7FFFFFFF), Qw(NineG), Dw(Stamp), false, 2147483647, 5},
        ReadCase{"NoWideValue", Dw(0x7FFFFFFF), None, Dw(Stamp), true, 2147483647, 5},
        ReadCase{"WideValueOfEightBinaryBytes", Dw(0x7FFFFFFF),
                 Raw(REG_BINARY, {0x00, 0x1A, 0x71, 0x18, 0x02, 0, 0, 0}), Dw(Stamp), true, 2147483647, 5},
        ReadCase{"WideValueOfFourBytes", Dw(0x7FFFFFFF), Raw(REG_QWORD, {0xFF, 0xFF, 0xFF, 0xFF}), Dw(Stamp), true,
                 2147483647, 5},
        ReadCase{"WideValueWithItsTopBitSaturates", Dw(0x7FFFFFFF), Qw(0x8000000000000005ULL), Dw(Stamp), true,
                 9223372036854775807LL, 5},
        // Only exactly 2147483647 as stored sends the read on: a top-bit
        // value is a count that wrapped or was set from outside.
        ReadCase{"TopBitSet", Dw(0x80000000), Qw(NineG), Dw(Stamp), true, 2147483647, 2},
        ReadCase{"AllBitsSet", Dw(0xFFFFFFFF), Qw(NineG), Dw(Stamp), true, 2147483647, 2},
        ReadCase{"CeilingAsBinaryIsNoCount", Raw(REG_BINARY, {0xFF, 0xFF, 0xFF, 0x7F}), Qw(NineG), Dw(Stamp), true, 0,
                 2}),
    [](const ::testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.Name); });

struct WriteFailureCase {
    const char *Name;
    int FailingWrite;  // -1: none fails
    long long Count;   // what the next request is decided on
};

// From below the ceiling to past it: the wide value, its stamp, then the
// 32-bit value last. A write that fails ends the sequence, and what stands
// is the old count or the new.
TEST_F(WideCountTest, CrossingTheCeilingWithAFailureAtEachWrite)
{
    const WriteFailureCase cases[] = {
        {"the wide value fails", 0, 2147483000LL},
        {"its stamp fails", 1, 2147483000LL},
        {"the 32-bit value fails", 2, 2147483000LL},
        {"no failure", -1, 2147484000LL},
    };
    Start();
    for (const WriteFailureCase &c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteCounterKey();
        WriteDword("LastReset", Stamp);
        WriteDword("UpLoadFileSize", 2147483000);
        window_.clearLog();
        long writesBefore = platform_faults::Counts().RegSetValue;
        if (c.FailingWrite >= 0)
            platform_faults::FailRegSetValue(c.FailingWrite, 1);

        Fire(Transfer(EventUploadDone, 1000));
        long writes = platform_faults::Counts().RegSetValue - writesBefore;
        std::string window = WindowText();
        platform_faults::FailRegSetValue(0, 0);

        EXPECT_EQ(writes, c.FailingWrite < 0 ? 3 : c.FailingWrite + 1);
        EXPECT_EQ(Occurrences(window, notice::SetFailed("UpLoadFileSize", 2147484000)), c.FailingWrite < 0 ? 0u : 1u)
            << window;
        EXPECT_EQ(SeenUpload(), c.Count);
    }
    // The last run wrote all three: what a reader of 32-bit values alone
    // (1.0.0, an older tavikctl) sees is the ceiling.
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 2147483647u);
    EXPECT_EQ(ReadQword("UpLoadFileSize64"), 2147484000ULL);
    EXPECT_EQ(ReadDword("UpLoadSince64"), Stamp);
}

// A count whose wide value already holds needs that one write.
TEST_F(WideCountTest, PastTheCeilingOneWriteAndAFailureKeepsTheOldCount)
{
    Start();
    WriteDword("LastReset", Stamp);
    WriteWideCount("DownLoad", 5000000000ULL, Stamp);

    long writesBefore = platform_faults::Counts().RegSetValue;
    Fire(Transfer(EventDownloadDone, 1500000000));
    EXPECT_EQ(platform_faults::Counts().RegSetValue - writesBefore, 1);
    EXPECT_EQ(SeenDownload(), 6500000000LL);

    window_.clearLog();
    platform_faults::FailRegSetValue(0, 1);
    Fire(Transfer(EventDownloadDone, 1500000000));
    EXPECT_EQ(Occurrences(WindowText(), notice::SetFailed("DownLoadFileSize", 8000000000LL)), 1u) << WindowText();
    EXPECT_EQ(SeenDownload(), 6500000000LL);
}

struct ResetFailureCase {
    const char *Name;
    int FailingWrite;  // -1: none fails
    long long Upload, Download;
    bool Renewed;  // LastReset holds the login's time
};

// A reset writes on past a failure, unreported, and leaves that one value as
// it was: a wide count of the old period is never revived by it.
TEST_F(WideCountTest, ResetWithAFailureAtEachWrite)
{
    const ResetFailureCase cases[] = {
        {"no failure", -1, 0, 0, true},
        {"DownLoadFileSize fails", 0, 0, 700, true},
        // Its 32-bit value stays at the ceiling, its wide value is of another period.
        {"UpLoadFileSize fails", 1, 2147483647, 0, true},
        {"DownLoadFileSize64 fails", 2, 0, 0, true},
        {"UpLoadFileSize64 fails", 3, 0, 0, true},
        {"LastReset fails", 4, 0, 0, false},
    };
    Start();
    for (const ResetFailureCase &c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteCounterKey();
        const unsigned int yesterday = TuesdayMorning - 86400;
        WriteDword("LastReset", yesterday);
        WriteWideCount("UpLoad", 9000000000ULL, yesterday);
        WriteDword("DownLoadFileSize", 700);
        window_.clearLog();
        if (c.FailingWrite >= 0)
            platform_faults::FailRegSetValue(c.FailingWrite, 1);

        Fire(Event(EventLogin));
        platform_faults::FailRegSetValue(0, 0);

        EXPECT_EQ(SplitCrLf(WindowText()), std::vector<std::string>{HookLine(8, TuesdayStamp, notice::Reset)});
        EXPECT_EQ(ReadDword("LastReset"), c.Renewed ? TuesdayMorning : yesterday);
        EXPECT_EQ(SeenUpload(), c.Upload);
        EXPECT_EQ(SeenDownload(), c.Download);
    }
}

TEST_F(WideCountTest, ResetAndCreationZeroTheWideCountsBeforeLastReset)
{
    Start();
    Fire(Event(EventLogin));  // creation
    for (const char *name : {"UpLoadFileSize64", "DownLoadFileSize64"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadQword(name), 0ULL);
    }
    EXPECT_EQ(ReadDword("LastReset"), TuesdayMorning);
    EXPECT_FALSE(ReadCounterValue("UpLoadSince64"));  // nothing to stamp yet
}

std::string LogLine(int level, const char *verb, const char *size)
{
    return HookLine(level, TuesdayStamp, std::string(verb) + " file report.pdf ( " + size + " bytes )");
}

// Sizes of 1.5 GB and sizes with the top bit set carry each direction past
// 2 GiB and the total past 4 GiB; the log prints the sizes as the server
// passed them, the notices the real counts.
TEST_F(WideCountTest, BothDirectionsAndTheTotalGoPast2GiB)
{
    WriteLoggingIni("TotalFlowLimit=2147483647\r\nServerBlockMsg=Total over\r\n", "", "");
    LoadHook();
    Fire(Event(EventLogin));  // creates the counters, with a LastReset to stamp with
    DeleteFileA(LogPath().c_str());
    window_.clearLog();

    Fire(Transfer(EventUploadDone, 1500000000));
    Fire(Transfer(EventUploadDone, 1500000000));  // 3 GB
    Fire(Transfer(EventDownloadDone, INT_MIN));    // 2 GiB
    Fire(Transfer(EventDownloadDone, -1));         // 4 GiB - 1
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 2147483647u);
    EXPECT_EQ(ReadQword("UpLoadFileSize64"), 3000000000ULL);
    EXPECT_EQ(ReadDword("UpLoadSince64"), TuesdayMorning);
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 2147483647u);
    EXPECT_EQ(ReadQword("DownLoadFileSize64"), 6442450943ULL);
    EXPECT_EQ(ReadDword("DownLoadSince64"), TuesdayMorning);

    const char *reply = nullptr;
    EXPECT_EQ(Fire(Event(EventDownloadRequest), &reply), HookRefuse);
    EXPECT_STREQ(reply, "Total over");
    std::string reached = HookLine(7, TuesdayStamp, notice::TotalReached(9442450943LL));
    std::string refused = HookLine(7, TuesdayStamp, notice::TotalRefused);
    EXPECT_EQ(WindowText(), reached + "\r\n" + refused + "\r\n");
    EXPECT_EQ(LogBytes(), LogLine(4, "Received", "1500000000") + "\r\n" + LogLine(4, "Received", "1500000000") +
                              "\r\n" + LogLine(5, "Sent", "-2147483648") + "\r\n" + LogLine(5, "Sent", "-1") +
                              "\r\n" + reached + "\r\n" + refused + "\r\n");
}

// A limit of 2147483647 can refuse now: the count goes past it.
TEST_F(WideCountTest, TheLargestByteLimitRefusesOneBytePastIt)
{
    WriteLoggingIni("", "UploadFlowLimit=2147483647\r\nUploadBlockMsg=Upload over\r\n",
                    "DownloadFlowLimit=2147483647\r\nDownloadBlockMsg=Download over\r\n");
    LoadHook();
    WriteDword("LastReset", Stamp);
    WriteDword("UpLoadFileSize", 2147483646);
    WriteDword("DownLoadFileSize", 2147483000);

    Fire(Transfer(EventUploadDone, 1));
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookContinue);  // at the limit, not past it
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 2147483647u);
    EXPECT_EQ(ReadQword("UpLoadFileSize64"), 2147483647ULL);
    Fire(Transfer(EventUploadDone, 1));
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookRefuse);

    Fire(Transfer(EventDownloadDone, 648));
    EXPECT_EQ(Fire(Event(EventDownloadRequest)), HookRefuse);
    EXPECT_EQ(SplitCrLf(WindowText()),
              (std::vector<std::string>{HookLine(7, TuesdayStamp, notice::UploadReached(2147483648LL)),
                                        HookLine(7, TuesdayStamp, notice::UploadRefused),
                                        HookLine(7, TuesdayStamp, notice::DownloadReached(2147483648LL)),
                                        HookLine(7, TuesdayStamp, notice::DownloadRefused)}));
}

// Below 2 GiB an event costs the registry calls it always did.
TEST_F(WideCountTest, BelowTheCeilingNoCallIsAdded)
{
    Start("WarnPercent=80\r\nTotalFlowLimit=2000000000\r\n");
    WriteDword("LastReset", Stamp);
    WriteDword("UpLoadFileSize", 1000);
    WriteDword("DownLoadFileSize", 1000);
    struct {
        const char *Name;
        EventFields Fields;
        long Reads, Writes;
    } const cases[] = {
        {"upload done, with the total's warning", Transfer(EventUploadDone, 5), 2, 1},
        {"download done", Transfer(EventDownloadDone, 5), 2, 1},
        {"upload request", Event(EventUploadRequest), 2, 0},
        {"login, same period", Event(EventLogin), 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        platform_faults::CallCounts before = platform_faults::Counts();
        Fire(c.Fields);
        platform_faults::CallCounts after = platform_faults::Counts();
        EXPECT_EQ(after.RegQueryValue - before.RegQueryValue, c.Reads);
        EXPECT_EQ(after.RegSetValue - before.RegSetValue, c.Writes);
    }
}

// Before any login there is no LastReset to stamp a wide count with: the
// count stops at the ceiling, as it always did, and the login that creates
// the counters drops it.
TEST_F(WideCountTest, WithoutLastResetTheCountStopsAtTheCeiling)
{
    Start();
    Fire(Transfer(EventUploadDone, 1500000000));
    Fire(Transfer(EventUploadDone, 1500000000));
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 2147483647u);
    EXPECT_FALSE(ReadCounterValue("UpLoadFileSize64"));
    EXPECT_EQ(SeenUpload(), 2147483647);
}

}  // namespace

namespace {

// A request reads the counts without the lock, so a count written at the
// same moment can fall between any two of its reads. One run per gap: a
// writer made whole in that gap, or the request made whole while a writer
// stands before one of its writes. The request must see the count from
// before that write or the one after, never the old 64-bit value under the
// new stamp (or the other way round).
struct Between {
    const char *Name;
    bool ReaderPauses;  // before the request's query of Value; else before the writer's write of it
    const char *Value;
};

class WideCountRaceTest : public WideCountTest {
protected:
    // Runs the writer so that it meets the request at the gap, and returns
    // the count the request was decided on.
    long long Race(const Between &gap, const std::function<void()> &writer)
    {
        bool met = false;
        long long seen = -1;
        if (gap.ReaderPauses) {
            platform_faults::BeforeQuery(gap.Value, [&] {
                met = true;
                std::thread(writer).join();
            });
            seen = SeenDownload();
        } else {
            platform_faults::BeforeSet(gap.Value, [&] {
                met = true;
                std::thread([&] { seen = SeenDownload(); }).join();
            });
            writer();
        }
        EXPECT_TRUE(met) << "no call of " << gap.Value << " to stand between";
        return seen;
    }
};

const Between ReadGaps[] = {
    {"request: before the download stamp", true, "DownLoadSince64"},
    {"request: before the download 64-bit value", true, "DownLoadFileSize64"},
    {"request: before LastReset", true, "LastReset"},
    {"request: before the upload value", true, "UpLoadFileSize"},
    {"writer: before the 64-bit value", false, "DownLoadFileSize64"},
    {"writer: before the stamp", false, "DownLoadSince64"},
    {"writer: before the 32-bit value", false, "DownLoadFileSize"},
};

// The case of a count that a 1.0.0 hook brought to the ceiling after its
// reset left a 64-bit value of another period: the count is 2147483647, and
// the next transfer is the first of this period past it.
TEST_F(WideCountRaceTest, ACountCrossingTheCeilingIsReadOldOrNew)
{
    Start();
    for (const Between &gap : ReadGaps) {
        SCOPED_TRACE(gap.Name);
        DeleteCounterKey();
        WriteDword("LastReset", Stamp);
        WriteWideCount("DownLoad", NineG, Stamp - 86400);

        long long seen = Race(gap, [&] { Fire(Transfer(EventDownloadDone, 1000)); });
        EXPECT_TRUE(seen == 2147483647LL || seen == 2147484647LL) << seen;
        EXPECT_EQ(SeenDownload(), 2147484647LL);
    }
}

// Past the ceiling in this period, the writer writes the 64-bit value alone.
TEST_F(WideCountRaceTest, ACountGoingOnPastTheCeilingIsReadOldOrNew)
{
    Start();
    for (const Between &gap : ReadGaps) {
        if (!gap.ReaderPauses && std::string(gap.Value) != "DownLoadFileSize64")
            continue;  // the writer makes no other write
        SCOPED_TRACE(gap.Name);
        DeleteCounterKey();
        WriteDword("LastReset", Stamp);
        WriteWideCount("DownLoad", 5000000000ULL, Stamp);

        long long seen = Race(gap, [&] { Fire(Transfer(EventDownloadDone, 1000)); });
        EXPECT_TRUE(seen == 5000000000LL || seen == 5000001000LL) << seen;
    }
}

// A new period's login resets a count past the ceiling: the request sees the
// old count, the new 0, or the ceiling that the 32-bit value it read stood at.
TEST_F(WideCountRaceTest, AResetIsReadOldOrNew)
{
    Start();
    const Between gaps[] = {
        {"request: before the download stamp", true, "DownLoadSince64"},
        {"request: before the download 64-bit value", true, "DownLoadFileSize64"},
        {"request: before LastReset", true, "LastReset"},
        {"writer: before the download 64-bit value", false, "DownLoadFileSize64"},
        {"writer: before LastReset", false, "LastReset"},
    };
    for (const Between &gap : gaps) {
        SCOPED_TRACE(gap.Name);
        DeleteCounterKey();
        const unsigned int yesterday = TuesdayMorning - 86400;
        WriteDword("LastReset", yesterday);
        WriteWideCount("DownLoad", 5000000000ULL, yesterday);

        long long seen = Race(gap, [&] { Fire(Event(EventLogin)); });
        EXPECT_TRUE(seen == 5000000000LL || seen == 0 || seen == 2147483647LL) << seen;
        EXPECT_EQ(SeenDownload(), 0);
    }
}

}  // namespace
