// What the report's writers make of names and numbers a client controls.
#include <gtest/gtest.h>

#include "tests/core/report_fixture.h"
#include "tools/report/report_csv.h"
#include "tools/report/report_format.h"
#include "tools/report/report_html.h"
#include "tools/report/report_json.h"

namespace {

TEST(ReportFormat, DatesOfTheCommandLine)
{
    int key = 0;
    EXPECT_TRUE(ParseDate("2026-12-18", &key));
    EXPECT_EQ(key, 20261218);
    EXPECT_TRUE(ParseDate("2028-02-29", &key));
    for (const char *bad : {"2026-02-29", "2026-13-01", "2026-00-10", "2026-1-18", "26-12-18", "2026/12/18", "today"})
        EXPECT_FALSE(ParseDate(bad, &key)) << bad;
}

TEST(ReportJson, ADayInItsStableFields)
{
    std::string log = Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "203.0.113.25", "192.0.2.1") +
                      Logged(LoginLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "al\"ice", "") +
                      Logged(ReceivedLineTemplate, ' ', "Fri 18Dec26 09:10:00", 1, "a", -1) +
                      Noticed(UploadRefusedNotice, ' ', "Fri 18Dec26 09:20:00", 1) + "garbage\r\n";
    LogReport report(0, 0);
    FeedAll(report, log);
    ReportContext context;
    context.LogFile = "C:\\logs\\a.log";
    std::string json = ReportJson(report, context, JsonWriter());
    for (const char *field :
         {"\"log_file\": \"C:\\\\logs\\\\a.log\"", "\"settings_file\": null", "\"limits\": null", "\"skipped_lines\": 1",
          "\"date\": \"2026-12-18\"", "\"uploaded\": 4294967295, \"downloaded\": 0, \"excepted_uploaded\": 0, "
                                      "\"excepted_downloaded\": 0",
          "\"files_uploaded\": 1", "\"sessions\": 1, \"logins\": 1, \"unclosed_sessions\": 1",
          "\"refusals\": {\"total\": 0, \"upload\": 1, \"download\": 0, \"first\": {\"total\": null, \"upload\": "
          "\"09:20:00\", \"download\": null}}",
          "{\"hour\": 9, \"uploaded\": 4294967295,", "{\"hour\": 23, \"uploaded\": 0,",
          "{\"name\": \"al\\\"ice\", \"uploaded\": 4294967295, \"downloaded\": 0, \"excepted_uploaded\": 0, "
          "\"excepted_downloaded\": 0, \"sessions\": 1}",
          "{\"address\": \"203.0.113.25\", \"uploaded\": 4294967295,", "\"resets\": 0"})
        EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
}

TEST(ReportCsv, QuotesAndDisarmsWhatASpreadsheetWouldRun)
{
    const struct {
        const char *Text;
        const char *Field;
    } cases[] = {
        {"alice", "alice"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "\"'+1\""},
        {"-2", "\"'-2\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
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
    session.BytesUploaded = 4294967296ULL;
    session.Refusals = 3;
    EXPECT_EQ(CsvRow(session),
              "2026-12-18,7,192.0.2.10,bob,2026-12-18 09:05:07,2026-12-19 00:00:01,closed,no,2,4294967296,0,0,3\r\n");
    session.End = SessionEnd::Replaced;
    session.HasConnect = false;
    EXPECT_EQ(CsvRow(session), "2026-12-18,7,192.0.2.10,bob,,,replaced,no,2,4294967296,0,0,3\r\n");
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
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;/td&gt;&lt;script&gt;"), std::string::npos);
    EXPECT_NE(html.find("The limits are not known"), std::string::npos);
}

}  // namespace
