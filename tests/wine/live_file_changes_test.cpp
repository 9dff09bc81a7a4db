// An operator saves TavikHook.ini or renames the log away while the server
// runs events on many threads: no event may lose its exception answer or
// its log line to the moment of the change.
#include "hook_fixture.h"
#include "host/event_threads.h"

#include <atomic>
#include <thread>

namespace {

const int Threads = 8, EventsPerThread = 300;
const char Client[] = "198.51.100.7";

// Moves a file over another, waiting out the moments when an open handle
// without delete sharing holds either of them.
bool MoveRetrying(const std::string &from, const std::string &to, DWORD flags)
{
    for (int attempt = 0; attempt < 100000; attempt++) {
        if (MoveFileExA(from.c_str(), to.c_str(), flags))
            return true;
        if (GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_ACCESS_DENIED)
            return false;
        if (attempt % 64 == 63)
            Sleep(1);
    }
    return false;
}

// Runs change() over and over on a thread of its own while the events run.
template <typename Change>
int WhileChanging(Change change, const std::function<void()> &events)
{
    std::atomic<bool> stop{false};
    int changes = 0;
    std::thread changer([&] {
        while (!stop.load()) {
            change(changes);
            changes++;
        }
    });
    events();
    stop = true;
    changer.join();
    return changes;
}

void ConnectsFromAllThreads(HookTest *test, const std::function<void(EventFields)> &fire)
{
    (void)test;
    RunOnThreads(Threads, [&](int t) {
        for (int i = 0; i < EventsPerThread; i++) {
            EventFields fields;
            fields.Code = EventConnect;
            fields.Connection = 100 + t;
            fields.User = "alice";
            fields.Client = Client;
            fields.Local = "192.0.2.1";
            fire(fields);
        }
    });
}

}  // namespace

// Saved as editors save: a new file renamed over the old one.
TEST_F(HookTest, SettingsSavedWhileEventsRunKeepEveryExceptionAnswer)
{
    std::string global = std::string("ExceptIp1=") + Client + "\r\n";
    WriteLoggingIni(global);
    LoadHook();
    std::string ini = folder_ + "\\TavikHook.ini";
    std::string saved = ini + ".new";
    int saves = WhileChanging(
        [&](int n) {
            WriteFileBytes(saved, "[GLOBAL]\r\nLogFile=" + LogPath() + "\r\nLogging=ON\r\n" + global +
                                      "TotalFlowLimit=" + std::to_string(1000 + n % 2) + "\r\n");
            ASSERT_TRUE(MoveRetrying(saved, ini, MOVEFILE_REPLACE_EXISTING));
        },
        [&] { ConnectsFromAllThreads(this, [&](EventFields fields) { Fire(fields); }); });
    ASSERT_GT(saves, 2);

    std::vector<std::string> lines = SplitCrLf(LogBytes());
    ASSERT_EQ(lines.size(), static_cast<size_t>(Threads * EventsPerThread));
    int unmarked = 0;
    for (const std::string &line : lines)
        unmarked += line.size() < 5 || line[4] != '*';
    EXPECT_EQ(unmarked, 0) << "events that took an excepted client for another, over " << saves << " saves";
}

TEST_F(HookTest, LogRenamedAwayWhileEventsRunLosesNoLine)
{
    WriteLoggingIni();
    LoadHook();
    std::vector<std::string> renamed;
    int renames = WhileChanging(
        [&](int n) {
            std::string away = folder_ + "\\activity." + std::to_string(n) + ".log";
            if (MoveRetrying(LogPath(), away, 0))
                renamed.push_back(away);
            Sleep(1);
        },
        [&] { ConnectsFromAllThreads(this, [&](EventFields fields) { Fire(fields); }); });
    ASSERT_GT(renames, 2);

    size_t lines = SplitCrLf(LogBytes()).size();
    for (const std::string &path : renamed)
        for (const std::string &line : SplitCrLf(ReadFileBytes(path))) {
            EXPECT_NE(line.find("Connected to 198.51.100.7 (Local address 192.0.2.1)"), std::string::npos) << line;
            lines++;
        }
    EXPECT_EQ(lines, static_cast<size_t>(Threads * EventsPerThread))
        << "lines across the log and its " << renamed.size() << " renamed copies";
}
