// Weekly and monthly counting periods in the report: which period a day
// belongs to, the counts a day carries from its period's earlier days, and
// what each writer says of a period.
#include <gtest/gtest.h>

#include <cstdio>

#include "reporting/timestamp.h"
#include "tests/core/report_fixture.h"
#include "tools/report/period_totals.h"
#include "tools/report/report_chart.h"
#include "tools/report/report_html.h"
#include "tools/report/report_json.h"
#include "tools/report/report_text.h"
#include "tools/report/running_counts.h"

namespace {

// startDay counts from 1 for Monday to 7 for Sunday: the table below starts a Week(1) on
// 2024-03-11, a Monday, and a Week(7) on 2024-03-17, a Sunday.
CountingPeriod Week(int startDay)
{
    return CountingPeriod{CalendarWeek, startDay};
}

// startDay is a day of the month. A month too short for it starts its period on its own last day:
// with 31, one period starts on 2023-02-28 and the next on 2023-03-31.
CountingPeriod Month(int startDay)
{
    return CountingPeriod{CalendarMonth, startDay};
}

// "Tue 05Mar02 09:05:07", as the hook stamps a line.
std::string Stamp(int key, const char *time = "09:00:00")
{
    // key holds a date as its digits, 20240311 for 2024-03-11. The weekday is worked out from it
    // because the stamp opens with the weekday's name, which has to agree with the date.
    CivilDate d = DateOfKey(key);
    LocalTime moment = {d.Year, d.Month, d.Day, WeekdayFromDate(d.Year, d.Month, d.Day), 0, 0, 0};
    // The three time fields start at 0, so a time with fewer parts than hour, minute and second
    // leaves the others at 0.
    std::sscanf(time, "%d:%d:%d", &moment.Hour, &moment.Minute, &moment.Second);
    char text[32];
    FormatTimestamp(&moment, text, sizeof text);
    return text;
}

// What the server received is an upload, what it sent a download. The string from Stamp lives
// until the end of the whole expression, so its c_str() stays valid while Logged builds the line.
std::string Upload(int key, const char *time, int size, int conn = 1)
{
    return Logged(ReceivedLineTemplate, ' ', Stamp(key, time).c_str(), conn, "f.bin", size);
}

std::string Download(int key, const char *time, int size, int conn = 1)
{
    return Logged(SentLineTemplate, ' ', Stamp(key, time).c_str(), conn, "f.bin", size);
}

// A reset is a notice and not a transfer, so it goes through Noticed and carries no file and no
// size.
std::string Reset(int key, const char *time)
{
    return Noticed(CountersResetNotice, ' ', Stamp(key, time).c_str(), 1);
}

// 2024-03-11 is a Monday; 2024 is a leap year, 2023 a common one.
TEST(CountingPeriods, EachDateInItsPeriodFromStartToTheDayBeforeTheNext)
{
    // Start and End are date keys, and both days belong to the period. Start day 31 is the hard
    // case: February 2023 starts its period on the 28th, March 30th still belongs to it, and the
    // period begun on March 31st ends on April 29th because April's begins on the 30th.
    const struct {
        const char *What;
        CountingPeriod Period;
        int Date, Start, End;
    } cases[] = {
        {"week from Monday: a Sunday ends it", Week(1), 20240310, 20240304, 20240310},
        {"week from Monday: a Monday starts it", Week(1), 20240311, 20240311, 20240317},
        {"week from Monday: across the year", Week(1), 20250101, 20241230, 20250105},
        {"week from Sunday: a Saturday ends it", Week(7), 20240316, 20240310, 20240316},
        {"week from Sunday: a Sunday starts it", Week(7), 20240317, 20240317, 20240323},
        {"month from the 1st: a leap February", Month(1), 20240229, 20240201, 20240229},
        {"month from the 1st: a common February", Month(1), 20230215, 20230201, 20230228},
        {"month from the 1st: December", Month(1), 20231231, 20231201, 20231231},
        {"month from the 28th: the day before", Month(28), 20240227, 20240128, 20240227},
        {"month from the 28th: a leap February's", Month(28), 20240229, 20240228, 20240327},
        {"month from the 28th: a common February's", Month(28), 20230228, 20230228, 20230327},
        {"month from the 31st: a leap February's last day", Month(31), 20240229, 20240229, 20240330},
        {"month from the 31st: the day before it", Month(31), 20240228, 20240131, 20240228},
        {"month from the 31st: a common February's last day", Month(31), 20230228, 20230228, 20230330},
        {"month from the 31st: March 30th is still February's", Month(31), 20230330, 20230228, 20230330},
        {"month from the 31st: March 31st", Month(31), 20230331, 20230331, 20230429},
        {"month from the 31st: April's last day", Month(31), 20230430, 20230430, 20230530},
        {"month from the 31st: across the year", Month(31), 20240115, 20231231, 20240130},
    };
    for (const auto &c : cases) {
        // The start computed here, not the expected one, goes into PeriodEnd, so the two functions
        // are tested as a pair. For 2024-01-15 and start day 31 the start is 2023-12-31 and the
        // end 2024-01-30, the day before January's own 31st.
        int start = PeriodKeyOf(c.Date, c.Period);
        EXPECT_EQ(start, c.Start) << c.What;
        EXPECT_EQ(KeyOfDate(PeriodEnd(DateOfKey(start), c.Period)), c.End) << c.What;
    }
}

// Length is the calendar length of the period, not the number of days found: a week with one
// logged day still has Length 7. Days holds date keys instead of pointers, so a Grouped can
// outlive the report it was made from.
struct Grouped {
    int Start, End, Length;
    std::vector<int> Days;
    std::uint64_t Uploaded;
};

// from and to are date keys, both inclusive, and 0 leaves that side open. The same period goes to
// LogReport, which carries counts from day to day by it, and into the context for PeriodsOf, so
// that the two agree.
std::vector<Grouped> Group(const std::string &log, CountingPeriod period, int from = 0, int to = 0)
{
    LogReport report(from, to, period);
    FeedAll(report, log);
    std::vector<Grouped> out;
    // The zeros are the total, upload and download limits, in that order, and 0 means no limit.
    // Grouping is tested without them.
    for (const PeriodTotals &p : PeriodsOf(report, LimitedContext(0, 0, 0, period))) {
        Grouped g{KeyOfDate(p.Start), KeyOfDate(p.End), p.Length, {}, p.Uploaded};
        for (const DayTotals *d : p.Days)
            g.Days.push_back(DateKey(d->Year, d->Month, d->Day));
        out.push_back(g);
    }
    return out;
}

void ExpectGroups(const std::vector<Grouped> &got, const std::vector<Grouped> &want, const char *what)
{
    // The loop reads got by want's indexes, so a different number of groups has to end the helper
    // here. ASSERT_EQ returns from this function only, and the calling test goes on with its next
    // case.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].Start, want[i].Start) << what << " #" << i;
        EXPECT_EQ(got[i].End, want[i].End) << what << " #" << i;
        EXPECT_EQ(got[i].Length, want[i].Length) << what << " #" << i;
        EXPECT_EQ(got[i].Days, want[i].Days) << what << " #" << i;
        EXPECT_EQ(got[i].Uploaded, want[i].Uploaded) << what << " #" << i;
    }
}

TEST(CountingPeriods, DaysOfTheLogGroupIntoTheirPeriods)
{
    std::string log;
    int size = 1;
    // size doubles before it is used, so the first day gets 2 bytes and the eighth 256. A sum of
    // different powers of two has one reading: 384 is 256 + 128, March 4th and 3rd, and nothing
    // else.
    for (int key : {20240226, 20240227, 20240228, 20240229, 20240301, 20240302, 20240303, 20240304})
        log += Upload(key, "12:00:00", size *= 2);
    // Sizes 2, 4, ... 256: each group's sum tells its days.
    const struct {
        // The lengths follow the calendar. From 2024-01-28 to 2024-02-27 there are 4 days of
        // January and 27 of February, 31 together; from 2024-02-28 to 2024-03-27 there are 2 and
        // 27, so 29.
        const char *What;
        CountingPeriod Period;
        std::vector<Grouped> Want;
    } cases[] = {
        {"week from Monday", Week(1),
         {{20240226, 20240303, 7, {20240226, 20240227, 20240228, 20240229, 20240301, 20240302, 20240303}, 254},
          {20240304, 20240310, 7, {20240304}, 256}}},
        {"week from Sunday", Week(7),
         {{20240225, 20240302, 7, {20240226, 20240227, 20240228, 20240229, 20240301, 20240302}, 126},
          {20240303, 20240309, 7, {20240303, 20240304}, 384}}},
        {"month from the 1st", Month(1),
         {{20240201, 20240229, 29, {20240226, 20240227, 20240228, 20240229}, 30},
          {20240301, 20240331, 31, {20240301, 20240302, 20240303, 20240304}, 480}}},
        {"month from the 28th", Month(28),
         {{20240128, 20240227, 31, {20240226, 20240227}, 6},
          {20240228, 20240327, 29, {20240228, 20240229, 20240301, 20240302, 20240303, 20240304}, 504}}},
        {"month from the 31st", Month(31),
         {{20240131, 20240228, 29, {20240226, 20240227, 20240228}, 14},
          {20240229, 20240330, 31, {20240229, 20240301, 20240302, 20240303, 20240304}, 496}}},
    };
    for (const auto &c : cases)
        ExpectGroups(Group(log, c.Period), c.Want, c.What);
    // A default CountingPeriod stands for the daily reset. It yields no periods at all, rather
    // than one for each day.
    EXPECT_TRUE(Group(log, CountingPeriod{}).empty());
}

TEST(CountingPeriods, APeriodStraddlingTheDatesAskedFor)
{
    // Sizes are powers of two again, so a wrong day shows in the sum. The single byte of November
    // 30th is in none of the expected sums: each case starts after it, so November has no day
    // reported and gets no period.
    std::string log = Upload(20231130, "12:00:00", 1) + Upload(20231205, "12:00:00", 2) +
                      Upload(20231209, "12:00:00", 4) + Upload(20231210, "12:00:00", 8) +
                      Upload(20231231, "12:00:00", 16) + Upload(20240101, "12:00:00", 32);
    const struct {
        const char *What;
        // Earlier is the number of logged days that the first period has before From, not of
        // calendar days. From December 15th it is 3: the 5th, the 9th and the 10th.
        int From, To;
        std::vector<Grouped> Want;
        std::size_t Earlier;
    } cases[] = {
        // The month's days before --from count; those after --to do not.
        {"a day in the middle", 20231209, 20231209, {{20231201, 20231231, 31, {20231205, 20231209}, 6}}, 1},
        {"from the middle to the next month", 20231210, 20240101,
         {{20231201, 20231231, 31, {20231205, 20231209, 20231210, 20231231}, 30},
          {20240101, 20240131, 31, {20240101}, 32}},
         2},
        {"from a day without lines", 20231206, 20231209, {{20231201, 20231231, 31, {20231205, 20231209}, 6}}, 1},
        // The days before --from count only toward a period reported.
        {"from a month without a day reported", 20231215, 0,
         {{20231201, 20231231, 31, {20231205, 20231209, 20231210, 20231231}, 30},
          {20240101, 20240131, 31, {20240101}, 32}},
         3},
        {"the first day of the month", 20231201, 20231205, {{20231201, 20231231, 31, {20231205}, 2}}, 0},
    };
    for (const auto &c : cases) {
        ExpectGroups(Group(log, Month(1), c.From, c.To), c.Want, c.What);
        // Group keeps neither its report nor the count of earlier days, so the log is read a
        // second time to look at both.
        LogReport report(c.From, c.To, Month(1));
        FeedAll(report, log);
        std::vector<PeriodTotals> periods = PeriodsOf(report, LimitedContext(0, 0, 0, Month(1)));
        // front() on an empty vector is undefined, so the test has to stop here if no period came
        // back.
        ASSERT_FALSE(periods.empty()) << c.What;
        EXPECT_EQ(periods.front().EarlierDays, c.Earlier) << c.What;
        // The entries are keyed by date key, whose numeric order is the order of the dates, so a
        // plain comparison tells an earlier day.
        for (const auto &entry : report.EarlierDays())
            EXPECT_LT(entry.first, c.From) << c.What;
    }
}

TEST(CountingPeriods, ADayStartsFromWhatItsPeriodCountedBefore)
{
    // Monthly limits of upload 10 MB and total 12 MB; the 9th passes the
    // upload limit on what the 5th began, the 10th starts past it, a reset
    // on the 11th starts again from 0, and December begins its own count.
    std::string log = Upload(20231205, "10:00:00", 6000000) + Download(20231205, "11:00:00", 1000000) +
                      Upload(20231209, "14:30:00", 5000000) + Download(20231210, "08:00:00", 2000000) +
                      Reset(20231211, "09:00:00") + Upload(20231211, "09:10:00", 3000000) +
                      Upload(20231212, "09:00:00", 1000000) + Upload(20240101, "00:10:00", 500000);
    LogReport report(0, 0, Month(1));
    FeedAll(report, log);
    const auto &days = report.Days();
    // Each row gives the counts a day starts with and what becomes of the upload limit on it. On
    // the 9th, 6000000 carried and 5000000 uploaded make 11000000, which passes 10000000 at 14:30,
    // second 52200. On the 11th the highest count is the 11000000 it starts with, since only
    // 3000000 follows the reset.
    const struct {
        int Date;
        std::uint64_t CarriedUp, CarriedDown;
        // -1 means that the limit was not passed during this day, which has two causes: the count
        // is still within it, or was already past it when the day began. UploadPassedBefore tells
        // them apart, as on the 10th.
        int UploadPassedAt;
        bool UploadPassedBefore;
        std::uint64_t UploadHighest;
    } cases[] = {
        {20231205, 0, 0, -1, false, 6000000},
        {20231209, 6000000, 1000000, 14 * 3600 + 1800, false, 11000000},
        {20231210, 11000000, 1000000, -1, true, 11000000},
        {20231211, 11000000, 3000000, -1, true, 11000000},  // the reset comes after the start
        {20231212, 3000000, 0, -1, false, 4000000},
        {20240101, 0, 0, -1, false, 500000},
    };
    for (const auto &c : cases) {
        const DayTotals &day = days.at(c.Date);
        EXPECT_EQ(day.CarriedUploaded, c.CarriedUp) << c.Date;
        EXPECT_EQ(day.CarriedDownloaded, c.CarriedDown) << c.Date;
        // The limit is an argument here because LogReport was given a period but no limits. The
        // running counts include what the day carried, so one day's record is enough to find the
        // moment of passing.
        LimitUse use = UseOf(RunningCountsOf(day), LimitKind::Upload, 10000000);
        EXPECT_EQ(use.PassedAt, c.UploadPassedAt) << c.Date;
        EXPECT_EQ(use.PassedBefore, c.UploadPassedBefore) << c.Date;
        EXPECT_EQ(use.Highest, c.UploadHighest) << c.Date;
    }
    // The reset takes the day back to 0: its upload starts there.
    EXPECT_EQ(CountAt(RunningCountsOf(days.at(20231211)), 9 * 3600 + 600, LimitKind::Total), 3000000u);

    std::vector<PeriodTotals> periods = PeriodsOf(report, LimitedContext(12000000, 10000000, 0, Month(1)));
    ASSERT_EQ(periods.size(), 2u);
    // Periods come oldest first, so December stands before January. Limits holds total, upload and
    // download at 0, 1 and 2, the order of LimitedContext's arguments.
    const PeriodTotals &december = periods[0];
    // The sum is 6000000 + 5000000 + 3000000 + 1000000. Bytes moved are not taken back by a reset,
    // while the count held against a limit is, so Uploaded can be larger than the highest count.
    EXPECT_EQ(december.Uploaded, 15000000u);  // the day totals summed, over the reset
    EXPECT_EQ(december.Downloaded, 3000000u);
    EXPECT_EQ(december.Limits[1].Highest, 11000000u);  // the count never went higher
    EXPECT_EQ(december.Limits[1].PassedDate, 20231209);
    EXPECT_EQ(december.Limits[1].PassedSecond, 14 * 3600 + 1800);
    EXPECT_EQ(december.Limits[0].Highest, 14000000u);
    // Reaching a limit exactly is not passing it. After the 9th's upload the total is 6000000 +
    // 1000000 + 5000000 = 12000000, equal to the limit; only the download of the 10th, which makes
    // it 14000000, passes it.
    EXPECT_EQ(december.Limits[0].PassedDate, 20231210);
    EXPECT_EQ(december.Limits[0].PassedSecond, 8 * 3600);
    EXPECT_EQ(december.Limits[2].PassedDate, 0);  // no limit
    EXPECT_TRUE(december.StartsBeforeLog);  // from the 1st to the 4th
    // A PassedDate of 0 also covers a limit that is set but not passed: January has the 10000000
    // limit and only 500000 against it, with nothing brought over from December.
    EXPECT_EQ(periods[1].Limits[1].PassedDate, 0);

    // Without a weekly or monthly period each day is its own.
    LogReport daily(0, 0);
    FeedAll(daily, log);
    EXPECT_EQ(daily.Days().at(20231209).CarriedUploaded, 0u);
    // Taken alone, the 9th uploads 5000000, which is within the limit that the monthly count
    // passed on the same day.
    EXPECT_EQ(UseOf(RunningCountsOf(daily.Days().at(20231209)), LimitKind::Upload, 10000000).PassedAt, -1);
}

TEST(CountingPeriods, ANoticesLogCountIsThePeriods)
{
    // The counter stops at 2147483647; the log's own count of the week goes
    // on from Monday's lines.
    std::string log = Download(20240311, "10:00:00", 2000000000) + Download(20240312, "09:00:00", 1000000000) +
                      Noticed(DownloadReachedNotice, ' ', Stamp(20240312, "09:30:00").c_str(), 1, 2147483647L);
    // March 11th is the Monday that starts the week, so the download count of the 12th begins at
    // 2000000000.
    LogReport report(0, 0, Week(1));
    FeedAll(report, log);
    // Index 2 is the download limit. 2000000000 + 1000000000 is more than the 2147483647 in the
    // notice, so LogCount has to come from the transfer lines and needs a type wider than a signed
    // 32-bit integer.
    EXPECT_EQ(report.Days().at(20240312).Reached[2].LogCount, 3000000000u);
}

TEST(CountingPeriods, WhatALogThatBeginsLateCannotKnow)
{
    std::string log = Upload(20231205, "10:00:00", 1000) + Upload(20231206, "10:00:00", 1000);
    // The log's first day, 2023-12-05, is a Tuesday. A period that starts on that day, Month(5) or
    // Week(2), has lost nothing. Month(6) puts the day into the period begun on November 6th, and
    // Week(1) began on Monday the 4th, so both started before the log.
    const struct {
        CountingPeriod Period;
        bool Before;
    } cases[] = {{Month(1), true}, {Month(5), false}, {Month(6), true}, {Week(2), false}, {Week(1), true}};
    for (const auto &c : cases) {
        LogReport report(0, 0, c.Period);
        FeedAll(report, log);
        std::vector<PeriodTotals> periods = PeriodsOf(report, LimitedContext(0, 0, 0, c.Period));
        ASSERT_FALSE(periods.empty());
        EXPECT_EQ(periods.front().StartsBeforeLog, c.Before) << c.Period.Kind << " " << c.Period.StartDay;
        // LogBegins is the first day with lines. It is the same in each case, whether or not the
        // period starts on that day too.
        EXPECT_EQ(periods.front().LogBegins, 20231205);
    }
}

// Days 3 to 12 of a month against monthly limits; --from the 8th.
std::string TenDays()
{
    std::string log;
    // The running upload count is 3, 7, 12, 18, 25, 33, 42, 52, 63 and 75 MB, so a 40 MB limit is
    // passed on the 9th. Downloads reach 5 MB. The tests that use this log take their expected
    // numbers from these sums, so a change here changes them too.
    for (int day = 3; day <= 12; day++)
        log += Upload(20261200 + day, "10:00:00", 1000000 * day) + Download(20261200 + day, "15:00:00", 500000);
    return log;
}

TEST(ReportJson, APeriodInItsStableFields)
{
    // From the 8th on, the five days from the 3rd to the 7th count toward the month without being
    // listed.
    LogReport report(20261208, 0, Month(1));
    FeedAll(report, TenDays());
    // A limit past 32 bits, as a megabyte key gives it.
    std::string json = ReportJson(report, LimitedContext(5000000000LL, 40000000, 0, Month(1)), JsonWriter());
    // Percentages are rounded to whole numbers: 80000000 of 5000000000 is 1.6 and shows as 2,
    // 187.5 shows as 188. For a limit of 0 the count is still given, but the percentage and the
    // passing fields are null.
    ExpectHas(json, {
        "\"limits\": {\"total\": 5000000000, \"upload\": 40000000, \"download\": 0},\n",
        "\"reset_period\": \"month\", \"period_start_day\": 1,\n",
        "  \"periods\": [\n"
        "    {\"kind\": \"month\", \"start\": \"2026-12-01\", \"end\": \"2026-12-31\", \"days\": 31,\n"
        "     \"first_day\": \"2026-12-03\", \"last_day\": \"2026-12-12\", \"days_before_from\": 5, "
        "\"starts_before_log\": true,\n"
        "     \"uploaded\": 75000000, \"downloaded\": 5000000, \"total\": 80000000,\n"
        "     \"limits\": {\"total\": {\"limit\": 5000000000, \"count\": 80000000, \"percent\": 2, \"passed\": null, "
        "\"passed_exact\": null}, \"upload\": {\"limit\": 40000000, \"count\": 75000000, \"percent\": 188, "
        "\"passed\": \"2026-12-09 10:00:00\", \"passed_exact\": true}, \"download\": {\"limit\": 0, \"count\": "
        "5000000, \"percent\": null, \"passed\": null, \"passed_exact\": null}}}\n"
        "  ],\n",
        // 3 + 4 + ... + 7 MB and five half megabytes before the 8th.
        "\"date\": \"2026-12-08\", \"period_start\": \"2026-12-01\", \"carried_uploaded\": 25000000, "
        "\"carried_downloaded\": 2500000,\n",
    });
    // The 7th is in the amounts carried into the 8th, yet gets no day entry of its own.
    EXPECT_EQ(json.find("\"date\": \"2026-12-07\""), std::string::npos) << json;

    LogReport daily(0, 0);
    FeedAll(daily, TenDays());
    ExpectHas(ReportJson(daily, LimitedContext(0, 0, 0, CountingPeriod{}), JsonWriter()),
              {"\"reset_period\": \"day\", \"period_start_day\": null,\n", "  \"periods\": [],\n",
               "\"period_start\": null, \"carried_uploaded\": 0, \"carried_downloaded\": 0,\n"});
    ReportContext unknown;
    // The same report is written with a context that knows no settings. A null period means that
    // the reset is not known, while "day" above says that it is known to be daily.
    ExpectHas(ReportJson(daily, unknown, JsonWriter()), {"\"reset_period\": null, \"period_start_day\": null,\n"});
}

TEST(ReportText, NamesThePeriodAndItsTotalsAgainstTheLimits)
{
    LogReport report(20261208, 0, Month(1));
    FeedAll(report, TenDays());
    std::string text = ReportText(report, LimitedContext(0, 40000000, 0, Month(1)));
    // The 8th ends at 33 of 40 MB, 82.5 % rounded to 83. The 9th passes the limit itself and shows
    // a time; the 10th starts above it and points to an earlier day instead.
    ExpectHas(text, {
        "Monthly limits: total none, upload 40.0 MB (40000000 bytes), download none\n"
        "                months from the 1st, of C:\\Server\\TavikHook.ini as it is now\n",
        "\nMonth 2026-12-01 to 2026-12-31: the log's days 2026-12-03 to 2026-12-12\n"
        "  uploaded:    75.0 MB (75000000 bytes) in 10 files\n"
        "  downloaded:  5.00 MB (5000000 bytes) in 10 files\n"
        "  total:       80.0 MB (80000000 bytes)\n"
        "  limits:      total    none\n"
        "               upload   75.0 MB of 40.0 MB, 188 %, passed 2026-12-09 10:00:00\n"
        "               download none\n"
        "  not known:   the log begins on 2026-12-03, after the month began: what the hook counted before is not "
        "in it, and the counts here start from 0 there\n"
        "  earlier:     5 days of the month before the dates asked for, 2026-12-03 to 2026-12-07: counted here, "
        "not listed\n"
        "\n2026-12-08\n",
        "  carried:     27.5 MB (27500000 bytes) from the month's earlier days: upload 25.0 MB, download 2.50 MB\n"
        "  limits:      total    none\n"
        "               upload   33.0 MB of 40.0 MB, 83 %, not passed\n",
        "               upload   42.0 MB of 40.0 MB, 105 %, passed at 10:00:00\n",
        "               upload   52.0 MB of 40.0 MB, 130 %, passed on an earlier day of the month\n",
    });
    // The newlines on both sides limit the search to a day's heading. The bare date does occur in
    // the text, as the end of the range in the line on earlier days.
    EXPECT_EQ(text.find("\n2026-12-07\n"), std::string::npos) << text;
    // The period comes once, before its first day.
    EXPECT_EQ(text.find("Month 2026-12-01"), text.rfind("Month 2026-12-01"));
    EXPECT_LT(text.find("Month 2026-12-01"), text.find("\n2026-12-08\n"));
}

TEST(ReportText, WeeksFromTheirStartDay)
{
    LogReport report(0, 0, Week(7));
    // March 16th is a Saturday and the 17th a Sunday, so two neighbouring days fall into two
    // weeks. Each heading shows the full seven days first and then the days that have lines.
    FeedAll(report, Upload(20240316, "10:00:00", 1000) + Upload(20240317, "10:00:00", 2000));
    std::string text = ReportText(report, LimitedContext(0, 0, 0, Week(7)));
    ExpectHas(text, {"Weekly limits: total none, upload none, download none\n"
                     "               weeks from Sunday, of C:\\Server\\TavikHook.ini as it is now\n",
                     "\nWeek 2024-03-10 to 2024-03-16: the log's days 2024-03-16 to 2024-03-16\n",
                     "\nWeek 2024-03-17 to 2024-03-23: the log's days 2024-03-17 to 2024-03-17\n"});
}

TEST(ReportChart, APeriodsMarksSitAtTheirCounts)
{
    // Dec 9's upload takes the month's uploads to 42 MB, past 40 MB; the
    // hook says so at the next command.
    std::string log = TenDays() + Noticed(UploadReachedNotice, ' ', Stamp(20261212, "11:00:00").c_str(), 1, 42000000L);
    LogReport report(0, 0, Month(1));
    FeedAll(report, log);
    std::vector<PeriodTotals> periods = PeriodsOf(report, LimitedContext(0, 40000000, 0, Month(1)));
    ASSERT_EQ(periods.size(), 1u);
    // ReadChart turns the drawing back into positions, so the checks below are on what is drawn
    // and not on the numbers it was drawn from.
    DrawnChart chart = ReadChart(PeriodChart(periods[0], LimitedContext(0, 40000000, 0, Month(1))));
    // The one mark belongs to the notice. That the log's own count passes 40 MB on the 9th adds no
    // second mark.
    ASSERT_EQ(chart.Marks.size(), 1u);
    // By Dec 12 11:00 the log counts the uploads of the 3rd to the 12th: 75 MB.
    EXPECT_NEAR(chart.Marks[0].Y, chart.YOf(75), 1.0);
    EXPECT_GE(chart.Marks[0].X, chart.Left);
    EXPECT_LE(chart.Marks[0].X, chart.Right);
}

TEST(ReportHtml, APeriodComesBeforeItsDays)
{
    // One upload in January adds a second period, which the checks on order need.
    std::string log = TenDays() + Upload(20270101, "10:00:00", 1000);
    LogReport report(0, 0, Month(1));
    FeedAll(report, log);
    std::string html = ReportHtml(report, LimitedContext(0, 40000000, 0, Month(1)));
    ExpectHas(html, {
        "Limits per month (months from the 1st), from C:\\Server\\TavikHook.ini as it is now",
        "<section class=\"day period\" id=\"p2026-12-01\"><h2>Month <span class=\"date\">2026-12-01</span> to <span class=\"date\">2026-12-31</span></h2>",
        "The log begins on 2026-12-03, after this month began on 2026-12-01",
        "passed 2026-12-09 10:00:00; highest count 75&#8239;000&#8239;000 bytes",
        "<svg class=\"volume period\"",
        "<svg class=\"days\"",
        "passed on an earlier day of the month",
        "go on from the month's earlier days in the log: 27.5 MB",
    });
    // Newest first: January's period, its day, then December's and its days.
    std::size_t january = html.find("id=\"p2027-01-01\""), day = html.find("id=\"d2027-01-01\""),
                december = html.find("id=\"p2026-12-01\""), twelfth = html.find("id=\"d2026-12-12\""),
                third = html.find("id=\"d2026-12-03\"");
    // PeriodsOf lists the oldest period first and the page turns that round, yet a period's
    // section still stands above its own days.
    EXPECT_LT(january, day);
    EXPECT_LT(day, december);
    EXPECT_LT(december, twelfth);
    EXPECT_LT(twelfth, third);
    EXPECT_GT(html.find("The log begins on"), december);  // January's period is all in the log
    // The search starts one character past the first match, so it can only find a second section
    // with the same id.
    EXPECT_EQ(html.find("id=\"p2026-12-01\"", december + 1), std::string::npos);
}

}  // namespace
