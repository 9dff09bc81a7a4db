// The host's replay mode, as an operator dry-runs a settings file with it.
#include "child_process.h"
#include "hook_fixture.h"

namespace {

// Runs tavikhost.exe in replay mode over small scenario texts and checks its exit code, its
// printed lines and the log files it leaves. A test writes its settings file into the fixture's
// folder, then hands Replay the scenario and the options, and Replay returns the finished run. The
// runs expected to succeed end with 0; a scenario line that cannot be read, or --log-into without
// --ini, ends with 2. The output echoes the events in scenario order, with the hook's window lines
// indented under the event that caused them.
class ReplayTest : public HookTest {
protected:
    // Overwrites day.scenario at each call, so the replays of a test must follow one another. The
    // scenario's path is quoted here, but options go onto the command line as they are: a caller
    // has to quote the paths inside them.
    ProgramRun Replay(const std::string &scenario, const std::string &options)
    {
        WriteFileBytes(folder_ + "\\day.scenario", scenario);
        return RunProgram("tavikhost.exe", "replay \"" + folder_ + "\\day.scenario\" " + options, folder_);
    }
};

}  // namespace

TEST_F(ReplayTest, PrintsResultReplyAndWindowLinesOfEachEvent)
{
    WriteFileBytes(folder_ + "\\dry.ini", "[GLOBAL]\r\nExceptIp1=192.168.1.*\r\n[Download]\r\n"
                                          "DownloadFlowLimit=100\r\nDownloadBlockMsg=Enough for today.\r\n");
    WriteDword("DownLoadFileSize", 5000);  // the live counters, which a dry run leaves alone
    // The zone is an hour east, so the clock's 08:05:07 UTC shows as 09:05:07 in the window lines.
    // The quotes keep a value with a blank in one piece and are gone from the echo.
    ProgramRun run = Replay("zone +01:00\n"
                            "clock 2002-03-05 08:05:07\n"
                            "connect conn=7 client=192.0.2.10 local=192.0.2.1\n"
                            "login conn=7 user=\"Jo Bloggs\"\n"
                            "download-done conn=7 size=150 file=\"a b.txt\"\n"
                            "download-request conn=7\n"
                            "connect conn=8 client=192.168.1.5\n"
                            "download-request conn=8\n",
                            "--ini \"" + folder_ + "\\dry.ini\"");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // First the log it writes to: a scratch log, named.
    std::size_t named = run.Output.find('\n');
    // Stops the test when there is no line end: named + 1 would wrap to 0 and the comparison below
    // would take the whole output.
    ASSERT_NE(named, std::string::npos) << run.Output;
    std::string first = run.Output.substr(0, named);
    // rfind from position 0 can match only at the start, so this asks whether the line begins with
    // "log ".
    EXPECT_EQ(first.rfind("log ", 0), 0u) << first;
    EXPECT_NE(first.find("\\activity.log (a scratch log; the file's LogFile is left alone)"), std::string::npos) << first;
    // One exact comparison, so the order counts too: the reached notice comes before the blocked
    // one, and both stand under the refused request. The login creates new counters and the notice
    // says 150, not 5150, so the replay did not start from the live 5000.
    EXPECT_EQ(run.Output.substr(named + 1),
              "zone +01:00\n"
              "clock 2002-03-05 08:05:07 UTC\n"
              "connect conn=7 client=192.0.2.10 local=192.0.2.1 -> 0 continue\n"
              "login conn=7 user=Jo Bloggs -> 0 continue\n"
              "  window: [8]  Tue 05Mar02 09:05:07 - (000007) [TavikHook] Create New Counters: DownLoadFileSize, "
              "UpLoadFileSize, LastReset\n"
              "download-done conn=7 size=150 file=a b.txt -> 0 continue\n"
              "download-request conn=7 -> 2 refuse reply=\"Enough for today.\"\n"
              "  window: [7]  Tue 05Mar02 09:05:07 - (000007) [TavikHook] Download Flow Reach 150, Subsequence "
              "Download Command Will Be Blocked\n"
              "  window: [7]  Tue 05Mar02 09:05:07 - (000007) [TavikHook] Download Command Is Blocked\n"
              "connect conn=8 client=192.168.1.5 -> 0 continue\n"
              "download-request conn=8 -> 0 continue\n");
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 5000u);
}

// Replays one day twice with a settings file that names the live log, first with the default
// scratch log and then with --log-into. Each run must leave its upload line in its own log.
TEST_F(ReplayTest, ADryRunNeverWritesIntoTheLiveLog)
{
    // A live server's file: its LogFile is the server's log.
    const std::string live = folder_ + "\\live.log", mine = folder_ + "\\mine.log";
    WriteFileBytes(folder_ + "\\live.ini", "[GLOBAL]\r\nLogFile=" + live + "\r\nLogging=ON\r\n");
    // Known bytes, so that a single line added by either run shows in the comparison at the end.
    WriteFileBytes(live, "the server's own lines\r\n");
    const std::string day = "clock 2002-03-05 08:05:07\nconnect conn=1 client=192.0.2.10 local=192.0.2.1\n"
                            "upload-done conn=1 size=150 file=a.txt\n";
    ProgramRun scratch = Replay(day, "--ini \"" + folder_ + "\\live.ini\"");
    EXPECT_EQ(scratch.ExitCode, 0) << scratch.Output;
    // Cuts the path out of the first line: 4 is the length of "log ", and the second argument is a
    // length, not an end. With the mark found at position 21 the path is the 17 characters from
    // position 4.
    std::string named = scratch.Output.substr(4, scratch.Output.find(" (a scratch log") - 4);
    // The log is read after the program has ended, so the scratch log must outlive its run.
    EXPECT_NE(ReadFileBytes(named).find("Received file a.txt ( 150 bytes )"), std::string::npos) << scratch.Output;

    ProgramRun chosen = Replay(day, "--ini \"" + folder_ + "\\live.ini\" --log-into \"" + mine + "\"");
    EXPECT_EQ(chosen.ExitCode, 0) << chosen.Output;
    // The line end straight after the path shows that the scratch log remark is not printed for a
    // chosen log.
    EXPECT_EQ(chosen.Output.rfind("log " + mine + "\n", 0), 0u) << chosen.Output;
    EXPECT_NE(ReadFileBytes(mine).find("Received file a.txt ( 150 bytes )"), std::string::npos);

    // Compared after both runs, so it covers the scratch log and the chosen one.
    EXPECT_EQ(ReadFileBytes(live), "the server's own lines\r\n");
    // Without --ini the DLL's own file names the log: --log-into has nothing to change.
    EXPECT_EQ(Replay(day, "--log-into \"" + mine + "\"").ExitCode, 2);
}

// Four threads firing 25 uploads of 2 bytes make 200 bytes, past the limit of 150. A lost update
// would leave a smaller count, and the notice could not say 200.
TEST_F(ReplayTest, ParallelEventsAreAllCountedAndTallied)
{
    WriteFileBytes(folder_ + "\\dry.ini", "[Upload]\r\nUploadFlowLimit=150\r\nUploadBlockMsg=full\r\n");
    ProgramRun run = Replay("clock 2002-03-05 09:05:07\n"
                            "zone +00:00\n"
                            "parallel 4 25 upload-done conn=1 client=192.0.2.10 size=2 file=f\n"
                            // One thread: notices of several could interleave in the window.
                            "parallel 1 3 upload-request conn=1\n",
                            "--ini \"" + folder_ + "\\dry.ini\"");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // All 100 events continue although the count passes 150 on the way: the limit refuses
    // requests, not finished uploads.
    EXPECT_NE(run.Output.find("parallel 4x25 upload-done conn=1 client=192.0.2.10 size=2 file=f -> 100 continue, 0 "
                              "refuse\n"),
              std::string::npos)
        << run.Output;
    // The three requests share one tally line, and their window lines follow it.
    EXPECT_NE(run.Output.find("parallel 1x3 upload-request conn=1 -> 0 continue, 3 refuse\n"
                              "  window: [7]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] Upload Flow Reach 200, "
                              "Subsequence Upload Command Will Be Blocked\n"),
              std::string::npos)
        << run.Output;
}

// A monthly period from the 28th with a megabyte limit past 32 bits: the
// second day's login keeps the first day's count, sizes with the top bit
// set count as the unsigned sizes they are, and the limit refuses only
// past its byte value.
TEST_F(ReplayTest, AMonthlyMegabyteLimitRefusesPastItsBytesAcrossDays)
{
    // The byte key of 100 is there to be overruled: if it stood, the very first request would be
    // refused. With start day 28, March 30th and 31st fall in one period and April 28th opens the
    // next.
    WriteFileBytes(folder_ + "\\dry.ini", "[GLOBAL]\r\nResetPeriod=Month\r\nPeriodStartDay=28\r\n"
                                          "[Upload]\r\nUploadFlowLimit=100\r\nUploadFlowLimitMB=5000\r\n"
                                          "UploadBlockMsg=This month's uploads are used up.\r\n");
    // 4294967295 has all 32 bits set and would count as -1 if taken as signed. Adding 705032705
    // gives exactly 5000000000, the limit's 5000 times 1,000,000, and the last upload of 1 byte
    // goes past it.
    ProgramRun run = Replay("zone +00:00\n"
                            "clock 2024-03-30 10:00:00\n"
                            "connect conn=1 client=192.0.2.10\n"
                            "login conn=1 user=jo\n"
                            "upload-done conn=1 size=4294967295 file=a\n"
                            "upload-request conn=1\n"
                            "close conn=1\n"
                            "clock 2024-03-31 09:00:00\n"
                            "connect conn=2 client=192.0.2.10\n"
                            "login conn=2 user=jo\n"
                            // 5000000000 bytes: at the limit, not past it.
                            "upload-done conn=2 size=705032705 file=b\n"
                            "upload-request conn=2\n"
                            "upload-done conn=2 size=1 file=c\n"
                            "upload-request conn=2\n"
                            "clock 2024-04-28 00:30:00\n"
                            "login conn=2\n"
                            "upload-request conn=2\n",
                            "--ini \"" + folder_ + "\\dry.ini\"");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // Pieces of the output rather than the whole. In the second, the login is followed directly by
    // the upload with no window line between them, which shows that the second day did not reset
    // the count.
    const char *const expected[] = {
        "upload-done conn=1 size=4294967295 file=a -> 0 continue\n"
        "upload-request conn=1 -> 0 continue\n",
        "login conn=2 user=jo -> 0 continue\n"
        "upload-done conn=2 size=705032705 file=b -> 0 continue\n"
        "upload-request conn=2 -> 0 continue\n"
        "upload-done conn=2 size=1 file=c -> 0 continue\n"
        "upload-request conn=2 -> 2 refuse reply=\"This month's uploads are used up.\"\n"
        "  window: [7]  Sun 31Mar24 09:00:00 - (000002) [TavikHook] Upload Flow Reach 5000000001, Subsequence "
        "Upload Command Will Be Blocked\n",
        "clock 2024-04-28 00:30:00 UTC\n"
        "login conn=2 -> 0 continue\n"
        "  window: [8]  Sun 28Apr24 00:30:00 - (000002) [TavikHook] Rest All Counters, Subsequence Upload & "
        "Download Command Will Be Unblocked\n"
        "upload-request conn=2 -> 0 continue\n",
    };
    for (const char *piece : expected)
        EXPECT_NE(run.Output.find(piece), std::string::npos) << piece << "\n---\n" << run.Output;
    // The first and the last match are the same one, so the reset notice is printed no more than
    // once; the third piece has shown that it is there.
    EXPECT_EQ(run.Output.find("Rest All Counters"), run.Output.rfind("Rest All Counters")) << run.Output;
}

// The message carries the number of the bad line, counted from 1 with empty lines included: the
// unclosed quote after two empty lines is reported at 3.
TEST_F(ReplayTest, NamesTheLineItCannotRead)
{
    // The two sizes past the field are each one step outside 32 bits: 4294967296 is one above the
    // largest unsigned value, -2147483649 one below the smallest signed one.
    const struct {
        const char *Scenario;
        const char *Message;
    } cases[] = {
        {"connect conn=1\nfly conn=1\n", ":2: unknown verb 'fly'"},
        {"upload-done conn=1 size=lots\n", ":1: size is not a number"},
        {"upload-done conn=1 size=4294967296\n", ":1: size is past the 32 bits of the field"},
        {"download-done conn=1 size=-2147483649\n", ":1: size is past the 32 bits of the field"},
        {"\n\nclose conn=\"1\n", ":3: unterminated quote"},
        {"clock tomorrow\n", ":1: clock wants YYYY-MM-DD HH:MM:SS (UTC)"},
        {"parallel 0 5 connect conn=1\n", ":1: parallel wants THREADS (1 to 256), TIMES and an event"},
    };
    // These runs pass --dll and no --ini, so the settings are those of the DLL's own file, written
    // empty here.
    WriteIni("");
    LoadHook();
    for (const auto &bad : cases) {
        ProgramRun run = Replay(bad.Scenario, "--dll \"" + folder_ + "\\TavikHook.dll\"");
        EXPECT_EQ(run.ExitCode, 2) << bad.Scenario;
        // The messages begin at the colon, so whatever the program prints before the line number
        // is not compared.
        EXPECT_NE(run.Output.find(bad.Message), std::string::npos) << run.Output;
    }
}
