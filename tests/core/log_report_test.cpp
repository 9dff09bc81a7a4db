// The report of small logs made with the hook's templates: what each
// tolerance keeps, and how lines find their sessions and days.
#include "tools/report/log_report.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/report_fixture.h"

namespace {

// Three moments of one Friday and one ten minutes past the following midnight. They fall in hours
// 9, 12, 23 and 0, so hourly and daily sums can be told apart.
const char Morning[] = "Fri 18Dec26 09:00:00";
const char Noon[] = "Fri 18Dec26 12:30:15";
const char Evening[] = "Fri 18Dec26 23:59:59";
const char NextDay[] = "Sat 19Dec26 00:10:00";

std::string Connect(int conn, const char *time, const char *address, char marker = ' ')
{
    return Logged(ConnectLineTemplate, marker, time, conn, address, "192.0.2.1");
}
// The template's second text is left empty, so the line ends in "logged in " with a trailing blank
// that the parser has to accept.
std::string Login(int conn, const char *time, const char *user, char marker = ' ')
{
    return Logged(LoginLineTemplate, marker, time, conn, user, "");
}
// The size is an int because the template prints it as one; sizes past 2 GiB can therefore only
// appear as negative numbers, which a later test relies on.
std::string Upload(int conn, const char *time, int size, const char *file = "f.bin", char marker = ' ')
{
    return Logged(ReceivedLineTemplate, marker, time, conn, file, size);
}
std::string Download(int conn, const char *time, int size, const char *file = "f.bin", char marker = ' ')
{
    return Logged(SentLineTemplate, marker, time, conn, file, size);
}
std::string Close(int conn, const char *time, const char *user, char marker = ' ')
{
    return Logged(CloseLineTemplate, marker, time, conn, user);
}

// Copies of what the report gathered, so that they can be read after the LogReport is gone. Days
// is keyed by the date as a number: 18 December 2026 is 20261218.
struct Result {
    std::map<int, DayTotals> Days;
    std::uint64_t Skipped;
    std::vector<Session> Sessions;
};

// With from and to left at 0 no day is filtered out. A chunk is the number of bytes fed at a time.
Result Report(const std::string &log, int from = 0, int to = 0, std::size_t chunk = 65536)
{
    Result result;
    // The callback runs as each session ends, so Sessions is in order of ending, not of
    // connecting. It writes into result, which is declared first and so outlives the report.
    LogReport report(from, to, [&](const Session &s) { result.Sessions.push_back(s); });
    FeedAll(report, log, chunk);
    result.Days = report.Days();
    result.Skipped = report.SkippedLines();
    return result;
}

// A missing Friday fails the test but still returns empty totals, so the checks after it can run.
// The reference points into r: keep the Result in a variable and do not pass a temporary whose
// totals are used later.
const DayTotals &Friday(const Result &r)
{
    static const DayTotals none;
    auto found = r.Days.find(20261218);
    EXPECT_NE(found, r.Days.end());
    return found == r.Days.end() ? none : found->second;
}

// The upload falls in hour 9 and the download in hour 12, with different sizes, so a sum that
// lands in the wrong direction or hour is noticed.
const std::string Session1 = Connect(1, Morning, "203.0.113.25") + Login(1, Morning, "alice") +
                             Upload(1, Morning, 300000000) + Download(1, Noon, 120000000) +
                             Close(1, Noon, "alice");

TEST(LogReport, SumsADayAndItsSession)
{
    Result r = Report(Session1);
    const DayTotals &d = Friday(r);
    EXPECT_EQ(d.Uploaded, 300000000u);
    EXPECT_EQ(d.Downloaded, 120000000u);
    EXPECT_EQ(d.FilesUploaded, 1u);
    EXPECT_EQ(d.FilesDownloaded, 1u);
    EXPECT_EQ(d.Sessions, 1u);
    EXPECT_EQ(d.Logins, 1u);
    EXPECT_EQ(d.Hours[9].Uploaded, 300000000u);
    EXPECT_EQ(d.Hours[12].Downloaded, 120000000u);
    // The user and address totals come from joining lines by connection number: the upload line
    // names neither, only connection 1, whose login gave alice and whose connect line gave the
    // address.
    EXPECT_EQ(d.Users.at("alice").Uploaded, 300000000u);
    EXPECT_EQ(d.Users.at("alice").Sessions, 1u);
    EXPECT_EQ(d.Addresses.at("203.0.113.25").Downloaded, 120000000u);
    EXPECT_EQ(r.Skipped, 0u);
    ASSERT_EQ(r.Sessions.size(), 1u);
    EXPECT_EQ(r.Sessions[0].End, SessionEnd::Closed);
    EXPECT_EQ(r.Sessions[0].User, "alice");
    EXPECT_EQ(r.Sessions[0].BytesUploaded, 300000000u);
}

TEST(LogReport, ReadsTheSameWhateverTheChunks)
{
    // A name with CR LF, a torn last line: the cuts between chunks must not
    // matter, even one byte at a time.
    std::string log = Session1 + Connect(2, Noon, "198.51.100.7") + Login(2, Noon, "b\r\nob") +
                      Upload(2, Noon, 5, "x\r\ny.txt") + "[5]  Fri 18Dec26 12:30:15 - (000002) Sent fi";
    Result whole = Report(log);
    // The sizes 36, 37 and 38 lie around the length of a line's prefix: "[5]  Fri 18Dec26 12:30:15
    // - (000002) " has 37 characters. Cuts thus fall just before, at and just after its end as
    // well as elsewhere.
    for (std::size_t chunk : {1, 2, 7, 36, 37, 38, 100}) {
        Result cut = Report(log, 0, 0, chunk);
        EXPECT_EQ(cut.Skipped, whole.Skipped) << chunk;
        EXPECT_EQ(Friday(cut).Uploaded, Friday(whole).Uploaded) << chunk;
        EXPECT_EQ(Friday(cut).Users.size(), Friday(whole).Users.size()) << chunk;
    }
}

TEST(LogReport, ToleratesWhatALiveLogHolds)
{
    const struct {
        const char *Name;
        std::string Log;
        // Counts lines, not bytes, and a cut last line counts as one. Text joined back to the line
        // before it counts as none.
        std::uint64_t Skipped;
        // Bytes of Friday as a whole, not of User: where Session1 comes first, its 300000000 are
        // included.
        std::uint64_t Uploaded;
        const char *User;  // the user the upload is joined to
    } cases[] = {
        {"an unfinished last line is never read: a cut size would read as another",
         Session1 + Connect(2, Noon, "a") + Login(2, Noon, "bob") + "[4]  Fri 18Dec26 12:30:15 - (000002) Received file a ( 12",
         1, 300000000, "alice"},
        {"a last line cut within its prefix leaves the line before it whole",
         Connect(2, Noon, "a") + Login(2, Noon, "bob") + Upload(2, Noon, 7) + "[5]  Fri 18De", 1, 7, "bob"},
        {"nor a cut name", Session1 + Connect(2, Noon, "a") + Login(2, Noon, "bo") + "[5]  Fri 18Dec26 12:30:15 - (000002) Closing connection for user bo",
         1, 300000000, "alice"},
        {"a CR LF in a user name is CR CR LF in the file: joined back",
         Connect(2, Noon, "a") + Login(2, Noon, "b\r\nob") + Upload(2, Noon, 7), 0, 7, "b\r\nob"},
        {"a LF in a file name breaks the line: joined back",
         Connect(2, Noon, "a") + Login(2, Noon, "bob") + Upload(2, Noon, 7, "two\nlines.txt"), 0, 7, "bob"},
        {"a line of another writer counts as skipped",
         Connect(2, Noon, "a") + "rotated by logrotate\r\n" + Login(2, Noon, "bob") + "[6]  Fri 18Dec26 12:30:15 - (000002) Something new\r\n" +
             Upload(2, Noon, 7),
         2, 7, "bob"},
        {"a line cut short by the next: the rest of the cut one is not read",
         Connect(2, Noon, "a") + Login(2, Noon, "bob") + "[4]  Fri 18Dec26 12:30:15 - (000002) Received file a.z" +
             Upload(2, Noon, 7),
         1, 7, "bob"},
        {"the empty line after a write failure is not a line to skip",
         Connect(2, Noon, "a") + Login(2, Noon, "bob") + Noticed(UploadCounterWriteFailedNotice, ' ', Noon, 2, 7) +
             Upload(2, Noon, 7),
         0, 7, "bob"},
        {"a line longer than any the hook writes is skipped whole",
         Connect(2, Noon, "a") + Login(2, Noon, "bob") +
             Upload(2, Noon, 9, std::string(LogLineSplitter::MaximumLine, 'x').c_str()) + Upload(2, Noon, 7),
         1, 7, "bob"},
    };
    for (const auto &c : cases) {
        Result r = Report(c.Log);
        EXPECT_EQ(r.Skipped, c.Skipped) << c.Name;
        EXPECT_EQ(Friday(r).Uploaded, c.Uploaded) << c.Name;
        EXPECT_EQ(Friday(r).Users.count(c.User), 1u) << c.Name;
    }
}

TEST(LogReport, SessionsOfARestartAndOfTwoServersSharingANumber)
{
    // The server restarts without closing 1; the next server's 1 is another
    // session. Then two live servers interleave, each with a connection 7.
    std::string log = Connect(1, Morning, "203.0.113.25") + Login(1, Morning, "alice") + Upload(1, Morning, 100) +
                      Connect(1, Noon, "198.51.100.7") + Login(1, Noon, "bob") + Upload(1, Noon, 20) +
                      Close(1, Noon, "bob") + Connect(7, Noon, "192.0.2.70") + Login(7, Noon, "carol") +
                      Connect(7, Noon, "192.0.2.71") + Login(7, Noon, "dave") + Download(7, Noon, 3) +
                      Close(7, Noon, "dave");
    Result r = Report(log);
    const DayTotals &d = Friday(r);
    // Four sessions from two numbers: alice and bob on 1, carol and dave on 7. A connect line
    // always begins a new one, and the two it pushed out, alice's and carol's, are the unclosed
    // ones.
    EXPECT_EQ(d.Sessions, 4u);
    EXPECT_EQ(d.UnclosedSessions, 2u);
    EXPECT_EQ(d.Users.at("alice").Uploaded, 100u);
    EXPECT_EQ(d.Users.at("bob").Uploaded, 20u);
    // After the second connect line, the number's lines are the newer session's.
    EXPECT_EQ(d.Users.at("dave").Downloaded, 3u);
    // at() throws when the user is missing, so this also checks that a login alone gives carol an
    // entry, with nothing in it.
    EXPECT_EQ(d.Users.at("carol").Downloaded, 0u);
    ASSERT_EQ(r.Sessions.size(), 4u);
    // The order is that of ending: alice at the second connect of 1, bob at his close, carol at
    // the second connect of 7, then dave.
    EXPECT_EQ(r.Sessions[0].User, "alice");
    EXPECT_EQ(r.Sessions[0].End, SessionEnd::Replaced);
    EXPECT_EQ(r.Sessions[2].User, "carol");
    EXPECT_EQ(r.Sessions[2].End, SessionEnd::Replaced);
    EXPECT_EQ(r.Sessions[3].End, SessionEnd::Closed);
    EXPECT_EQ(r.Sessions[3].BytesDownloaded, 3u);

    // A log that begins in the middle of a session still counts its bytes.
    Result tail = Report(Upload(9, Noon, 5) + Close(9, Noon, "erin"));
    // No connect line came before, so the upload itself opens the session for number 9. The user
    // is learnt only from the close line.
    EXPECT_EQ(Friday(tail).Uploaded, 5u);
    ASSERT_EQ(tail.Sessions.size(), 1u);
    EXPECT_FALSE(tail.Sessions[0].HasConnect);
    EXPECT_EQ(tail.Sessions[0].User, "erin");
}

TEST(LogReport, ExceptedClientsNegativeSizesAndDays)
{
    // The '*' marker on each of carol's lines sends her bytes to the excepted totals. The size
    // -2147483647 - 1 is the lowest int, written so because 2147483648 alone does not fit in an
    // int.
    std::string log = Connect(3, Morning, "192.168.1.40", '*') + Login(3, Morning, "carol", '*') +
                      Upload(3, Morning, 900000000, "site.tar", '*') + Close(3, Morning, "carol", '*') +
                      Connect(4, Evening, "203.0.113.25") + Login(4, Evening, "alice") +
                      Download(4, Evening, -1, "big.iso") + Download(4, NextDay, -2147483647 - 1, "bigger.iso") +
                      Close(4, NextDay, "alice");
    Result r = Report(log);
    const DayTotals &d = Friday(r);
    EXPECT_EQ(d.Uploaded, 0u);
    EXPECT_EQ(d.ExceptedUploaded, 900000000u);
    EXPECT_EQ(d.ExceptedFilesUploaded, 1u);
    EXPECT_EQ(d.FilesUploaded, 0u);
    EXPECT_EQ(d.Users.at("carol").ExceptedUploaded, 900000000u);
    // A negative size is a 32-bit count that wrapped, so 2^32 is added back: -1 becomes
    // 4294967295, and -2147483648 becomes 2147483648 on the next day.
    EXPECT_EQ(d.Downloaded, 4294967295u);
    EXPECT_EQ(d.Hours[23].Downloaded, 4294967295u);
    ASSERT_EQ(r.Days.count(20261219), 1u);
    EXPECT_EQ(r.Days.at(20261219).Downloaded, 2147483648u);
    // A session counts on the day it connected, while bytes count on the day of their own line.
    // Saturday therefore has a download but no session.
    EXPECT_EQ(r.Days.at(20261219).Sessions, 0u);

    // Both ends of the range are included, so the same date twice selects that one day.
    Result saturday = Report(log, 20261219, 20261219);
    EXPECT_EQ(saturday.Days.size(), 1u);
    // The session began on Friday: no row for Saturday.
    EXPECT_TRUE(saturday.Sessions.empty());
}

TEST(LogReport, RefusalsNoticesAndResetsWithTheirFirstMoments)
{
    std::string log = Connect(5, Morning, "a") + Login(5, Morning, "bob") +
                      Noticed(CountersResetNotice, ' ', Morning, 5) +
                      Warned(' ', "Fri 18Dec26 10:00:00", 5, "Upload", 9000000, 90, 10000000) +
                      Noticed(UploadReachedNotice, ' ', "Fri 18Dec26 10:15:00", 5, 10500000L) +
                      Noticed(UploadRefusedNotice, ' ', "Fri 18Dec26 10:15:00", 5) +
                      Noticed(UploadRefusedNotice, ' ', "Fri 18Dec26 11:00:00", 5) +
                      Noticed(TotalRefusedNotice, ' ', "Fri 18Dec26 11:30:00", 5) +
                      Noticed(DownloadCounterOpenFailedNotice, ' ', Noon, 5) +
                      // A notice of a number without a session makes none.
                      Noticed(UploadReachedNotice, ' ', Noon, 77, 10500000L);
    Result r = Report(log);
    const DayTotals &d = Friday(r);
    EXPECT_EQ(d.Resets, 1u);
    EXPECT_EQ(d.CounterErrors, 1u);
    EXPECT_EQ(d.Refusals[int(LimitKind::Upload)].Notices, 2u);
    // First is in seconds since midnight: 10:15 is 36900. The refusal at 11:00 raises the count
    // but leaves this alone.
    EXPECT_EQ(d.Refusals[int(LimitKind::Upload)].First, 10 * 3600 + 15 * 60);
    EXPECT_EQ(d.Refusals[int(LimitKind::Total)].Notices, 1u);
    // -1 means that it did not happen that day; 0 could not say so, as it is midnight.
    EXPECT_EQ(d.Refusals[int(LimitKind::Download)].First, -1);
    // The day counts both notices, that of connection 5 and that of 77, though 77 has no session;
    // the session count below stays at one.
    EXPECT_EQ(d.Reached[int(LimitKind::Upload)].Notices, 2u);
    EXPECT_EQ(d.Reached[int(LimitKind::Upload)].FirstCount, 10500000u);
    EXPECT_EQ(d.Warnings[int(LimitKind::Upload)].Percent, 90);
    EXPECT_EQ(d.Warnings[int(LimitKind::Upload)].Limit, 10000000);
    EXPECT_EQ(d.Warnings[int(LimitKind::Upload)].First, 10 * 3600);
    ASSERT_EQ(r.Sessions.size(), 1u);
    // Two upload refusals and one total refusal: a session adds up all kinds, where the day keeps
    // them apart.
    EXPECT_EQ(r.Sessions[0].Refusals, 3u);
    // The chart marks the first of each kind only.
    std::size_t refusedMarks = 0;
    // The comparison adds 1 for a matching mark and 0 for others. Two upload refusals were logged,
    // but only one mark may come of them.
    for (const ChartMark &m : d.Marks)
        refusedMarks += m.Kind == MarkKind::Refused && m.Limit == LimitKind::Upload;
    EXPECT_EQ(refusedMarks, 1u);
}

TEST(SessionTracker, EndsTheOldestHalfPastItsBound)
{
    // A log of servers that die all the time: more sessions never closed,
    // each with its own number, than the report keeps open.
    std::vector<Session> ended;
    // With a bound of 8, the ninth connect ends the four oldest sessions, numbers 0 to 3, and
    // leaves 4 to 8 open.
    SessionTracker tracker([&](const Session &s) { ended.push_back(s); }, 8);
    LogLine connect = {};
    connect.Kind = LineKind::Connect;
    for (int i = 0; i < 9; i++) {
        connect.Connection = i;
        tracker.Apply(connect);
    }
    // An ASSERT, because the loop below indexes the first four entries and must not run on a
    // shorter list.
    ASSERT_EQ(ended.size(), 4u);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(ended[i].Connection, i);
        EXPECT_EQ(ended[i].End, SessionEnd::Replaced);
    }
    // The newer ones are still open and keep their lines.
    EXPECT_NE(tracker.Find(8), nullptr);
    EXPECT_EQ(tracker.Find(0), nullptr);
    // Finish ends the five sessions still open, oldest first, so number 4 comes next at index 4.
    // They are marked OpenAtEnd, not Replaced.
    tracker.Finish();
    ASSERT_EQ(ended.size(), 9u);
    EXPECT_EQ(ended[4].Connection, 4);
    EXPECT_EQ(ended[8].End, SessionEnd::OpenAtEnd);
    // Both ways of ending without a close line count here: four replaced and five open at the end.
    EXPECT_EQ(tracker.Unclosed(), 9u);
}

}  // namespace
