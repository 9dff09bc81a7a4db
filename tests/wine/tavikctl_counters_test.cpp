// tavikctl status, reset and set: the counters of the account, read and
// written under the hook's lock, and what status says against what the
// built DLL does with the same counters and settings.
#include <ctime>
#include <thread>
#include "counter_test_support.h"
#include "tavikctl_support.h"

namespace {

// A counter as the hook stores it: a REG_DWORD of 4 bytes.
::testing::AssertionResult IsDword(const char *name, DWORD expected)
{
    std::optional<RegistryValue> value = ReadCounterValue(name);
    if (!value)
        return ::testing::AssertionFailure() << name << " is missing";
    if (value->Type != REG_DWORD || value->Data.size() != 4)
        return ::testing::AssertionFailure() << name << " has type " << value->Type << " and " << value->Data.size()
                                             << " bytes";
    DWORD stored;
    memcpy(&stored, value->Data.data(), 4);
    if (stored != expected)
        return ::testing::AssertionFailure() << name << " is " << stored << ", not " << expected;
    return ::testing::AssertionSuccess();
}

class CounterToolTest : public TavikctlTest {
protected:
    ProgramRun Status(const std::string &more = "") { return Tavikctl("status --ini " + Quote(folder_) + more); }

    void WriteLimits(int total, int upload, int download)
    {
        WriteIni("[GLOBAL]\r\nTotalFlowLimit=" + std::to_string(total) + "\r\nServerBlockMsg=Total over\r\n"
                 "[Upload]\r\nUploadFlowLimit=" + std::to_string(upload) + "\r\nUploadBlockMsg=Up over\r\n"
                 "[Download]\r\nDownloadFlowLimit=" + std::to_string(download) + "\r\nDownloadBlockMsg=Down over\r\n");
    }
};

// ----------------------------------------------------------------- status

TEST_F(CounterToolTest, StatusReadsValuesAsTheHookDoes)
{
    unsigned long long eightBytes = 5;
    WriteCounterValue("UpLoadFileSize", REG_QWORD, &eightBytes, sizeof eightBytes);
    DWORD four = 0x01020304;  // four bytes, but no number
    WriteCounterValue("DownLoadFileSize", REG_BINARY, &four, sizeof four);
    WriteDword("LastReset", 0x80000000u);  // past 2038: unsigned, not negative

    ProgramRun run = Status();
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    for (const char *line : {
             "\nUpLoadFileSize:    0  (8 bytes, not 4: counts as 0)\n",
             "\nDownLoadFileSize:  0  (not a REG_DWORD: counts as 0)\n",
             "\nSum:               0\n",
             "\nLastReset:         2147483648 = 2038-01-19 03:14:08 UTC = ",
             "\nTotal limit:       none\n",
             "\nUpload commands:   allowed\n",
         })
        EXPECT_TRUE(Has(run, line)) << "missing: " << line << "\n" << run.Output;

    DeleteCounterKey();
    WriteDword("UpLoadFileSize", 0x7fffffff);
    WriteDword("DownLoadFileSize", 0x7fffffff);
    ProgramRun full = Status();
    EXPECT_TRUE(Has(full, "\nSum:               4294967294\n")) << full.Output;  // past 32 bits, in full
    EXPECT_TRUE(Has(full, "\nLastReset:         none  (missing)\n")) << full.Output;

    // A wrapped count reads as the ceiling, as the hook reads it.
    WriteDword("UpLoadFileSize", 0xFFFFFFFFu);
    WriteDword("DownLoadFileSize", 3);
    ProgramRun wrapped = Status();
    EXPECT_TRUE(Has(wrapped, "\nUpLoadFileSize:    2147483647  (stored as 4294967295, top bit set: past the ceiling, "
                             "so refusals go on)\n"))
        << wrapped.Output;
    EXPECT_TRUE(Has(wrapped, "\nSum:               2147483650\n")) << wrapped.Output;
}

// The share of each limit, and whether a request of each kind is refused
// now, by which limit and with which reply: as the DLL decides it.
TEST_F(CounterToolTest, StatusRefusalsAreTheDllsRefusals)
{
    struct Case {
        int Total, Upload, Download;
        DWORD U, D;
        const char *Limits[3];    // the text after each limit's label
        const char *Commands[2];  // upload, download
    };
    const Case cases[] = {
        {100, 0, 0, 60, 50,
         {"100 bytes, 110.0% used, exceeded", "none", "none"},
         {"refused by the total limit, with the reply \"Total over\"",
          "refused by the total limit, with the reply \"Total over\""}},
        {0, 0, 100, 0, 150,
         {"none", "none", "100 bytes, 150.0% used, exceeded"},
         {"allowed", "refused by the download limit, with the reply \"Down over\""}},
        {0, 100, 0, 100, 0, {"none", "100 bytes, 100.0% used", "none"}, {"allowed", "allowed"}},
        // The total limit comes first, and takes the reply, when both are over.
        {1000, 100, 0, 900, 200,
         {"1000 bytes, 110.0% used, exceeded", "100 bytes, 900.0% used, exceeded", "none"},
         {"refused by the total limit, with the reply \"Total over\"",
          "refused by the total limit, with the reply \"Total over\""}},
        {0, 100, 2000000000, 200, 2000000000,
         {"none", "100 bytes, 200.0% used, exceeded", "2000000000 bytes, 100.0% used"},
         {"refused by the upload limit, with the reply \"Up over\"", "allowed"}},
        // Wine's integer read passes a negative limit through.
        {0, -1, 0, 0, 0, {"none", "-1 bytes, below any count, exceeded", "none"},
         {"refused by the upload limit, with the reply \"Up over\"", "allowed"}},
    };
    const char *labels[] = {"Total limit:       ", "Upload limit:      ", "Download limit:    "};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.Total) + "/" + std::to_string(c.Upload) + "/" + std::to_string(c.Download) +
                     " U=" + std::to_string(c.U) + " D=" + std::to_string(c.D));
        WriteLimits(c.Total, c.Upload, c.Download);
        WriteDword("UpLoadFileSize", c.U);
        WriteDword("DownLoadFileSize", c.D);
        ProgramRun run = Status();
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(LineAfter(run, labels[i]), std::string(c.Limits[i])) << run.Output;

        LoadHook();
        for (int i = 0; i < 2; i++) {
            std::optional<std::string> shown = LineAfter(run, i == 0 ? "Upload commands:   " : "Download commands: ");
            EXPECT_EQ(shown, std::string(c.Commands[i])) << run.Output;
            const char *reply = nullptr;
            WORD result = Fire(Event(i == 0 ? EventUploadRequest : EventDownloadRequest), &reply);
            ASSERT_TRUE(shown);
            EXPECT_EQ(result, *shown == "allowed" ? HookContinue : HookRefuse);
            if (result == HookRefuse) {
                EXPECT_EQ(shown->substr(shown->rfind(" \"") + 1), Quote(reply));
            }
        }
        hook_.unload();
    }
}

TEST_F(CounterToolTest, StatusAsJson)
{
    WriteIni("[GLOBAL]\r\nTotalFlowLimit=100\r\nServerBlockMsg=Say \"no\" \\ later\r\n"
             "[Download]\r\nDownloadFlowLimit=1000\r\n");
    WriteDword("UpLoadFileSize", 60);
    WriteDword("DownLoadFileSize", 50);
    WriteDword("LastReset", TuesdayMorning);

    ProgramRun run = Status(" --json");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.front(), '{') << run.Output;
    std::string path;
    for (char c : folder_ + "\\TavikHook.ini")
        path += c == '\\' ? "\\\\" : std::string(1, c);
    for (const std::string &piece : {
             "\"settingsFile\": \"" + path + "\",",
             std::string("\"settingsFileFound\": true,"),
             std::string("\"upload\": {\"value\": 60, \"note\": null},"),
             std::string("\"sum\": 110,"),
             std::string("\"lastReset\": {\"unix\": 1015319107, \"local\": \""),
             std::string("\"nextLoginResets\": true,"),
             std::string("\"total\": {\"limit\": 100, \"count\": 110, \"share\": 1.100000, \"exceeded\": true},"),
             std::string("\"upload\": {\"limit\": 0, \"count\": 60, \"share\": null, \"exceeded\": false},"),
             std::string("\"download\": {\"limit\": 1000, \"count\": 50, \"share\": 0.050000, \"exceeded\": false}"),
             std::string("\"uploadCommands\": {\"refused\": true, \"by\": \"total\", \"reply\": \"Say \\\"no\\\" \\\\ "
                         "later\"},"),
         })
        EXPECT_TRUE(Has(run, piece)) << "missing: " << piece << "\n" << run.Output;
}

// Whether the next login resets, against a login of the DLL on the real clock.
TEST_F(CounterToolTest, NextLoginIsWhatTheDllsLoginDoes)
{
    SYSTEMTIME before;
    GetLocalTime(&before);
    DWORD now = (DWORD)std::time(nullptr);
    struct Case {
        const char *Name;
        std::optional<DWORD> LastReset;
        const char *Shown;
        const std::string *Notice;  // nullptr: the login changes nothing
    };
    const Case cases[] = {
        {"no LastReset", std::nullopt, "sets both counters to 0 (no LastReset: it creates the counters anew)",
         &notice::Created},
        {"today", now, "leaves the counters as they are (same local date)", nullptr},
        {"two days ago", now - 2 * 86400, "resets both counters to 0 (the local date has changed)", &notice::Reset},
        {"a later date", now + 3 * 86400, "resets both counters to 0 (the local date has changed)", &notice::Reset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteCounterKey();
        WriteDword("UpLoadFileSize", 70);
        if (c.LastReset)
            WriteDword("LastReset", *c.LastReset);
        ProgramRun run = Status();
        EXPECT_EQ(LineAfter(run, "Next login:        "), std::string(c.Shown)) << run.Output;

        LoadHook();
        window_.clearLog();
        Fire(Event(EventLogin));
        EXPECT_EQ(WindowText().find(c.Notice ? *c.Notice : notice::Reset) != std::string::npos, c.Notice != nullptr)
            << WindowText();
        EXPECT_TRUE(IsDword("UpLoadFileSize", c.Notice ? 0 : 70));
        hook_.unload();
    }
    SYSTEMTIME after;
    GetLocalTime(&after);
    if (before.wDay != after.wDay)
        GTEST_SKIP() << "the local date changed while the test ran";
}

// ------------------------------------------------------------ reset, set

TEST_F(CounterToolTest, ResetZeroesBothCountersAndStampsNow)
{
    WriteDword("UpLoadFileSize", 500);
    WriteCounterValue("DownLoadFileSize", REG_SZ, "12345678", 9);
    WriteDword("LastReset", 1);

    DWORD before = (DWORD)std::time(nullptr);
    ProgramRun run = Tavikctl("reset");
    DWORD after = (DWORD)std::time(nullptr);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(IsDword("UpLoadFileSize", 0));
    EXPECT_TRUE(IsDword("DownLoadFileSize", 0));
    std::optional<DWORD> lastReset = ReadDword("LastReset");
    ASSERT_TRUE(lastReset);
    EXPECT_GE(*lastReset, before);
    EXPECT_LE(*lastReset, after);
    EXPECT_TRUE(Has(run, "Counters reset: DownLoadFileSize = 0, UpLoadFileSize = 0, LastReset = " +
                             std::to_string(*lastReset) + " = "))
        << run.Output;

    // As after a daily reset, the hook's first login of the day leaves them be.
    LoadHook();
    WriteDword("UpLoadFileSize", 9);
    Fire(Event(EventLogin));
    EXPECT_TRUE(IsDword("UpLoadFileSize", 9));
}

TEST_F(CounterToolTest, SetWritesOneCounterAndLeavesTheRest)
{
    struct Case {
        const char *Arguments;
        const char *Changed;
        const char *Untouched;
        DWORD Expected;
    };
    const Case cases[] = {
        {"set upload 2147483647", "UpLoadFileSize", "DownLoadFileSize", 2147483647u},
        {"set download 0", "DownLoadFileSize", "UpLoadFileSize", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Arguments);
        DeleteCounterKey();
        unsigned long long eightBytes = 99;
        WriteCounterValue(c.Changed, REG_QWORD, &eightBytes, sizeof eightBytes);  // replaced by a proper DWORD
        WriteDword(c.Untouched, 7);
        WriteDword("LastReset", 123);

        ProgramRun run = Tavikctl(c.Arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(IsDword(c.Changed, c.Expected));
        EXPECT_TRUE(IsDword(c.Untouched, 7));
        EXPECT_TRUE(IsDword("LastReset", 123));
        EXPECT_FALSE(Has(run, "note: LastReset")) << run.Output;
    }
}

TEST_F(CounterToolTest, SetWithoutLastResetWarnsThatTheNextLoginClearsIt)
{
    ProgramRun run = Tavikctl("set download 10");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(IsDword("DownLoadFileSize", 10));
    EXPECT_TRUE(Has(run, "note: LastReset is missing, so the next login sets both counters to 0")) << run.Output;
}

TEST_F(CounterToolTest, BadCommandLinesChangeNothing)
{
    const char *cases[] = {
        "set",           "set upload",     "set sideways 5", "set upload abc", "set upload -1",
        "set upload 2147483648", "set upload 12x", "set upload 5 6", "reset now", "status all",
        "reset --json",  "set --json upload 5",
    };
    WriteDword("UpLoadFileSize", 5);
    WriteDword("DownLoadFileSize", 6);
    WriteDword("LastReset", 7);
    for (const char *arguments : cases) {
        SCOPED_TRACE(arguments);
        ProgramRun run = Tavikctl(arguments);
        EXPECT_EQ(run.ExitCode, 2) << run.Output;
        EXPECT_TRUE(Has(run, "usage:")) << run.Output;
        EXPECT_TRUE(IsDword("UpLoadFileSize", 5));
        EXPECT_TRUE(IsDword("DownLoadFileSize", 6));
        EXPECT_TRUE(IsDword("LastReset", 7));
    }
}

// ---------------------------------------------------------------- the lock

// A server in the middle of counting holds the lock; the tool must not write
// until it is let go, or the server's write-back would undo the tool's.
TEST_F(CounterToolTest, WritesWaitForTheHooksCounterLock)
{
    struct Case {
        const char *Arguments;
        const char *Changed;
        DWORD Before;
        DWORD After;
    };
    const Case cases[] = {
        {"set upload 77", "UpLoadFileSize", 5, 77},
        {"reset", "DownLoadFileSize", 9, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Arguments);
        DeleteCounterKey();
        WriteDword(c.Changed, c.Before);

        HANDLE mutex = CreateMutexA(nullptr, FALSE, CounterMutexName);
        ASSERT_NE(mutex, nullptr);
        ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);

        ChildProcess tool("tavikctl.exe", c.Arguments);
        ASSERT_TRUE(tool.started());
        EXPECT_TRUE(tool.waitForOutput("waiting for the counter lock")) << tool.output();
        EXPECT_TRUE(tool.running());
        EXPECT_TRUE(IsDword(c.Changed, c.Before));

        ReleaseMutex(mutex);
        EXPECT_EQ(tool.finish(), 0) << tool.output();
        EXPECT_TRUE(IsDword(c.Changed, c.After));
        CloseHandle(mutex);
    }
}

TEST_F(CounterToolTest, AnAbandonedLockStillPasses)
{
    // The lock's owner dies without letting go, as a crashed server would.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CounterMutexName);
    ASSERT_NE(mutex, nullptr);
    std::thread owner([mutex] { WaitForSingleObject(mutex, INFINITE); });
    owner.join();

    ProgramRun run = Tavikctl("set upload 3");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(IsDword("UpLoadFileSize", 3));
    // Released, not abandoned once more by the tool's exit.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), (DWORD)WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

}  // namespace
