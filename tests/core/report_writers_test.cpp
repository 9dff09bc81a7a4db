// What the report's writers make of names and numbers a client controls.
#include <gtest/gtest.h>

#include "tests/core/report_fixture.h"
#include "tools/report/report_csv.h"
#include "tools/report/report_format.h"
#include "tools/report/report_html.h"
#include "tools/check/value_findings.h"
#include "tools/limit_reading.h"
#include "tools/report/report_json.h"
#include "tools/report/report_text.h"

namespace {

// A date is read into one integer as year * 10000 + month * 100 + day, so 2026-12-18 gives
// 20261218, the same form as the keys of a report's days.
TEST(ReportFormat, DatesOfTheCommandLine)
{
    int key = 0;
    EXPECT_TRUE(ParseDate("2026-12-18", &key));
    EXPECT_EQ(key, 20261218);
    // 2028 is a leap year, so its 29 February is accepted, while the same day of 2026 is among the
    // refused ones below. The refused texts also cover a month of 0 or 13, a missing leading zero,
    // a short year and slashes.
    EXPECT_TRUE(ParseDate("2028-02-29", &key));
    for (const char *bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-18", "26-12-18", "2026/12/18", "today"})
        EXPECT_FALSE(ParseDate(bad, &key)) << bad;
}

// The fields are compared as literal pieces of the output, so renaming a key, reordering
// neighbours or changing the spacing within a piece fails here.
TEST(ReportJson, ADayInItsStableFields)
{
    // The upload size of -1 is counted as its unsigned 32-bit value, 4294967295, and shows up in
    // the day, the hour, the user and the address. The garbage line adds one skipped line and
    // nothing else. The refusal of connection 9 still counts for the day, and its entry has 0
    // sessions.
    std::string log = Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "203.0.113.25", "192.0.2.1") +
                      Logged(LoginLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "al\"ice", "") +
                      Logged(ReceivedLineTemplate, ' ', "Fri 18Dec26 09:10:00", 1, "a", -1) +
                      Noticed(UploadRefusedNotice, ' ', "Fri 18Dec26 09:20:00", 1) + "garbage\r\n" +
                      // A refusal of a connection the log has no other line of.
                      Noticed(TotalRefusedNotice, ' ', "Fri 18Dec26 09:30:00", 9);
    LogReport report(0, 0);
    FeedAll(report, log);
    // Only the log file is set, so the settings file, the limits, the users' file and the user's
    // own limits must all come out as null, not as zeros.
    ReportContext context;
    context.LogFile = "C:\\logs\\a.log";
    std::string json = ReportJson(report, context, JsonWriter());
    for (const char *field :
         {"\"log_file\": \"C:\\\\logs\\\\a.log\"", "\"settings_file\": null", "\"limits\": null", "\"skipped_lines\": 1",
          "\"date\": \"2026-12-18\"", "\"uploaded\": 4294967295, \"downloaded\": 0, \"excepted_uploaded\": 0, "
                                      "\"excepted_downloaded\": 0",
          "\"files_uploaded\": 1", "\"sessions\": 1, \"logins\": 1, \"unclosed_sessions\": 1",
          "\"refusals\": {\"total\": 1, \"upload\": 1, \"download\": 0, \"first\": {\"total\": \"09:30:00\", "
          "\"upload\": \"09:20:00\", \"download\": null}}",
          "{\"hour\": 9, \"uploaded\": 4294967295,", "{\"hour\": 23, \"uploaded\": 0,",
          "{\"name\": \"al\\\"ice\", \"uploaded\": 4294967295, \"downloaded\": 0, \"excepted_uploaded\": 0, "
          "\"excepted_downloaded\": 0, \"sessions\": 1, \"refusals\": {\"total\": 0, \"upload\": 1, \"download\": 0}, "
          "\"user_refusals\": {\"total\": 0, \"upload\": 0, \"download\": 0}, \"table_full\": 0, \"own_limits\": null}",
          "{\"address\": \"203.0.113.25\", \"uploaded\": 4294967295,",
          "\"sessions\": 0, \"refusals\": {\"total\": 1, \"upload\": 0, \"download\": 0}}",
          "\"users_not_listed\": {\"uploaded\": 0, \"downloaded\": 0, \"excepted_uploaded\": 0, "
          "\"excepted_downloaded\": 0, \"sessions\": 0, \"refusals\": {\"total\": 0, \"upload\": 0, \"download\": 0}, "
          "\"user_refusals\": {\"total\": 0, \"upload\": 0, \"download\": 0}, \"table_full\": 0}",
          "\"users_file\": null", "\"user_limits\": {\"refusals\": {\"total\": 0, \"upload\": 0, \"download\": 0},",
          "\"resets\": 0"})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
}

// Bytes below 0x20, 0x7f and 0x80 to 0x9f become a backslash, an x and two lowercase hex digits;
// 0xa0 and above stay. A backslash is not doubled, which keeps paths readable but means the shown
// text cannot be turned back into the original bytes with certainty.
TEST(ReportFormat, ControlBytesBecomeVisibleEscapes)
{
    // What a client may put in its name, and what a terminal would make of it raw.
    const struct {
        // Some literals are split after a hex escape because such an escape takes every hex digit
        // that follows: unsplit, the 2 of "2J" would become part of the number.
        const char *Text;
        const char *Shown;
    } cases[] = {
        {"alice", "alice"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},           // sets the window title
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},                  // clears the screen
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},         // colours
        {"bell\a", "bell\\x07"},
        {"admin\b\b\b\b\bguest", "admin\\x08\\x08\\x08\\x08\\x08guest"},  // overwrites itself
        {"\x9b" "2J", "\\x9b2J"},                               // CSI in one byte
        {"\xc2\x9b" "2J", "\xc2\\x9b2J"},                       // its UTF-8 form is broken up
        {"tab\tcr\rlf\n", "tab\\x09cr\\x0dlf\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"\x80\x9f", "\\x80\\x9f"},
        {"J\xf6rg \xa0\xff", "J\xf6rg \xa0\xff"},               // characters of the code page stay
        {"C:\\logs\\a.log", "C:\\logs\\a.log"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VisibleText(c.Text), c.Shown) << c.Text;
    // The length is given because a plain literal would end at the zero byte and leave only "a".
    EXPECT_EQ(VisibleText(std::string("a\0b", 3)), "a\\x00b");
}

TEST(ReportFormat, CountsAndShares)
{
    EXPECT_EQ(Counted(1, "file", "files"), "1 file");
    EXPECT_EQ(Counted(0, "file", "files"), "0 files");
    EXPECT_EQ(Counted(2, "file", "files"), "2 files");
    // 35000000 of 30000000 is 116.67 %, shown as 117 %. The last case needs 64-bit arithmetic:
    // 4294967295 * 100 no longer fits in 32 bits.
    const struct {
        std::uint64_t Count;
        long long Limit;
        const char *Shown;
    } shares[] = {
        {35000000, 30000000, "117 %"}, {0, 30000000, "0 %"},         {30000000, 30000000, "100 %"},
        // Only the limit itself reads "100 %": below it is never reached, past it always past.
        {29999999, 30000000, "99 %"},  {30000001, 30000000, "101 %"}, {4294967295ULL, 1, "429496729500 %"},
    };
    for (const auto &c : shares)
        EXPECT_EQ(Share(c.Count, c.Limit), c.Shown) << c.Count << " of " << c.Limit;
}

// Control bytes are escaped before the first character is looked at, so "\t=1" begins with a
// backslash and gets no apostrophe. A field that begins with =, +, - or @ gets the apostrophe and
// is quoted even without a comma, as "+1" shows. Quotes inside a quoted field are doubled.
TEST(ReportCsv, QuotesAndDisarmsWhatASpreadsheetWouldRun)
{
    const struct {
        const char *Text;
        const char *Field;
    } cases[] = {
        {"alice", "alice"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "two\\x0d\\x0alines"},
        {"\x1b[2J", "\\x1b[2J"},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "\"'+1\""},
        {"-2", "\"'-2\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\t=1", "\\x09=1"},  // the tab is text now, and so is what follows
        {"=\a", "\"'=\\x07\""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CsvField(c.Text), c.Field) << c.Text;

    Session session;
    session.Connection = 7;
    session.HasConnect = true;
    session.Address = "192.0.2.10";
    session.User = "bob";
    session.Started = LogClock{2026, 12, 18, 9, 5, 7};
    session.Closed = LogClock{2026, 12, 19, 0, 0, 1};
    session.End = SessionEnd::Closed;
    session.FilesUploaded = 2;
    // This is 2 to the 32nd, one more than 32 bits can hold, so a narrower count would print 0.
    session.BytesUploaded = 4294967296ULL;
    // The row prints this sum before its three parts, 1 + 0 + 2. The 4 refusals by the user's own
    // limits stand in the last three columns and are not added to it.
    session.Refusals = 3;
    session.RefusalsBy[0] = 1;
    session.RefusalsBy[2] = 2;
    session.UserRefusalsBy[1] = 4;  // the user's own limits, apart from the server's
    EXPECT_EQ(CsvRow(session), "2026-12-18,7,192.0.2.10,bob,2026-12-18 09:05:07,2026-12-19 00:00:01,closed,no,2,"
                               "4294967296,0,0,3,1,0,2,0,4,0\r\n");
    // Both clock columns are now empty although Started and Closed are still set. The first column
    // keeps the date of Started.
    session.End = SessionEnd::Replaced;
    session.HasConnect = false;
    EXPECT_EQ(CsvRow(session), "2026-12-18,7,192.0.2.10,bob,,,replaced,no,2,4294967296,0,0,3,1,0,2,0,4,0\r\n");
}

TEST(ReportHtml, NamesCannotBecomeMarkup)
{
    EXPECT_EQ(HtmlEscape("<script>alert('x')</script>&\""), "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;");
    // Control characters show as their pictures.
    EXPECT_EQ(HtmlEscape("a\r\nb"), "a&#x240D;&#x240A;b");

    std::string log = Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "<img src=x>", "192.0.2.1") +
                      Logged(LoginLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "</td><script>", "");
    LogReport report(0, 0);
    FeedAll(report, log);
    ReportContext context;
    std::string html = ReportHtml(report, context);
    // The search leaves out the closing bracket to catch a tag with attributes too. It covers the
    // whole page, so the page may have no script or image element of its own either.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;/td&gt;&lt;script&gt;"), std::string::npos);
    EXPECT_NE(html.find("The limits are not known"), std::string::npos);
}

}  // namespace

TEST(LimitReading, WhatTheHookDoesWithAValueThatDoesNotReadAsWritten)
{
    const FlowLimitKeys &total = *FlowLimitKeysOf(TotalLimit);
    // The outcome of a negative value depends on the platform, so the expected effect is chosen at
    // run time and not written into the cases.
    const std::string refuses = RefusesBelowZero() ? "refuses every upload and download command" : "no limit";
    const struct {
        // Written is the text of the setting and Read is what the integer read made of it.
        // 30000000000 less 7 * 4294967296 is -64771072, and the read of 2,000,000,000 stops at the
        // first comma with 2.
        const char *Written;
        int Read;
        long long Megabytes;
        std::string Effect, Why;
    } cases[] = {
        {"30000000", 30000000, 0, "", ""},
        {"", 0, 0, "", ""},
        {"0", 0, 0, "", ""},
        {"30000000000", 5, 30000, "", ""},  // the megabyte key rules
        {"30000000000", -64771072, 0, refuses,
         "TotalFlowLimit=30000000000 does not fit in 32 bits; the platform's integer read makes it -64771072"},
        {"2,000,000,000", 2, 0, "a limit of 2 B",
         "TotalFlowLimit=2,000,000,000 is not a plain decimal number; the platform's integer read makes it 2; for "
         "2000000000 bytes write TotalFlowLimit=2000000000"},
        {"-5", 0, 0, "no limit", "TotalFlowLimit=-5 is negative; the platform's integer read makes it 0, and a limit of 0 is none"},
        {"-5", -5, 0, refuses, "TotalFlowLimit=-5 is negative; the platform's integer read makes it -5, and the hook "},
    };
    for (const auto &c : cases) {
        LimitReading reading = ReadingOfLimit(total, c.Written, c.Read, c.Megabytes);
        EXPECT_EQ(reading.Effect, c.Effect) << c.Written;
        EXPECT_EQ(reading.Why.substr(0, c.Why.size()), c.Why) << c.Written;
        // The prefix comparison above passes for any reason when the expected one is empty, so
        // this line makes sure that a value that reads as written gets no reason at all.
        EXPECT_EQ(reading.Why.empty(), c.Why.empty()) << c.Written;
    }
    EXPECT_NE(ReadingOfLimit(total, "30000000000", -64771072, 0).Why.find("write TotalFlowLimitMB=30000"),
              std::string::npos);
}

TEST(ReportText, TextAndJsonSayTheSameOfALimit)
{
    LogReport report(0, 0);
    FeedAll(report, Logged(SentLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "a.iso", 1000));
    ReportContext context = LimitedContext(-64771072, 10000000, 0);
    LimitReading reading = ReadingOfLimit(*FlowLimitKeysOf(TotalLimit), "30000000000", -64771072, 0);
    // The writers take the wording from the context, at index 0 for the total limit. Text, JSON
    // and page are all checked against these same strings.
    context.LimitEffect[0] = reading.Effect;
    context.LimitWhy[0] = reading.Why;
    std::string text = ReportText(report, context), json = ReportJson(report, context, JsonWriter());
    ExpectHas(text, {"Daily limits: total " + reading.Effect + ", upload 10.0 MB",
                     "\n              total: " + reading.Why + "\n",
                     "  limits:      total    " + reading.Effect + "\n",
                     "               download none\n"});
    // JSON keeps the raw number in "limits" and puts the reading beside it; the limits without a
    // reading are null there.
    ExpectHas(json, {"\"limits\": {\"total\": -64771072, \"upload\": 10000000, \"download\": 0}",
                     "\"limit_readings\": {\"total\": {\"effect\": \"" + reading.Effect + "\", \"why\": \"" + reading.Why +
                         "\"}, \"upload\": null, \"download\": null}"});
    // A negative total must not be shown like the download limit of 0, which does read "none".
    EXPECT_EQ(text.find("total    none"), std::string::npos) << text;
    ExpectHas(ReportHtml(report, context), {"<div class=\"value\">" + reading.Effect + "</div>"});
}
