// Counting under concurrency: threads of one server, several server
// processes under one account, the counter mutex held or abandoned.
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include "child_process.h"
#include "host/event_threads.h"
#include "counter_test_support.h"

namespace {

// Guards against a hang only; nothing here measures speed.
const DWORD HangGuardMs = 120000;

class CounterConcurrencyTest : public HookTest {
protected:
    void SetUp() override
    {
        HookTest::SetUp();
        if (HasFatalFailure())
            return;
        WriteIni("[GLOBAL]\r\n");
        LoadHook();
    }

    EventFields Transfer(DWORD code, LONG size, LONG connection = 1)
    {
        EventFields fields = Event(code, connection);
        fields.Size = size;
        return fields;
    }
};

TEST_F(CounterConcurrencyTest, SixteenThreadsLoseNoTransfer)
{
    const int Threads = 16, Transfers = 1000;
    RunOnThreads(Threads, [&](int index) {
        // Even threads upload 3 bytes at a time, odd ones download 5.
        DWORD code = index % 2 ? EventDownloadDone : EventUploadDone;
        EventFields fields = Transfer(code, index % 2 ? 5 : 3, index + 1);
        for (int i = 0; i < Transfers; i++)
            Fire(fields);
    });
    EXPECT_EQ(ReadDword("UpLoadFileSize"), static_cast<DWORD>(Threads / 2 * Transfers * 3));
    EXPECT_EQ(ReadDword("DownLoadFileSize"), static_cast<DWORD>(Threads / 2 * Transfers * 5));
    EXPECT_EQ(WindowText(), "");
}

// The reference host replaying a scenario against our DLL copy, on the
// account's live counters.
std::unique_ptr<ChildProcess> StartReplay(const std::string &scenario, const std::string &dll)
{
    return std::make_unique<ChildProcess>("tavikhost.exe", "replay \"" + scenario + "\" --dll \"" + dll +
                                                               "\" --live-counters");
}

TEST_F(CounterConcurrencyTest, TwoHostProcessesAndThisOneLoseNoTransfer)
{
    const int Lines = 2000, LocalThreads = 4, LocalTransfers = 500;
    std::string scenario = folder_ + "\\transfers.txt";
    {
        std::ofstream out(scenario, std::ios::binary);
        out << "connect conn=1 client=192.0.2.10 local=192.0.2.1\n";
        for (int i = 0; i < Lines; i++)
            out << (i % 2 ? "download-done conn=1 size=5 file=f\n" : "upload-done conn=1 size=3 file=f\n");
    }
    std::unique_ptr<ChildProcess> hosts[2];
    for (auto &host : hosts) {
        host = StartReplay(scenario, folder_ + "\\TavikHook.dll");
        ASSERT_TRUE(host->started()) << GetLastError();
    }

    RunOnThreads(LocalThreads, [&](int index) {
        EventFields fields = Transfer(EventUploadDone, 1, 100 + index);
        for (int i = 0; i < LocalTransfers; i++)
            Fire(fields);
    });

    for (auto &host : hosts)
        EXPECT_EQ(host->finish(), 0) << host->output();
    std::string output = hosts[0]->output();
    EXPECT_EQ(Occurrences(output, "upload-done conn=1 size=3 file=f -> 0 continue"), size_t(Lines / 2)) << output;

    EXPECT_EQ(ReadDword("UpLoadFileSize"),
              static_cast<DWORD>(2 * (Lines / 2) * 3 + LocalThreads * LocalTransfers * 1));
    EXPECT_EQ(ReadDword("DownLoadFileSize"), static_cast<DWORD>(2 * (Lines / 2) * 5));
}

TEST_F(CounterConcurrencyTest, SimultaneousRefusalsAnnounceTheLimitOnce)
{
    WriteIni("[GLOBAL]\r\n[Download]\r\nDownloadFlowLimit=100\r\nDownloadBlockMsg=over\r\n");
    StartThread();  // loads these settings
    WriteDword("DownLoadFileSize", 150);
    const int Threads = 16;
    std::atomic<int> refused{0};

    RunOnThreads(Threads, [&](int index) {
        if (Fire(Event(EventDownloadRequest, index + 1)) == HookRefuse)
            refused++;
    });

    EXPECT_EQ(refused, Threads);
    std::string window = WindowText();
    EXPECT_EQ(Occurrences(window, notice::DownloadReached(150)), 1u) << window;
    EXPECT_EQ(Occurrences(window, notice::DownloadRefused), size_t(Threads)) << window;
}

TEST_F(CounterConcurrencyTest, MutexAbandonedByAnExitedThreadDoesNotStopCounting)
{
    // Our handle keeps the mutex in being after its owner is gone.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CounterMutexName);
    ASSERT_NE(mutex, nullptr);
    std::thread([mutex] { WaitForSingleObject(mutex, INFINITE); }).join();  // ends without releasing it

    std::thread([this] {
        Fire(Transfer(EventUploadDone, 7));
        Fire(Transfer(EventUploadDone, 7));
    }).join();
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 14u);

    // The hook released what it took over: the mutex is free, not abandoned.
    EXPECT_EQ(WaitForSingleObject(mutex, 5000), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(CounterConcurrencyTest, HeldMutexDelaysATransferUntilReleased)
{
    WriteDword("UpLoadFileSize", 10);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CounterMutexName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, HangGuardMs), WAIT_OBJECT_0);

    std::atomic<bool> fired{false};
    std::thread worker([&] {
        Fire(Transfer(EventUploadDone, 5));
        fired = true;
    });
    Sleep(300);
    EXPECT_FALSE(fired);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 10u);

    ReleaseMutex(mutex);
    worker.join();
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 15u);
    CloseHandle(mutex);
}


// Runs the work on a thread of its own and tells whether it ended within
// the hang guard while this thread still holds the counter mutex. The mutex
// is let go either way, so a hook that does wait cannot hang the run.
bool EndsWhileMutexHeld(HANDLE mutex, const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    for (DWORD waited = 0; !done && waited < HangGuardMs; waited += 10)
        Sleep(10);
    bool ended = done;
    ReleaseMutex(mutex);
    worker.join();
    return ended;
}

TEST_F(CounterConcurrencyTest, RequestsAndSameDayLoginsDoNotWaitForTheCounterLock)
{
    WriteIni("[GLOBAL]\r\nTotalFlowLimit=100\r\nServerBlockMsg=over\r\n");
    StartThread();
    FixTime();
    WriteDword("UpLoadFileSize", 60);
    WriteDword("DownLoadFileSize", 50);
    WriteDword("LastReset", TuesdayMorning - 3600);  // earlier the same day
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CounterMutexName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, HangGuardMs), WAIT_OBJECT_0);

    WORD download = HookContinue, upload = HookContinue;
    EXPECT_TRUE(EndsWhileMutexHeld(mutex, [&] {
        download = Fire(Event(EventDownloadRequest));
        upload = Fire(Event(EventUploadRequest));
        Fire(Event(EventLogin));
    }));
    EXPECT_EQ(download, HookRefuse);
    EXPECT_EQ(upload, HookRefuse);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 60u);  // the login reset nothing
    EXPECT_EQ(ReadDword("LastReset"), TuesdayMorning - 3600);
    CloseHandle(mutex);
}

TEST_F(CounterConcurrencyTest, NewDayLoginWaitsForTheLockAndFindsTheResetDone)
{
    FixTime();
    WriteDword("UpLoadFileSize", 60);
    WriteDword("LastReset", TuesdayMorning - 86400);  // the day before
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CounterMutexName);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(WaitForSingleObject(mutex, HangGuardMs), WAIT_OBJECT_0);

    std::atomic<bool> fired{false};
    std::thread worker([&] {
        Fire(Event(EventLogin));
        fired = true;
    });
    Sleep(300);
    EXPECT_FALSE(fired);
    // Another process resets while the login waits: it must not reset again.
    WriteDword("UpLoadFileSize", 0);
    WriteDword("DownLoadFileSize", 0);
    WriteDword("LastReset", TuesdayMorning - 60);
    WriteDword("UpLoadFileSize", 7);  // and counts a transfer after its reset
    ReleaseMutex(mutex);
    worker.join();

    EXPECT_EQ(ReadDword("UpLoadFileSize"), 7u);
    EXPECT_EQ(ReadDword("LastReset"), TuesdayMorning - 60);
    EXPECT_EQ(WindowText(), "");
    CloseHandle(mutex);
}

TEST_F(CounterConcurrencyTest, SimultaneousNewDayLoginsResetOnce)
{
    FixTime();
    WriteDword("UpLoadFileSize", 60);
    WriteDword("DownLoadFileSize", 50);
    WriteDword("LastReset", TuesdayMorning - 86400);
    const int Threads = 16;

    RunOnThreads(Threads, [&](int index) { Fire(Event(EventLogin, index + 1)); });

    EXPECT_EQ(ReadDword("UpLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("LastReset"), TuesdayMorning);
    std::string window = WindowText();
    EXPECT_EQ(Occurrences(window, notice::Reset), 1u) << window;
}

}  // namespace
