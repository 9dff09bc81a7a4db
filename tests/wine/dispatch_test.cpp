// What every event gets whatever its code, and the results the host sees.
#include "hook_fixture.h"

namespace {

const char HostReply[] = "the host's own reply";

}  // namespace

TEST_F(HookTest, CodesOutsideTheTableOnlyOpenAndCloseTheLog)
{
    WriteLoggingIni("TotalFlowLimit=-1\r\n");  // would refuse any request
    LoadHook();
    const DWORD codes[] = {0, 1, 4, 9, 11, 13, 99, 102, 0xFFFFFFFF};
    for (DWORD code : codes) {
        DeleteFileA(LogPath().c_str());
        EventFields fields = Event(code);
        fields.Reply = HostReply;
        const char *reply = nullptr;
        EXPECT_EQ(Fire(fields, &reply), HookContinue) << code;
        EXPECT_EQ(reply, HostReply) << code;
        EXPECT_TRUE(LogExists()) << "an empty log is created for code " << code;
        EXPECT_EQ(LogBytes(), "") << code;
    }
    WriteFileBytes(LogPath(), "kept\r\n");
    Fire(Event(4));
    EXPECT_EQ(LogBytes(), "kept\r\n");
    EXPECT_EQ(WindowText(), "");
    EXPECT_EQ(platform_faults::Counts().RegCreateKey, 0);
}

TEST_F(HookTest, ResultIsOnlyEverContinueOrRefuse)
{
    WriteLoggingIni("TotalFlowLimit=100\r\n");
    LoadHook();
    WriteDword("UpLoadFileSize", 101);
    // Requests first: the login would create the counters at 0.
    const DWORD codes[] = {EventDownloadRequest, EventUploadRequest, EventConnect, EventClose, EventLogin,
                           EventUploadDone, EventDownloadDone, 7};
    for (DWORD code : codes) {
        EventFields fields = Event(code);
        fields.Reply = HostReply;
        const char *reply = nullptr;
        WORD result = Fire(fields, &reply);
        bool request = code == EventDownloadRequest || code == EventUploadRequest;
        EXPECT_EQ(result, request ? HookRefuse : HookContinue) << code;
        if (!request) {
            EXPECT_EQ(reply, HostReply) << "ReplyText is the host's unless the hook refuses, code " << code;
        }
    }
}

TEST_F(HookTest, LogInAFolderThatDoesNotExistLeavesTheRestOfTheEventAlone)
{
    WriteIni("[GLOBAL]\r\nLogFile=" + folder_ + "\\missing\\activity.log\r\nLogging=on\r\n"
             "[Download]\r\nDownloadFlowLimit=10\r\nDownloadBlockMsg=No more downloads today.\r\n");
    LoadHook();
    FixTime();
    WriteDword("DownLoadFileSize", 11);
    const char *reply = nullptr;
    EXPECT_EQ(Fire(Event(EventDownloadRequest, 12), &reply), HookRefuse);
    EXPECT_STREQ(reply, "No more downloads today.");
    EXPECT_EQ(WindowText(),
              "[7]  Tue 05Mar02 09:05:07 - (000012) [TavikHook] Download Flow Reach 11, Subsequence Download Command "
              "Will Be Blocked\r\n"
              "[7]  Tue 05Mar02 09:05:07 - (000012) [TavikHook] Download Command Is Blocked\r\n");
    EXPECT_EQ(GetFileAttributesA((folder_ + "\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The text a refusal points to is the hook's and stays where it is: a host
// may read it after the call, and after later settings loads.
TEST_F(HookTest, ReplyTextOutlivesTheCallAndLaterLoads)
{
    WriteLoggingIni("", "UploadFlowLimit=1\r\nUploadBlockMsg=Uploads are closed for today.\r\n");
    LoadHook();
    WriteDword("UpLoadFileSize", 2);
    const char *first = nullptr;
    ASSERT_EQ(Fire(Event(EventUploadRequest), &first), HookRefuse);
    StartThread();
    EXPECT_STREQ(first, "Uploads are closed for today.");
    const char *second = nullptr;
    ASSERT_EQ(Fire(Event(EventUploadRequest), &second), HookRefuse);
    EXPECT_EQ(first, second);
}

TEST_F(HookTest, NullRecordIsNotTouched)
{
    LoadHook();
    EXPECT_EQ(hook_.call(nullptr), HookContinue);
}

// A server that unloads the hook and goes on must not keep the hook's
// handles: once the last one is closed, the named lock is gone.
TEST_F(HookTest, UnloadingTheHookLeavesNoHandleBehind)
{
    WriteIni("[GLOBAL]\r\n");
    for (int i = 0; i < 3; i++) {
        LoadHook();
        EventFields upload = Event(EventUploadDone);
        upload.Size = 1;
        Fire(upload);
        hook_.unload();
        HANDLE lock = OpenMutexA(SYNCHRONIZE, FALSE, CounterMutexName);
        EXPECT_EQ(lock, nullptr) << "the counter lock outlived the DLL";
        if (lock)
            CloseHandle(lock);
    }
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 3u);
}
