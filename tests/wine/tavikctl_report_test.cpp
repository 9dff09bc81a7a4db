// tavikctl report against logs the real DLL wrote in the host's replay:
// several days, a restart, two servers writing at once, excepted clients
// and a torn last line. Its sums must be the counters the hook kept.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tavikctl_support.h"

namespace {

class ReportTest : public TavikctlTest {
protected:
    void SetUp() override
    {
        TavikctlTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        WriteLoggingIni("ExceptIp1=192.168.1.*\r\nWarnPercent=50\r\n",
                        "UploadFlowLimit=5000000\r\nUploadBlockMsg=Uploads are over.\r\n");
        LoadHook();
    }

    // One server process replaying a scenario against the folder's DLL and
    // the account's own counters, as a live server counts.
    std::string Scenario(const std::string &name, const std::string &text)
    {
        std::string path = folder_ + "\\" + name + ".scenario";
        WriteFileBytes(path, text);
        return "replay " + Quote(path) + " --dll " + Quote(folder_ + "\\TavikHook.dll") + " --live-counters";
    }

    void Replay(const std::string &name, const std::string &text)
    {
        ProgramRun run = RunProgram("tavikhost.exe", Scenario(name, text), folder_);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
    }
};

// The number after "field": in the object of day `date` of the report's JSON.
std::uint64_t DayField(const std::string &json, const std::string &date, const std::string &field)
{
    size_t day = json.find("\"date\": \"" + date + "\"");
    if (day == std::string::npos)
        return ~0ULL;
    size_t at = json.find("\"" + field + "\": ", day);
    size_t next = json.find("\"date\": ", day + 1);
    if (at == std::string::npos || (next != std::string::npos && at > next))
        return ~0ULL;
    return std::strtoull(json.c_str() + at + field.size() + 4, nullptr, 10);
}

std::uint64_t TopField(const std::string &json, const std::string &field)
{
    size_t at = json.find("\"" + field + "\": ");
    return at == std::string::npos ? ~0ULL : std::strtoull(json.c_str() + at + field.size() + 4, nullptr, 10);
}

std::uint64_t Occurrences(const std::string &text, const std::string &what)
{
    std::uint64_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// RFC 4180: quoted fields may hold commas, quotes and line breaks.
std::vector<std::vector<std::string>> CsvRows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            i++;
        } else {
            field += c;
        }
    }
    if (rows.back().empty())
        rows.pop_back();
    return rows;
}

const char Friday[] = "zone +01:00\n"
                      "clock 2026-12-18 08:00:00\n"
                      "connect conn=1 client=203.0.113.25 local=192.0.2.1\n"
                      "login conn=1 user=alice\n"
                      "upload-done conn=1 size=3000000 file=\"Q4 results.zip\"\n"
                      "download-done conn=1 size=-1 file=big.iso\n"
                      "clock 2026-12-18 10:15:00\n"
                      "connect conn=2 client=198.51.100.7 local=192.0.2.1\n"
                      "login conn=2 user=\"b\\nob\"\n"
                      "upload-done conn=2 size=2500000 file=\"two\\nlines.tar\"\n"
                      "upload-request conn=2\n"
                      "parallel 8 5 download-done conn=2 size=1000000 file=mirror.iso\n"
                      "close conn=2\n"
                      "clock 2026-12-18 12:30:00\n"
                      "connect conn=3 client=192.168.1.40 local=192.0.2.1\n"
                      "login conn=3 user=carol\n"
                      "upload-done conn=3 size=90000000 file=site.tar\n"
                      "close conn=3\n";
// conn=1 is never closed: the server stops there, and the next one numbers
// its connections from 1 again.

std::string Saturday(const char *who, const char *address)
{
    return std::string("zone +01:00\n"
                       "clock 2026-12-19 09:00:00\n"
                       "connect conn=1 client=") + address + " local=192.0.2.1\n"
           "login conn=1 user=" + who + "\n"
           "parallel 4 10 upload-done conn=1 size=100000 file=part.bin\n"
           "parallel 4 10 download-done conn=1 size=200000 file=part.bin\n"
           "close conn=1\n";
}

}  // namespace

TEST_F(ReportTest, SumsEqualTheCountersTheHookKept)
{
    Replay("friday", Friday);
    std::optional<DWORD> fridayUp = ReadDword("UpLoadFileSize"), fridayDown = ReadDword("DownLoadFileSize");
    ASSERT_TRUE(fridayUp && fridayDown);

    {
        // Two servers at once on Saturday, each with a connection 1.
        ChildProcess first("tavikhost.exe", Scenario("dave", Saturday("dave", "198.51.100.20")), folder_);
        ChildProcess second("tavikhost.exe", Scenario("erin", Saturday("erin", "198.51.100.21")), folder_);
        ASSERT_TRUE(first.started() && second.started());
        ASSERT_EQ(first.finish(), 0) << first.output();
        ASSERT_EQ(second.finish(), 0) << second.output();
    }
    std::optional<DWORD> saturdayUp = ReadDword("UpLoadFileSize"), saturdayDown = ReadDword("DownLoadFileSize");
    ASSERT_TRUE(saturdayUp && saturdayDown);
    // A line the server was writing when the report ran.
    {
        std::ofstream log(LogPath(), std::ios::binary | std::ios::app);
        log << "[4]  Sat 19Dec26 09:00:01 - (000001) Received file part.bin ( 1000";
    }

    std::string csv = folder_ + "\\sessions.csv";
    ProgramRun run = Tavikctl("report " + Quote(LogPath()) + " --ini " + Quote(folder_) + " --json --csv " + Quote(csv));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string &json = run.Output;

    // Friday: the counted bytes, the size of 2 GiB and more as the hook counts it.
    EXPECT_EQ(*fridayUp, 5500000u);
    EXPECT_EQ(DayField(json, "2026-12-18", "uploaded"), *fridayUp) << json;
    // The counter stops at 2147483647; the log holds what moved.
    EXPECT_EQ(*fridayDown, 2147483647u);
    EXPECT_EQ(DayField(json, "2026-12-18", "downloaded"), 4294967295ULL + 40000000ULL) << json;
    EXPECT_EQ(DayField(json, "2026-12-18", "excepted_uploaded"), 90000000u);
    EXPECT_EQ(DayField(json, "2026-12-18", "files_downloaded"), 41u);
    EXPECT_EQ(DayField(json, "2026-12-18", "sessions"), 3u);
    EXPECT_EQ(DayField(json, "2026-12-18", "unclosed_sessions"), 1u);
    EXPECT_EQ(DayField(json, "2026-12-18", "upload"), 1u);  // the refusal, in "refusals"
    // The hook's one warning as the upload count passed half its limit, and its reached notice.
    EXPECT_NE(json.find("\"upload\": {\"notices\": 1, \"first\": \"09:00:00\", \"count\": 3000000, \"log_count\": 3000000, "
                        "\"percent\": 50, \"limit\": 5000000}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"upload\": {\"notices\": 1, \"first\": \"11:15:00\", \"count\": 5500000, \"log_count\": 5500000}"),
              std::string::npos)
        << json;
    // Who was refused: the user and the address of the session.
    EXPECT_NE(json.find("\"name\": \"b\\u000aob\", \"uploaded\": 2500000, \"downloaded\": 40000000, "
                        "\"excepted_uploaded\": 0, \"excepted_downloaded\": 0, \"sessions\": 1, "
                        "\"refusals\": {\"total\": 0, \"upload\": 1, \"download\": 0}, "
                        "\"user_refusals\": {\"total\": 0, \"upload\": 0, \"download\": 0}, \"table_full\": 0, "
                        "\"own_limits\": null}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"address\": \"198.51.100.7\", \"uploaded\": 2500000, \"downloaded\": 40000000, "
                        "\"excepted_uploaded\": 0, \"excepted_downloaded\": 0, \"sessions\": 1, "
                        "\"refusals\": {\"total\": 0, \"upload\": 1, \"download\": 0}}"),
              std::string::npos)
        << json;

    // Saturday: both servers' transfers, against the counters after the reset.
    // Under Wine, two processes appending at once can overwrite each other's
    // lines (Windows appends atomically), so the lines in the file are what
    // the report must match; the counters, whenever no line was lost.
    std::string log = ReadFileBytes(LogPath());
    std::uint64_t received = Occurrences(log, "Received file part.bin ( 100000 bytes )\r\n");
    std::uint64_t sent = Occurrences(log, "Sent file part.bin ( 200000 bytes )\r\n");
    EXPECT_EQ(*saturdayUp, 8000000u);
    EXPECT_EQ(*saturdayDown, 16000000u);
    EXPECT_EQ(DayField(json, "2026-12-19", "uploaded"), received * 100000);
    EXPECT_EQ(DayField(json, "2026-12-19", "downloaded"), sent * 200000);
    if (received == 80 && sent == 80) {
        EXPECT_EQ(DayField(json, "2026-12-19", "uploaded"), *saturdayUp);
        EXPECT_EQ(DayField(json, "2026-12-19", "downloaded"), *saturdayDown);
        // The torn last line, and what Wine's overwrites left of the other
        // lines (the connect, login and close of each server, 6 in all): a
        // line written at a stale end keeps at most its start before the
        // other writer's line and its tail after it, two pieces read as skips.
        EXPECT_GE(TopField(json, "skipped_lines"), 1u);
        EXPECT_LE(TopField(json, "skipped_lines"), 1u + 6u * 2u);
    } else {
        // What an overwritten longer line leaves is skipped too.
        EXPECT_GE(TopField(json, "skipped_lines"), 1u);
        std::printf("note: Wine lost %u of 160 transfer lines of the two servers writing at once\n",
                    static_cast<unsigned>(160 - received - sent));
    }
    EXPECT_EQ(DayField(json, "2026-12-19", "sessions"), 2u);

    // The CSV holds the bytes of every line, whichever of the two servers'
    // sessions numbered 1 a line is joined to.
    std::vector<std::vector<std::string>> rows = CsvRows(ReadFileBytes(csv));
    ASSERT_GE(rows.size(), 1u + 5u);
    // The line feed of the name, shown and not obeyed.
    EXPECT_EQ(rows[1][3], "b\\x0aob");
    EXPECT_EQ(rows[1][12], "1");  // its refusal, by the upload limit
    EXPECT_EQ(rows[1][14], "1");
    std::uint64_t uploaded = 0, downloaded = 0;
    for (size_t i = 1; i < rows.size(); i++) {
        ASSERT_EQ(rows[i].size(), 19u);  // the server's refusals, then the users' own
        uploaded += std::strtoull(rows[i][9].c_str(), nullptr, 10);
        downloaded += std::strtoull(rows[i][11].c_str(), nullptr, 10);
    }
    EXPECT_EQ(uploaded, 5500000u + 90000000u + received * 100000);
    EXPECT_EQ(downloaded, 4294967295ULL + 40000000ULL + sent * 200000);
}

TEST_F(ReportTest, FindsTheLogThroughTheSettingsAndSaysWhatItCannotKnow)
{
    Replay("friday", Friday);
    ProgramRun found = Tavikctl("report --ini " + Quote(folder_) + " --day 2026-12-18");
    EXPECT_EQ(found.ExitCode, 0) << found.Output;
    EXPECT_TRUE(Has(found, "uploaded:    5.50 MB (5500000 bytes) in 2 files; excepted clients 90.0 MB (90000000 bytes)"))
        << found.Output;
    EXPECT_TRUE(Has(found, "refused:     1 command: by the total limit 0, by the upload limit 1, by the download limit 0\n"
                           "               11:15:00 upload limit: b\\x0aob at 198.51.100.7, connection 2\n"))
        << found.Output;
    // A log named from the current folder is named in full.
    ProgramRun relativeLog = Tavikctl("report activity.log --ini " + Quote(folder_) + " --day 2026-12-18", folder_);
    EXPECT_TRUE(Has(relativeLog, "Activity log: " + LogPath() + "\n")) << relativeLog.Output;
    ProgramRun otherDay = Tavikctl("report --ini " + Quote(folder_) + " --day 2026-12-19");
    EXPECT_TRUE(Has(otherDay, "No day in the log within the dates asked for.")) << otherDay.Output;

    WriteFileBytes(folder_ + "\\relative\\TavikHook.ini", "");
    CreateDirectoryA((folder_ + "\\relative").c_str(), nullptr);
    WriteFileBytes(folder_ + "\\relative\\TavikHook.ini", "[GLOBAL]\r\nLogFile=TavikHook.log\r\nLogging=ON\r\n");
    ProgramRun relative = Tavikctl("report --ini " + Quote(folder_ + "\\relative"));
    EXPECT_EQ(relative.ExitCode, 2);
    EXPECT_TRUE(Has(relative, "is relative: the hook takes it from the server's current folder, which tavikctl cannot "
                              "know; name the log: tavikctl report LOGFILE"))
        << relative.Output;

    const struct {
        std::string Arguments;
        int Code;
        const char *Says;
    } cases[] = {
        {"report " + Quote(folder_ + "\\none.log") + " --ini " + Quote(folder_), 1, "cannot read the activity log"},
        {"report --day 2026-02-30 --ini " + Quote(folder_), 2, "is not a date: write YYYY-MM-DD"},
        {"report --day 2026-12-18 --from 2026-12-01 --ini " + Quote(folder_), 2, "--day is one day"},
        {"report --from 2026-12-19 --to 2026-12-18 --ini " + Quote(folder_), 2, "comes after --to"},
        {"report a.log b.log", 2, "is one too many"},
        {"report --html", 2, "--html needs a value"},
    };
    for (const auto &c : cases) {
        ProgramRun run = Tavikctl(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.Code) << c.Arguments << "\n" << run.Output;
        EXPECT_TRUE(Has(run, c.Says)) << c.Arguments << "\n" << run.Output;
    }
}

// A month from the 28th against a megabyte limit past 32 bits: the report
// takes the limit and the period from the settings as the hook does, and
// a day starts from what the month's earlier days counted, those before
// --from among them.
TEST_F(ReportTest, AMonthCountsOnAcrossItsDaysAgainstAMegabyteLimit)
{
    WriteLoggingIni("ResetPeriod=Month\r\nPeriodStartDay=28\r\n",
                    "UploadFlowLimit=100\r\nUploadFlowLimitMB=5000\r\nUploadBlockMsg=Used up.\r\n");
    Replay("month", "zone +00:00\n"
                    "clock 2024-03-27 10:00:00\n"
                    "connect conn=1 client=203.0.113.25 local=192.0.2.1\n"
                    "login conn=1 user=alice\n"
                    "upload-done conn=1 size=1000000 file=february.bin\n"
                    "close conn=1\n"
                    "clock 2024-03-30 10:00:00\n"
                    "connect conn=2 client=203.0.113.25 local=192.0.2.1\n"
                    "login conn=2 user=alice\n"
                    "upload-done conn=2 size=4294967295 file=big.iso\n"
                    "close conn=2\n"
                    "clock 2024-03-31 09:00:00\n"
                    "connect conn=3 client=203.0.113.25 local=192.0.2.1\n"
                    "login conn=3 user=alice\n"
                    "upload-done conn=3 size=705032706 file=more.iso\n"
                    "upload-request conn=3\n"
                    "close conn=3\n");
    ProgramRun run = Tavikctl("report " + Quote(LogPath()) + " --ini " + Quote(folder_) + " --json --from 2024-03-31");
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const char *const pieces[] = {
        "\"limits\": {\"total\": 0, \"upload\": 5000000000, \"download\": 0},\n",
        "\"reset_period\": \"month\", \"period_start_day\": 28,\n",
        "{\"kind\": \"month\", \"start\": \"2024-03-28\", \"end\": \"2024-04-27\", \"days\": 31,\n"
        "     \"first_day\": \"2024-03-30\", \"last_day\": \"2024-03-31\", \"days_before_from\": 1, "
        "\"starts_before_log\": false,\n"
        "     \"uploaded\": 5000000001, \"downloaded\": 0, \"total\": 5000000001,\n",
        "\"upload\": {\"limit\": 5000000000, \"count\": 5000000001, \"percent\": 101, "
        "\"passed\": \"2024-03-31 09:00:00\", \"passed_exact\": true}",
        "\"date\": \"2024-03-31\", \"period_start\": \"2024-03-28\", \"carried_uploaded\": 4294967295, "
        "\"carried_downloaded\": 0,\n",
        // The hook refused the request after the transfer that passed the limit.
        "\"refusals\": {\"total\": 0, \"upload\": 1, \"download\": 0, \"first\": {\"total\": null, "
        "\"upload\": \"09:00:00\"",
    };
    for (const char *piece : pieces)
        EXPECT_NE(run.Output.find(piece), std::string::npos) << piece << "\n---\n" << run.Output;
    EXPECT_EQ(run.Output.find("\"date\": \"2024-03-30\""), std::string::npos) << run.Output;

    ProgramRun text = Tavikctl("report " + Quote(LogPath()) + " --ini " + Quote(folder_));
    EXPECT_TRUE(Has(text, "Monthly limits: total none, upload 5.00 GB (5000000000 bytes), download none\n"
                          "                months from the 28th, of "))
        << text.Output;
    EXPECT_TRUE(Has(text, "\nMonth 2024-02-28 to 2024-03-27: the log's days 2024-03-27 to 2024-03-27\n")) << text.Output;
    EXPECT_TRUE(Has(text, "               upload   5.00 GB of 5.00 GB, 101 %, passed 2024-03-31 09:00:00\n")) << text.Output;
}

// The JSON string after `field` in text, as written.
std::string JsonStringAfter(const std::string &text, const std::string &field)
{
    size_t at = text.find("\"" + field + "\": \"");
    if (at == std::string::npos)
        return "(no " + field + ")";
    at += field.size() + 4;
    size_t end = at + 1;
    while (end < text.size() && (text[end] != '"' || text[end - 1] == '\\'))
        end++;
    return text.substr(at, end + 1 - at);
}

TEST_F(ReportTest, ANameReadsTheSameInStatusAndInReport)
{
    // Bytes that Latin-1 and the Windows code pages read differently: 0x80
    // is a C1 control in one and the euro sign in Windows-1252.
    const std::string name = "J\xF6rg \x80";
    WriteLoggingIni("", "UploadFlowLimit=10\r\nUploadBlockMsg=" + name + "\r\n");
    WriteDword("UpLoadFileSize", 11);
    WriteFileBytes(LogPath(), "[5]  Fri 18Dec26 09:00:00 - (000001) Connected to 203.0.113.25 (Local address 192.0.2.1)\r\n"
                              "[5]  Fri 18Dec26 09:00:00 - (000001) User " + name + " logged in \r\n");
    ProgramRun status = Tavikctl("status --json --ini " + Quote(folder_));
    ProgramRun report = Tavikctl("report " + Quote(LogPath()) + " --json --ini " + Quote(folder_));
    ASSERT_EQ(status.ExitCode, 0) << status.Output;
    ASSERT_EQ(report.ExitCode, 0) << report.Output;

    // What the machine's ANSI code page makes of the bytes, in UTF-8.
    wchar_t wide[32];
    int length = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide, 32);
    char utf8[64];
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8, sizeof utf8, nullptr, nullptr);
    ASSERT_GT(size, 0);
    std::string expected = "\"" + std::string(utf8, size) + "\"";
    EXPECT_EQ(JsonStringAfter(status.Output, "reply"), expected) << status.Output;
    EXPECT_EQ(JsonStringAfter(report.Output, "name"), expected) << report.Output;
}

// The README's 1 TB month through the real DLL: the warnings past 800 GB and
// 950 GB and the total's reached notices carry counts and a limit far past
// 32 bits, and the report reads every line of them.
TEST_F(ReportTest, TheTerabyteMonthOfTheReadmeSkipsNoLine)
{
    WriteLoggingIni("ResetPeriod=Month\r\nTotalFlowLimitMB=1000000\r\n"
                    "ServerBlockMsg=Monthly transfer volume of 1 TB used up.\r\nWarnPercent=80, 95\r\n");
    // 4294967295 bytes a transfer, the most one can count, up and down by
    // turns: the 187th passes 800 GB, the 222nd 950 GB, the 233rd 1 TB.
    std::string scenario = "zone +00:00\nclock 2026-03-02 08:00:00\n"
                           "connect conn=1 client=203.0.113.25 local=192.0.2.1\nlogin conn=1 user=alice\n";
    for (int i = 1; i <= 233; i++) {
        if (i == 100 || i == 200)
            scenario += std::string("clock 2026-03-") + (i == 100 ? "03" : "04") + " 08:00:00\n";
        scenario += std::string(i % 2 ? "upload-done" : "download-done") + " conn=1 size=4294967295 file=part.bin\n";
    }
    scenario += "close conn=1\nclock 2026-03-05 09:00:00\n";
    // Each new server thread loads the settings again, and its first refusal
    // brings the reached notice again.
    for (int conn = 2; conn < 20; conn++)
        scenario += "thread\nconnect conn=" + std::to_string(conn) + " client=203.0.113.25 local=192.0.2.1\n" +
                    "login conn=" + std::to_string(conn) + " user=alice\n" + (conn % 2 ? "upload" : "download") +
                    "-request conn=" + std::to_string(conn) + "\nclose conn=" + std::to_string(conn) + "\n";
    Replay("terabyte", scenario);

    std::string log = ReadFileBytes(LogPath());
    ASSERT_EQ(Occurrences(log, "[TavikHook] Total Flow Warning: Count 803158884165 Passed 80% Of Limit 1000000000000\r\n"),
              1u)
        << log.substr(0, 4000);
    ASSERT_EQ(Occurrences(log, "[TavikHook] Total Flow Warning: Count 953482739490 Passed 95% Of Limit 1000000000000\r\n"),
              1u);
    ASSERT_EQ(Occurrences(log, "[TavikHook] Total Flow Reach 1000727379735, Subsequence Upload & Download Command Will "
                               "Be Blocked\r\n"),
              18u);

    ProgramRun text = Tavikctl("report " + Quote(LogPath()) + " --ini " + Quote(folder_));
    ASSERT_EQ(text.ExitCode, 0) << text.Output;
    EXPECT_FALSE(Has(text, "skipped")) << text.Output;
    EXPECT_TRUE(Has(text, "  total:       1.00 TB (1000727379735 bytes)\n"
                          "  limits:      total    1.00 TB of 1.00 TB, 101 %, passed 2026-03-04 08:00:00\n"))
        << text.Output;
    EXPECT_TRUE(Has(text, "\n2026-03-03\n")) << text.Output;
    EXPECT_TRUE(Has(text, "  warned:      total first at 08:00:00, past 80% of 1.00 TB, count 803 GB (803158884165 bytes)\n"))
        << text.Output;
    EXPECT_TRUE(Has(text, "  warned:      total first at 08:00:00, past 95% of 1.00 TB, count 953 GB (953482739490 bytes)\n"))
        << text.Output;
    EXPECT_TRUE(Has(text, "  reached:     total first at 09:00:00, count 1.00 TB (1000727379735 bytes), 18 notices\n"))
        << text.Output;

    std::string csv = folder_ + "\\sessions.csv", page = folder_ + "\\report.html";
    ProgramRun json = Tavikctl("report " + Quote(LogPath()) + " --ini " + Quote(folder_) + " --json --csv " +
                               Quote(csv) + " --html " + Quote(page));
    ASSERT_EQ(json.ExitCode, 0) << json.Output;
    EXPECT_EQ(TopField(json.Output, "skipped_lines"), 0u) << json.Output;
    const char *const pieces[] = {
        "\"warnings\": {\"total\": {\"notices\": 1, \"first\": \"08:00:00\", \"count\": 803158884165, "
        "\"log_count\": 803158884165, \"percent\": 80, \"limit\": 1000000000000}",
        "\"warnings\": {\"total\": {\"notices\": 1, \"first\": \"08:00:00\", \"count\": 953482739490, "
        "\"log_count\": 953482739490, \"percent\": 95, \"limit\": 1000000000000}",
        "\"limit_reached\": {\"total\": {\"notices\": 18, \"first\": \"09:00:00\", \"count\": 1000727379735, "
        "\"log_count\": 1000727379735}",
        "\"refusals\": {\"total\": 18, \"upload\": 0, \"download\": 0,",
    };
    for (const char *piece : pieces)
        EXPECT_TRUE(Has(json, piece)) << piece << "\n---\n" << json.Output;

    // The sessions' file: each refused session of the 5th with its refusal
    // by the total limit, and the first session's bytes in full.
    std::vector<std::vector<std::string>> rows = CsvRows(ReadFileBytes(csv));
    ASSERT_EQ(rows.size(), 1u + 19u);
    EXPECT_EQ(rows[1][9], "502511173515");
    EXPECT_EQ(rows[1][11], "498216206220");
    for (size_t i = 2; i < rows.size(); i++) {
        EXPECT_EQ(rows[i][0], "2026-03-05");
        EXPECT_EQ(rows[i][13], "1") << i;
    }

    std::string html = ReadFileBytes(page);
    EXPECT_EQ(html.find("skipped"), std::string::npos);
    EXPECT_NE(html.find("08:00:00 &#9650; total count passed 80% of its limit of 1.00 TB (count 803 GB)"),
              std::string::npos);
    EXPECT_NE(html.find("08:00:00 &#9650; total count passed 95% of its limit of 1.00 TB (count 953 GB)"),
              std::string::npos);
    EXPECT_NE(html.find("09:00:00 &#9711; total limit reached, count 1.00 TB, 18 notices"), std::string::npos);
}

// TavikUsers.ini beside the settings: each user of the log against the
// limits a login of the hook reads for that name (the case-blind key, "*"
// for a name that cannot be a key), and the refusals the users' notices name.
TEST_F(ReportTest, UsersAgainstTheirOwnLimitsOfTheUsersFile)
{
    WriteFileBytes(folder_ + "\\TavikUsers.ini", "[Users]\r\nalice=0, 0, 5\r\n*=1\r\n");
    const char prefix[] = "  Fri 18Dec26 09:00:00 - ";
    auto line = [&](int level, int connection, const std::string &text) {
        char number[16];
        std::snprintf(number, sizeof number, "(%06d) ", connection);
        return "[" + std::to_string(level) + "]" + prefix + number + text + "\r\n";
    };
    WriteFileBytes(LogPath(), line(5, 1, "Connected to 203.0.113.25 (Local address 192.0.2.1)") +
                                  line(5, 1, "User ALICE logged in ") + line(5, 1, "Sent file a.iso ( 6000000 bytes )") +
                                  line(7, 1, "[TavikHook] User ALICE Download Command Is Blocked") +
                                  line(5, 2, "Connected to 198.51.100.7 (Local address 192.0.2.1)") +
                                  line(5, 2, "User a=b logged in ") + line(4, 2, "Received file b.bin ( 500000 bytes )"));
    ProgramRun run = Tavikctl("report " + Quote(LogPath()) + " --ini " + Quote(folder_));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(Has(run, "Users' own limits: of " + folder_ + "\\TavikUsers.ini as it is now\n")) << run.Output;
    EXPECT_TRUE(Has(run, "      own limits (own key), the day's counts: download 6.00 MB of 5.00 MB, 120 %; refused by "
                         "the own download limit 1\n"))
        << run.Output;
    // "a=b" can never be a key: the "*" limit, never none.
    EXPECT_TRUE(Has(run, "      own limits (*), the day's counts: total 500 kB of 1.00 MB, 50 %\n")) << run.Output;
    EXPECT_FALSE(Has(run, "skipped")) << run.Output;

    ProgramRun json = Tavikctl("report " + Quote(LogPath()) + " --json --ini " + Quote(folder_));
    EXPECT_TRUE(Has(json, "\"own_limits\": {\"key\": \"ALICE\", \"identity\": \"alice\"")) << json.Output;
}
