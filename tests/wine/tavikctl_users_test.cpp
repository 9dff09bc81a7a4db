// tavikctl's commands for users' own limits, against a real registry: each
// user's counts in HKCU\TavikHook\Users\IDENTITY, the limits from
// TavikUsers.ini beside the settings file.
#include <ctime>
#include "counter_test_support.h"
#include "tavikctl_support.h"

namespace {

// Relative to HKEY_CURRENT_USER. The helpers add "\\" and the identity to reach one user's subkey,
// and the fixture deletes the whole tree, so every test starts without user counts.
const char UsersKey[] = "TavikHook\\Users";

// RegCreateKeyA opens the subkey or makes it with its missing parents, so several calls for one
// identity fill the same subkey. A failed ASSERT here ends only this helper; the calling test runs
// on.
void WriteUserDword(const std::string &identity, const char *name, DWORD value)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (std::string(UsersKey) + "\\" + identity).c_str(), &key),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value);
    RegCloseKey(key);
}

// Gives nullopt when the subkey or the value is missing, or when the value is not a 4-byte
// REG_DWORD. An empty optional equals no number, so comparing the result with 0u also proves that
// the value exists.
std::optional<DWORD> ReadUserDword(const std::string &identity, const char *name)
{
    DWORD value = 0, size = sizeof value, type = 0;
    // RRF_RT_ANY lets a value of any type through, so the type has to be checked afterwards.
    if (RegGetValueA(HKEY_CURRENT_USER, (std::string(UsersKey) + "\\" + identity).c_str(), name, RRF_RT_ANY, &type,
                     &value, &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != 4)
        return std::nullopt;
    return value;
}

// A user counted in the current period, as the hook leaves one.
void WriteUserCounts(const std::string &identity, DWORD upload, DWORD download)
{
    WriteUserDword(identity, "UpLoadFileSize", upload);
    WriteUserDword(identity, "DownLoadFileSize", download);
    // The present time puts the counts in the current period. With an old time, as for "old"
    // below, the tool reports them as counts of an earlier period.
    WriteUserDword(identity, "LastReset", (DWORD)std::time(nullptr));
}

class UsersToolTest : public TavikctlTest {
protected:
    void SetUp() override
    {
        TavikctlTest::SetUp();
        // Done here as well as in TearDown, since a run that was cut short leaves its counts in
        // the registry.
        RegDeleteTreeA(HKEY_CURRENT_USER, UsersKey);
        // The three replies differ, so the reply in the output shows which setting it was taken
        // from.
        WriteIni("[GLOBAL]\r\nTotalFlowLimit=100000000\r\nServerBlockMsg=Server full\r\nUserBlockMsg=Your volume is "
                 "used up\r\n[Download]\r\nDownloadBlockMsg=Down full\r\n");
        // The members are total, upload and download in megabytes of 1000000 bytes. Alice gets 10
        // MB in total and 5 MB of downloads, and her 0 sets no upload limit. The star line gives a
        // total only.
        WriteUsers("[Users]\r\nalice=10, 0, 5\r\n*=1\r\n");
    }
    void TearDown() override
    {
        RegDeleteTreeA(HKEY_CURRENT_USER, UsersKey);
        TavikctlTest::TearDown();
    }
    void WriteUsers(const std::string &text) { WriteFileBytes(folder_ + "\\TavikUsers.ini", text); }
    // Adds the test's folder as the place of the settings. Commands that are tested on the
    // registry or on their usage alone call Tavikctl directly.
    ProgramRun Run(const std::string &arguments) { return Tavikctl(arguments + " --ini " + Quote(folder_)); }
};

TEST_F(UsersToolTest, StatusOfOneUserSaysWhichLimitRefusesAndWithWhichReply)
{
    WriteUserCounts("alice", 1000000, 5000001);  // past alice's 5 MB download limit by a byte
    ProgramRun run = Run("status --user Alice");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // LineAfter matches the label with its padding, so the column width is tested too. The name is
    // shown as typed but counted in lower case.
    EXPECT_EQ(LineAfter(run, "User:              "), "Alice  (counted as alice)");
    EXPECT_EQ(LineAfter(run, "Limits:            "),
              "[Users] Alice = \"10, 0, 5\": total 10.0 MB (10000000 bytes), download 5.00 MB (5000000 bytes)");
    // The total is 1000000 + 5000001 = 6000001 bytes, below alice's 10 MB, so only downloads are
    // refused.
    EXPECT_EQ(LineAfter(run, "Upload commands:   "), "allowed");
    EXPECT_EQ(LineAfter(run, "Download commands: "),
              "refused by Alice's download limit, with the reply \"Your volume is used up\"");
    EXPECT_EQ(LineAfter(run, "Counters:          "), "HKEY_CURRENT_USER\\TavikHook\\Users\\alice");

    // The server's limits are decided first.
    WriteDword("UpLoadFileSize", 100000001);
    // Puts the server's count, one byte past TotalFlowLimit, in the current period.
    WriteDword("LastReset", (DWORD)std::time(nullptr));
    run = Run("status --user alice --json");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // Alice is still past her own download limit, so "server" here shows which of the two refusals
    // wins.
    EXPECT_TRUE(Has(run, "\"download_commands\": {\"refused\": true, \"limits_of\": \"server\", \"by\": \"total\", "
                         "\"reply\": \"Server full\"}"))
        << run.Output;
    EXPECT_TRUE(Has(run, "\"identity\": \"alice\"")) << run.Output;
    EXPECT_TRUE(Has(run, "\"limits_from\": {\"key\": \"alice\", \"value\": \"10, 0, 5\", \"any_user\": false}"))
        << run.Output;
}

TEST_F(UsersToolTest, UsersWithoutAKeyTakeTheStarLimitAndTheTableGoesByVolume)
{
    struct {
        const char *Name;
        const char *Limits;
    } const cases[] = {
        {"bob", "[Users] * = \"1\" (no key of the user's own): total 1.00 MB (1000000 bytes)"},
        {"a;b", "[Users] * = \"1\" (the name cannot be a key of the file): total 1.00 MB (1000000 bytes)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ProgramRun run = Run(std::string("status --user ") + Quote(c.Name));
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(LineAfter(run, "Limits:            "), c.Limits);
        // No counts have been written yet, so the limits above are found without a subkey for the
        // user.
        EXPECT_TRUE(Has(run, "(none yet: the user's next login makes them)")) << run.Output;
    }

    WriteUserCounts("bob", 2000000, 0);
    WriteUserCounts("alice", 3000000, 4000000);
    WriteUserCounts("carol", 0, 0);  // no count: not listed
    WriteUserDword("old", "UpLoadFileSize", 9);
    WriteUserDword("old", "LastReset", 1000);  // an earlier period
    ProgramRun run = Run("status --users");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The newline and the space around the name match a whole name at the start of a row, not a
    // part of other text.
    size_t alice = run.Output.find("\nalice "), bob = run.Output.find("\nbob ");
    ASSERT_NE(alice, std::string::npos) << run.Output;
    // Needed before the comparison: npos is the largest size_t, so a missing bob would pass as
    // coming after alice.
    ASSERT_NE(bob, std::string::npos) << run.Output;
    EXPECT_LT(alice, bob) << "largest first\n" << run.Output;
    EXPECT_EQ(run.Output.find("\ncarol "), std::string::npos) << run.Output;
    // Alice: 3000000 + 4000000 = 7000000 of 10000000 bytes is 70%, and 4000000 of 5000000 is 80%.
    EXPECT_TRUE(Has(run, "total 70.0%, download 80.0%")) << run.Output;
    EXPECT_TRUE(Has(run, "refuses upload and download commands (total)")) << run.Output;  // bob: 2 MB of 1 MB
    // Alice and bob are the two and "old" is the one; carol, with zero counts, is in neither
    // number.
    EXPECT_TRUE(Has(run, "2 users with a count this period; 1 with counts of an earlier period")) << run.Output;

    run = Run("status --users --json");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run, "\"earlier_period\": 1")) << run.Output;
    EXPECT_LT(run.Output.find("\"user\": \"alice\""), run.Output.find("\"user\": \"bob\"")) << run.Output;
}

TEST_F(UsersToolTest, SetAndResetWriteTheUsersSubkeyAndLeaveTheServersCounters)
{
    // A marker in the server's own counter, read again after the set and after the last reset to
    // show that neither touched it.
    WriteDword("UpLoadFileSize", 77);
    // Taken before the tool runs, so the stamp it writes cannot be earlier, even if the second
    // changes meanwhile.
    DWORD before = (DWORD)std::time(nullptr);
    ProgramRun run = Tavikctl("set --user Alice download 3000000000");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run, "Counters of \"Alice\" made in HKEY_CURRENT_USER\\TavikHook\\Users\\alice")) << run.Output;
    std::optional<DWORD> lastReset = ReadUserDword("alice", "LastReset");
    // The optional is dereferenced below, so the test must stop here if it is empty.
    ASSERT_TRUE(lastReset);
    EXPECT_GE(*lastReset, before);
    // Past the 32-bit ceiling: the wide value, stamped with the user's own LastReset.
    EXPECT_EQ(ReadUserDword("alice", "DownLoadFileSize"), 2147483647u);
    EXPECT_EQ(ReadUserDword("alice", "DownLoadSince64"), *lastReset);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 77u);
    // The DWORD holds only 2147483647, so a sum of 3000000000 shows that status reads the wide
    // value.
    run = Run("status --user alice --json");
    EXPECT_TRUE(Has(run, "\"sum\": 3000000000")) << run.Output;

    WriteUserCounts("bob", 5, 6);
    run = Tavikctl("reset --user bob");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(ReadUserDword("bob", "UpLoadFileSize"), 0u);
    EXPECT_EQ(ReadUserDword("alice", "DownLoadFileSize"), 2147483647u);  // another user stays
    run = Tavikctl("reset --user nobody");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(Has(run, "has no counters")) << run.Output;
    EXPECT_FALSE(ReadUserDword("nobody", "LastReset"));  // nor made any

    run = Tavikctl("reset --users");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // Bob is counted although his counters are already zero; "nobody" has no subkey and is not.
    EXPECT_TRUE(Has(run, "Counters of 2 users reset")) << run.Output;
    EXPECT_EQ(ReadUserDword("alice", "DownLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 77u);
}

TEST_F(UsersToolTest, UsageErrorsSayWhatToDo)
{
    EXPECT_TRUE(IsUsageError(Tavikctl("reset --user a --users"), "reset"));
    EXPECT_TRUE(IsUsageError(Tavikctl("status --user a --users"), "status"));
    EXPECT_TRUE(IsUsageError(Tavikctl("set --user " + std::string(40, 'x') + " upload 1"), "set"));
    // Run would put --ini after --user, which would then no longer be the last argument.
    EXPECT_TRUE(IsUsageError(Tavikctl("status --user"), "status"));
}

TEST_F(UsersToolTest, TestAddressDecidesForTheUserAfterTheServer)
{
    WriteUserCounts("alice", 0, 5000001);
    ProgramRun run = Run("test-address 192.0.2.10 --user alice");
    // The exit code answers for the address alone: 1 when it is not excepted, 0 when it is,
    // whatever the user's limits say.
    EXPECT_EQ(run.ExitCode, 1) << run.Output;  // not excepted
    EXPECT_EQ(LineAfter(run, "  Upload commands:   "), "allowed");
    EXPECT_EQ(LineAfter(run, "  Download commands: "),
              "refused by alice's download limit, with the reply \"Your volume is used up\"");

    // Alice's counts and limits stay as they were, so only the exception for her address can lift
    // the refusal.
    WriteIni("[GLOBAL]\r\nExceptIp1=192.0.2.*\r\n");
    run = Run("test-address 192.0.2.10 --user alice");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run, "User \"alice\" from this client: counted into no user, never refused")) << run.Output;
}

TEST_F(UsersToolTest, CheckReadsTheUsersFileBesideTheSettings)
{
    WriteIni("[GLOBAL]\r\nTotalFlowLimit=100\r\nServerBlockMsg=Full\r\n");  // no UserBlockMsg, no download reply
    WriteUsers("[Users]\r\nalice=10GB\r\nAlice=5\r\ncarol=1,2,3,4\r\n");
    // Only the settings file is named; the tool has to find TavikUsers.ini in the same folder
    // itself.
    ProgramRun run = Tavikctl("check " + Quote(folder_ + "\\TavikHook.ini"));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run, "2 users with a limit of their own; no * limit: other users have none")) << run.Output;
    // The letters are dropped and 10 is read as megabytes. The suggested 10000 is 10 GB at 1000 MB
    // each.
    EXPECT_TRUE(Has(run, "line 2: warning: alice = \"10GB\": the total member \"10GB\" is not a plain number of "
                         "megabytes and reads as 10 MB\n    write alice=10000 instead\n"))
        << run.Output;
    EXPECT_TRUE(Has(run, "line 3: warning: Alice and alice (line 2) are one user")) << run.Output;
    // The value has three members at most, so the suggestion leaves out the fourth.
    EXPECT_TRUE(Has(run, "write carol=1, 2, 3 instead")) << run.Output;
    EXPECT_TRUE(Has(run, "UserBlockMsg is not set: a refusal by a user's limit sends the server's reply")) << run.Output;
}

}  // namespace
