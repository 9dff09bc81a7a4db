// tavikctl status: the table of each limit's use, the warning threshold,
// what is refused now and when the counters reset, against what the built
// DLL does with the same counters and settings.
#include <cstring>
#include <ctime>
#include <vector>
#include "counter_test_support.h"
#include "base/civil_time.h"
#include "tavikctl_support.h"

namespace {

// Each test writes a settings file and registry counters, runs the status command, picks lines and
// table cells out of its text or JSON, and compares them with expected values. Most then load the
// hook, fire an event and check that it decides, warns or resets as status said it would. Settings
// and counters have to be in place before the program runs and before the hook is loaded, and the
// hook is unloaded at the end of a case so that the next one starts with a freshly loaded hook.
// The registry key and the log window outlive a case, so loops clear or overwrite what could leak
// into the next.
class StatusToolTest : public TavikctlTest {
protected:
    // The extra arguments are appended as they stand, so they must begin with a blank, as in "
    // --json".
    ProgramRun Status(const std::string &more = "") { return Tavikctl("status --ini " + Quote(folder_) + more); }

    // An empty warn leaves the WarnPercent key out altogether, which status reports differently
    // from a key with an unusable value. The three block messages differ, so a reply shows which
    // limit refused.
    void WriteLimits(int total, int upload, int download, const std::string &warn = "")
    {
        WriteIni("[GLOBAL]\r\nTotalFlowLimit=" + std::to_string(total) + "\r\nServerBlockMsg=Total over\r\n" +
                 (warn.empty() ? "" : "WarnPercent=" + warn + "\r\n") + "[Upload]\r\nUploadFlowLimit=" +
                 std::to_string(upload) + "\r\nUploadBlockMsg=Up over\r\n[Download]\r\nDownloadFlowLimit=" +
                 std::to_string(download) + "\r\nDownloadBlockMsg=Down over\r\n");
    }
};

struct Cell {
    std::string Text;
    size_t End;  // the column just past it in its line
};

// The cells of a table line, which stand two blanks or more apart.
std::vector<Cell> Cells(const std::string &line)
{
    std::vector<Cell> cells;
    size_t at = 0;
    while (at < line.size()) {
        // Skipping the whole run of blanks means that wide gaps and leading blanks yield no empty
        // cells.
        size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        // Only a pair of blanks ends a cell, so single blanks stay inside it. "Total  0 B" gives
        // "Total" ending at 5 and "0 B" ending at 10.
        size_t end = line.find("  ", start);
        if (end == std::string::npos)
            end = line.size();
        cells.push_back({line.substr(start, end - start), end});
        at = end;
    }
    return cells;
}

// The whole line that begins with `start`, "" when there is none.
std::string LineOf(const ProgramRun &run, const std::string &start)
{
    std::optional<std::string> rest = LineAfter(run, start);
    // The prefix is put back so that the End of each cell counts from the first column of the
    // line, which Aligned relies on when it compares a row with the heading.
    return rest ? start + *rest : "";
}

// The cells of the row of one limit, without its label.
std::vector<std::string> Row(const ProgramRun &run, const std::string &label)
{
    std::vector<std::string> texts;
    // Other lines, such as "Upload commands:", begin with the same word and blank, so this depends
    // on the table row being the one that is found.
    std::vector<Cell> cells = Cells(LineOf(run, label + " "));
    // Cell 0 is the label. When there is no such row the result is empty, so a caller has to check
    // the size before it indexes.
    for (size_t i = 1; i < cells.size(); i++)
        texts.push_back(cells[i].Text);
    return texts;
}

// Numbers stand right-aligned under their headings: every row's number
// cells end where the heading's cells end.
::testing::AssertionResult Aligned(const ProgramRun &run)
{
    // The table is taken to start after the first empty line of the output, with the heading as
    // its first line.
    size_t at = run.Output.find("\n\n");
    if (at == std::string::npos)
        return ::testing::AssertionFailure() << "no table";
    std::string heading = run.Output.substr(at + 2, run.Output.find('\n', at + 2) - at - 2);
    std::vector<Cell> head = Cells(heading);
    // The label column has no heading, so cell i of a row belongs to heading cell i - 1.
    if (head.size() != 8)
        return ::testing::AssertionFailure() << "heading " << heading;
    for (const char *label : {"Total ", "Upload ", "Download "}) {
        std::vector<Cell> cells = Cells(LineOf(run, label));
        if (cells.size() < 3)
            return ::testing::AssertionFailure() << "no row " << label;
        // Past "none" (no limit) the row has no more numbers.
        size_t numbers = cells[3].Text == "none" ? 2 : 7;
        // Cell 3 is the limit. In a row like "Upload", "0 B", "0", "none" only cells 1 and 2 are
        // compared; with a limit it is cells 1 to 7, from the use to the share. The bar and the
        // note after them are not checked for alignment.
        for (size_t i = 1; i <= numbers; i++)
            if (cells[i].End != head[i - 1].End)
                return ::testing::AssertionFailure() << label << "cell " << i << " \"" << cells[i].Text
                                                     << "\" ends at " << cells[i].End << ", its heading at "
                                                     << head[i - 1].End << "\n" << run.Output;
    }
    return ::testing::AssertionSuccess();
}

// Each limit's use, and whether a request of each kind is refused now, by
// which limit and with which reply: as the DLL decides it.
TEST_F(StatusToolTest, TableShowsEachLimitAndTheRefusalsAreTheDlls)
{
    using Cells = std::vector<std::string>;
    struct Case {
        const char *Name;
        int Total, Upload, Download;
        // An empty string leaves WarnPercent out of the settings.
        const char *Warn;
        // The stored upload and download counts. The total has no counter of its own: its row
        // shows their sum, as 1234567 + 15000000 = 16234567 in the first case.
        DWORD U, D;
        Cells Rows[3];  // after the label: used, bytes, limit, bytes, remaining, bytes, share, bar, now
        const char *Commands[2];  // upload, download
    };
    // A request is refused when the count is greater than the limit, not when it equals it, and a
    // limit of 0 means none. The bar has one mark for each full tenth of the share, so 54.1% gives
    // five and 9.0% gives none. The "+" follows the exact count: 20000001 of 20000000 still rounds
    // to 100.0%, yet it is marked as passed. With a limit of -1 even a count of 0 is greater, so
    // uploads are refused.
    const Case cases[] = {
        {"under every limit", 30000000, 10000000, 20000000, "", 1234567, 15000000,
         {{"16.2 MB", "16234567", "30.0 MB", "30000000", "13.8 MB", "13765433", "54.1%", "[#####-----]", "under"},
          {"1.23 MB", "1234567", "10.0 MB", "10000000", "8.77 MB", "8765433", "12.3%", "[#---------]", "under"},
          {"15.0 MB", "15000000", "20.0 MB", "20000000", "5.00 MB", "5000000", "75.0%", "[#######---]", "under"}},
         {"allowed", "allowed"}},
        {"at the download limit", 0, 0, 20000000, "", 0, 20000000,
         {{"20.0 MB", "20000000", "none", "no limit"},
          {"0 B", "0", "none", "no limit"},
          {"20.0 MB", "20000000", "20.0 MB", "20000000", "0 B", "0", "100.0%", "[##########]",
           "at the limit: allowed until a count passes it"}},
         {"allowed", "allowed"}},
        {"one byte over", 0, 0, 20000000, "", 0, 20000001,
         {{"20.0 MB", "20000001", "none", "no limit"},
          {"0 B", "0", "none", "no limit"},
          {"20.0 MB", "20000001", "20.0 MB", "20000000", "-1 B", "-1", "100.0%", "[##########]+",
           "passed: refuses download commands"}},
         {"allowed", "refused by the download limit, with the reply \"Down over\""}},
        // The total limit comes first, and takes the reply, when both are over.
        {"total and upload over", 1000, 100, 0, "", 900, 200,
         {{"1.10 kB", "1100", "1.00 kB", "1000", "-100 B", "-100", "110.0%", "[##########]+",
           "passed: refuses upload and download commands"},
          {"900 B", "900", "100 B", "100", "-800 B", "-800", "900.0%", "[##########]+",
           "passed, and refused by the total limit, which is tried first"},
          {"200 B", "200", "none", "no limit; refused by the total limit"}},
         {"refused by the total limit, with the reply \"Total over\"",
          "refused by the total limit, with the reply \"Total over\""}},
        // The upload row says what happens to uploads, though its own limit is far off.
        {"total over, upload under its own", 1000, 10000, 0, "", 900, 200,
         {{"1.10 kB", "1100", "1.00 kB", "1000", "-100 B", "-100", "110.0%", "[##########]+",
           "passed: refuses upload and download commands"},
          {"900 B", "900", "10.0 kB", "10000", "9.10 kB", "9100", "9.0%", "[----------]",
           "refused by the total limit"},
          {"200 B", "200", "none", "no limit; refused by the total limit"}},
         {"refused by the total limit, with the reply \"Total over\"",
          "refused by the total limit, with the reply \"Total over\""}},
        {"no limits", 0, 0, 0, "", 5000000, 7000000,
         {{"12.0 MB", "12000000", "none", "no limit"},
          {"5.00 MB", "5000000", "none", "no limit"},
          {"7.00 MB", "7000000", "none", "no limit"}},
         {"allowed", "allowed"}},
        // Both counters at the ceiling: the sum is shown in full, past 32 bits.
        {"counters at the ceiling", 2147483647, 0, 0, "", 2147483647, 2147483647,
         {{"4.29 GB", "4294967294", "2.15 GB", "2147483647", "-2.15 GB", "-2147483647", "200.0%", "[##########]+",
           "passed: refuses upload and download commands"},
          {"2.15 GB", "2147483647", "none", "no limit; refused by the total limit"},
          {"2.15 GB", "2147483647", "none", "no limit; refused by the total limit"}},
         {"refused by the total limit, with the reply \"Total over\"",
          "refused by the total limit, with the reply \"Total over\""}},
        // Wine's integer read passes a negative limit through; it has no share.
        {"negative limit", 0, -1, 0, "", 0, 0,
         {{"0 B", "0", "none", "no limit"},
          {"0 B", "0", "-1 B", "-1", "-1 B", "-1", "-", "below any count: refuses upload commands"},
          {"0 B", "0", "none", "no limit"}},
         {"refused by the upload limit, with the reply \"Up over\"", "allowed"}},
        // Past the threshold, not at it; a passed limit says so first.
        {"warning threshold", 30000000, 10000000, 20000000, "80", 8000000, 16000001,
         {{"24.0 MB", "24000001", "30.0 MB", "30000000", "6.00 MB", "5999999", "80.0%", "[########--]",
           "past the 80% warning"},
          {"8.00 MB", "8000000", "10.0 MB", "10000000", "2.00 MB", "2000000", "80.0%", "[########--]", "under"},
          {"16.0 MB", "16000001", "20.0 MB", "20000000", "4.00 MB", "3999999", "80.0%", "[########--]",
           "past the 80% warning"}},
         {"allowed", "allowed"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteLimits(c.Total, c.Upload, c.Download, c.Warn);
        // Both counters are written in every case, zeros included, so neither keeps the count of
        // the case before.
        WriteDword("UpLoadFileSize", c.U);
        WriteDword("DownLoadFileSize", c.D);
        // Status runs before the hook is loaded, so it sees the counters just as the case wrote
        // them.
        ProgramRun run = Status();
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        // The order must match that of Case::Rows.
        const char *labels[] = {"Total", "Upload", "Download"};
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(Row(run, labels[i]), c.Rows[i]) << labels[i] << "\n" << run.Output;
        EXPECT_TRUE(Aligned(run));

        LoadHook();
        // Index 0 is upload and 1 is download, the same order as in Case::Commands.
        for (int i = 0; i < 2; i++) {
            // The padding is part of the prefix, because both labels are filled to the same width
            // and what is left must be the bare answer.
            std::optional<std::string> shown = LineAfter(run, i == 0 ? "Upload commands:   " : "Download commands: ");
            EXPECT_EQ(shown, std::string(c.Commands[i])) << run.Output;
            const char *reply = nullptr;
            WORD result = Fire(Event(i == 0 ? EventUploadRequest : EventDownloadRequest), &reply);
            // The EXPECT_EQ above lets the test run on after a failure, so this stops it before an
            // empty optional is dereferenced.
            ASSERT_TRUE(shown);
            // Any text other than "allowed" has to go with a refusal by the hook, so wording and
            // decision cannot drift apart.
            EXPECT_EQ(result, *shown == "allowed" ? HookContinue : HookRefuse);
            if (result == HookRefuse) {
                // The last blank followed by a quote marks where the reply starts, and the + 1
                // skips that blank. From a line ending in: with the reply "Down over", this leaves
                // "Down over" with its quotes. It works as long as no reply used here has a quoted
                // word of its own after a blank.
                EXPECT_EQ(shown->substr(shown->rfind(" \"") + 1), Quote(reply));
            }
        }
        hook_.unload();
    }
}

TEST_F(StatusToolTest, WarningThresholdOrWhyThereIsNone)
{
    // The shared ending of the message for values that give no usable level. It follows the quoted
    // value directly, hence the leading blank.
    const char *unusable = " holds no whole number from 1 to 99, and only those turn a warning on";
    struct Case {
        const char *Written;  // nullptr: no such key
        std::string Shown;
        const char *Thresholds;  // the line under it, nullptr: none
        const char *Near;        // the download row at 95% of its limit
    };
    // Each threshold is the level's share of the limit: 80% of 30000000, 10000000 and 20000000
    // gives 24000000, 8000000 and 16000000. Several levels are listed in rising order whatever
    // order they were written in, with one line for each limit instead of one line for all three.
    const Case cases[] = {
        {nullptr, "none (WarnPercent is not set)", nullptr, "under"},
        {"80", "80% of each limit (WarnPercent = \"80\"): one notice when a count passes",
         "total 24.0 MB (24000000), upload 8.00 MB (8000000), download 16.0 MB (16000000)", "past the 80% warning"},
        {"1", "1% of each limit (WarnPercent = \"1\"): one notice when a count passes",
         "total 300 kB (300000), upload 100 kB (100000), download 200 kB (200000)", "past the 1% warning"},
        {"99", "99% of each limit (WarnPercent = \"99\"): one notice when a count passes",
         "total 29.7 MB (29700000), upload 9.90 MB (9900000), download 19.8 MB (19800000)", "under"},
        {"0", "none: WarnPercent = \"0\"" + std::string(unusable), nullptr, "under"},
        {"100", "none: WarnPercent = \"100\"" + std::string(unusable), nullptr, "under"},
        {"-5", "none: WarnPercent = \"-5\"" + std::string(unusable), nullptr, "under"},
        {"eighty", "none: WarnPercent = \"eighty\"" + std::string(unusable), nullptr, "under"},
        // A level's leading digits count; what follows them does not.
        {"80%", "80% of each limit (WarnPercent = \"80%\", read as 80): one notice when a count passes",
         "total 24.0 MB (24000000), upload 8.00 MB (8000000), download 16.0 MB (16000000)", "past the 80% warning"},
        // The row names the highest level passed, as the hook's notice does.
        {"95,50 80", "50%, 80% and 95% of each limit (WarnPercent = \"95,50 80\", read as 50, 80 and 95): one notice "
                     "when a count passes each",
         "total 15.0 MB (15000000), 24.0 MB (24000000) and 28.5 MB (28500000)\n"
         "                   upload 5.00 MB (5000000), 8.00 MB (8000000) and 9.50 MB (9500000)\n"
         "                   download 10.0 MB (10000000), 16.0 MB (16000000) and 19.0 MB (19000000)",
         "past the 80% warning"},
        {"50, 0, 150", "50% of each limit (WarnPercent = \"50, 0, 150\", read as 50; 2 members dropped, which "
                       "tavikctl check names): one notice when a count passes",
         "total 15.0 MB (15000000), upload 5.00 MB (5000000), download 10.0 MB (10000000)", "past the 50% warning"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Written ? c.Written : "missing");
        // A std::string cannot be built from a null pointer, so the missing key is passed as "",
        // which makes WriteLimits leave the key out.
        WriteLimits(30000000, 10000000, 20000000, c.Written ? c.Written : "");
        // Exactly 95% of the download limit of 20000000. A level counts as passed only above its
        // threshold, so with "95,50 80" the row names 80%, and with 99 it says "under".
        WriteDword("DownLoadFileSize", 19000000);
        ProgramRun run = Status();
        EXPECT_EQ(LineAfter(run, "Warning:           "), c.Shown) << run.Output;
        // The indent is the width of the label column, so this finds a line that continues the one
        // above it.
        std::optional<std::string> next = LineAfter(run, "                   ");
        if (c.Thresholds) {
            // The newlines on both sides make the whole text match, including the cases where the
            // thresholds run over three lines.
            EXPECT_TRUE(Has(run, "\n                   " + std::string(c.Thresholds) + "\n")) << run.Output;
        } else {
            // Without a usable level, no line in the output may begin with this indent.
            EXPECT_FALSE(next) << run.Output;
        }
        std::vector<std::string> row = Row(run, "Download");
        ASSERT_FALSE(row.empty()) << run.Output;
        // The last cell of a row is the note on how the limit stands now.
        EXPECT_EQ(row.back(), c.Near) << run.Output;
    }
    // No limit, no threshold.
    WriteLimits(0, 0, 0, "50");
    ProgramRun run = Status();
    EXPECT_EQ(LineAfter(run, "Warning:           "),
              std::string("50% of each limit (WarnPercent = \"50\"), but no limit is set"))
        << run.Output;
}

// The threshold status gives is the count past which the DLL warns.
TEST_F(StatusToolTest, WarningThresholdIsWhereTheDllWarns)
{
    struct Case {
        int Percent, Limit;
        // The percentage of the limit with the fraction dropped: 99% of 2147483647 is
        // 2126008810.53, which becomes 2126008810. For 1% of 7 it is 0, so the very first byte
        // already passes it.
        long long Threshold;
    } const cases[] = {
        {80, 20000000, 16000000},
        {33, 10, 3},  // 3.3: a count of 4 is the first past it
        {99, 2147483647, 2126008810},
        {1, 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.Percent) + "% of " + std::to_string(c.Limit));
        // Removes the count the previous case left behind, along with anything else stored under
        // the key.
        DeleteCounterKey();
        WriteLimits(0, 0, c.Limit, std::to_string(c.Percent));
        // No counter exists at this point. The threshold follows from the settings alone, so
        // status must still give it.
        ProgramRun run = Status(" --json");
        std::optional<std::string> download = LineAfter(run, "    \"download\": {");
        ASSERT_TRUE(download) << run.Output;
        // The closing comma keeps a threshold of 3 from matching the start of a longer number such
        // as 30.
        std::string field = "\"warn_above\": " + std::to_string(c.Threshold) + ",";
        EXPECT_NE(download->find(field), std::string::npos) << *download;

        // Starts one byte short of the threshold, so that the first transfer lands on it and the
        // second goes one past. For 80% of 20000000 the count runs 15999999, 16000000, 16000001,
        // and only the last may warn. With a threshold of 0 there is nothing below it, so the
        // count starts at 0 and the first transfer has size 0.
        WriteDword("DownLoadFileSize", (DWORD)(c.Threshold > 0 ? c.Threshold - 1 : 0));
        LoadHook();
        EventFields done = Event(EventDownloadDone);
        done.Size = c.Threshold > 0 ? 1 : 0;  // up to the threshold: no warning yet
        Fire(done);
        EXPECT_EQ(WindowText().find("Flow Warning"), std::string::npos) << WindowText();
        done.Size = 1;
        Fire(done);
        // The notice gives the count after the transfer, which is the threshold plus the one byte
        // just added.
        EXPECT_NE(WindowText().find("[TavikHook] Download Flow Warning: Count " + std::to_string(c.Threshold + 1) +
                                    " Passed " + std::to_string(c.Percent) + "% Of Limit " + std::to_string(c.Limit)),
                  std::string::npos)
            << WindowText();
        hook_.unload();
        // Without this, the check for no warning in the next case would find the notice from this
        // one.
        window_.clearLog();
    }
}

// What is stored, and what the hook reads it as, whenever the two differ.
TEST_F(StatusToolTest, SaysWhyACountReadsAsItDoes)
{
    struct Case {
        const char *Name;
        DWORD Type;
        // The raw bytes as stored, lowest first: {50, 0, 0, 0} is 50 and {0, 0, 0, 0x80} is
        // 2147483648.
        std::vector<unsigned char> Data;
        const char *Said;  // after "UpLoadFileSize:    "; nullptr: no such line
        const char *Used;  // the upload row's exact bytes
        const char *Sum;   // the total row's, with a download count of 3
        bool Refused;      // against an upload limit of 100
    };
    // A REG_DWORD with its top bit set is read as 2147483647, and anything that is not a 4-byte
    // REG_DWORD as 0, even when it is four bytes long. The sum is not capped: 2147483647 plus the
    // download count of 3 gives 2147483650.
    const Case cases[] = {
        {"a plain count", REG_DWORD, {50, 0, 0, 0}, nullptr, "50", "53", false},
        {"top bit set", REG_DWORD, {0xff, 0xff, 0xff, 0xff},
         "stored as 4294967295, with its top bit set: a count wrapped past the ceiling, read as 2147483647",
         "2147483647", "2147483650", true},
        {"just past 2 GiB", REG_DWORD, {0, 0, 0, 0x80},
         "stored as 2147483648, with its top bit set: a count wrapped past the ceiling, read as 2147483647",
         "2147483647", "2147483650", true},
        {"a text", REG_SZ, {'1', '2', '3', 0}, "stored as REG_SZ \"123\" (4 bytes), not a REG_DWORD: counts as 0", "0",
         "3", false},
        {"four bytes of another type", REG_BINARY, {0x04, 0x03, 0x02, 0x01},
         "stored as REG_BINARY 04 03 02 01 (4 bytes), not a REG_DWORD: counts as 0", "0", "3", false},
        {"eight bytes", REG_QWORD, {5, 0, 0, 0, 0, 0, 0, 0},
         "stored as REG_QWORD 05 00 00 00 00 00 00 00 (8 bytes), not 4 bytes: counts as 0", "0", "3", false},
        {"missing", REG_NONE, {}, "missing: counts as 0", "0", "3", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteCounterKey();
        WriteLimits(0, 100, 0);
        WriteDword("DownLoadFileSize", 3);
        // With a LastReset of now the counts belong to the current day, so no reset is due.
        WriteDword("LastReset", (DWORD)std::time(nullptr));
        // REG_NONE stands for a value that is not written at all, and the key deleted above makes
        // sure that no older one remains.
        if (c.Type != REG_NONE)
            WriteCounterValue("UpLoadFileSize", c.Type, c.Data.data(), (DWORD)c.Data.size());
        ProgramRun run = Status();
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        std::optional<std::string> said = LineAfter(run, "UpLoadFileSize:    ");
        if (c.Said) {
            EXPECT_EQ(said, std::string(c.Said)) << run.Output;
        } else {
            // When the stored number and the count agree, status has nothing to explain and must
            // print no such line.
            EXPECT_FALSE(said) << run.Output;
        }
        // The download count is a plain 3 in every case, so an oddity in the upload value must not
        // bring out a note on this one.
        EXPECT_FALSE(LineAfter(run, "DownLoadFileSize:")) << run.Output;
        std::vector<std::string> row = Row(run, "Upload");
        ASSERT_GE(row.size(), 2u) << run.Output;
        // Cell 0 is the rounded size and cell 1 the exact number of bytes.
        EXPECT_EQ(row[1], c.Used) << run.Output;
        std::vector<std::string> total = Row(run, "Total");
        ASSERT_GE(total.size(), 2u) << run.Output;
        EXPECT_EQ(total[1], c.Sum) << run.Output;  // in full, past 32 bits

        LoadHook();
        EXPECT_EQ(Fire(Event(EventUploadRequest)), c.Refused ? HookRefuse : HookContinue);
        hook_.unload();
    }
}

TEST_F(StatusToolTest, LastAndNextReset)
{
    WriteDword("LastReset", 0x80000000u);  // past 2038: unsigned, not negative
    ProgramRun run = Status();
    std::optional<std::string> last = LineAfter(run, "Last reset:        ");
    ASSERT_TRUE(last) << run.Output;
    // The match starts at " local" because the time printed before it depends on the time zone of
    // the machine, while the number and the UTC time are fixed.
    EXPECT_NE(last->find(" local  (LastReset = 2147483648, 2038-01-19 03:14:08 UTC)"), std::string::npos) << *last;

    DeleteCounterKey();
    EXPECT_EQ(LineAfter(Status(), "Last reset:        "), std::string("none  (LastReset missing)"));
}

// When the next reset comes, against a login of the DLL on the real clock.
TEST_F(StatusToolTest, NextResetIsWhatTheDllsLoginDoes)
{
    // The expected texts are worked out from this date. It is read again at the end, since a
    // midnight passing in between would make them those of the day before.
    SYSTEMTIME before;
    GetLocalTime(&before);
    DWORD now = (DWORD)std::time(nullptr);
    char tomorrow[32];
    {
        SYSTEMTIME day = before;
        FILETIME file;
        SystemTimeToFileTime(&day, &file);
        ULARGE_INTEGER ticks = {{file.dwLowDateTime, file.dwHighDateTime}};
        // A FILETIME counts steps of 100 nanoseconds, so one day is 86400 * 10000000 =
        // 864000000000 of them. Adding it this way carries over the ends of months and years.
        ticks.QuadPart += 864000000000ULL;
        file = {ticks.LowPart, ticks.HighPart};
        FileTimeToSystemTime(&file, &day);
        FormatDate({day.wYear, day.wMonth, day.wDay}, tomorrow, sizeof tomorrow);
        // The buffer is larger than a date needs, which leaves room for these six characters and
        // the terminating zero.
        std::strcat(tomorrow, " 00:00");
    }
    struct Case {
        const char *Name;
        // Without a value, LastReset is not written and stays missing.
        std::optional<DWORD> LastReset;
        std::string Shown;
        const std::string *Notice;  // nullptr: the login changes nothing
    };
    // Any difference in the local date calls for a reset, so a LastReset in the future counts just
    // like one in the past. The distances of two and three days give another local date whatever
    // the time of day.
    const Case cases[] = {
        {"no LastReset", std::nullopt, "at the next login, which creates the counters anew (no LastReset)",
         &notice::Created},
        {"today", now, "at the first login after local midnight (" + std::string(tomorrow) + ")", nullptr},
        {"two days ago", now - 2 * 86400,
         "at the next login: the local date has changed since the last reset; until then commands are decided on "
         "these counts",
         &notice::Reset},
        {"a later date", now + 3 * 86400,
         "at the next login: the local date has changed since the last reset; until then commands are decided on "
         "these counts",
         &notice::Reset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteCounterKey();
        // A count that shows what the login did: it becomes 0 when the counters are reset or
        // created anew, and stays 70 otherwise.
        WriteDword("UpLoadFileSize", 70);
        if (c.LastReset)
            WriteDword("LastReset", *c.LastReset);
        ProgramRun run = Status();
        EXPECT_EQ(LineAfter(run, "Next reset:        "), c.Shown) << run.Output;

        LoadHook();
        // Cleared after loading, so that only what the login itself writes is searched.
        window_.clearLog();
        Fire(Event(EventLogin));
        // Where no notice is expected, the search is for the reset notice, which must then be
        // absent.
        EXPECT_EQ(WindowText().find(c.Notice ? *c.Notice : notice::Reset) != std::string::npos, c.Notice != nullptr)
            << WindowText();
        EXPECT_EQ(ReadDword("UpLoadFileSize"), std::optional<DWORD>(c.Notice ? 0 : 70));
        hook_.unload();
    }
    SYSTEMTIME after;
    GetLocalTime(&after);
    if (before.wDay != after.wDay)
        GTEST_SKIP() << "the local date changed while the test ran";
}

TEST_F(StatusToolTest, JsonKeepsExactIntegersAndNamesFieldsAsTheReportDoes)
{
    // The reply holds quotes and a backslash so that the JSON has to escape both. There is no
    // upload limit, which is what fills the upload entry with nulls further down.
    WriteIni("[GLOBAL]\r\nTotalFlowLimit=100\r\nServerBlockMsg=Say \"no\" \\ later\r\nWarnPercent=50\r\n"
             "[Download]\r\nDownloadFlowLimit=1000\r\n");
    // Read as 2147483647 because of its top bit, while the text value below counts as 0. The sum
    // is therefore 2147483647.
    WriteDword("UpLoadFileSize", 0xFFFFFFFFu);
    WriteCounterValue("DownLoadFileSize", REG_SZ, "123", 4);
    // A fixed time on a past day, so the next login resets and there is no later midnight to give:
    // next_login_resets is true and next_reset_after is null.
    WriteDword("LastReset", TuesdayMorning);

    ProgramRun run = Status(" --json");
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // A program reading the output needs JSON from the first character on, with no heading or
    // warning before it.
    EXPECT_EQ(run.Output.front(), '{') << run.Output;
    // Doubles each backslash of a path, as it must stand inside a JSON string.
    auto escaped = [](const std::string &path) {
        std::string text;
        for (char c : path)
            text += c == '\\' ? "\\\\" : std::string(1, c);
        return text;
    };
    // With a limit of 100 and a count of 2147483647 the share is 21474836.47, the percentage a
    // hundred times that, and what remains is 100 - 2147483647 = -2147483547. The 50% level lies
    // at 50.
    const std::string limits =
        "\"total\": {\"limit\": 100, \"count\": 2147483647, \"share\": 21474836.470000, \"exceeded\": true, "
        "\"remaining\": -2147483547, \"percent\": 2147483647.000000, \"at_limit\": false, \"warn_above\": 50, "
        "\"warned\": true, \"limit_key\": \"TotalFlowLimit\", \"warn_levels\": [{\"percent\": 50, \"above\": 50, "
        "\"passed\": true}], \"atLimit\": false, \"warnAbove\": 50}";
    // Each field under its name; the first release's camelCase names stay beside them for now.
    const struct {
        const char *Name;
        const char *OldName;  // nullptr: the name did not change
        // Only the beginning of the value has to match, so an entry may stop before a part that
        // varies, such as the version or the local time.
        std::string Value;
    } fields[] = {
        {"hook_dll", nullptr,
         "{\"path\": \"" + escaped(ProgramFolder() + "TavikHook.dll") + "\", \"found\": true, \"version\": \""},
        {"settings_file", "settingsFile", "\"" + escaped(folder_ + "\\TavikHook.ini") + "\""},
        {"settings_file_found", "settingsFileFound", "true"},
        {"upload", nullptr,
         "{\"value\": 2147483647, \"note\": \"top bit set: past the ceiling\", \"stored\": {\"type\": \"REG_DWORD\", "
         "\"size\": 4, \"data\": 4294967295}"},
        {"download", nullptr,
         "{\"value\": 0, \"note\": \"REG_SZ, not REG_DWORD\", \"stored\": {\"type\": \"REG_SZ\", \"size\": 4, "
         "\"data\": \"123\"}"},
        {"sum", nullptr, "2147483647"},
        {"last_reset", "lastReset", "{\"unix\": 1015319107, \"local\": \""},
        {"next_login_resets", "nextLoginResets", "true"},
        {"next_reset_after", "nextResetAfter", "null"},
        {"warn_percent", nullptr,
         "{\"value\": 50, \"text\": \"50\", \"usable\": true, \"levels\": [50], \"dropped\": 0}"},
        {"warnPercent", nullptr, "{\"value\": 50, \"text\": \"50\", \"usable\": true}"},  // as the first release had it
        {"upload_commands", "uploadCommands",
         "{\"refused\": true, \"by\": \"total\", \"reply\": \"Say \\\"no\\\" \\\\ later\"}"},
    };
    for (const auto &field : fields)
        for (const char *name : {field.Name, field.OldName})
            if (name) {
                // The newline and the indent of two blanks tie the name to the top level, which
                // keeps the "upload" and "download" entries nested under the limits from being
                // taken for the counters.
                std::string piece = std::string("\n  \"") + name + "\": " + field.Value;
                EXPECT_TRUE(Has(run, piece)) << "missing: " << piece << "\n" << run.Output;
            }
    // The nested entries stand four blanks deep and are matched as whole lines, up to the comma,
    // or the newline alone after the last. Without a limit, the fields that need one to be worked
    // out are null, not 0.
    for (const std::string &piece : {
             "\n    " + limits + ",\n",
             std::string("\n    \"upload\": {\"limit\": 0, \"count\": 2147483647, \"share\": null, \"exceeded\": "
                         "false, \"remaining\": null, \"percent\": null, \"at_limit\": false, \"warn_above\": null, "
                         "\"warned\": false, \"limit_key\": null, \"warn_levels\": [], \"atLimit\": false, "
                         "\"warnAbove\": null},\n"),
             std::string("\n    \"download\": {\"limit\": 1000, \"count\": 0, \"share\": 0.000000, \"exceeded\": "
                         "false, \"remaining\": 1000, \"percent\": 0.000000, \"at_limit\": false, \"warn_above\": 500, "
                         "\"warned\": false, \"limit_key\": \"DownloadFlowLimit\", \"warn_levels\": [{\"percent\": 50, "
                         "\"above\": 500, \"passed\": false}], \"atLimit\": false, \"warnAbove\": 500}\n"),
         })
        EXPECT_TRUE(Has(run, piece)) << "missing: " << piece << "\n" << run.Output;
    // The text status names the same DLL and version.
    std::optional<std::string> dll = LineAfter(Status(), "Hook DLL:          ");
    ASSERT_TRUE(dll);
    // ", version " is 10 characters long, so the text before it is the path and the text from 10
    // on is the version. Both are put into the JSON form and must appear there unchanged.
    EXPECT_TRUE(Has(run, "\"path\": \"" + escaped(dll->substr(0, dll->find(", version "))) + "\", \"found\": true, "
                         "\"version\": \"" + dll->substr(dll->find(", version ") + 10) + "\"}"))
        << *dll << "\n" << run.Output;

    // No limit reached on a day that is today: the next reset's midnight.
    WriteIni("");
    // Clears the odd values from above, so that only a LastReset of today remains and the next
    // reset lies ahead.
    DeleteCounterKey();
    WriteDword("LastReset", (DWORD)std::time(nullptr));
    ProgramRun today = Status(" --json");
    EXPECT_TRUE(Has(today, "\"warn_percent\": {\"value\": 0, \"text\": null, \"usable\": false, \"levels\": [], "
                           "\"dropped\": 0},"))
        << today.Output;
    std::optional<std::string> midnight = LineAfter(today, "  \"next_reset_after\": \"");
    ASSERT_TRUE(midnight) << today.Output;
    // The first ten characters are the date, which changes with the day the test runs. Only the
    // time after it is fixed, and it must be midnight.
    EXPECT_EQ(midnight->substr(10), " 00:00:00\",") << today.Output;
}

}  // namespace

namespace {

// A registry value as a case wants it stored. When Present is false it is not written, and the
// other two members do not matter.
struct Value {
    bool Present;
    DWORD Type;
    std::vector<unsigned char> Bytes;
};

// Copies the number in the byte order of the machine, lowest byte first on Windows, which is how a
// REG_DWORD is stored.
Value Dword(DWORD value)
{
    std::vector<unsigned char> bytes(4);
    memcpy(bytes.data(), &value, 4);
    return {true, REG_DWORD, bytes};
}

// Same as Dword, for the eight bytes of a REG_QWORD.
Value Qword(unsigned long long value)
{
    std::vector<unsigned char> bytes(8);
    memcpy(bytes.data(), &value, 8);
    return {true, REG_QWORD, bytes};
}

const Value Missing = {false, REG_NONE, {}};

// Each shape the upload values may be stored in, what status says the count
// is and where it comes from, against what the DLL refuses at a limit of
// 3,000 MB.
TEST_F(StatusToolTest, CountsAtAndPastTheCeilingAreReadAsTheHookReadsThem)
{
    // Read once and used both for LastReset and for the stamps. A stamp equal to LastReset marks a
    // wide count of this period, and one a day earlier marks a count of another.
    const DWORD lastReset = (DWORD)std::time(nullptr);
    // More than 32 bits can hold even unsigned (4294967295), so it can only come from the wide
    // value.
    const unsigned long long past = 5000000000ULL;
    struct Case {
        const char *What;
        // What is stored as UpLoadFileSize, UpLoadFileSize64 and UpLoadSince64.
        Value Narrow, Wide, Stamp;
        long long Count;
        const char *ReadFrom;
        const char *Said;  // how the "Upload count:" line begins after "from "
    };
    // The wide value is the count only when the 32-bit one is exactly 2147483647 and the wide one
    // is an 8-byte REG_QWORD, not below that ceiling, with a stamp from this period. If one of
    // these fails, the 32-bit value decides, and the text gives the reason. A wrapped 32-bit value
    // is read as the ceiling without turning to the wide one, and a wide value with its top bit
    // set is read as 9223372036854775807.
    const Case cases[] = {
        {"below the ceiling", Dword(500), Missing, Missing, 500, "UpLoadFileSize", "UpLoadFileSize = 500"},
        {"past it, stamped in this period", Dword(2147483647), Qword(past), Dword(lastReset), 5000000000LL,
         "UpLoadFileSize64", "UpLoadFileSize64 = 5000000000, stamped by UpLoadSince64 in this period"},
        {"past it, stamped in another period", Dword(2147483647), Qword(past), Dword(lastReset - 86400), 2147483647,
         "UpLoadFileSize", "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 = 5000000000 was counted in "
                           "another period"},
        {"at the ceiling without a wide value", Dword(2147483647), Missing, Missing, 2147483647, "UpLoadFileSize",
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 is missing"},
        {"a wide value of 4 bytes", Dword(2147483647), Dword(7), Dword(lastReset), 2147483647, "UpLoadFileSize",
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 is REG_DWORD, 4 bytes, not an 8-byte "
         "REG_QWORD"},
        {"a wide value below the ceiling", Dword(2147483647), Qword(5), Dword(lastReset), 2147483647, "UpLoadFileSize",
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 = 5 is below the ceiling"},
        {"no stamp", Dword(2147483647), Qword(past), Missing, 2147483647, "UpLoadFileSize",
         "UpLoadFileSize = 2147483647, at the ceiling: UpLoadFileSize64 = 5000000000 has no stamp"},
        {"a wide value left below the ceiling", Dword(500), Qword(past), Dword(lastReset), 500, "UpLoadFileSize",
         "UpLoadFileSize = 500: below the ceiling the 32-bit value is the count, so UpLoadFileSize64 (5000000000) is "
         "not used"},
        {"a wrapped 32-bit count", Dword(0xFFFFFFFFu), Qword(past), Dword(lastReset), 2147483647, "UpLoadFileSize",
         "UpLoadFileSize = 4294967295, past the ceiling: read as 2147483647"},
        {"a wide value with its top bit set", Dword(2147483647), Qword(0xFFFFFFFFFFFFFFFFULL), Dword(lastReset),
         9223372036854775807LL, "UpLoadFileSize64", "UpLoadFileSize64 = 9223372036854775807"},
        {"no 32-bit count", Missing, Qword(past), Dword(lastReset), 0, "UpLoadFileSize",
         "UpLoadFileSize, which is missing or not a 4-byte REG_DWORD: the count is 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        DeleteCounterKey();
        // 3000 MB are 3000000000 bytes, more than the 32-bit ceiling of 2147483647. A count held
        // at the ceiling is therefore allowed, and only one read from the wide value can be
        // refused.
        WriteIni("[Upload]\r\nUploadFlowLimitMB=3000\r\nUploadBlockMsg=Up over\r\n");
        WriteDword("LastReset", lastReset);
        // Values that are not present are skipped, and the key deleted above leaves none from the
        // previous case.
        for (auto [name, value] : {std::pair<const char *, const Value *>{"UpLoadFileSize", &c.Narrow},
                                   {"UpLoadFileSize64", &c.Wide}, {"UpLoadSince64", &c.Stamp}})
            if (value->Present)
                WriteCounterValue(name, value->Type, value->Bytes.data(), (DWORD)value->Bytes.size());

        ProgramRun json = Status(" --json");
        std::optional<std::string> upload = LineAfter(json, "  \"upload\": ");
        ASSERT_TRUE(upload) << json.Output;
        // rfind with position 0 looks only at the start of the text, so this asks whether the line
        // begins with the count. The comma keeps a longer number from matching.
        EXPECT_EQ(upload->rfind("{\"value\": " + std::to_string(c.Count) + ",", 0), 0u) << *upload;
        EXPECT_NE(upload->find(std::string("\"read_from\": \"") + c.ReadFrom + "\""), std::string::npos) << *upload;
        ProgramRun text = Status();
        std::optional<std::string> said = LineAfter(text, "Upload count:      from ");
        ASSERT_TRUE(said) << text.Output;
        // Only the beginning is compared, so status may add more after it.
        EXPECT_EQ(said->rfind(c.Said, 0), 0u) << *said;
        std::vector<std::string> row = Row(text, "Upload");
        ASSERT_GE(row.size(), 2u) << text.Output;
        EXPECT_EQ(row[1], std::to_string(c.Count));

        LoadHook();
        // Of the counts listed, 5000000000 and 9223372036854775807 pass the limit of 3000000000.
        EXPECT_EQ(Fire(Event(EventUploadRequest)), c.Count > 3000000000LL ? HookRefuse : HookContinue);
        hook_.unload();
    }
}

// The weekday is taken from wDayOfWeek as it stands, so a date put together by hand has to go
// through DaysAfter first.
std::string DateText(const SYSTEMTIME &day)
{
    char date[DateTextSize];
    FormatDate({day.wYear, day.wMonth, day.wDay}, date, sizeof date);
    return std::string(WeekdayName(day.wDayOfWeek)) + " " + date;
}

// Goes through FILETIME so that months, years and leap days are carried correctly and the weekday
// is filled in anew. SystemTimeToFileTime ignores the weekday passed in, so a stale one does no
// harm. The number of days may be negative or 0.
SYSTEMTIME DaysAfter(SYSTEMTIME day, int days)
{
    FILETIME file;
    day.wHour = 12;  // midday: a step of whole days never meets a change of the clocks
    SystemTimeToFileTime(&day, &file);
    ULARGE_INTEGER ticks = {{file.dwLowDateTime, file.dwHighDateTime}};
    // A negative number of days becomes a huge unsigned one, and the addition wraps round to the
    // right earlier time.
    ticks.QuadPart += (long long)days * 864000000000LL;
    file = {ticks.LowPart, ticks.HighPart};
    FileTimeToSystemTime(&file, &day);
    return day;
}

// The period of the counts and the next reset, for weeks and months, against
// a login of the DLL on the real clock.
TEST_F(StatusToolTest, WeeksAndMonthsAndTheirNextReset)
{
    SYSTEMTIME today;
    GetLocalTime(&today);
    DWORD now = (DWORD)std::time(nullptr);
    // wDayOfWeek counts from Sunday as 0, so adding 6 modulo 7 gives the days since Monday: 0 on a
    // Monday, 2 on a Wednesday, 6 on a Sunday.
    SYSTEMTIME monday = DaysAfter(today, -((today.wDayOfWeek + 6) % 7));
    SYSTEMTIME nextMonday = DaysAfter(monday, 7);
    SYSTEMTIME firstOfNext = today;
    // The day has to become 1 as well as the month changing, or the 31st could land in a month
    // without one, which SystemTimeToFileTime rejects.
    firstOfNext.wDay = 1;
    // December gives 12 % 12 + 1 = 1, and the next line moves on the year; November gives 12 in
    // the same year.
    firstOfNext.wMonth = today.wMonth % 12 + 1;
    firstOfNext.wYear = today.wYear + (today.wMonth == 12 ? 1 : 0);
    firstOfNext = DaysAfter(firstOfNext, 0);  // for its weekday
    SYSTEMTIME firstOfThis = today;
    firstOfThis.wDay = 1;
    firstOfThis = DaysAfter(firstOfThis, 0);
    struct Case {
        const char *Ini;
        DWORD LastReset;
        // Empty when the case does not check the line.
        std::string Period;  // after "Period:            "
        // Only the beginning of the line, so the cases with a reset due can leave out the date on
        // which the new period began.
        std::string Next;    // after "Next reset:        "
        bool Resets;         // the DLL's next login
    };
    // Eight days back is an earlier week on any weekday, and 32 days back an earlier month, since
    // no month is longer than 31 days. With a LastReset of now, the period is still running and
    // the login must leave the counts alone.
    const Case cases[] = {
        {"ResetPeriod=Week\r\n", now,
         "a week from Monday (ResetPeriod = \"Week\"); the counts are of the one that began " + DateText(monday),
         "at the first login from " + DateText(nextMonday) + " 00:00 on, when the next week begins", false},
        {"ResetPeriod=week\r\nPeriodStartDay=1\r\n", now - 8 * 86400, "",
         "at the next login: a new week began on ", true},
        {"ResetPeriod=Month\r\n", now,
         "a month from the 1st (ResetPeriod = \"Month\"); the counts are of the one that began " + DateText(firstOfThis),
         "at the first login from " + DateText(firstOfNext) + " 00:00 on, when the next month begins", false},
        {"ResetPeriod=Month\r\n", now - 32 * 86400, "", "at the next login: a new month began on ", true},
    };
    for (const Case &c : cases) {
        // The age of the last reset in seconds is added because two cases share the same settings.
        SCOPED_TRACE(std::string(c.Ini) + " " + std::to_string(now - c.LastReset));
        DeleteCounterKey();
        WriteIni("[GLOBAL]\r\n" + std::string(c.Ini));
        WriteDword("LastReset", c.LastReset);
        WriteDword("UpLoadFileSize", 70);
        ProgramRun run = Status();
        if (!c.Period.empty()) {
            EXPECT_EQ(LineAfter(run, "Period:            "), c.Period) << run.Output;
        }
        std::optional<std::string> next = LineAfter(run, "Next reset:        ");
        ASSERT_TRUE(next) << run.Output;
        EXPECT_EQ(next->rfind(c.Next, 0), 0u) << *next;

        LoadHook();
        // Whatever was logged up to here is dropped, so a reset notice found below comes from this
        // login.
        window_.clearLog();
        Fire(Event(EventLogin));
        EXPECT_EQ(WindowText().find(notice::Reset) != std::string::npos, c.Resets) << WindowText();
        hook_.unload();
    }
    SYSTEMTIME after;
    // The Monday and the first of the month were worked out from the date at the start and may be
    // wrong once midnight has passed.
    GetLocalTime(&after);
    if (after.wDay != today.wDay)
        GTEST_SKIP() << "the local date changed while the test ran";
}

}  // namespace
