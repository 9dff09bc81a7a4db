// The host's replay mode, as an operator dry-runs a settings file with it.
#include "child_process.h"
#include "hook_fixture.h"

namespace {

class ReplayTest : public HookTest {
protected:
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
    EXPECT_EQ(run.Output,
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
    EXPECT_NE(run.Output.find("parallel 4x25 upload-done conn=1 client=192.0.2.10 size=2 file=f -> 100 continue, 0 "
                              "refuse\n"),
              std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("parallel 1x3 upload-request conn=1 -> 0 continue, 3 refuse\n"
                              "  window: [7]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] Upload Flow Reach 200, "
                              "Subsequence Upload Command Will Be Blocked\n"),
              std::string::npos)
        << run.Output;
}

TEST_F(ReplayTest, NamesTheLineItCannotRead)
{
    const struct {
        const char *Scenario;
        const char *Message;
    } cases[] = {
        {"connect conn=1\nfly conn=1\n", ":2: unknown verb 'fly'"},
        {"upload-done conn=1 size=lots\n", ":1: size is not a number"},
        {"\n\nclose conn=\"1\n", ":3: unterminated quote"},
        {"clock tomorrow\n", ":1: clock wants YYYY-MM-DD HH:MM:SS (UTC)"},
        {"parallel 0 5 connect conn=1\n", ":1: parallel wants THREADS (1 to 256), TIMES and an event"},
    };
    WriteIni("");
    LoadHook();
    for (const auto &bad : cases) {
        ProgramRun run = Replay(bad.Scenario, "--dll \"" + folder_ + "\\TavikHook.dll\"");
        EXPECT_EQ(run.ExitCode, 2) << bad.Scenario;
        EXPECT_NE(run.Output.find(bad.Message), std::string::npos) << run.Output;
    }
}
