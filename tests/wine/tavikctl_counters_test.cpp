// tavikctl reset and set: the counters of the account, written under the
// hook's lock, and what the built DLL does with them afterwards.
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

class CounterToolTest : public TavikctlTest {};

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
    std::string stamp = std::to_string(*lastReset);
    EXPECT_TRUE(Has(run, "Counters reset: DownLoadFileSize = 0, UpLoadFileSize = 0, DownLoadFileSize64 = 0, "
                         "DownLoadSince64 = " + stamp + ", UpLoadFileSize64 = 0, UpLoadSince64 = " + stamp +
                             ", LastReset = " + stamp + " = "))
        << run.Output;
    EXPECT_TRUE(IsDword("DownLoadSince64", *lastReset));
    EXPECT_TRUE(IsDword("UpLoadSince64", *lastReset));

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
        "set upload 12x", "set upload 5 6", "set upload 1.5", "set upload 1.0000005 MB",
        "set upload 9223372036854775808", "set upload 12 GB extra", "reset now", "status all",
        "reset --json",  "set --json upload 5",
    };
    WriteDword("UpLoadFileSize", 5);
    WriteDword("DownLoadFileSize", 6);
    WriteDword("LastReset", 7);
    for (const char *arguments : cases) {
        SCOPED_TRACE(arguments);
        ProgramRun run = Tavikctl(arguments);
        std::string command = arguments;
        EXPECT_TRUE(IsUsageError(run, command.substr(0, command.find(' '))));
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

namespace {

// set with a unit writes the values in the hook's order, and the hook then
// decides on the count it was given.
TEST_F(CounterToolTest, SetTakesUnitsAndWritesTheWideValuesAsTheHookDoes)
{
    const DWORD lastReset = (DWORD)std::time(nullptr);
    struct Case {
        const char *Arguments;
        long long Count;
        bool Wide;  // written to the 64-bit value, stamped, beside the ceiling
        const char *Said;
    };
    const Case cases[] = {
        {"set upload 12GB", 12000000000LL, true,
         "Upload count set to 12.0 GB (12000000000 bytes): UpLoadFileSize64 = 12000000000, UpLoadSince64 = "},
        {"set upload 12 GB", 12000000000LL, true, "Upload count set to 12.0 GB (12000000000 bytes): "},
        {"set upload 1.5 TB", 1500000000000LL, true, "Upload count set to 1.50 TB (1500000000000 bytes): "},
        {"set upload 2147483647", 2147483647LL, true, "Upload count set to 2.15 GB (2147483647 bytes): "},
        {"set upload 2147483646", 2147483646LL, false,
         "Upload count set to 2.15 GB (2147483646 bytes): UpLoadFileSize64 = 0, UpLoadSince64 = "},
        {"set upload 64 KiB", 65536, false, "Upload count set to 65.5 kB (65536 bytes): UpLoadFileSize64 = 0, "},
        {"set upload 0", 0, false, "Upload count set to 0 B: UpLoadFileSize64 = 0, "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Arguments);
        DeleteCounterKey();
        WriteIni("[Upload]\r\nUploadFlowLimit=1\r\nUploadFlowLimitMB=12000\r\nUploadBlockMsg=Up over\r\n");
        WriteDword("LastReset", lastReset);
        WriteQword("UpLoadFileSize64", 77);
        ProgramRun run = Tavikctl(c.Arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(Has(run, c.Said)) << run.Output;
        EXPECT_TRUE(IsDword("UpLoadFileSize", c.Wide ? 2147483647u : (DWORD)c.Count));
        // Below the ceiling the 32-bit value is the count, and the 64-bit value
        // that stood before is overwritten with 0.
        EXPECT_EQ(ReadQword("UpLoadFileSize64"), std::optional<unsigned long long>(c.Wide ? c.Count : 0));
        EXPECT_TRUE(IsDword("UpLoadSince64", lastReset));
        EXPECT_TRUE(IsDword("LastReset", lastReset));

        // The hook's count is the one set: refused only past 12,000 MB.
        LoadHook();
        EXPECT_EQ(Fire(Event(EventUploadRequest)), c.Count > 12000000000LL ? HookRefuse : HookContinue);
        hook_.unload();
    }
}

TEST_F(CounterToolTest, APastTheCeilingCountWithoutLastResetIsRefused)
{
    WriteDword("UpLoadFileSize", 5);
    ProgramRun run = Tavikctl("set upload 5GB");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run, "LastReset is missing, so a count of 2147483647 or more has no period to be stamped with"))
        << run.Output;
    EXPECT_TRUE(Has(run, "run tavikctl reset first, then set")) << run.Output;
    EXPECT_TRUE(IsDword("UpLoadFileSize", 5));
    EXPECT_FALSE(ReadCounterValue("UpLoadFileSize64"));
}

TEST_F(CounterToolTest, ResetZeroesTheWideValuesToo)
{
    WriteDword("UpLoadFileSize", 2147483647);
    WriteDword("DownLoadFileSize", 2147483647);
    WriteQword("UpLoadFileSize64", 9000000000ULL);
    WriteQword("DownLoadFileSize64", 8000000000ULL);
    WriteDword("UpLoadSince64", 1);
    WriteDword("DownLoadSince64", 1);
    WriteDword("LastReset", 1);
    ProgramRun run = Tavikctl("reset");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(IsDword("UpLoadFileSize", 0));
    EXPECT_TRUE(IsDword("DownLoadFileSize", 0));
    EXPECT_EQ(ReadQword("UpLoadFileSize64"), std::optional<unsigned long long>(0));
    EXPECT_EQ(ReadQword("DownLoadFileSize64"), std::optional<unsigned long long>(0));
    std::optional<DWORD> lastReset = ReadDword("LastReset");
    ASSERT_TRUE(lastReset);
    EXPECT_GT(*lastReset, 1u);

    // Back at the ceiling with a stamp of the new period, the hook finds the
    // reset's 0 in the wide value, not the old count.
    WriteIni("[Upload]\r\nUploadFlowLimitMB=3000\r\nUploadBlockMsg=Up over\r\n");
    LoadHook();
    WriteDword("UpLoadFileSize", 2147483647);
    WriteDword("UpLoadSince64", *lastReset);
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookContinue);
}

}  // namespace

namespace {

// A 1.0.0 DLL reads and writes the 32-bit values alone. After the tool has
// changed the counts, such a DLL may count a 32-bit value up to exactly the
// ceiling within the period; the new DLL, put back, must then find that
// count, not the 64-bit one that stood before the tool's change.
TEST_F(CounterToolTest, NoOlderWideCountComesBackWhenAnOlderHookReachesTheCeiling)
{
    const DWORD lastReset = (DWORD)std::time(nullptr) - 60;
    struct Case {
        const char *Arguments;
        const char *Reached;  // the 32-bit value the older DLL then counts to the ceiling
        DWORD Request;
    };
    const Case cases[] = {
        {"set download 100", "DownLoadFileSize", EventDownloadRequest},
        {"set upload 100", "UpLoadFileSize", EventUploadRequest},
        {"set download 2147483646", "DownLoadFileSize", EventDownloadRequest},
        {"reset", "DownLoadFileSize", EventDownloadRequest},
        {"reset", "UpLoadFileSize", EventUploadRequest},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Arguments) + ", then " + c.Reached);
        DeleteCounterKey();
        WriteIni("[Upload]\r\nUploadFlowLimit=1\r\n[Download]\r\nDownloadFlowLimit=1\r\n");
        WriteDword("LastReset", lastReset);
        WriteWideCount("DownLoad", 5000000000ULL, lastReset);
        WriteWideCount("UpLoad", 6000000000ULL, lastReset);

        ProgramRun run = Tavikctl(c.Arguments);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        WriteDword(c.Reached, 2147483647);  // what the older DLL's count leaves

        LoadHook();
        window_.clearLog();
        EXPECT_EQ(Fire(Event(c.Request)), HookRefuse);
        std::string window = WindowText();
        EXPECT_NE(window.find(" Flow Reach 2147483647,"), std::string::npos) << window;
        hook_.unload();
    }
}

// set writes every value of its direction, in the hook's order: the 64-bit
// value (0 below the ceiling), its stamp, then the 32-bit value.
TEST_F(CounterToolTest, SetWritesTheWideValueAndItsStampBelowTheCeilingToo)
{
    const DWORD lastReset = (DWORD)std::time(nullptr) - 60;
    WriteDword("LastReset", lastReset);
    WriteWideCount("DownLoad", 5000000000ULL, lastReset - 86400);

    ProgramRun run = Tavikctl("set download 1000");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run, "Download count set to 1.00 kB (1000 bytes): DownLoadFileSize64 = 0, DownLoadSince64 = " +
                             std::to_string(lastReset) + ", DownLoadFileSize = 1000\n"))
        << run.Output;
    EXPECT_EQ(ReadQword("DownLoadFileSize64"), std::optional<unsigned long long>(0));
    EXPECT_TRUE(IsDword("DownLoadSince64", lastReset));
    EXPECT_TRUE(IsDword("DownLoadFileSize", 1000));
    EXPECT_TRUE(IsDword("LastReset", lastReset));
}

}  // namespace
