// tavikctl rotate-log against the log the real DLL writes: where the log
// goes, what it refuses to do, and, with the hook writing from many threads
// meanwhile, that every line ends up whole in exactly one file.
#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "host/event_threads.h"
#include "tavikctl_support.h"

namespace {

std::string Stamp(const SYSTEMTIME &time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u-%02u%02u%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    return text;
}

std::string LocalStamp()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return Stamp(now);
}

// The files of a folder whose names match, by name.
std::vector<std::string> FilesLike(const std::string &folder, const std::string &pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\" + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class RotateLogTest : public TavikctlTest {
protected:
    void SetUp() override
    {
        TavikctlTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteLoggingIni();
        LoadHook();
    }

    void TearDown() override
    {
        // The fixture removes the files of its folder, not folders in it.
        for (const std::string &sub : madeFolders_) {
            for (const std::string &name : FilesLike(sub, "*"))
                DeleteFileA((sub + "\\" + name).c_str());
            RemoveDirectoryA(sub.c_str());
        }
        TavikctlTest::TearDown();
    }

    std::string MakeFolder(const std::string &name)
    {
        std::string path = folder_ + "\\" + name;
        CreateDirectoryA(path.c_str(), nullptr);
        madeFolders_.push_back(path);
        return path;
    }

    void WriteSomeLines() { Fire(Event(EventConnect, 7)); }

    ProgramRun Rotate(const std::string &arguments = "")
    {
        return Tavikctl("rotate-log --ini " + Quote(folder_) + " " + arguments);
    }

    std::string Moved(const std::string &to) const { return "Log moved: " + LogPath() + " -> " + to + "\n"; }

    std::vector<std::string> madeFolders_;
};

// ------------------------------------------------------------ where it goes

TEST_F(RotateLogTest, WithoutANameTheLogTakesTheLocalTimeBesideIt)
{
    WriteSomeLines();
    std::string before = LogBytes();
    std::string from = LocalStamp();
    ProgramRun run = Rotate();
    std::string to = LocalStamp();
    ASSERT_EQ(run.ExitCode, 0) << run.Output;

    std::string head = "Log moved: " + LogPath() + " -> " + folder_ + "\\activity-";
    ASSERT_EQ(run.Output.compare(0, head.size(), head), 0) << run.Output;
    std::smatch match;
    std::string tail = run.Output.substr(head.size());
    ASSERT_TRUE(std::regex_match(tail, match, std::regex(R"((\d{8}-\d{6})\.log\n)"))) << run.Output;
    EXPECT_GE(match[1].str(), from);
    EXPECT_LE(match[1].str(), to);
    EXPECT_EQ(ReadFileBytes(folder_ + "\\activity-" + match[1].str() + ".log"), before);
    EXPECT_FALSE(LogExists());

    // The hook starts the log again at its next event.
    WriteSomeLines();
    EXPECT_EQ(SplitCrLf(LogBytes()).size(), 1u);
}

// Two rotations within a second must not meet at one name: the dated names
// of the next seconds are taken already, and are left as they are.
TEST_F(RotateLogTest, ADatedNameTakenAlreadyGetsTheNextNumber)
{
    WriteSomeLines();
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME ticks;
    SystemTimeToFileTime(&now, &ticks);
    std::vector<std::string> taken;
    for (int second = 0; second < 20; second++) {
        ULARGE_INTEGER at = {{ticks.dwLowDateTime, ticks.dwHighDateTime}};
        at.QuadPart += second * 10000000ULL;
        FILETIME later = {at.LowPart, at.HighPart};
        SYSTEMTIME time;
        FileTimeToSystemTime(&later, &time);
        taken.push_back(folder_ + "\\activity-" + Stamp(time) + ".log");
        WriteFileBytes(taken.back(), "earlier rotation\r\n");
    }
    ProgramRun run = Rotate();
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(std::regex_search(run.Output, std::regex(R"(\\activity-\d{8}-\d{6}-2\.log\n$)"))) << run.Output;
    for (const std::string &path : taken)
        EXPECT_EQ(ReadFileBytes(path), "earlier rotation\r\n") << path;
}

TEST_F(RotateLogTest, ANewNameIsBesideTheLogAndNeverReplacesAFile)
{
    std::string sub = MakeFolder("archive");
    struct {
        std::string NewName;
        int Code;
        std::string Says;    // in the output
        std::string Target;  // where the log is afterwards; empty: not moved
    } const cases[] = {
        {"old.log", 0, Moved(folder_ + "\\old.log"), folder_ + "\\old.log"},
        {"archive\\kept.log", 0, Moved(sub + "\\kept.log"), sub + "\\kept.log"},
        {Quote(sub + "\\full.log"), 0, Moved(sub + "\\full.log"), sub + "\\full.log"},
        {"taken.log", 1, "\"" + folder_ + "\\taken.log\" already exists, and rotate-log never replaces a file", ""},
        {"missing\\x.log", 1, "the folder of \"" + folder_ + "\\missing\\x.log\" does not exist", ""},
        {"activity.log", 2, "\"activity.log\" is the log itself", ""},
        {"a.log b.log", 2, "\"b.log\" is one too many", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.NewName);
        WriteFileBytes(folder_ + "\\taken.log", "kept\r\n");
        WriteSomeLines();
        std::string before = LogBytes();
        ProgramRun run = Rotate(c.NewName);
        EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
        EXPECT_TRUE(Has(run, c.Says)) << run.Output;
        EXPECT_EQ(ReadFileBytes(folder_ + "\\taken.log"), "kept\r\n");
        if (c.Target.empty()) {
            EXPECT_EQ(LogBytes(), before);
        } else {
            EXPECT_FALSE(LogExists());
            EXPECT_EQ(ReadFileBytes(c.Target), before);
        }
    }
}

TEST_F(RotateLogTest, AFolderGetsTheDatedNameInsideIt)
{
    std::string sub = MakeFolder("archive");
    for (const std::string &newName : {std::string("archive"), std::string("archive\\"), Quote(sub)}) {
        SCOPED_TRACE(newName);
        WriteSomeLines();
        ProgramRun run = Rotate(newName);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(Has(run, " -> " + sub + "\\activity-")) << run.Output;
        EXPECT_FALSE(LogExists());
    }
    EXPECT_EQ(FilesLike(sub, "activity-*.log").size(), 3u);
}

// ------------------------------------------------------------ which log

TEST_F(RotateLogTest, FindsTheLogThroughTheSettingsOrAsksForIt)
{
    std::string relative = MakeFolder("relative");
    WriteFileBytes(relative + "\\TavikHook.ini", "[GLOBAL]\r\nLogFile=activity.log\r\nLogging=ON\r\n");
    std::string none = MakeFolder("none");
    WriteFileBytes(none + "\\TavikHook.ini", "[GLOBAL]\r\nLogging=ON\r\n");
    std::string empty = MakeFolder("empty");
    struct {
        std::string Arguments;
        int Code;
        std::string Says;
    } const cases[] = {
        {"--ini " + Quote(folder_), 1, "there is no log at \"" + LogPath() + "\": nothing to rotate"},
        {"--ini " + Quote(relative), 2,
         "LogFile = \"activity.log\" in \"" + relative + "\\TavikHook.ini\" is relative: the hook takes it from the "
         "server's current folder, which tavikctl cannot know; name the log: tavikctl rotate-log --log PATH"},
        {"--ini " + Quote(none), 2, "names no LogFile; name the log: tavikctl rotate-log --log PATH"},
        {"--ini " + Quote(empty), 2, "there is no settings file at \"" + empty + "\\TavikHook.ini\" to name the log"},
        {"--log " + Quote(folder_ + "\\none.log"), 1, "nothing to rotate"},
        {"--log " + Quote(folder_), 1, "is a folder, not a log"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Arguments);
        ProgramRun run = Tavikctl("rotate-log " + c.Arguments);
        EXPECT_EQ(run.ExitCode, c.Code) << run.Output;
        EXPECT_TRUE(Has(run, c.Says)) << run.Output;
    }

    // --log is the operator's path, from the operator's folder.
    WriteSomeLines();
    for (const std::string &option : {std::string("--log activity.log"), std::string("--log=activity.log")}) {
        SCOPED_TRACE(option);
        ProgramRun run = Tavikctl("rotate-log --ini " + Quote(relative) + " " + option + " old.log", folder_);
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(Has(run, Moved(folder_ + "\\old.log"))) << run.Output;
        MoveFileA((folder_ + "\\old.log").c_str(), LogPath().c_str());
    }
}

// ------------------------------------------------------------ a log in use

// A handle like the hook's, open for appending without sharing deletion.
HANDLE HoldLikeTheHook(const std::string &path)
{
    return CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(RotateLogTest, WaitsForTheLogToBeClosed)
{
    WriteSomeLines();
    HANDLE held = HoldLikeTheHook(LogPath());
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ChildProcess rotate("tavikctl.exe", "rotate-log --ini " + Quote(folder_) + " old.log");
    ASSERT_TRUE(rotate.started());
    Sleep(1500);
    EXPECT_TRUE(rotate.running()) << rotate.output();
    EXPECT_TRUE(LogExists());
    CloseHandle(held);
    EXPECT_EQ(rotate.finish(), 0) << rotate.output();
    EXPECT_EQ(rotate.output(), Moved(folder_ + "\\old.log"));
}

TEST_F(RotateLogTest, ALogHeldPastTheWaitStaysWhereItIs)
{
    WriteSomeLines();
    std::string before = LogBytes();
    HANDLE held = HoldLikeTheHook(LogPath());
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ProgramRun run = Rotate("old.log");
    CloseHandle(held);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run, "tavikctl: the log \"" + LogPath() + "\" was not moved: ")) << run.Output;
    EXPECT_TRUE(Has(run, " for 5 s")) << run.Output;
    EXPECT_TRUE(Has(run, "Try again")) << run.Output;
    EXPECT_EQ(LogBytes(), before);
    EXPECT_FALSE(Exists(folder_ + "\\old.log"));
}

// ------------------------------------------------------------ under load

const std::regex ConnectShape(
    R"(\[5\]  \w{3} \d\d\w{3}\d\d \d\d:\d\d:\d\d - \((\d{6})\) Connected to 192\.0\.2\.\d+ \(Local address 192\.0\.2\.1\))");

TEST_F(RotateLogTest, RotationsWhileManyThreadsWriteLoseAndTearNoLine)
{
    const int threads = 8, rotations = 4, eventsBetween = 1000;
    std::atomic<int> written[threads] = {};
    std::atomic<bool> done{false};
    auto total = [&] {
        int sum = 0;
        for (const auto &count : written)
            sum += count;
        return sum;
    };
    std::vector<ProgramRun> runs;
    std::thread rotator([&] {
        for (int i = 0; i <= rotations; i++) {
            while (total() < (i + 1) * eventsBetween)
                Sleep(1);
            if (i < rotations)
                runs.push_back(Rotate());
        }
        done = true;
    });
    RunOnThreads(threads, [&](int t) {
        while (!done) {
            Fire(Event(EventConnect, 100 + t, "192.0.2." + std::to_string(t)));
            written[t]++;
        }
    });
    rotator.join();

    for (const ProgramRun &run : runs) {
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(Has(run, "Log moved: ")) << run.Output;
    }
    std::vector<std::string> files = FilesLike(folder_, "activity-*.log");
    EXPECT_EQ(files.size(), static_cast<size_t>(rotations));
    files.push_back("activity.log");
    std::map<int, int> lines;
    for (const std::string &name : files) {
        std::string text = ReadFileBytes(folder_ + "\\" + name);
        EXPECT_TRUE(text.empty() || text.compare(text.size() - 2, 2, "\r\n") == 0) << name << " ends in a cut line";
        for (const std::string &line : SplitCrLf(text)) {
            std::smatch match;
            if (std::regex_match(line, match, ConnectShape))
                lines[std::stoi(match[1].str())]++;
            else
                ADD_FAILURE() << "torn or mixed line in " << name << ": " << line;
        }
    }
    for (int t = 0; t < threads; t++)
        EXPECT_EQ(lines[100 + t], written[t].load()) << "connection " << 100 + t;
}

}  // namespace
