// The operators' tools, run as separate processes the way an operator runs
// them, with their output read through a pipe.
#include <gtest/gtest.h>
#include <windows.h>

#include "child_process.h"
#include "hook_fixture.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- counters

// A counter as the hook stores it: a REG_DWORD of 4 bytes.
::testing::AssertionResult IsDword(const char *name, DWORD expected)
{
    // Three things are checked in order: the value exists, it is a 4-byte REG_DWORD, and its
    // number matches. The failure text names the first check that fails.
    std::optional<RegistryValue> value = ReadCounterValue(name);
    if (!value)
        return ::testing::AssertionFailure() << name << " is missing";
    if (value->Type != REG_DWORD || value->Data.size() != 4)
        return ::testing::AssertionFailure() << name << " has type " << value->Type << " and " << value->Data.size()
                                             << " bytes";
    // The size was checked above, so this copy fills the DWORD exactly and cannot read past the
    // data.
    DWORD stored;
    memcpy(&stored, value->Data.data(), 4);
    if (stored != expected)
        return ::testing::AssertionFailure() << name << " is " << stored << ", not " << expected;
    return ::testing::AssertionSuccess();
}

// Both ends of a test clear the counter key, so each test starts with no values at all and writes
// just the ones it needs. A value left out, such as LastReset, is therefore truly missing when the
// tool runs.
class CounterToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a build without
        // the tools reports a skip and not a failure.
        if (!ProgramBuilt("tavikcounters.exe"))
            GTEST_SKIP() << "built without the tools";
        DeleteCounterKey();
    }
    void TearDown() override { DeleteCounterKey(); }
};

TEST_F(CounterToolTest, ShowReadsValuesAsTheHookDoes)
{
    // A number that would show if it were read: the sum below must be 1000, not 1005, because a
    // value of the wrong size counts as 0.
    unsigned long long eightBytes = 5;
    WriteCounterValue("UpLoadFileSize", REG_QWORD, &eightBytes, sizeof eightBytes);
    WriteDword("DownLoadFileSize", 1000);
    WriteDword("LastReset", 0x80000000u);  // past 2038: unsigned, not negative

    ProgramRun run = RunProgram("tavikcounters.exe", "show");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("UpLoadFileSize:   0  (8 bytes, not 4: counts as 0)"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("DownLoadFileSize: 1000\n"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("Sum:              1000\n"), std::string::npos) << run.Output;
    // The expected text stops after the second equals sign, so what the tool prints behind it is
    // not checked.
    EXPECT_NE(run.Output.find("LastReset:        2147483648 = 2038-01-19 03:14:08 UTC = "), std::string::npos)
        << run.Output;
}

TEST_F(CounterToolTest, ShowNamesMissingValuesAndOddTypes)
{
    // The hook never looks at the type: any 4 bytes are a number.
    DWORD four = 0x01020304;
    // Read as a number, 0x01020304 is 16777216 + 131072 + 768 + 4 = 16909060, the figure expected
    // below. The odd type earns a remark but does not change the number.
    WriteCounterValue("DownLoadFileSize", REG_BINARY, &four, sizeof four);
    // The largest signed 32-bit number. Adding 16909060 gives 2164392707, which a signed 32-bit
    // sum would show as a negative number.
    WriteDword("UpLoadFileSize", 0x7fffffff);

    // No command at all must give the report too. LastReset was not written, so the line for a
    // missing value is covered by the same run.
    ProgramRun run = RunProgram("tavikcounters.exe", "");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("DownLoadFileSize: 16909060  (not a REG_DWORD"), std::string::npos) << run.Output;
    // Sum passes the 32-bit range and is shown in full.
    EXPECT_NE(run.Output.find("Sum:              2164392707\n"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("LastReset:        none  (missing: the next login sets both counters to 0)"),
              std::string::npos)
        << run.Output;
}

TEST_F(CounterToolTest, ResetZeroesBothCountersAndStampsNow)
{
    WriteDword("UpLoadFileSize", 500);
    // Eight characters and the closing null make 9 bytes of text. Reset has to replace the type
    // and size as well as the data, which IsDword checks afterwards.
    WriteCounterValue("DownLoadFileSize", REG_SZ, "12345678", 9);
    WriteDword("LastReset", 1);

    // The clock is read on both sides of the run, and the stamp must lie between the two readings.
    // This allows for a slow start of the tool without accepting a stale time.
    DWORD before = (DWORD)std::time(nullptr);
    ProgramRun run = RunProgram("tavikcounters.exe", "reset");
    DWORD after = (DWORD)std::time(nullptr);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(IsDword("UpLoadFileSize", 0));
    EXPECT_TRUE(IsDword("DownLoadFileSize", 0));
    std::optional<DWORD> lastReset = ReadDword("LastReset");
    // An ASSERT, because the next line dereferences the optional and must not be reached when it
    // is empty.
    ASSERT_TRUE(lastReset);
    DWORD stamped = *lastReset;
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
}

TEST_F(CounterToolTest, SetWritesOneCounterAndLeavesTheRest)
{
    struct Case {
        const char *arguments;
        const char *changed;
        const char *untouched;
        DWORD expected;
    };
    // One case for each counter. 2147483647 is the largest number the tool takes; the test of bad
    // command lines shows 2147483648 refused.
    const Case cases[] = {
        {"set upload 2147483647", "UpLoadFileSize", "DownLoadFileSize", 2147483647u},
        {"set download 0", "DownLoadFileSize", "UpLoadFileSize", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        // Values of the previous case would otherwise remain, since the fixture clears the key
        // only between tests.
        DeleteCounterKey();
        unsigned long long eightBytes = 99;
        WriteCounterValue(c.changed, REG_QWORD, &eightBytes, sizeof eightBytes);  // replaced by a proper DWORD
        WriteDword(c.untouched, 7);
        // With LastReset present the note about the next login has no reason to appear, and the
        // last check of the loop makes sure it does not.
        WriteDword("LastReset", 123);

        ProgramRun run = RunProgram("tavikcounters.exe", c.arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(IsDword(c.changed, c.expected));
        EXPECT_TRUE(IsDword(c.untouched, 7));
        EXPECT_TRUE(IsDword("LastReset", 123));
        EXPECT_EQ(run.Output.find("note: LastReset"), std::string::npos) << run.Output;
    }
}

TEST_F(CounterToolTest, SetWithoutLastResetWarnsThatTheNextLoginClearsIt)
{
    // The key was deleted in SetUp and nothing is written here, so the tool has to create what it
    // needs. The missing LastReset brings a note, but the exit code stays 0.
    ProgramRun run = RunProgram("tavikcounters.exe", "set download 10");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(IsDword("DownLoadFileSize", 10));
    EXPECT_NE(run.Output.find("note: LastReset is missing, so the next login sets both counters to 0"),
              std::string::npos)
        << run.Output;
}

TEST_F(CounterToolTest, BadCommandLinesChangeNothing)
{
    // Missing words, an unknown counter, numbers that are not plain digits or are one past the
    // largest, extra words after a complete command, and an unknown command.
    const char *cases[] = {
        "set",           "set upload",        "set sideways 5",      "set upload abc", "set upload -1",
        "set upload 2147483648", "set upload 12x", "set upload 5 6", "reset now", "show all", "frobnicate",
    };
    // Three different numbers, written once before the loop. A counter changed by mistake, or
    // swapped with another, fails its own case and stays wrong for the later ones.
    WriteDword("UpLoadFileSize", 5);
    WriteDword("DownLoadFileSize", 6);
    WriteDword("LastReset", 7);
    for (const char *arguments : cases) {
        SCOPED_TRACE(arguments);
        ProgramRun run = RunProgram("tavikcounters.exe", arguments);
        // Exit code 2 stands for a command line that was not understood, as it does for
        // tavikcheck.
        EXPECT_EQ(run.ExitCode, 2) << run.Output;
        EXPECT_NE(run.Output.find("usage:"), std::string::npos) << run.Output;
        EXPECT_TRUE(IsDword("UpLoadFileSize", 5));
        EXPECT_TRUE(IsDword("DownLoadFileSize", 6));
        EXPECT_TRUE(IsDword("LastReset", 7));
    }
}

// A server in the middle of counting holds the lock; the tool must not write
// until it is let go, or the server's write-back would undo the tool's.
TEST_F(CounterToolTest, WritesWaitForTheHooksCounterLock)
{
    struct Case {
        const char *arguments;
        const char *changed;
        DWORD before;
        DWORD after;
    };
    const Case cases[] = {
        {"set upload 77", "UpLoadFileSize", 5, 77},
        {"reset", "DownLoadFileSize", 9, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        DeleteCounterKey();
        WriteDword(c.changed, c.before);

        // FALSE asks for no ownership at creation, because that request is ignored when the mutex
        // already exists. The wait below takes the lock in either case.
        HANDLE mutex = CreateMutexA(nullptr, FALSE, CounterMutexName);
        ASSERT_NE(mutex, nullptr);
        ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);

        // Started without waiting for its end, unlike RunProgram: the test has to look at the
        // registry while the tool is still blocked.
        ChildProcess tool("tavikcounters.exe", c.arguments);
        ASSERT_TRUE(tool.started());
        // The message shows that the tool has reached the lock. Without this wait the two checks
        // after the pause could pass merely because the tool was slow to start.
        EXPECT_TRUE(tool.waitForOutput("waiting for the counter lock")) << tool.output();
        // Time for a tool that ignores the lock to write its value or exit, either of which the
        // next two checks would notice.
        Sleep(300);
        EXPECT_TRUE(tool.running());
        EXPECT_TRUE(IsDword(c.changed, c.before));

        // The release must come before finish(), which needs the tool to end, and the tool cannot
        // end while this thread holds the lock.
        ReleaseMutex(mutex);
        EXPECT_EQ(tool.finish(), 0) << tool.output();
        EXPECT_TRUE(IsDword(c.changed, c.after));
        CloseHandle(mutex);
    }
}

TEST_F(CounterToolTest, AnAbandonedLockStillPasses)
{
    // The lock's owner dies without letting go, as a crashed server would.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, CounterMutexName);
    ASSERT_NE(mutex, nullptr);
    // A Windows mutex belongs to a thread, so a thread that ends while owning it abandons it; no
    // second process is needed. The handle held by the test keeps the mutex alive, or the tool
    // would get a new one that was never abandoned.
    std::thread owner([mutex] { WaitForSingleObject(mutex, INFINITE); });
    owner.join();

    ProgramRun run = RunProgram("tavikcounters.exe", "set upload 3");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(IsDword("UpLoadFileSize", 3));
    // Released, not abandoned once more by the tool's exit.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), (DWORD)WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

// ---------------------------------------------------------------- settings

// A path as one command-line argument.
std::string Quote(const std::string &text)
{
    // Nothing inside the text is escaped. A path ending in one backslash would turn the closing
    // quote into a literal one, so a caller must double that backslash first.
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

// Every test gets its own folder under the temp folder, and the tool is run on settings files
// written there. Only the tool's output and exit code are looked at.
class CheckToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ProgramBuilt("tavikcheck.exe"))
            GTEST_SKIP() << "built without the tools";
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // GetTempPathA returns a path that already ends in a backslash. Process id and test name
        // keep runs at the same time out of each other's folders.
        folder_ = std::string(temp) + "tavikcheck-" + std::to_string(GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // An earlier process may have had the same id and left its folder behind; old files in it
        // would spoil tests that expect none.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override
    {
        // With an error code the removal does not throw, so a file still held open cannot fail a
        // test that has passed.
        std::error_code ignored;
        // TearDown runs after a skipped SetUp too, and folder_ is still empty then.
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ignored);
    }

    std::string folder() const { return folder_; }
    std::string iniPath(const char *name = "TavikHook.ini") const { return folder_ + "\\" + name; }

    void writeIni(const std::string &lines, const char *name = "TavikHook.ini")
    {
        // Binary mode, because the loop adds the carriage returns itself: "a\n" becomes "a\r\n".
        // Text mode would add a second one. Opening also empties the file, so a table of cases can
        // reuse one name.
        std::ofstream out(iniPath(name), std::ios::binary);
        for (char c : lines) {
            if (c == '\n')
                out << '\r';
            out << c;
        }
    }

    ProgramRun check(const std::string &arguments) { return RunProgram("tavikcheck.exe", arguments); }
    ProgramRun checkFile(const std::string &more = "") { return check(Quote(iniPath()) + " " + more); }

private:
    std::string folder_;
};

bool Has(const ProgramRun &run, const std::string &text)
{
    return run.Output.find(text) != std::string::npos;
}

TEST_F(CheckToolTest, ShowsACleanFileAsTheHookLoadsIt)
{
    // The download limit is 0, which means none, so its missing block message is no cause for a
    // warning. The other two limits are set and have their messages.
    writeIni("[GLOBAL]\n"
             "LogFile=" + folder() + "\\transfers.log\n"
             "Logging=On\n"
             "TotalFlowLimit=2000000000\n"
             "ServerBlockMsg=Daily transfer volume used up.\n"
             "ExceptIp1=192.168.1.*\n"
             "ExceptIp2=10.0.0.5\n"
             "[Upload]\n"
             "UploadFlowLimit=500000000\n"
             "UploadBlockMsg=Daily upload volume used up.\n"
             "[Download]\n"
             "DownloadFlowLimit=0\n");
    ProgramRun run = checkFile();
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // The braced list needs one common type, so plain literals are wrapped in std::string. Most
    // entries include the line end, which also rules out extra text after the value.
    for (const std::string &line : {
             "Settings file:    " + iniPath() + "\n",
             "Log file:         " + folder() + "\\transfers.log\n",
             std::string("Logging:          on\n"),
             std::string("Total limit:      2000000000 bytes\n"),
             std::string("Upload limit:     500000000 bytes\n"),
             std::string("Download limit:   0 (none)\n"),
             std::string("ServerBlockMsg:   \"Daily transfer volume used up.\"\n"),
             std::string("UploadBlockMsg:   \"Daily upload volume used up.\"\n"),
             std::string("DownloadBlockMsg: \"\"\n"),
             std::string("Excepted clients: 2\n  ExceptIp1 = 192.168.1.*\n  ExceptIp2 = 10.0.0.5\n"),
             std::string("No warnings.\n"),
         })
        EXPECT_TRUE(Has(run, line)) << "missing: " << line << "\n" << run.Output;
    EXPECT_FALSE(Has(run, "warning:")) << run.Output;
}

TEST_F(CheckToolTest, FindsTheFileByFolderByRelativePathAndByDefault)
{
    writeIni("[GLOBAL]\nTotalFlowLimit=42\nServerBlockMsg=full\n");
    // A relative path handed to the profile calls as it is would be looked
    // up in the Windows folder instead.
    const struct {
        // FOLDER stands for the test's own folder, whose name is not known until run time. With
        // inFolder set, the tool is started in that folder, so a relative path or no path at all
        // must lead to the file.
        const char *arguments;
        bool inFolder;
    } cases[] = {{"", true}, {"TavikHook.ini", true}, {".", true}, {"FOLDER", false}, {"FOLDER\\\\", false}};
    for (const auto &c : cases) {
        std::string arguments = c.arguments;
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix; substr(6) then keeps what follows FOLDER.
        if (arguments.rfind("FOLDER", 0) == 0)
            arguments = Quote(folder() + arguments.substr(6));  // the backslash before a closing quote is doubled
        SCOPED_TRACE(arguments);
        ProgramRun run = RunProgram("tavikcheck.exe", arguments, c.inFolder ? folder() : "");
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        // The full path is expected however the file was named, which shows that relative names
        // were resolved before use.
        EXPECT_TRUE(Has(run, "Settings file:    " + iniPath() + "\n")) << run.Output;
        EXPECT_TRUE(Has(run, "Total limit:      42 bytes")) << run.Output;
    }
}

TEST_F(CheckToolTest, NoFileMeansDefaultsAndAWarning)
{
    // The folder exists but holds no file. That counts as a warning with exit code 1, not as a
    // usage error with 2, and the defaults are still shown.
    ProgramRun run = check(Quote(folder()));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run, "warning: there is no settings file \"" + iniPath() + "\"")) << run.Output;
    EXPECT_TRUE(Has(run, "Logging:          off (LogFile is missing or empty)")) << run.Output;
    EXPECT_TRUE(Has(run, "Total limit:      0 (none)")) << run.Output;
    EXPECT_TRUE(Has(run, "Excepted clients: none")) << run.Output;
}

TEST_F(CheckToolTest, FileUnderAnotherNameIsCheckedWithAWarning)
{
    writeIni("[GLOBAL]\nTotalFlowLimit=5\nServerBlockMsg=full\n", "staging.ini");
    // The values are still read from the file as named; the warning concerns the name alone.
    ProgramRun run = check(Quote(iniPath("staging.ini")));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run, "Total limit:      5 bytes")) << run.Output;
    EXPECT_TRUE(Has(run, "warning: the hook reads only TavikHook.ini")) << run.Output;
}

TEST_F(CheckToolTest, LoggingSwitchAndWhyItIsOff)
{
    struct Case {
        bool logFile;
        const char *logging;  // null: no Logging key
        const char *shown;
        const char *warning;  // null: none expected
    };
    // The switch ignores case, and a missing or empty Logging is a plain off without a warning. A
    // comment after the value is part of the value, so "ON ; always" is not ON.
    const Case cases[] = {
        {true, "oN", "on", nullptr},
        {true, nullptr, "off (Logging is missing or empty)", nullptr},
        {true, "", "off (Logging is missing or empty)", nullptr},
        {true, "YES", "off (Logging is \"YES\", and only ON", "Logging = \"YES\" leaves logging off"},
        {true, "ON ; always", "off (Logging is \"ON ; always\"", "Logging = \"ON ; always\" leaves logging off"},
        {false, "ON", "off (LogFile is missing or empty)", "Logging is ON but LogFile is missing or empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.logFile ? "LogFile, " : "no LogFile, ") + (c.logging ? c.logging : "(none)"));
        std::string ini = "[GLOBAL]\n";
        if (c.logFile)
            ini += "LogFile=" + folder() + "\\hook.log\n";
        if (c.logging)
            ini += std::string("Logging=") + c.logging + "\n";
        writeIni(ini);
        ProgramRun run = checkFile();
        EXPECT_TRUE(Has(run, std::string("Logging:          ") + c.shown)) << run.Output;
        // For a case without a warning, exit code 0 is the proof that none was given.
        EXPECT_EQ(run.ExitCode, c.warning ? 1 : 0) << run.Output;
        if (c.warning) {
            EXPECT_TRUE(Has(run, std::string("warning: ") + c.warning)) << run.Output;
        }
    }
}

// Each file looks plausible but does not do what it seems to; the effective
// value shows what the hook makes of it.
TEST_F(CheckToolTest, WarnsOfEntriesThatMislead)
{
    // Longer than the 1023 characters the hook uses, so both the warning and the cut value can be
    // checked.
    const std::string longText(1500, 'x');
    struct Case {
        const char *name;
        std::string ini;
        std::string warning;
        std::string shown;
    };
    // The exception list is read from 1 upwards and ends at the first missing or empty number:
    // with 1, 2 and 4 present, two entries count and the fourth is not reached. Limits are read up
    // to the first character that is no digit, so "1,000" becomes 1. For 4294967296, which needs
    // more than 32 bits, only the label is expected and no number is fixed.
    const Case cases[] = {
        {"gap in the list", "[GLOBAL]\nExceptIp2=10.0.0.5\n",
         "ExceptIp2 is never read: the list ends at ExceptIp1", "Excepted clients: none"},
        {"empty first entry", "[GLOBAL]\nExceptIp1=\nExceptIp2=*\n",
         "ExceptIp2 is never read: the list ends at ExceptIp1", "Excepted clients: none"},
        {"gap after two", "[GLOBAL]\nExceptIp1=a\nExceptIp2=b\nExceptIp4=d\n",
         "ExceptIp4 is never read: the list ends at ExceptIp3", "Excepted clients: 2"},
        {"leading zero", "[GLOBAL]\nExceptIp1=a\nExceptIp02=b\n",
         "ExceptIp02 is never read: exception keys are numbered without leading zeros", "Excepted clients: 1"},
        {"no number", "[GLOBAL]\nExceptIpA=b\n", "ExceptIpA is never read", "Excepted clients: none"},
        {"entry in another section", "[Upload]\nExceptIp1=b\n",
         "ExceptIp1 in [Upload] is never read: exception entries belong in [GLOBAL]", "Excepted clients: none"},
        {"trailing comment on a limit", "[GLOBAL]\nTotalFlowLimit=1000 ; one thousand\nServerBlockMsg=m\n",
         "TotalFlowLimit = \"1000 ; one thousand\" is not plain decimal digits; the hook reads it as 1000",
         "Total limit:      1000 bytes"},
        {"separators in a limit", "[Upload]\nUploadFlowLimit=1,000\nUploadBlockMsg=m\n",
         "UploadFlowLimit = \"1,000\" is not plain decimal digits; the hook reads it as 1", "Upload limit:     1 bytes"},
        {"negative limit", "[Download]\nDownloadFlowLimit=-1\nDownloadBlockMsg=m\n",
         "DownloadFlowLimit is negative (-1): every command it covers is refused", "Download limit:   -1 bytes"},
        {"limit past 32 bits", "[GLOBAL]\nTotalFlowLimit=4294967296\nServerBlockMsg=m\n",
         "TotalFlowLimit = 4294967296 is beyond 2147483647", "Total limit:"},
        {"limit without a message", "[Upload]\nUploadFlowLimit=10\n",
         "UploadFlowLimit is set but UploadBlockMsg is empty", "UploadBlockMsg:   \"\""},
        {"long block message", "[Download]\nDownloadBlockMsg=" + longText + "\n",
         "DownloadBlockMsg is 1500 characters long; the hook uses only its first 1023",
         "DownloadBlockMsg: \"" + std::string(1023, 'x') + "\"\n"},
        {"long exception entry", "[GLOBAL]\nExceptIp1=" + longText + "\n",
         "ExceptIp1 is 1500 characters long; the hook uses only its first 1023", "Excepted clients: 1"},
        {"log folder missing", "[GLOBAL]\nLogFile=C:\\no such folder\\hook.log\nLogging=on\n",
         "the folder of LogFile, \"C:\\no such folder\\\", does not exist", "Logging:          on"},
        {"log file is a folder", "[GLOBAL]\nLogFile=C:\\windows\nLogging=on\n",
         "LogFile \"C:\\windows\" is a folder", "Logging:          on"},
        {"relative log file", "[GLOBAL]\nLogFile=hook.log\nLogging=on\n",
         "LogFile \"hook.log\" is a relative path", "Log file:         hook.log"},
        {"limit in the wrong section", "[GLOBAL]\nUploadFlowLimit=10\n",
         "UploadFlowLimit in [GLOBAL] is never read: it belongs in [Upload]", "Upload limit:     0 (none)"},
        {"misspelt key", "[Download]\nDownloadFlowLimt=10\n",
         "DownloadFlowLimt in [Download] is not a setting the hook reads", "Download limit:   0 (none)"},
        {"misspelt section", "[Uploads]\nUploadFlowLimit=10\n", "section [Uploads] is never read",
         "Upload limit:     0 (none)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the file of the case before, so each warning can come only from its own few
        // lines.
        writeIni(c.ini);
        ProgramRun run = checkFile();
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        EXPECT_TRUE(Has(run, "warning: " + c.warning)) << run.Output;
        // The effective value is checked beside the warning, so a tool that warned but reported
        // what the operator meant would fail.
        EXPECT_TRUE(Has(run, c.shown)) << run.Output;
    }
}

TEST_F(CheckToolTest, TellsWhichEntryExceptsAnAddress)
{
    // ExceptIp5 is left out on purpose. The last entry would match every address if it were
    // reached, and then none of the "not excepted" answers below could come out.
    writeIni("[GLOBAL]\n"
             "ExceptIp1=192.168.1.10\n"
             "ExceptIp2=10.0.0.1*\n"
             "ExceptIp3=192.168.*.*\n"
             "ExceptIp4=ABC*\n"
             "ExceptIp6=*\n");  // after the gap: never makes anyone excepted
    struct Case {
        const char *address;
        const char *answer;
    };
    const Case cases[] = {
        {"192.168.1.10", "excepted by ExceptIp1 = 192.168.1.10"},
        {"192.168.1.100", "not excepted"},
        {"10.0.0.123", "excepted by ExceptIp2 = 10.0.0.1*"},
        {"10.0.0", "not excepted"},
        {"192.168.5.5", "not excepted"},
        {"192.168.*.7", "excepted by ExceptIp3 = 192.168.*.*"},
        {"ABCD", "excepted by ExceptIp4 = ABC*"},
        {"abcd", "not excepted"},
        {"", "not excepted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        // The quotes let the empty address arrive as an argument of its own; without them
        // --address would have no value, which is a usage error.
        ProgramRun run = checkFile(std::string("--address \"") + c.address + "\"");
        EXPECT_TRUE(Has(run, std::string("Address \"") + c.address + "\": " + c.answer + "\n")) << run.Output;
        EXPECT_EQ(run.ExitCode, 1) << run.Output;  // the unreachable ExceptIp6
    }
}

TEST_F(CheckToolTest, UsageErrors)
{
    // A file with nothing to warn of, so exit code 2 can come only from the arguments.
    writeIni("[GLOBAL]\n");
    // An option without its value, an unknown option, and two files where one is allowed.
    for (const std::string &arguments : {std::string("--address"), std::string("--verbose"),
                                         Quote(iniPath()) + " " + Quote(iniPath())}) {
        SCOPED_TRACE(arguments);
        ProgramRun run = check(arguments);
        EXPECT_EQ(run.ExitCode, 2) << run.Output;
        EXPECT_TRUE(Has(run, "usage:")) << run.Output;
    }
}

}  // namespace
