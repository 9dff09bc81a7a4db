/*
 * Checks how ParseLogLine turns lines of the activity log into fields, and which lines it refuses.
 * Lines built from the hook's own templates and notices go through Parsed, which cuts the line
 * end, reports a refusal as a test failure and returns the fields. Numbers at the 64-bit bounds
 * and damaged lines are written out by hand and given to ParseLogLine directly, so that a refusal
 * can be the expected result. A change to the wording of a notice must be carried into those
 * hand-written texts too.
 */
#include "tools/report/activity_log_line.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/core/report_fixture.h"

namespace {

// The weekday has to belong to the date, since the parser refuses a line where it doesn't; 5 March
// 2002 was a Tuesday.
const char Tuesday[] = "Tue 05Mar02 09:05:07";

std::string Strip(std::string line)
{
    // A loop, because a text can end in more than one line end: LF CR LF loses all three
    // characters.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The texts stay, since a line's names point into them.
LogLine Parsed(const std::string &text)
{
    // A deque doesn't move its elements when it grows at the end. A vector would, and names in
    // lines returned earlier could then point into freed memory. The texts stay until the program
    // ends.
    static std::deque<std::string> kept;
    kept.push_back(Strip(text));
    LogLine line;
    // EXPECT and not ASSERT, which needs a function that returns void. After a refusal the caller
    // therefore still goes on, with the line as it stands.
    EXPECT_TRUE(ParseLogLine(kept.back(), &line)) << text;
    return line;
}

TEST(ActivityLogLine, ReadsEveryLineTheHookWrites)
{
    LogLine connect = Parsed(Logged(ConnectLineTemplate, ' ', Tuesday, 42, "192.0.2.10", "192.0.2.1"));
    EXPECT_EQ(connect.Kind, LineKind::Connect);
    EXPECT_EQ(connect.Level, 5);
    EXPECT_FALSE(connect.Excepted);
    EXPECT_EQ(connect.Connection, 42);
    // Name holds what the kind of line is about: the remote address here, the user for a login or
    // a closing, the file for a transfer.
    EXPECT_EQ(connect.Name, "192.0.2.10");
    EXPECT_EQ(connect.Local, "192.0.2.1");
    EXPECT_EQ(connect.Time.Year, 2002);
    EXPECT_EQ(connect.Time.Month, 3);
    EXPECT_EQ(connect.Time.Day, 5);
    EXPECT_EQ(connect.Time.Hour, 9);
    EXPECT_EQ(connect.Time.Minute, 5);
    EXPECT_EQ(connect.Time.Second, 7);

    // The * in the marker's place is what sets Excepted; the blank in the connect line above
    // leaves it false.
    LogLine login = Parsed(Logged(LoginLineTemplate, '*', Tuesday, 42, "Jo Bloggs", ""));
    EXPECT_EQ(login.Kind, LineKind::Login);
    EXPECT_TRUE(login.Excepted);
    EXPECT_EQ(login.Name, "Jo Bloggs");

    LogLine close = Parsed(Logged(CloseLineTemplate, ' ', Tuesday, 42, "Jo Bloggs"));
    EXPECT_EQ(close.Kind, LineKind::Close);
    EXPECT_EQ(close.Name, "Jo Bloggs");

    // This file name contains something that looks like a size. The text ends in "a ( 1 bytes )
    // b.zip ( 300000000 bytes )", so the size has to be taken from the last bracket and not the
    // first.
    LogLine received = Parsed(Logged(ReceivedLineTemplate, ' ', Tuesday, 42, "a ( 1 bytes ) b.zip", 300000000));
    EXPECT_EQ(received.Kind, LineKind::Received);
    EXPECT_EQ(received.Level, 4);
    EXPECT_EQ(received.Name, "a ( 1 bytes ) b.zip");
    EXPECT_EQ(received.Bytes, 300000000u);

    LogLine sent = Parsed(Logged(SentLineTemplate, ' ', Tuesday, 42, "", 0));
    EXPECT_EQ(sent.Kind, LineKind::Sent);
    EXPECT_EQ(sent.Name, "");
    EXPECT_EQ(sent.Bytes, 0u);
}

TEST(ActivityLogLine, NegativeSizesAndNumbersAreReadAsTheHookMeantThem)
{
    // A file of 2 GiB or more reaches the hook with the top bit set; it
    // counts the unsigned size, and so does the report.
    EXPECT_EQ(Parsed(Logged(SentLineTemplate, ' ', Tuesday, 1, "big.iso", -1)).Bytes, 4294967295u);
    // The lowest int, written as a difference because 2147483648 itself doesn't fit an int. Its
    // bits read as unsigned are 2^31 = 2147483648.
    EXPECT_EQ(Parsed(Logged(ReceivedLineTemplate, ' ', Tuesday, 1, "big.iso", -2147483647 - 1)).Bytes, 2147483648u);
    // A connection number keeps its sign, unlike a size.
    EXPECT_EQ(Parsed(Logged(ConnectLineTemplate, ' ', Tuesday, -5, "a", "b")).Connection, -5);
    // Six digits is the least width of the number and not the most, so seven are read as well.
    EXPECT_EQ(Parsed(Logged(ConnectLineTemplate, ' ', Tuesday, 1234567, "a", "b")).Connection, 1234567);
    // Years 00 to 99 are 2000 to 2099.
    EXPECT_EQ(Parsed(Logged(ConnectLineTemplate, ' ', "Thu 31Dec99 23:59:59", 1, "a", "b")).Time.Year, 2099);
    EXPECT_EQ(Parsed(Logged(ConnectLineTemplate, ' ', "Sat 01Jan00 00:00:00", 1, "a", "b")).Time.Year, 2000);
}

TEST(ActivityLogLine, ReadsEveryNoticeWithItsLimit)
{
    // Count is what Bytes must hold. A refused notice carries no number, so 0 is expected there.
    const struct {
        std::string Text;
        LineKind Kind;
        LimitKind Limit;
        std::uint64_t Count;
    } cases[] = {
        {Noticed(TotalReachedNotice, ' ', Tuesday, 6, 30000001L), LineKind::Reached, LimitKind::Total, 30000001},
        // The total's count is the sum of both counters, printed in full.
        {Noticed(TotalReachedNotice, ' ', Tuesday, 6, 4294967294LL), LineKind::Reached, LimitKind::Total, 4294967294ULL},
        {Noticed(UploadReachedNotice, ' ', Tuesday, 6, 10000001L), LineKind::Reached, LimitKind::Upload, 10000001},
        {Noticed(DownloadReachedNotice, ' ', Tuesday, 6, 25000000L), LineKind::Reached, LimitKind::Download, 25000000},
        {Noticed(TotalRefusedNotice, ' ', Tuesday, 6), LineKind::Refused, LimitKind::Total, 0},
        {Noticed(UploadRefusedNotice, ' ', Tuesday, 6), LineKind::Refused, LimitKind::Upload, 0},
        {Noticed(DownloadRefusedNotice, ' ', Tuesday, 6), LineKind::Refused, LimitKind::Download, 0},
        {Warned(' ', Tuesday, 6, "Download", 17000000, 80, 20000000), LineKind::Warning, LimitKind::Download, 17000000},
        {Warned(' ', Tuesday, 6, "Upload", 9000000, 90, 10000000), LineKind::Warning, LimitKind::Upload, 9000000},
        // The total is the exact sum, past what 32 bits hold.
        {Warned(' ', Tuesday, 6, "Total", 4294967294LL, 50, 2147483647), LineKind::Warning, LimitKind::Total,
         4294967294ULL},
    };
    for (const auto &c : cases) {
        LogLine line = Parsed(c.Text);
        EXPECT_EQ(line.Level, 7) << c.Text;
        EXPECT_EQ(line.Kind, c.Kind) << c.Text;
        EXPECT_EQ(line.Limit, c.Limit) << c.Text;
        EXPECT_EQ(line.Bytes, c.Count) << c.Text;
    }
    // Percent and LimitValue have no column in the table, so one warning is checked for them here.
    // Its figures agree: 80% of 20000000 is 16000000, and the count of 17000000 is past that.
    LogLine warning = Parsed(Warned(' ', Tuesday, 6, "Download", 17000000, 80, 20000000));
    EXPECT_EQ(warning.Percent, 80);
    EXPECT_EQ(warning.LimitValue, 20000000);

    // This list and kinds are matched by index, and the loop's 6 is written by hand, so a new
    // notice needs all three changed. The four failures to open or write a counter share one kind.
    const std::string counters[] = {
        Noticed(CountersCreatedNotice, ' ', Tuesday, 1),
        Noticed(CountersResetNotice, ' ', Tuesday, 1),
        Noticed(CounterOpenFailedNotice, ' ', Tuesday, 1),
        Noticed(DownloadCounterOpenFailedNotice, ' ', Tuesday, 1),
        Noticed(UploadCounterWriteFailedNotice, ' ', Tuesday, 1, 5),
        Noticed(DownloadCounterWriteFailedNotice, ' ', Tuesday, 1, -5),
    };
    const LineKind kinds[] = {LineKind::CountersCreated, LineKind::CountersReset, LineKind::CounterError,
                              LineKind::CounterError,    LineKind::CounterError,  LineKind::CounterError};
    for (int i = 0; i < 6; i++) {
        // The write failures end in a LF of their own: the text is up to the first line end.
        std::string text = counters[i].substr(0, counters[i].find("\r\n"));
        EXPECT_EQ(Parsed(text).Kind, kinds[i]) << text;
    }
}

// A level-7 line with the notice text as given, the hook's prefix before it.
std::string Notice(const std::string &text)
{
    // The second blank after the level is the marker's place, here not set.
    return std::string("[7]  ") + Tuesday + " - (000006) [TavikHook] " + text;
}

// A number is bounded by its value, up to 2^63-1. One past that refuses the whole line; it is
// neither wrapped nor cut down to the bound.
TEST(ActivityLogLine, ReadsCountsAndLimitsTo64Bits)
{
    const long long Max = 9223372036854775807LL;
    // Value has a meaning only where Read is true.
    const struct {
        const char *Number;
        bool Read;
        long long Value;
    } counts[] = {
        {"0", true, 0},
        {"2147483647", true, 2147483647LL},
        {"2147483648", true, 2147483648LL},
        {"8589934590", true, 8589934590LL},         // past twice 2^32-1, the old bound
        {"800000000001", true, 800000000001LL},     // the 1 TB example's first warning
        {"1000000000001", true, 1000000000001LL},
        {"9223372036854775807", true, Max},         // 2^63-1, where a count stops
        {"9223372036854775808", false, 0},          // 2^63
        {"18446744073709551615", false, 0},         // 2^64-1: would wrap to -1
        {"18446744073709551617", false, 0},         // 2^64+1: would wrap to 1
        {"99999999999999999999999", false, 0},
        {"0009223372036854775807", true, Max},      // leading zeros: the value bounds it, not the digits
        {"0009223372036854775808", false, 0},
        {"007", true, 7},
        {"+5", false, 0},
        {"-", false, 0},
        {"--5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"", false, 0},
        {"1e9", false, 0},
    };
    for (const auto &c : counts) {
        for (const char *limit : {"Total", "Upload", "Download"}) {
            // The total's notice names both commands, while the other two repeat the name of their
            // own limit.
            std::string reached = Notice(std::string(limit) + " Flow Reach " + c.Number + ", Subsequence " +
                                         (limit[0] == 'T' ? "Upload & Download" : limit) + " Command Will Be Blocked");
            LogLine line;
            ASSERT_EQ(ParseLogLine(reached, &line), c.Read) << reached;
            if (c.Read) {
                EXPECT_EQ(line.Bytes, static_cast<std::uint64_t>(c.Value)) << reached;
            }

            // The number stands both as the count and as the limit, so the two are tried with the
            // same edge values.
            std::string warned = Notice(std::string(limit) + " Flow Warning: Count " + c.Number + " Passed 80% Of Limit " +
                                        c.Number);
            // A warning needs at least 1 in both places: "0" is read in a reached notice but
            // refused here.
            bool positive = c.Read && c.Value >= 1;
            ASSERT_EQ(ParseLogLine(warned, &line), positive) << warned;
            if (positive) {
                EXPECT_EQ(line.Bytes, static_cast<std::uint64_t>(c.Value)) << warned;
                EXPECT_EQ(line.LimitValue, c.Value) << warned;
                EXPECT_EQ(line.Percent, 80) << warned;
            }
        }
    }

    // Below 0: a reached notice counts as 0, a warning's count or limit is no
    // line of the hook.
    const struct {
        // The lower bound is that of a signed 64-bit value: -2^63 is still read, one less is not.
        // A percentage may have a leading zero, so 099 is taken, but 0 is refused.
        const char *Text;
        bool Read;
    } signs[] = {
        {"Total Flow Reach -4294967296, Subsequence Upload & Download Command Will Be Blocked", true},
        {"Total Flow Reach -9223372036854775808, Subsequence Upload & Download Command Will Be Blocked", true},
        {"Total Flow Reach -9223372036854775809, Subsequence Upload & Download Command Will Be Blocked", false},
        {"Upload Flow Reach -0, Subsequence Upload Command Will Be Blocked", true},
        {"Upload Flow Warning: Count -5 Passed 80% Of Limit 9", false},
        {"Upload Flow Warning: Count 5 Passed 80% Of Limit -9", false},
        {"Upload Flow Warning: Count 5 Passed 80% Of Limit 0", false},
        {"Upload Flow Warning: Count 5 Passed 0% Of Limit 9", false},
        {"Upload Flow Warning: Count 5 Passed 099% Of Limit 9", true},
    };
    for (const auto &c : signs) {
        LogLine line;
        EXPECT_EQ(ParseLogLine(Notice(c.Text), &line), c.Read) << c.Text;
        // The 099% warning is read too, but its count is 5, so only the reached notices are held
        // to 0.
        if (c.Read && line.Kind == LineKind::Reached) {
            EXPECT_EQ(line.Bytes, 0u) << c.Text;
        }
    }

    // A counter write that failed carries a 64-bit count as well.
    LogLine error;
    // Written out in full because Notice has level 7 built in, and this line is level 9.
    EXPECT_TRUE(ParseLogLine(std::string("[9]  ") + Tuesday +
                                 " - (000001) [TavikHook] Error: Can Not Set Counter: UpLoadFileSize = 9223372036854775807",
                             &error));
    EXPECT_EQ(error.Kind, LineKind::CounterError);
    // With a count of 2^63 the line is refused altogether, not reported as a counter error without
    // its number.
    EXPECT_FALSE(ParseLogLine(std::string("[9]  ") + Tuesday +
                                  " - (000001) [TavikHook] Error: Can Not Set Counter: UpLoadFileSize = 9223372036854775808",
                              &error));
}

TEST(ActivityLogLine, RefusesWhatTheHookDoesNotWrite)
{
    // The size of a file is held to 32 bits, so 4294967296 (2^32) is refused here although the
    // count in a notice may go up to 2^63-1. A percentage of 100 is refused just as 0 is.
    const char *const cases[] = {
        "",
        "[5]  Tue 05Mar02 09:05:07 - (000042)",                                       // no text
        "[5]  Wed 05Mar02 09:05:07 - (000042) Closing connection for user a",          // weekday of another date
        "[5]  Tue 30Feb02 09:05:07 - (000042) Closing connection for user a",          // no such day
        "[5]  Tue 05Mar02 24:05:07 - (000042) Closing connection for user a",          // no such hour
        "[5]  Tue 05Mar02 09:05:07 - (00042) Closing connection for user a",           // fewer than six digits
        "[5]  Tue 05Mar02 09:05:07 - (99999999999) Closing connection for user a",     // past 32 bits
        "[5] xTue 05Mar02 09:05:07 - (000042) Closing connection for user a",          // marker neither blank nor *
        "[4]  Tue 05Mar02 09:05:07 - (000042) Sent file a ( 5 bytes )",                // a sent file is level 5
        "[5]  Tue 05Mar02 09:05:07 - (000042) Received file a ( 5 bytes )",            // a received file is level 4
        "[5]  Tue 05Mar02 09:05:07 - (000042) Sent file a ( 5 bytes",                  // cut short
        "[5]  Tue 05Mar02 09:05:07 - (000042) Sent file a ( 4294967296 bytes )",       // not a 32-bit size
        "[5]  Tue 05Mar02 09:05:07 - (000042) Sent file a ( 12x bytes )",
        "[5]  Tue 05Mar02 09:05:07 - (000042) Connected to 192.0.2.10",                // no local address
        "[5]  Tue 05Mar02 09:05:07 - (000042) User a logged out",
        "[7]  Tue 05Mar02 09:05:07 - (000042) [TavikHook] Upload Command Is Blocked!",
        "[7]  Tue 05Mar02 09:05:07 - (000042) [TavikHook] Upload Flow Warning: Count 5 Passed 100% Of Limit 9",
        "[7]  Tue 05Mar02 09:05:07 - (000042) [TavikHook] Upload Flow Warning: Count 5 Passed 50% Of Limit",
        "[8]  Tue 05Mar02 09:05:07 - (000042) [TavikHook] Upload Command Is Blocked",  // level of another notice
        "[9]  Tue 05Mar02 09:05:07 - (000042) [TavikHook] Error: Can Not Set Counter: UpLoadFileSize = ",
        "Tue 05Mar02 09:05:07 - (000042) Closing connection for user a",
    };
    for (const char *text : cases) {
        LogLine line;
        // Only the return value is checked; what a refused text leaves in line is not tested, so
        // callers shouldn't count on it.
        EXPECT_FALSE(ParseLogLine(text, &line)) << text;
    }
}

}  // namespace
