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
