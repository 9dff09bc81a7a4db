// The host calls the hook on many threads at once: every line must reach
// the log whole, no notice may carry another thread's text, and a window
// thread that calls the hook itself must not deadlock with the others.
#include "hook_fixture.h"
#include "host/event_threads.h"

#include <map>
#include <regex>
#include <thread>

namespace {

// Counts the lines of each connection, failing on any line of another shape.
std::map<int, int> CountByConnection(const std::string &text, const std::regex &shape)
{
    std::map<int, int> counts;
    for (const std::string &line : SplitCrLf(text)) {
        std::smatch match;
        if (!std::regex_match(line, match, shape)) {
            ADD_FAILURE() << "torn or mixed line: " << line;
            continue;
        }
        counts[std::stoi(match[1].str())]++;
    }
    return counts;
}

const std::regex ConnectShape(R"(\[5\]  \w{3} \d\d\w{3}\d\d \d\d:\d\d:\d\d - \((\d{6})\) Connected to 192\.0\.2\.(\d+) \(Local address 192\.0\.2\.1\))");
const std::regex BlockedShape(R"(\[7\]  \w{3} \d\d\w{3}\d\d \d\d:\d\d:\d\d - \((\d{6})\) \[TavikHook\] Download (Flow Reach 11, Subsequence Download Command Will Be Blocked|Command Is Blocked))");

}  // namespace

TEST_F(HookTest, SixteenThreadsLoseNoLogLine)
{
    WriteLoggingIni();
    LoadHook();
    const int threads = 16, events = 1000;
    RunOnThreads(threads, [&](int t) {
        for (int i = 0; i < events; i++)
            Fire(Event(EventConnect, 100 + t, "192.0.2." + std::to_string(t)));
    });
    std::map<int, int> counts = CountByConnection(LogBytes(), ConnectShape);
    ASSERT_EQ(counts.size(), static_cast<size_t>(threads));
    for (const auto &connection : counts)
        EXPECT_EQ(connection.second, events) << "connection " << connection.first;
}

// A notice's text and its line break are two sends to the window, and
// another thread's notice may come between them there; so the window is
// cut into notices at their level prefix, the log at its line ends.
std::string CutAtNotices(std::string text)
{
    std::string cut;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n"))
        text.erase(at, 2);
    for (size_t at = 0; at < text.size();) {
        size_t next = text.find("[7] ", at + 1);
        cut += text.substr(at, next == std::string::npos ? std::string::npos : next - at) + "\r\n";
        at = next;
    }
    return cut;
}

TEST_F(HookTest, ConcurrentNoticesKeepTheirOwnText)
{
    WriteLoggingIni("", "", "DownloadFlowLimit=10\r\n");
    LoadHook();
    WriteDword("DownLoadFileSize", 11);
    const int threads = 16, events = 100;
    // Every thread has started, and so cleared the reached flag at its
    // attach, before the first refusal.
    RunOnThreads(threads, [&](int t) {
        for (int i = 0; i < events; i++)
            EXPECT_EQ(Fire(Event(EventDownloadRequest, 200 + t)), HookRefuse);
    });
    for (const std::string &text : {CutAtNotices(WindowText()), LogBytes()}) {
        std::map<int, int> counts = CountByConnection(text, BlockedShape);
        int total = 0;
        for (const auto &connection : counts) {
            EXPECT_GE(connection.second, events) << "connection " << connection.first;
            total += connection.second;
        }
        // Every refusal's notice, and the reached notice exactly once.
        EXPECT_EQ(total, threads * events + 1);
    }
}

// The server's window thread handles events too. It must never wait for a
// lock that a thread sending to its window holds.
TEST_F(HookTest, WindowThreadCallingTheHookDoesNotDeadlock)
{
    WriteLoggingIni("", "", "DownloadFlowLimit=10\r\n");
    LoadHook();
    WriteDword("DownLoadFileSize", 11);
    const int events = 200;
    std::thread windowSide([&] {
        for (int i = 0; i < events; i++) {
            EventFields login = Event(i % 2 ? EventLogin : EventDownloadRequest, 1);
            window_.runOnWindowThread([&] { Fire(login); });
        }
    });
    RunOnThreads(8, [&](int t) {
        for (int i = 0; i < events; i++) {
            Fire(Event(EventDownloadRequest, 10 + t));
            EventFields upload = Event(EventUploadDone, 10 + t);
            upload.Size = 1;
            Fire(upload);
        }
    });
    windowSide.join();
    SUCCEED();
}

// Threads starting while others handle events: each start reloads the
// settings under the others' feet, which must cost nothing but the reload.
TEST_F(HookTest, SettingsReloadsDuringEventsKeepResultsSound)
{
    WriteLoggingIni("TotalFlowLimit=10\r\nServerBlockMsg=Total used up.\r\n");
    LoadHook();
    WriteDword("UpLoadFileSize", 11);
    std::atomic<bool> done{false};
    std::thread starter([&] {
        while (!done)
            StartThread();
    });
    RunOnThreads(8, [&](int t) {
        for (int i = 0; i < 200; i++) {
            const char *reply = nullptr;
            EXPECT_EQ(Fire(Event(EventUploadRequest, 300 + t), &reply), HookRefuse);
            EXPECT_STREQ(reply, "Total used up.");
        }
    });
    done = true;
    starter.join();
}
