// What an operator reads in the report of a day with refusals: who was
// refused, each limit at a glance, labels that count right, and names
// that cannot steer the terminal.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/core/report_fixture.h"
#include "tools/report/report_chart.h"
#include "tools/report/report_html.h"
#include "tools/report/report_json.h"
#include "tools/report/report_text.h"

namespace {

// A client's name that would set a terminal's title and clear its screen.
const char Mallory[] = "\x1b]0;owned\x07\x1b[2J\x9b" "31m";

// alice uploads one file; mallory passes the upload limit, is refused by it
// twice and once by the total limit.
std::string RefusedDay()
{
    // The connection number ties transfers and notices to the connect and login lines before them.
    // Uploads come to 2000000 + 12000000 = 14000000, and the 17000000 sent makes the total
    // 31000000. Limits of 30 MB total, 10 MB upload and 20 MB download therefore leave the first
    // two passed and the third not, which the tests on this day rely on.
    return Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "203.0.113.25", "192.0.2.1") +
           Logged(LoginLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "alice", "") +
           Logged(ReceivedLineTemplate, ' ', "Fri 18Dec26 09:10:00", 1, "a.zip", 2000000) +
           Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 11:00:00", 2, "198.51.100.7", "192.0.2.1") +
           Logged(LoginLineTemplate, ' ', "Fri 18Dec26 11:00:00", 2, Mallory, "") +
           Logged(ReceivedLineTemplate, ' ', "Fri 18Dec26 11:05:00", 2, "b.tar", 12000000) +
           Noticed(UploadReachedNotice, ' ', "Fri 18Dec26 12:05:00", 2, 12000000L) +
           Noticed(UploadRefusedNotice, ' ', "Fri 18Dec26 12:05:00", 2) +
           Noticed(UploadRefusedNotice, ' ', "Fri 18Dec26 12:09:30", 2) +
           Logged(SentLineTemplate, ' ', "Fri 18Dec26 13:00:00", 2, "c.iso", 17000000) +
           Noticed(TotalReachedNotice, ' ', "Fri 18Dec26 13:30:00", 2, 31000000L) +
           Noticed(TotalRefusedNotice, ' ', "Fri 18Dec26 13:30:00", 2);
}

TEST(ReportText, NamesWhoWasRefusedAndEachLimitAtAGlance)
{
    LogReport report(0, 0);
    FeedAll(report, RefusedDay());
    std::string text = ReportText(report, LimitedContext(30000000, 10000000, 20000000));
    // The text writer spells control bytes as backslash sequences, 0x9B as well as 0x1B and 0x07,
    // since a terminal may take that single byte as the start of a control sequence. Printable
    // characters between them, such as [2J, stay as they are.
    const std::string who = "\\x1b]0;owned\\x07\\x1b[2J\\x9b31m at 198.51.100.7, connection 2";
    // Percentages are rounded: 31 of 30 MB is 103 %, 2 of 30 MB is 7 %. "passed at" is the moment
    // the log's own lines go over the limit, 11:05 for uploads, while the notice waits for the
    // next command at 12:05. Two refusals of one connection by the same limit share one entry,
    // with the time of the last.
    ExpectHas(text, {
        "Activity log: C:\\Server\\Logs\\transfers.log\n",
        "Daily limits: total 30.0 MB (30000000 bytes), upload 10.0 MB (10000000 bytes), download 20.0 MB "
        "(20000000 bytes)\n              of C:\\Server\\TavikHook.ini as it is now\n",
        "  uploaded:    14.0 MB (14000000 bytes) in 2 files\n",
        "  downloaded:  17.0 MB (17000000 bytes) in 1 file\n",
        "  limits:      total    31.0 MB of 30.0 MB, 103 %, passed at 13:00:00, the hook's reached notice at 13:30:00, "
        "at its next command\n"
        "               upload   14.0 MB of 10.0 MB, 140 %, passed at 11:05:00, the hook's reached notice at 12:05:00, "
        "at its next command\n"
        "               download 17.0 MB of 20.0 MB, 85 %, not passed\n",
        "  refused:     3 commands: by the total limit 1, by the upload limit 2, by the download limit 0\n",
        "               12:05:00 upload limit: " + who + ", 2 commands to 12:09:30\n",
        "               13:30:00 total limit: " + who + "\n",
        "    alice: up 2.00 MB (2000000 bytes), down 0 B, 1 session\n"
        "      share of the limits: total 7 %, upload 20 %, download 0 %\n",
        "      share of the limits: total 97 %, upload 120 %, download 85 %; refused by the total limit 1, by the "
        "upload limit 2\n",
        "    198.51.100.7: up 12.0 MB (12000000 bytes), down 17.0 MB (17000000 bytes), 1 session\n",
    });
    // Nothing a client sent reaches the terminal as a control.
    for (char c : text)
        EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F &&
                                  !(static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) < 0xA0)))
            << static_cast<int>(static_cast<unsigned char>(c));
}

TEST(ReportText, AnExceptedClientReadsTheSameInTextAndOnThePage)
{
    // The marker '*' in place of the blank is what makes the third connection's lines those of an
    // excepted client. Its 40000000 bytes are more than any of the three limits below, so counting
    // them by mistake would show at once.
    std::string log = RefusedDay() +
                      Logged(ConnectLineTemplate, '*', "Fri 18Dec26 17:00:00", 3, "192.168.1.40", "192.0.2.1") +
                      Logged(LoginLineTemplate, '*', "Fri 18Dec26 17:00:00", 3, "carol", "") +
                      Logged(ReceivedLineTemplate, '*', "Fri 18Dec26 17:05:00", 3, "site.tar", 40000000);
    LogReport report(0, 0);
    FeedAll(report, log);
    ReportContext context = LimitedContext(30000000, 10000000, 20000000);
    // One report and one context feed both writers, so the two outputs can be held against each
    // other.
    std::string text = ReportText(report, context), html = ReportHtml(report, context);
    // Nothing of hers counted, her 40 MB apart, no share of any limit.
    ExpectHas(text, {"    carol: up 0 B, down 0 B, excepted 40.0 MB (40000000 bytes), not counted, 1 session\n    "});
    // The other two clients have 7 % and 97 % of the total limit, so a share of 0 % could only
    // come from the excepted one.
    EXPECT_EQ(text.find("share of the limits: total 0 %"), std::string::npos) << text;
    // The row has three "not counted" cells, one for each limit, where a counted client has its
    // percentages.
    ExpectHas(html, {"<td class=\"name\">carol</td><td>0 B</td><td>0 B</td><td>40.0 MB<br>",
                     "<td>not counted</td><td>not counted</td><td>not counted</td></tr>"});
}

TEST(ReportText, WithoutLimitsOnlyTheRefusalsShow)
{
    LogReport report(0, 0);
    FeedAll(report, RefusedDay());
    // A default ReportContext has no limits and no settings file. Only the log's name is filled
    // in.
    ReportContext context;
    context.LogFile = "a.log";
    std::string text = ReportText(report, context);
    // With no shares to print, the refusals stand on a line of their own; in the test with limits
    // they follow the shares after a semicolon.
    ExpectHas(text, {"Daily limits: not known: no settings file was found (name it with --ini)\n",
                     "\n      refused by the total limit 1, by the upload limit 2\n"});
    // The two leading blanks matter: the heading "Daily limits:" has just one blank before the
    // word and must not match.
    EXPECT_EQ(text.find("  limits:"), std::string::npos) << text;
    EXPECT_EQ(text.find("share of the limits"), std::string::npos) << text;
}

TEST(ReportText, ManyRefusedSessionsStayWithinBounds)
{
    // More sessions refused than the list keeps: the rest are counted.
    std::string log;
    // Each connection is refused once, so each makes a run of its own, and the loop goes two past
    // MaximumRefusalRuns to overflow the list.
    for (int conn = 1; conn <= static_cast<int>(MaximumRefusalRuns) + 2; conn++)
        log += Noticed(UploadRefusedNotice, ' ', "Fri 18Dec26 09:00:00", conn);
    LogReport report(0, 0);
    FeedAll(report, log);
    // The lines share one date, so begin() is the only day. day refers into the report and is
    // valid only as long as the report is.
    const DayTotals &day = report.Days().begin()->second;
    EXPECT_EQ(day.RefusalRuns.size(), MaximumRefusalRuns);
    EXPECT_EQ(day.RefusalsNotListed, 2u);
    std::string text = ReportText(report, ReportContext());
    // Two bounds meet here. The text names 10 sessions and counts the rest of the kept list, so
    // 990 is right only while MaximumRefusalRuns is 1000. The 2 commands beyond the list are
    // counted apart. With no connect or login lines in this log, placeholders stand for the name
    // and the address.
    ExpectHas(text, {"               09:00:00 upload limit: (no login) at (no connect line), connection 10\n"
                     "               ... and 990 more sessions, 2 commands not listed (--csv, --html)\n"});
    // An eleventh entry would end its line right after the connection number, which is why the
    // search ends in a newline.
    EXPECT_EQ(text.find("connection 11\n"), std::string::npos);
}

// The counter stops at 2147483647; the notice carries that, and the log's
// own lines know the bytes that moved.
std::string CeilingDay()
{
    // A size of -1 counts as 4294967295 bytes, the same 32 bits read as unsigned. The next
    // transfer adds 40000000 and makes 4334967295, more than 32 bits can hold, so the log's sum
    // needs a wider type. The warning and the notice both carry 2147483647, the largest signed
    // 32-bit value.
    return Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "203.0.113.25", "192.0.2.1") +
           // The warning comes before the line of the transfer that brought it.
           Warned(' ', "Fri 18Dec26 09:10:00", 1, "Download", 2147483647, 50, 1000000000) +
           Logged(SentLineTemplate, ' ', "Fri 18Dec26 09:10:00", 1, "big.iso", -1) +
           Logged(SentLineTemplate, ' ', "Fri 18Dec26 09:20:00", 1, "more.iso", 40000000) +
           Noticed(DownloadReachedNotice, ' ', "Fri 18Dec26 09:30:00", 1, 2147483647L) +
           Noticed(DownloadRefusedNotice, ' ', "Fri 18Dec26 09:30:00", 1);
}

TEST(ReportText, ACountAtTheCeilingSaysSoBesideTheLogsOwn)
{
    LogReport report(0, 0);
    FeedAll(report, CeilingDay());
    std::string text = ReportText(report, LimitedContext(0, 0, 1000000000));
    // The warning's log count is already 4294967295, so it takes in the transfer line that follows
    // it in the same second. The notice twenty minutes later has the second transfer as well,
    // hence 4334967295.
    ExpectHas(text, {"reached:     download first at 09:30:00, count 2.15 GB (2147483647 bytes), the counter's "
                     "ceiling; the log's lines count 4.33 GB (4334967295 bytes)\n",
                     "warned:      download first at 09:10:00, past 50% of 1.00 GB, count 2.15 GB (2147483647 bytes), "
                     "the counter's ceiling; the log's lines count 4.29 GB (4294967295 bytes)\n"});
    // The page gives the same pair of counts, with a narrow no-break space, &#8239;, between
    // groups of three digits.
    std::string html = ReportHtml(report, LimitedContext(0, 0, 1000000000));
    ExpectHas(html, {"download limit reached, count 2.15 GB (2&#8239;147&#8239;483&#8239;647 bytes, the counter's "
                     "ceiling; the log's lines count 4.33 GB, 4&#8239;334&#8239;967&#8239;295 bytes)"});
}

TEST(ReportHtml, NamesWhoWasRefusedAndEachLimitAtAGlance)
{
    LogReport report(0, 0);
    FeedAll(report, RefusedDay());
    std::string html = ReportHtml(report, LimitedContext(30000000, 10000000, 20000000));
    // The page shows 0x1B and 0x07 as visible symbols and leaves the byte 0x9B as it came, unlike
    // the text report. The literal is split before 31m because a \x escape takes in each hex digit
    // that follows it: unsplit, \x9b31 would be read as one value too large for a char.
    const std::string who = "<b>&#x241B;]0;owned&#x2407;&#x241B;[2J\x9b" "31m</b> at 198.51.100.7, connection 2";
    // A share above 100 % gets the class "over", while the 85 % of the download limit stays plain.
    // The log has no closing line for either connection, so both sessions count as unclosed.
    ExpectHas(html, {
        "Activity log: C:\\Server\\Logs\\transfers.log</p>",
        "17&#8239;000&#8239;000 bytes, 1 file</div>",
        "14&#8239;000&#8239;000 bytes, 2 files</div>",
        "<div class=\"label\">sessions</div><div class=\"value\">2</div><div class=\"exact\">2 logins, 2 unclosed</div>",
        "<div class=\"label\">refused commands</div><div class=\"value\">3</div><div class=\"exact\">by the total "
        "limit 1, by the upload limit 2, by the download limit 0</div>",
        "upload limit</div><div class=\"value\">14.0 MB of 10.0 MB &middot; <span class=\"over\">140 %</span></div>",
        "passed at 11:05:00, the hook's reached notice at 12:05:00, at its next command; highest count "
        "14&#8239;000&#8239;000 bytes",
        "download limit</div><div class=\"value\">17.0 MB of 20.0 MB &middot; 85 %</div>",
        "<li>12:05:00 &#10006; refused by the upload limit: " + who + ", 2 commands to 12:09:30</li>",
        "<li>13:30:00 &#10006; refused by the total limit: " + who + "</li>",
        // alice's row: her share of each limit; mallory's adds the refusals.
        "<td>7 %</td><td>20 %</td><td>0 %</td></tr>",
        "<td>97 %<br><span class=\"over\">1 refused</span></td><td>120 %<br><span class=\"over\">2 refused</span></td>"
        "<td>85 %</td></tr>",
        "class=\"hint\"",
    });
    // The leading blank keeps a number that merely ends in 1, such as 11 files, from matching.
    EXPECT_EQ(html.find(" 1 files"), std::string::npos);
    EXPECT_EQ(html.find(" 1 logins"), std::string::npos);
}

TEST(ReportChart, AShortDayIsDrawnZoomedIn)
{
    const int Hour = 3600;
    const struct {
        // First, Last and the window are in seconds of the day, with -1 for no moment. Three hours
        // of activity are still zoomed, one second more shows the whole day. Zoomed ends are
        // multiples of the tick: ten minutes from 09:00 give 08:58 to 09:12 with a tick of 120. A
        // single moment gets 12 seconds, or 6 where midnight cuts the window off.
        const char *What;
        int First, Last;
        bool FullDay;
        int Start, End, Tick;
    } cases[] = {
        {"no moment to show", -1, -1, false, 0, 24 * Hour, 3 * Hour},
        {"a busy day", 6 * Hour, 18 * Hour, false, 0, 24 * Hour, 3 * Hour},
        {"just over three hours", 9 * Hour, 12 * Hour + 1, false, 0, 24 * Hour, 3 * Hour},
        {"three hours", 9 * Hour, 12 * Hour, false, 8 * Hour, 13 * Hour, Hour},
        {"ten minutes", 9 * Hour, 9 * Hour + 600, false, 8 * Hour + 58 * 60, 9 * Hour + 12 * 60, 120},
        {"ten minutes, asked for whole", 9 * Hour, 9 * Hour + 600, true, 0, 24 * Hour, 3 * Hour},
        {"the walk-through's nine seconds", 14 * Hour + 41 * 60 + 36, 14 * Hour + 41 * 60 + 45, false,
         14 * Hour + 41 * 60 + 34, 14 * Hour + 41 * 60 + 46, 2},
        {"one moment after midnight", 30, 30, false, 24, 36, 2},
        {"one moment before midnight", 24 * Hour - 10, 24 * Hour - 10, false, 24 * Hour - 16, 24 * Hour - 4, 2},
        {"one moment at the day's last second", 24 * Hour - 1, 24 * Hour - 1, false, 24 * Hour - 6, 24 * Hour, 2},
    };
    for (const auto &c : cases) {
        // No log is read here: for these cases the two moments in an otherwise default DayTotals
        // are what the expected windows follow from.
        DayTotals day;
        day.ChartFirst = c.First;
        day.ChartLast = c.Last;
        TimeWindow window = ChartWindow(day, c.FullDay);
        EXPECT_EQ(window.Start, c.Start) << c.What;
        EXPECT_EQ(window.End, c.End) << c.What;
        EXPECT_EQ(window.Tick, c.Tick) << c.What;
        // Zoomed has to agree with the bounds: it is true as soon as either end is not the day's
        // own midnight.
        EXPECT_EQ(window.Zoomed, c.Start != 0 || c.End != 24 * Hour) << c.What;
        // The checks below are for zoomed windows only. With no moment to show First is -1, and a
        // Start of 0 would fail against it.
        if (!window.Zoomed)
            continue;
        // Every moment inside, and the day's activity across most of the chart.
        EXPECT_LE(window.Start, c.First) << c.What;
        EXPECT_GE(window.End, c.Last) << c.What;
        // Single moments are left out, since a span of 0 cannot fill half a window. Nine seconds
        // in a window of 12 pass with 9 against 6, ten minutes in a window of 14 with 600 against
        // 420.
        if (c.Last - c.First >= 9) {
            EXPECT_GE(c.Last - c.First, (window.End - window.Start) / 2) << c.What;
        }
    }
}

// Within one second another server thread's upload lands after the total
// warning: the mark is the warning's count, not the second's last.
std::string SameSecondDay()
{
    // The total is 20000000 before 14:41:43. The warning's 25000000 already includes c.bin, whose
    // line comes after it, and d.bin from the other connection takes the same second to 35000000.
    // The warning is due because 80 % of 30000000 is 24000000.
    return Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 14:41:36", 1, "127.0.0.1", "127.0.0.1") +
           Logged(SentLineTemplate, ' ', "Fri 18Dec26 14:41:36", 1, "a.bin", 10000000) +
           Logged(SentLineTemplate, ' ', "Fri 18Dec26 14:41:40", 1, "b.bin", 10000000) +
           Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 14:41:43", 2, "127.0.0.1", "127.0.0.1") +
           Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 14:41:43", 3, "127.0.0.1", "127.0.0.1") +
           Warned(' ', "Fri 18Dec26 14:41:43", 2, "Total", 25000000, 80, 30000000) +
           Logged(SentLineTemplate, ' ', "Fri 18Dec26 14:41:43", 2, "c.bin", 5000000) +
           Logged(ReceivedLineTemplate, ' ', "Fri 18Dec26 14:41:43", 3, "d.bin", 10000000) +
           Noticed(TotalReachedNotice, ' ', "Fri 18Dec26 14:41:45", 3, 35000000L) +
           Noticed(TotalRefusedNotice, ' ', "Fri 18Dec26 14:41:45", 3);
}

TEST(ReportChart, MarksSitAtTheirCountsInsideTheWindow)
{
    LogReport report(0, 0);
    FeedAll(report, SameSecondDay());
    const DayTotals &day = report.Days().begin()->second;
    ReportContext context = LimitedContext(30000000, 0, 0);
    // Activity from 14:41:36 to 14:41:45 gives the window 14:41:34 to 14:41:46. A mark at :43 then
    // lies (43 - 34) / 12, or three quarters, of the way across, well past the half that the loop
    // asks for.
    TimeWindow window = ChartWindow(day, false);
    DrawnChart chart = ReadChart(VolumeChart(day, context, window));
    ASSERT_GE(chart.Grid.size(), 2u);
    // One mark each is expected for the warning, the reached notice and the refusal.
    ASSERT_EQ(chart.Marks.size(), 3u);
    for (const DrawnChart::Mark &m : chart.Marks) {
        EXPECT_GE(m.X, chart.Left) << m.Kind;
        EXPECT_LE(m.X, chart.Right) << m.Kind;
        // The seconds from 14:41:36 to :45 take most of the plot's width.
        EXPECT_GE(m.X, chart.Left + 0.5 * (chart.Right - chart.Left)) << m.Kind;
        // The refusal shares the reached mark's moment and count, so it moves off the line.
        if (m.Kind == 'w') {
            // The height is that of the count in the warning, in megabytes. Taking the count at
            // the end of the second would put the mark at 35.
            EXPECT_NEAR(m.Y, chart.YOf(25), 1.0);
        } else if (m.Kind == 'r') {
            EXPECT_NEAR(m.Y, chart.YOf(35), 1.0);
        }
    }
    // The outer labels are the ends of the window, two seconds before the first moment and one
    // after the last.
    EXPECT_EQ(chart.TimeLabels.front(), "14:41:34");
    EXPECT_EQ(chart.TimeLabels.back(), "14:41:46");
}

TEST(ReportChart, LaterRefusalsKeepTheWholeDayInView)
{
    // The limit is reached at 09:00; the refusals go on until 21:11.
    std::string log = Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 08:50:00", 1, "203.0.113.25", "192.0.2.1") +
                      Logged(SentLineTemplate, ' ', "Fri 18Dec26 08:55:00", 1, "a.iso", 25000000) +
                      Noticed(DownloadReachedNotice, ' ', "Fri 18Dec26 09:00:00", 1, 25000000L) +
                      Noticed(DownloadRefusedNotice, ' ', "Fri 18Dec26 09:00:00", 1);
    // Twelve refusals follow, from 10:11 to 21:11. %02d keeps the hour at two digits, as in the
    // hook's stamp.
    for (int hour = 10; hour <= 21; hour++) {
        char time[32];
        std::snprintf(time, sizeof time, "Fri 18Dec26 %02d:11:00", hour);
        log += Noticed(DownloadRefusedNotice, ' ', time, 1);
    }
    LogReport report(0, 0);
    FeedAll(report, log);
    const DayTotals &day = report.Days().begin()->second;
    // Refusals count as activity to be charted even though they move no bytes. Were ChartLast to
    // stay at the reached notice of 09:00, the few minutes before it would make a zoomed window
    // that hides the twelve later refusals.
    EXPECT_EQ(day.ChartLast, 21 * 3600 + 11 * 60);
    TimeWindow window = ChartWindow(day, false);
    // The activity spans more than three hours, so the window is the whole day although no full
    // day was asked for.
    EXPECT_FALSE(window.Zoomed);
    EXPECT_GE(window.End, 21 * 3600 + 11 * 60);
}

TEST(ReportChart, ALimitsLabelStaysInsideThePlot)
{
    // A limit just under the axis's top and one just over its foot: the
    // labels go below the one and above the other, off the axes' labels.
    LogReport report(0, 0);
    FeedAll(report, RefusedDay());
    const DayTotals &day = report.Days().begin()->second;
    // The day's total ends at 31000000, so limits of 37000000 and 36000000 lie above the counts,
    // and 1000000 and 500000 close to the axis's foot. The two contexts also change which limits
    // are the high and the low one.
    for (ReportContext context : {LimitedContext(37000000, 1000000, 0), LimitedContext(0, 500000, 36000000)}) {
        DrawnChart chart = ReadChart(VolumeChart(day, context, ChartWindow(day, true)));
        // A limit of 0 gets no label, which leaves two in each context.
        ASSERT_EQ(chart.LabelBaselines.size(), 2u);
        // Vertical positions grow downward, so a text's upper edge is its baseline minus its
        // height. For a size of 25 the checks allow 18.75 above the baseline and 5 below it, with
        // 0.01 for rounding.
        for (double baseline : chart.LabelBaselines) {
            // The largest size a narrow window gives the chart's texts.
            EXPECT_GE(baseline - 0.75 * 25, chart.Top - 0.01) << baseline;
            EXPECT_LE(baseline + 0.2 * 25, chart.Bottom + 0.01) << baseline;
        }
    }
}

TEST(ReportHtml, AShortDayKeepsTheWholeDayAClickAway)
{
    LogReport report(0, 0);
    FeedAll(report, CeilingDay());
    ReportContext context = LimitedContext(0, 0, 1000000000);
    std::string zoomed = ReportHtml(report, context);
    // The window of 09:05 to 09:35 fits activity from 09:10 to 09:30 with five minutes on either
    // side. The connect line at 09:00 lies outside it, so connecting alone does not widen the
    // chart.
    ExpectHas(zoomed, {"Zoomed in on the day's activity, 09:05 to 09:35.",
                       "<details class=\"whole\"><summary>The whole day, 00:00 to 24:00</summary><svg"});
    // FullDay belongs to the context and not to the report, so the same report can be written
    // again without reading the log anew.
    context.FullDay = true;
    std::string whole = ReportHtml(report, context);
    EXPECT_EQ(whole.find("Zoomed in"), std::string::npos);
    // The main chart already shows the whole day here, and the folded copy is left out.
    EXPECT_EQ(whole.find("<details"), std::string::npos);
}

}  // namespace

namespace {

// One server of a farm: it sent 10 MB itself, and the farm's 25 MB refused
// its next download.
std::string FarmServerDay()
{
    // This server's own downloads are 5000000 + 5000000, half of the 20 MB limit used below, while
    // the notice carries 25000000. The refusal therefore cannot be explained from this log's
    // transfers alone.
    return Logged(ConnectLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "203.0.113.25", "192.0.2.1") +
           Logged(LoginLineTemplate, ' ', "Fri 18Dec26 09:00:00", 1, "alice", "") +
           Logged(SentLineTemplate, ' ', "Fri 18Dec26 09:01:00", 1, "a.iso", 5000000) +
           Logged(SentLineTemplate, ' ', "Fri 18Dec26 09:02:00", 1, "b.iso", 5000000) +
           Noticed(DownloadReachedNotice, ' ', "Fri 18Dec26 09:03:00", 1, 25000000L) +
           Noticed(DownloadRefusedNotice, ' ', "Fri 18Dec26 09:03:00", 1);
}

}  // namespace

TEST(ReportText, AFarmServerSaysTheFarmsCountsDecided)
{
    LogReport report(0, 0);
    FeedAll(report, FarmServerDay());
    ReportContext context = LimitedContext(30000000, 10000000, 20000000);
    // The farm's numbers come from the context and not from the log. FarmPeriodKey names the day
    // they belong to and has to match the day being written, 2026-12-18 here, or they are not
    // shown for it.
    context.Farm = true;
    context.FarmCountsKnown = true;
    context.FarmUploaded = 0;
    context.FarmDownloaded = 25000000;
    context.FarmPeriodKey = 20261218;
    std::string text = ReportText(report, context);
    // Each limit is measured twice. By the farm's count the download limit stands at 25 of 20 MB,
    // 125 % and passed; by this server's own it is 10 of 20 MB, 50 %. The own lines add "by this
    // server alone", because the limit may be passed all the same.
    ExpectHas(text, {"  limits:      decided on the farm's counts ([Shared]); this log holds this server's lines only\n"
                     "  farm now:    total    25.0 MB of 30.0 MB, 83 %, not passed\n"
                     "               upload   0 B of 10.0 MB, 0 %, not passed\n"
                     "               download 25.0 MB of 20.0 MB, 125 %, passed\n"
                     "  this server: total    10.0 MB of 30.0 MB, 33 %, not passed by this server alone\n",
                     "               download 10.0 MB of 20.0 MB, 50 %, not passed by this server alone\n",
                     "by the download limit 1\n"});
    // The download line is the last one before the refusals. A bare "not passed" there would
    // contradict the refusal by that limit just below it.
    EXPECT_EQ(text.find(", not passed\n  refused"), std::string::npos) << text;
    std::string html = ReportHtml(report, context);
    ExpectHas(html, {"<h3>The farm's counts now, which decide</h3>",
                     "download limit</div><div class=\"value\">25.0 MB of 20.0 MB &middot; <span class=\"over\">125 %",
                     "<h3>This server's own counts</h3>",
                     "not passed by this server alone: the farm's counts decide"});
    // The farm's total is the sum of its uploads and downloads, and period_start is FarmPeriodKey
    // written as a date.
    ExpectHas(ReportJson(report, context, JsonWriter()),
              {"\"farm\": {\"decides_limits\": true, \"period_start\": \"2026-12-18\", \"counts_now\": {\"uploaded\": 0, "
               "\"downloaded\": 25000000, \"total\": 25000000}},\n"});
    // The farm's 25000000 is above this server's 10000000, so the note does not belong here. text
    // was made before the farm's count is lowered below, so it still shows the first state.
    EXPECT_EQ(text.find("below this server's own"), std::string::npos);
    // The database did not answer and the last known total is older than this server's lines.
    context.FarmDownloaded = 4000000;
    // 4000000 is less than the 10000000 this server sent itself, and a farm's total that includes
    // this server cannot be that low. The report says so instead of presenting the number as what
    // decided.
    ExpectHas(ReportText(report, context), {"               below this server's own counts, so not what decided"});
    ExpectHas(ReportHtml(report, context), {"These are below this server's own counts, so not what decided"});
    // Another period's day: the farm's counts of it are not known here.
    context.FarmPeriodKey = 20261219;
    // FarmDownloaded is still 4000000 at this point. Only the key has moved, to the day after the
    // log's lines, and that alone replaces the farm's counts with "not known".
    ExpectHas(ReportText(report, context), {"  farm now:    not known for this day"});
}
