// Notices reach the server's log window, then the log; the window is found
// anew for every notice, and only where the server keeps it.
#include "hook_fixture.h"

namespace {

const char ReachedLine[] = "[7]  Tue 05Mar02 09:05:07 - (000003) [TavikHook] Download Flow Reach 11, Subsequence "
                           "Download Command Will Be Blocked";
const char BlockedLine[] = "[7]  Tue 05Mar02 09:05:07 - (000003) [TavikHook] Download Command Is Blocked";

class WindowNoticeTest : public HookTest {
protected:
    void SetUp() override
    {
        HookTest::SetUp();
        WriteLoggingIni("", "", "DownloadFlowLimit=10\r\n");
        LoadHook();
        FixTime();
        WriteDword("DownLoadFileSize", 11);
    }

    void FireRefusal(HWND window)
    {
        EventFields fields = Event(EventDownloadRequest, 3);
        fields.Window = window;
        EXPECT_EQ(Fire(fields), HookRefuse);
    }

    std::string BothNotices() const { return std::string(ReachedLine) + "\r\n" + BlockedLine + "\r\n"; }
};

}  // namespace

TEST_F(WindowNoticeTest, TwoNoticesOfOneRefusalGoToWindowAndLogInOrder)
{
    FireRefusal(window_.handle());
    EXPECT_EQ(WindowText(), BothNotices());
    EXPECT_EQ(LogBytes(), BothNotices());
}

// Each notice goes in at the caret and leaves the caret after itself, so a
// server that moved the caret gets the notice there, not at the end.
TEST_F(WindowNoticeTest, NoticeGoesInAtTheCaret)
{
    SendMessageA(window_.logControl(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("ab"));
    SendMessageA(window_.logControl(), EM_SETSEL, 1, 1);
    FireRefusal(window_.handle());
    std::string expected = "a";
    expected += BothNotices();
    expected += "b";
    EXPECT_EQ(WindowText(), expected);
}

TEST_F(WindowNoticeTest, WithoutTheWindowTreeTheLogStillGetsTheNotice)
{
    const WindowTree trees[] = {WindowTree::NoOwl, WindowTree::NoEdit, WindowTree::EditDeeper};
    for (WindowTree tree : trees) {
        ServerWindow other;
        ASSERT_TRUE(other.start(tree));
        DeleteFileA(LogPath().c_str());
        FireRefusal(other.handle());
        EXPECT_EQ(other.logText(), "") << static_cast<int>(tree);
        EXPECT_EQ(LogBytes(), BothNotices()) << static_cast<int>(tree);
    }
    EXPECT_EQ(WindowText(), "");
}

// A handle of 0 would make the search run over the desktop's top-level
// windows: the fixture's own server window is one, and must get nothing.
TEST_F(WindowNoticeTest, NoHostWindowSendsToNoWindowAtAll)
{
    FireRefusal(nullptr);
    EXPECT_EQ(WindowText(), "");
    EXPECT_EQ(LogBytes(), BothNotices());
}

TEST_F(WindowNoticeTest, HandleThatIsNoWindowIsHarmless)
{
    FireRefusal(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x7FFF0123)));
    EXPECT_EQ(WindowText(), "");
    EXPECT_EQ(LogBytes(), BothNotices());
}

TEST_F(WindowNoticeTest, WithLoggingOffNoticesStillCarryTheTimestamp)
{
    WriteIni("[Download]\r\nDownloadFlowLimit=10\r\n");
    StartThread();
    FireRefusal(window_.handle());
    EXPECT_EQ(WindowText(), BothNotices());
    EXPECT_FALSE(LogExists());
}

// A server that replaced its log window between two notices: the
// next notice finds the new one.
TEST_F(WindowNoticeTest, ReplacedServerWindowIsFoundAgain)
{
    FireRefusal(window_.handle());
    ServerWindow replacement;
    ASSERT_TRUE(replacement.start());
    FireRefusal(replacement.handle());
    // The new window's thread started after the load, so the settings were
    // reloaded and the reached notice comes once more.
    EXPECT_EQ(replacement.logText(), BothNotices());
    EXPECT_EQ(WindowText(), BothNotices());
}
