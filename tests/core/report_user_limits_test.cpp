// The report of the users' own limits: their notices read apart from the
// server's, each user's counts of the period by identity, and what the
// outputs show of both.
#include <gtest/gtest.h>

#include <deque>

#include "tests/core/report_fixture.h"
#include "tools/report/report_csv.h"
#include "tools/report/report_html.h"
#include "tools/report/report_json.h"
#include "tools/report/report_text.h"

namespace {

const char Monday[] = "Mon 14Dec26 09:00:00";
const char MondayLater[] = "Mon 14Dec26 10:00:00";
const char Tuesday[] = "Tue 15Dec26 09:00:00";
const char TuesdayLater[] = "Tue 15Dec26 11:00:00";

// A notice of a user's own limit: the server's template of that notice
// with "User NAME " after "[TavikHook] ", as the hook writes it.
template <typename... Values>
std::string UserNoticed(const char *format, const std::string &name, Values... values)
{
    std::string text = Noticed(format, values...);
    std::size_t at = text.find("[TavikHook] ") + 12;
    return text.insert(at, "User " + name + " ");
}

std::string TableFull(const char *time, int connection, const std::string &name)
{
    return Noticed("[9]  %s - (%06d) [TavikHook] User %s Not In The Connection Table: It Is Full, Subsequence Upload & "
                   "Download Command Will Be Blocked",
                   time, connection, name.c_str());
}

std::string Connect(int conn, const char *time, const char *address = "203.0.113.25")
{
    return Logged(ConnectLineTemplate, ' ', time, conn, address, "192.0.2.1");
}
std::string Login(int conn, const char *time, const std::string &user)
{
    return Logged(LoginLineTemplate, ' ', time, conn, user.c_str(), "");
}
std::string Upload(int conn, const char *time, int size, char marker = ' ')
{
    return Logged(ReceivedLineTemplate, marker, time, conn, "f.bin", size);
}
std::string Download(int conn, const char *time, int size)
{
    return Logged(SentLineTemplate, ' ', time, conn, "f.bin", size);
}

// The line's names point into its text, which lives as long as the test program.
LogLine Parsed(const std::string &text)
{
    static std::deque<std::string> texts;
    LogLine line{};
    const std::string &bare = texts.emplace_back(text.substr(0, text.find("\r\n")));
    EXPECT_TRUE(ParseLogLine(bare, &line)) << bare;
    return line;
}

TEST(ReportUserLimits, ReadsEveryNoticeOfAUsersLimitWithItsName)
{
    const struct {
        std::string Text;
        LineKind Kind;
        LimitKind Limit;
        const char *Name;
        std::uint64_t Count;
    } cases[] = {
        {UserNoticed(TotalReachedNotice, "alice", ' ', Monday, 3, 10000000001LL), LineKind::Reached, LimitKind::Total,
         "alice", 10000000001ULL},
        {UserNoticed(UploadReachedNotice, "alice", ' ', Monday, 3, 2000000001LL), LineKind::Reached, LimitKind::Upload,
         "alice", 2000000001ULL},
        {UserNoticed(DownloadReachedNotice, "alice", ' ', Monday, 3, 5000000001LL), LineKind::Reached,
         LimitKind::Download, "alice", 5000000001ULL},
        {UserNoticed(TotalRefusedNotice, "alice", ' ', Monday, 3), LineKind::Refused, LimitKind::Total, "alice", 0},
        {UserNoticed(UploadRefusedNotice, "alice", ' ', Monday, 3), LineKind::Refused, LimitKind::Upload, "alice", 0},
        {UserNoticed(DownloadRefusedNotice, "alice", ' ', Monday, 3), LineKind::Refused, LimitKind::Download, "alice", 0},
        {UserNoticed(TotalWarningNotice, "alice", ' ', Monday, 3, 8000000001LL, 80, 1410065408), LineKind::Warning,
         LimitKind::Total, "alice", 8000000001ULL},
        // A name may hold blanks, the words of a notice, and an escape.
        {UserNoticed(DownloadRefusedNotice, "Mary Ann", ' ', Monday, 3), LineKind::Refused, LimitKind::Download,
         "Mary Ann", 0},
        {UserNoticed(UploadReachedNotice, "x Upload Flow Reach 9", ' ', Monday, 3, 7LL), LineKind::Reached,
         LimitKind::Upload, "x Upload Flow Reach 9", 7},
        {UserNoticed(UploadWarningNotice, "x Total Flow Warning: Count 1", ' ', Monday, 3, 5LL, 50, 10),
         LineKind::Warning, LimitKind::Upload, "x Total Flow Warning: Count 1", 5},
        {UserNoticed(UploadRefusedNotice, "ev\\x0dil", ' ', Monday, 3), LineKind::Refused, LimitKind::Upload,
         "ev\\x0dil", 0},
        {TableFull(Monday, 3, "bob"), LineKind::UserTableFull, LimitKind::Total, "bob", 0},
    };
    for (const auto &c : cases) {
        LogLine line = Parsed(c.Text);
        EXPECT_EQ(line.Kind, c.Kind) << c.Text;
        EXPECT_EQ(line.Limit, c.Limit) << c.Text;
        EXPECT_EQ(std::string(line.Name), c.Name) << c.Text;
        EXPECT_EQ(line.Bytes, c.Count) << c.Text;
        EXPECT_EQ(line.ByUser, c.Kind != LineKind::UserTableFull) << c.Text;
    }
    // The server's own notices are not a user's.
    EXPECT_FALSE(Parsed(Noticed(UploadRefusedNotice, ' ', Monday, 3)).ByUser);
    // No name, or no notice after it, is nothing the hook writes.
    for (const char *text : {"[7]  Mon 14Dec26 09:00:00 - (000003) [TavikHook] User Upload Command Is Blocked",
                             "[7]  Mon 14Dec26 09:00:00 - (000003) [TavikHook] User alice",
                             "[7]  Mon 14Dec26 09:00:00 - (000003) [TavikHook] User alice Upload Flow Reach x, "
                             "Subsequence Upload Command Will Be Blocked"}) {
        LogLine line{};
        EXPECT_FALSE(ParseLogLine(text, &line)) << text;
    }
}

struct Reported {
    std::map<int, DayTotals> Days;
    std::vector<Session> Sessions;
    std::uint64_t Skipped = 0;
};

Reported Report(const std::string &log, CountingPeriod period = {})
{
    Reported run;
    LogReport report(0, 0, period, [&](const Session &s) { run.Sessions.push_back(s); });
    FeedAll(report, log);
    run.Days = report.Days();
    run.Skipped = report.SkippedLines();
    return run;
}

const CountingPeriod Weekly = {CalendarWeek, 1};  // weeks from Monday

// Alice logs in as "alice" and "ALICE" (one user of the hook), bob and
// carol share "*". Alice is refused by her own download limit, bob by the
// server's upload limit, carol's login finds the table full.
std::string TwoDays()
{
    return Connect(1, Monday) + Login(1, Monday, "alice") + Upload(1, Monday, 3000000) +
           Download(1, MondayLater, 4000000) + Upload(1, MondayLater, 900000000, '*') +  // excepted: counted nowhere
           Connect(2, Monday, "198.51.100.7") + Login(2, Monday, "bob") + Upload(2, Monday, 1000000) +
           Noticed(UploadRefusedNotice, ' ', MondayLater, 2) +
           Connect(3, Tuesday) + Login(3, Tuesday, "ALICE") + Download(3, Tuesday, 2000000) +
           UserNoticed(DownloadReachedNotice, "ALICE", ' ', Tuesday, 3, 6000000LL) +
           UserNoticed(DownloadWarningNotice, "ALICE", ' ', Tuesday, 3, 4000000LL, 80, 5000000) +
           UserNoticed(DownloadRefusedNotice, "ALICE", ' ', TuesdayLater, 3) +
           UserNoticed(DownloadRefusedNotice, "ALICE", ' ', TuesdayLater, 3) +
           Connect(4, Tuesday, "192.0.2.77") + Login(4, Tuesday, "carol") + TableFull(Tuesday, 4, "carol") +
           UserNoticed(UploadRefusedNotice, "carol", ' ', TuesdayLater, 4);
}

TEST(ReportUserLimits, CountsUsersByIdentityThroughThePeriodAndKeepsTheServersTalliesApart)
{
    Reported run = Report(TwoDays(), Weekly);
    EXPECT_EQ(run.Skipped, 0u);
    ASSERT_EQ(run.Days.size(), 2u);
    const DayTotals &monday = run.Days.at(20261214), &tuesday = run.Days.at(20261215);
    // Alice's counts go on into Tuesday under one identity; the excepted upload is not hers.
    EXPECT_EQ(monday.UserCounts.at("alice").Uploaded, 3000000u);
    EXPECT_EQ(tuesday.UserCounts.at("alice").Uploaded, 3000000u);
    EXPECT_EQ(tuesday.UserCounts.at("alice").Downloaded, 6000000u);
    EXPECT_EQ(tuesday.UserCounts.at("bob").Uploaded, 1000000u);
    // The user's notices have their own tallies: the server's refused, reached
    // and warned nothing on Tuesday, and its chart marks nothing of them.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(tuesday.Refusals[i].Notices, 0u);
        EXPECT_EQ(tuesday.Reached[i].Notices, 0u);
        EXPECT_EQ(tuesday.Warnings[i].Notices, 0u);
    }
    EXPECT_TRUE(tuesday.Marks.empty());
    EXPECT_EQ(monday.Refusals[int(LimitKind::Upload)].Notices, 1u);
    EXPECT_EQ(tuesday.UserRefusals[int(LimitKind::Download)], 2u);
    EXPECT_EQ(tuesday.UserRefusals[int(LimitKind::Upload)], 1u);
    EXPECT_EQ(tuesday.UserReached[int(LimitKind::Download)], 1u);
    EXPECT_EQ(tuesday.UserWarnings[int(LimitKind::Download)], 1u);
    EXPECT_EQ(tuesday.UserTableFull, 1u);
    // Each refusal belongs to its user and session, by the limit that refused it.
    EXPECT_EQ(tuesday.Users.at("ALICE").UserRefusals[int(LimitKind::Download)], 2u);
    EXPECT_EQ(tuesday.Users.at("ALICE").Refusals[int(LimitKind::Download)], 0u);
    EXPECT_EQ(tuesday.Users.at("carol").TableFull, 1u);
    EXPECT_EQ(monday.Users.at("bob").Refusals[int(LimitKind::Upload)], 1u);
    EXPECT_EQ(monday.Users.at("bob").UserRefusals[int(LimitKind::Upload)], 0u);
    ASSERT_EQ(tuesday.RefusalRuns.size(), 2u);
    EXPECT_TRUE(tuesday.RefusalRuns[0].ByUser);
    EXPECT_EQ(tuesday.RefusalRuns[0].Count, 2u);
    for (const Session &s : run.Sessions)
        if (s.Connection == 3) {
            EXPECT_EQ(s.UserRefusalsBy[int(LimitKind::Download)], 2u);
            EXPECT_EQ(s.Refusals, 0u);
            EXPECT_EQ(CsvRow(s).substr(CsvRow(s).size() - 8), ",0,0,2\r\n");
        }
}

TEST(ReportUserLimits, ARefusalOfAUserNamedLikeTheTotalsWordsIsTheDownloads)
{
    // "User x Upload & Download Command Is Blocked" reads as x's total; the
    // session of "x Upload &" tells it is that user's download.
    std::string both = Connect(1, Monday) + Login(1, Monday, "x Upload &") +
                       UserNoticed(DownloadRefusedNotice, "x Upload &", ' ', Monday, 1) + Connect(2, Monday) +
                       Login(2, Monday, "x") + UserNoticed(TotalRefusedNotice, "x", ' ', Monday, 2);
    Reported run = Report(both);
    const DayTotals &d = run.Days.at(20261214);
    EXPECT_EQ(d.Users.at("x Upload &").UserRefusals[int(LimitKind::Download)], 1u);
    EXPECT_EQ(d.Users.at("x Upload &").UserRefusals[int(LimitKind::Total)], 0u);
    EXPECT_EQ(d.Users.at("x").UserRefusals[int(LimitKind::Total)], 1u);
}

ResolvedUserLimits Limits(const std::string &name, const std::string &own, const std::string &any)
{
    return ResolveUserLimits(name, own, any);
}

// alice=0,0,5 (5 MB of downloads), "*" = 2 MB in all; dave has his own "0": none.
ReportContext UsersContext(CountingPeriod period)
{
    ReportContext context = LimitedContext(0, 5000000, 0, period);
    context.UsersKnown = true;
    context.UsersFile = "C:\\Server\\TavikUsers.ini";
    context.UserLimits["alice"] = Limits("alice", "0, 0, 5", "2");
    context.UserLimits["ALICE"] = Limits("ALICE", "0, 0, 5", "2");
    context.UserLimits["bob"] = Limits("bob", "", "2");
    context.UserLimits["carol"] = Limits("carol", "", "2");
    context.UserLimits["dave"] = Limits("dave", "0", "2");
    return context;
}

std::string DaveToo()
{
    // A user without a limit of his own, with the most volume of the day.
    return Connect(5, Tuesday) + Login(5, Tuesday, "dave") + Download(5, Tuesday, 50000000);
}

TEST(ReportUserLimits, TheOutputsShowEachUsersShareOfTheirOwnLimits)
{
    LogReport report(0, 0, Weekly);
    FeedAll(report, TwoDays() + DaveToo());
    ReportContext context = UsersContext(Weekly);

    std::string text = ReportText(report, context);
    ExpectHas(text, {"Users' own limits: of C:\\Server\\TavikUsers.ini as it is now",
                     // Tuesday: the week's 6 MB of alice's downloads against her 5 MB.
                     "    ALICE: up 0 B, down 2.00 MB",
                     "      own limits (own key), the week's counts: download 6.00 MB of 5.00 MB, 120 %; refused by "
                     "the own download limit 2",
                     "      own limits (*), the week's counts: total 1.00 MB of 2.00 MB, 50 %",
                     "refused by the own upload limit 1, 1 login not in the full connection table",
                     "  user limits: 3 commands refused: by a user's total limit 0, by a user's upload limit 1, by a "
                     "user's download limit 2; 1 reached notice, 1 warning; 1 login found the connection table full",
                     "own download limit: ALICE at 203.0.113.25, connection 3, 2 commands to 11:00:00"});
    // Dave has no own limit: no line of it.
    EXPECT_NE(text.find("(50000000 bytes), 1 session\n      share of the limits: upload 0 %\n    ALICE"),
              std::string::npos)
        << text;

    std::string json = ReportJson(report, context, JsonWriter());
    ExpectHas(json, {"\"users_file\": \"C:\\\\Server\\\\TavikUsers.ini\"",
                     "\"user_refusals\": {\"total\": 0, \"upload\": 0, \"download\": 2}, \"table_full\": 0, "
                     "\"own_limits\": {\"key\": \"ALICE\", \"identity\": \"alice\", \"limits\": {\"total\": 0, "
                     "\"upload\": 0, \"download\": 5000000}, \"uploaded\": 3000000, \"downloaded\": 6000000, "
                     "\"percent\": {\"total\": null, \"upload\": null, \"download\": 120}}",
                     "{\"name\": \"dave\"",
                     "\"user_limits\": {\"refusals\": {\"total\": 0, \"upload\": 1, \"download\": 2}, \"reached\": "
                     "{\"total\": 0, \"upload\": 0, \"download\": 1}, \"warnings\": {\"total\": 0, \"upload\": 0, "
                     "\"download\": 1}, \"table_full\": 1}"});
    EXPECT_NE(json.find("\"table_full\": 0, \"own_limits\": null}"), std::string::npos) << json;  // dave's

    // The page: nearest their own limits first, dave (no limit, most volume) last.
    std::string html = ReportHtml(report, context);
    std::size_t tuesday = html.find("id=\"d2026-12-15\"");
    std::size_t table = html.find("Users nearest their own limits", tuesday);
    ASSERT_NE(table, std::string::npos) << html;
    std::size_t alice = html.find(">ALICE<", table), carol = html.find(">carol<", table),
                dave = html.find(">dave<", table);
    ASSERT_NE(dave, std::string::npos);
    EXPECT_LT(alice, carol);
    EXPECT_LT(carol, dave);
    ExpectHas(html, {"2 refused by the own download limit", "refused by the user's own download limit",
                     "refused by users' own limits"});
}

TEST(ReportUserLimits, WithoutTheUsersFileTheUsersAreByVolumeAsBefore)
{
    LogReport report(0, 0, Weekly);
    FeedAll(report, TwoDays() + DaveToo());
    ReportContext context = LimitedContext(0, 5000000, 0, Weekly);
    std::string html = ReportHtml(report, context);
    EXPECT_EQ(html.find("Users nearest their own limits"), std::string::npos);
    EXPECT_NE(html.find("Users by volume"), std::string::npos);
    std::string text = ReportText(report, context);
    EXPECT_NE(text.find("Users' own limits: none (no TavikUsers.ini beside the settings file)"), std::string::npos);
    EXPECT_EQ(text.find("own limits ("), std::string::npos) << text;
    // The refusals the notices name are still the users'.
    EXPECT_NE(text.find("refused by the own download limit 2"), std::string::npos) << text;
}

}  // namespace
