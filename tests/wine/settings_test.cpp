// TavikHook.ini as the hook reads it at each attach.
#include "hook_fixture.h"

namespace {

// Entries is raw ini text appended after the LogFile line of [GLOBAL], line ends included, so the
// empty string stands for a file with no Logging key at all.
struct SwitchCase {
    const char *Entries;
    bool LogWritten;
};

}  // namespace

TEST_F(HookTest, LoggingSwitchNeedsALogFileAndOnInAnyCase)
{
    const std::string logFile = "LogFile=" + LogPath() + "\r\n";
    const SwitchCase cases[] = {
        {"Logging=ON\r\n", true},   {"Logging=on\r\n", true},  {"Logging=oN\r\n", true},
        {"Logging=On\r\n", true},   {"Logging=1\r\n", false},  {"Logging=YES\r\n", false},
        {"Logging=TRUE\r\n", false}, {"Logging=ONE\r\n", false}, {"Logging=\r\n", false},
        {"", false},
    };
    for (const SwitchCase &entry : cases) {
        WriteIni("[GLOBAL]\r\n" + logFile + entry.Entries);
        LoadHook();
        // Deleted after the load and before the event, so that LogExists answers for this round's
        // connect alone and not for a log that an earlier round wrote.
        DeleteFileA(LogPath().c_str());
        Fire(Event(EventConnect));
        EXPECT_EQ(LogExists(), entry.LogWritten) << entry.Entries;
        hook_.unload();
    }
    WriteIni("[GLOBAL]\r\nLogging=ON\r\n");  // no LogFile at all
    LoadHook();
    // No delete is needed here: the table's last case removed the log and expects none to be
    // written.
    Fire(Event(EventConnect));
    EXPECT_FALSE(LogExists());
}

TEST_F(HookTest, WithoutASettingsFileNothingIsRefusedOrLogged)
{
    LoadHook();
    // The counts are 4000000000 together, so a small built-in limit would show up as a refusal.
    WriteDword("UpLoadFileSize", 2000000000);
    WriteDword("DownLoadFileSize", 2000000000);
    EXPECT_EQ(Fire(Event(EventDownloadRequest)), HookContinue);
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookContinue);
    EXPECT_EQ(WindowText(), "");
}

// The settings file is named TavikHook.ini whatever the DLL is called.
TEST_F(HookTest, RenamedDllStillReadsTavikHookIni)
{
    WriteLoggingIni();
    LoadHook("other.dll");
    Fire(Event(EventConnect));
    EXPECT_TRUE(LogExists());
}

TEST_F(HookTest, BlockMessageLongerThanTheBufferIsCut)
{
    std::string message(1500, 'm');
    // A first character unlike the rest shows that the start of the message is kept and the end is
    // cut.
    message[0] = 'A';
    WriteLoggingIni("TotalFlowLimit=5\r\nServerBlockMsg=" + message + "\r\n");
    LoadHook();
    // The upload count of 6 alone passes the total limit of 5, which is enough to refuse a
    // download.
    WriteDword("UpLoadFileSize", 6);
    const char *reply = nullptr;
    ASSERT_EQ(Fire(Event(EventDownloadRequest), &reply), HookRefuse);
    EXPECT_EQ(std::string(reply), message.substr(0, 1023));
}

// A change to the file takes effect at the next thread start, and a key
// taken out falls back to its default then.
TEST_F(HookTest, ThreadStartReloadsChangedSettings)
{
    WriteLoggingIni("TotalFlowLimit=5\r\nServerBlockMsg=full\r\n");
    LoadHook();
    WriteDword("UpLoadFileSize", 6);
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookRefuse);

    // The limit goes but the counter stays at 6, so only a reload can change the answer.
    WriteLoggingIni("ServerBlockMsg=full\r\n");
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookRefuse) << "no reload before a thread starts";
    StartThread();
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookContinue);
}

TEST_F(HookTest, UnreadableSettingsFileActsAsMissing)
{
    WriteLoggingIni("TotalFlowLimit=5\r\n");
    // Share mode 0 makes other opens of the file fail while this handle lives, so it has to stay
    // open across LoadHook.
    HANDLE locked = CreateFileA((folder_ + "\\TavikHook.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    LoadHook();
    CloseHandle(locked);
    WriteDword("UpLoadFileSize", 6);
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookContinue);
    EXPECT_FALSE(LogExists());
}
