// The warning before a limit ([GLOBAL] WarnPercent): one notice when a
// counted transfer takes a count past the percent of its limit, once per
// counting period, whatever the threads and processes.
#include <fstream>
#include <memory>
#include "child_process.h"
#include "counter_test_support.h"
#include "fixed_clock_fixture.h"
#include "host/event_threads.h"

namespace {

std::string UploadWarning(long long count, int percent, int limit)
{
    return "[TavikHook] Upload Flow Warning: Count " + std::to_string(count) + " Passed " + std::to_string(percent) +
           "% Of Limit " + std::to_string(limit);
}

std::string DownloadWarning(long long count, int percent, int limit)
{
    return "[TavikHook] Download Flow Warning: Count " + std::to_string(count) + " Passed " +
           std::to_string(percent) + "% Of Limit " + std::to_string(limit);
}

std::string TotalWarning(long long count, int percent, int limit)
{
    return "[TavikHook] Total Flow Warning: Count " + std::to_string(count) + " Passed " + std::to_string(percent) +
           "% Of Limit " + std::to_string(limit);
}

class FlowWarningTest : public FixedClockTest {
protected:
    void Start(const std::string &warnPercent, int total, int upload, int download, const std::string &extra = "")
    {
        WriteLoggingIni("WarnPercent=" + warnPercent + "\r\nTotalFlowLimit=" + std::to_string(total) + "\r\n" + extra,
                        "UploadFlowLimit=" + std::to_string(upload) + "\r\n",
                        "DownloadFlowLimit=" + std::to_string(download) + "\r\n");
        LoadHook();
    }

    EventFields Transfer(DWORD code, LONG size, LONG connection = 1, const std::string &client = "192.0.2.10")
    {
        EventFields fields = Event(code, connection, client);
        fields.Size = size;
        return fields;
    }

    // 300 uploads of 5 bytes from each of two replaying hosts and 400 from
    // four threads here, all at once: 5000 bytes. Every window line of the
    // three processes goes to all.
    void UploadFromTwoHostsAndThisProcess(std::string *all)
    {
        const int Lines = 300, LocalThreads = 4, LocalTransfers = 100;
        std::string scenario = folder_ + "\\uploads.txt";
        {
            std::ofstream out(scenario, std::ios::binary);
            out << "connect conn=1 client=192.0.2.10 local=192.0.2.1\n";
            for (int i = 0; i < Lines; i++)
                out << "upload-done conn=1 size=5 file=f\n";
        }
        std::unique_ptr<ChildProcess> hosts[2];
        for (auto &host : hosts) {
            host = std::make_unique<ChildProcess>("tavikhost.exe", "replay \"" + scenario + "\" --dll \"" + folder_ +
                                                                       "\\TavikHook.dll\" --live-counters");
            ASSERT_TRUE(host->started()) << GetLastError();
        }
        RunOnThreads(LocalThreads, [&](int index) {
            EventFields fields = Transfer(EventUploadDone, 5, 100 + index);
            for (int i = 0; i < LocalTransfers; i++)
                Fire(fields);
        });
        *all = WindowText();
        for (auto &host : hosts) {
            EXPECT_EQ(host->finish(), 0) << host->output();
            *all += host->output();
        }
        EXPECT_EQ(ReadDword("UpLoadFileSize"), static_cast<DWORD>((2 * Lines + LocalThreads * LocalTransfers) * 5));
    }
};

TEST_F(FlowWarningTest, CrossingTransferWarnsInWindowAndLogBeforeItsLine)
{
    Start("80", 0, 1000, 0);
    WriteDword("UpLoadFileSize", 790);
    Fire(Transfer(EventUploadDone, 10));  // to 800: at 80%, not past it
    EXPECT_EQ(WindowText(), "");
    Fire(Transfer(EventUploadDone, 5));  // to 805
    std::string warning = HookLine(7, TuesdayStamp, UploadWarning(805, 80, 1000));
    EXPECT_EQ(WindowText(), warning + "\r\n");
    EXPECT_EQ(LogBytes(), HookLine(4, TuesdayStamp, "Received file report.pdf ( 10 bytes )") + "\r\n" + warning +
                              "\r\n" + HookLine(4, TuesdayStamp, "Received file report.pdf ( 5 bytes )") + "\r\n");

    Fire(Transfer(EventUploadDone, 500));  // past the limit itself: no second warning
    EXPECT_EQ(Occurrences(WindowText(), "Flow Warning"), 1u) << WindowText();
}

// The total counts both directions; a transfer can cross its direction's
// threshold and the total's at once, and the total may pass 2^31.
TEST_F(FlowWarningTest, TotalWarnsWithTheExactSumAfterTheDirection)
{
    Start("80", 1000, 0, 200);
    WriteDword("UpLoadFileSize", 640);
    WriteDword("DownLoadFileSize", 150);
    Fire(Transfer(EventDownloadDone, 20));  // D 170 of 200, total 810 of 1000
    EXPECT_EQ(WindowText(), HookLine(7, TuesdayStamp, DownloadWarning(170, 80, 200)) + "\r\n" +
                                HookLine(7, TuesdayStamp, TotalWarning(810, 80, 1000)) + "\r\n");

    hook_.unload();
    window_.clearLog();
    Start("99", 2147483647, 0, 0);
    WriteDword("UpLoadFileSize", 1000000000);
    WriteDword("DownLoadFileSize", 1126008810);     // the total stands at 99% of the limit, rounded down
    Fire(Transfer(EventUploadDone, -1));             // 4 GiB - 1: U stops at the ceiling
    EXPECT_EQ(WindowText(), HookLine(7, TuesdayStamp, TotalWarning(3273492457LL, 99, 2147483647)) + "\r\n");
}

TEST_F(FlowWarningTest, SixteenThreadsAtOnceWarnOncePerLimit)
{
    Start("80", 1500, 1000, 1000);
    const int Threads = 16, Transfers = 30;
    RunOnThreads(Threads, [&](int index) {
        EventFields fields = Transfer(index % 2 ? EventDownloadDone : EventUploadDone, 5, index + 1);
        for (int i = 0; i < Transfers; i++)
            Fire(fields);
    });
    EXPECT_EQ(ReadDword("UpLoadFileSize"), static_cast<DWORD>(Threads / 2 * Transfers * 5));
    std::string window = WindowText();
    // Steps of 5 from 0: whichever thread crosses, the counts are these.
    EXPECT_EQ(Occurrences(window, "Flow Warning"), 3u) << window;
    EXPECT_EQ(Occurrences(window, UploadWarning(805, 80, 1000)), 1u) << window;
    EXPECT_EQ(Occurrences(window, DownloadWarning(805, 80, 1000)), 1u) << window;
    EXPECT_EQ(Occurrences(window, TotalWarning(1205, 80, 1500)), 1u) << window;
}

TEST_F(FlowWarningTest, TwoHostProcessesAndThisOneWarnOnce)
{
    Start("50", 0, 4000, 0);
    std::string all;
    UploadFromTwoHostsAndThisProcess(&all);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Occurrences(all, "Flow Warning"), 1u) << all;
    EXPECT_EQ(Occurrences(all, UploadWarning(2005, 50, 4000)), 1u) << all;
}

TEST_F(FlowWarningTest, ExceptedClientsNeitherWarnNorMoveTheCount)
{
    Start("80", 100, 100, 100, "ExceptIp1=10.9.9.9\r\n");
    Fire(Transfer(EventUploadDone, 500, 1, "10.9.9.9"));
    Fire(Transfer(EventDownloadDone, 500, 1, "10.9.9.9"));
    EXPECT_EQ(WindowText(), "");
    EXPECT_FALSE(ReadCounterValue("UpLoadFileSize"));

    Fire(Transfer(EventUploadDone, 81));  // the first counted bytes cross
    EXPECT_EQ(WindowText(), HookLine(7, TuesdayStamp, UploadWarning(81, 80, 100)) + "\r\n" +
                                HookLine(7, TuesdayStamp, TotalWarning(81, 80, 100)) + "\r\n");
}

TEST_F(FlowWarningTest, WarnsAgainAfterANewDaysReset)
{
    Start("80", 0, 100, 0);
    Fire(Event(EventLogin));  // creates the counters
    Fire(Transfer(EventUploadDone, 90));
    Fire(Transfer(EventUploadDone, 90));
    StartThread();  // a settings load is no new period for the warning
    Fire(Transfer(EventUploadDone, 90));
    EXPECT_EQ(Occurrences(WindowText(), UploadWarning(90, 80, 100)), 1u) << WindowText();

    window_.clearLog();
    platform_faults::SetClock(TuesdayMorning + 86400);
    Fire(Event(EventLogin));
    Fire(Transfer(EventUploadDone, 85));
    std::string window = WindowText();
    EXPECT_EQ(Occurrences(window, notice::Reset), 1u) << window;
    EXPECT_EQ(Occurrences(window, UploadWarning(85, 80, 100)), 1u) << window;
}

TEST_F(FlowWarningTest, UnusablePercentWarnsNever)
{
    struct {
        const char *Value;
        bool Warns;
    } const cases[] = {
        {"0", false}, {"100", false}, {"-5", false}, {"abc", false}, {"", false}, {"1", true}, {"99", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Value);
        DeleteCounterKey();
        window_.clearLog();
        Start(c.Value, 1000, 1000, 1000);
        Fire(Transfer(EventUploadDone, 999));
        Fire(Transfer(EventDownloadDone, 999));
        EXPECT_EQ(Occurrences(WindowText(), "Flow Warning"), c.Warns ? 3u : 0u) << WindowText();
        EXPECT_EQ(ReadDword("UpLoadFileSize"), 999u);
        hook_.unload();
    }
}

// Several levels: each fires once, on the transfer that crosses it; one that
// crosses several levels of a limit warns of the highest alone.
TEST_F(FlowWarningTest, SeveralLevelsEachOnceTheHighestOfAJump)
{
    Start("80, 50 95,50", 0, 1000, 0);  // sorted, the repeat dropped
    Fire(Transfer(EventUploadDone, 400));
    Fire(Transfer(EventUploadDone, 101));  // 501: past 50
    Fire(Transfer(EventUploadDone, 299));  // 800: at 80, not past it
    Fire(Transfer(EventUploadDone, 200));  // 1000: past 80 and 95 at once
    Fire(Transfer(EventUploadDone, 500));  // past the limit: nothing more to cross
    EXPECT_EQ(SplitCrLf(WindowText()), (std::vector<std::string>{HookLine(7, TuesdayStamp, UploadWarning(501, 50, 1000)),
                                                                  HookLine(7, TuesdayStamp, UploadWarning(1000, 95, 1000))}));
}

TEST_F(FlowWarningTest, LevelsAsThePlatformReadsNumbers)
{
    struct {
        const char *Value;
        std::vector<int> Fired;  // the levels that warn, lowest first, for steps of 10 up to the limit
    } const cases[] = {
        {"80%, 95%", {80, 95}},
        {" 30 ,, 60 ", {30, 60}},
        {"10 20 30 40 50", {10, 20, 30, 40}},  // a fifth level is dropped
        {"0, 100, 99, abc, -5, 5", {5, 99}},
        {"70x80", {70}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Value);
        DeleteCounterKey();
        window_.clearLog();
        Start(c.Value, 0, 0, 1000);
        for (int i = 0; i < 100; i++)
            Fire(Transfer(EventDownloadDone, 10));
        std::string expected;
        for (int level : c.Fired)
            expected += HookLine(7, TuesdayStamp, DownloadWarning(level * 10 + 10, level, 1000)) + "\r\n";
        EXPECT_EQ(WindowText(), expected);
        hook_.unload();
    }
}

TEST_F(FlowWarningTest, SixteenThreadsAtOnceWarnOncePerLevelOfEachLimit)
{
    Start("50, 80, 95", 1500, 1000, 1000);
    const int Threads = 16, Transfers = 30;
    RunOnThreads(Threads, [&](int index) {
        EventFields fields = Transfer(index % 2 ? EventDownloadDone : EventUploadDone, 5, index + 1);
        for (int i = 0; i < Transfers; i++)
            Fire(fields);
    });
    std::string window = WindowText();
    // Steps of 5 from 0: whichever thread crosses, the counts are these.
    EXPECT_EQ(Occurrences(window, "Flow Warning"), 9u) << window;
    for (const auto &w : {UploadWarning(505, 50, 1000), UploadWarning(805, 80, 1000), UploadWarning(955, 95, 1000),
                          DownloadWarning(505, 50, 1000), DownloadWarning(805, 80, 1000),
                          DownloadWarning(955, 95, 1000), TotalWarning(755, 50, 1500), TotalWarning(1205, 80, 1500),
                          TotalWarning(1430, 95, 1500)})
        EXPECT_EQ(Occurrences(window, w), 1u) << w << "\n" << window;
}

TEST_F(FlowWarningTest, TwoHostProcessesAndThisOneWarnOncePerLevel)
{
    Start("25, 50, 75", 0, 4000, 0);
    std::string all;
    UploadFromTwoHostsAndThisProcess(&all);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Occurrences(all, "Flow Warning"), 3u) << all;
    for (const auto &w : {UploadWarning(1005, 25, 4000), UploadWarning(2005, 50, 4000), UploadWarning(3005, 75, 4000)})
        EXPECT_EQ(Occurrences(all, w), 1u) << w << "\n" << all;
}

}  // namespace
