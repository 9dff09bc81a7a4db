/*
 * Checks the calendar arithmetic: Unix seconds and FILETIME ticks to and from dates, weekdays,
 * month lengths, the start of a day, week or month period and of the one after it, and the text
 * forms. Tables of fixed cases hold the boundaries, and three longer walks compare results with
 * gmtime_r, with a day-by-day search and with consecutive days of Unix time. The search steps with
 * helpers that themselves use DaysInMonth and WeekdayFromDate, so when several tests fail
 * together, look at those two first. The tests share constants and helpers but no changing state.
 */
#include "base/civil_time.h"

#include <gtest/gtest.h>
#include <time.h>

// Found by argument lookup, so outside the anonymous namespace.
bool operator==(const CivilDate &a, const CivilDate &b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day;
}

// Lets failure messages show a CivilDate as a date. Months and days are not padded, so March 5th
// prints as 2024-3-5.
std::ostream &operator<<(std::ostream &out, const CivilDate &d)
{
    return out << d.Year << "-" << d.Month << "-" << d.Day;
}

namespace {

// 1970-01-01 in FILETIME ticks.
const unsigned long long UnixEpochTicks = 116444736000000000ULL;
// A FILETIME tick is 100 nanoseconds, so ten million make a second.
const unsigned long long TicksPerSecond = 10000000ULL;

// Weekday counts from Sunday as 0, so the first row, a Thursday, has 4.
struct CivilCase {
    unsigned int Seconds;
    int Year, Month, Day, Weekday, Hour, Minute, Second;
};

// The rows come in pairs around the places where arithmetic slips: the last signed 32-bit second
// and the one after it, and the end of February 2100. There 4107456000 + 86399 is the last second
// of the 28th, and one second more, 4107542400, is already March 1st.
TEST(CivilFromUnix, KnownMoments)
{
    const CivilCase cases[] = {
        {0U, 1970, 1, 1, 4, 0, 0, 0},
        {86399U, 1970, 1, 1, 4, 23, 59, 59},
        {951782400U, 2000, 2, 29, 2, 0, 0, 0},        // leap day of a 400-year
        {951868800U, 2000, 3, 1, 3, 0, 0, 0},
        {1015319107U, 2002, 3, 5, 2, 9, 5, 7},
        {2147483647U, 2038, 1, 19, 2, 3, 14, 7},      // last signed second
        {2147483648U, 2038, 1, 19, 2, 3, 14, 8},      // first one past it
        {4107456000U + 86399U, 2100, 2, 28, 0, 23, 59, 59},
        {4107542400U, 2100, 3, 1, 1, 0, 0, 0},        // 2100 has no leap day
        {4233686400U, 2104, 2, 29, 5, 0, 0, 0},
        {4294967295U, 2106, 2, 7, 0, 6, 28, 15},      // the last representable second
    };
    for (const CivilCase &c : cases) {
        // Seven separate checks follow; the trace adds the input seconds to whichever of them
        // fails.
        SCOPED_TRACE(c.Seconds);
        LocalTime t = {};
        CivilFromUnix(c.Seconds, &t);
        EXPECT_EQ(c.Year, t.Year);
        EXPECT_EQ(c.Month, t.Month);
        EXPECT_EQ(c.Day, t.Day);
        EXPECT_EQ(c.Weekday, t.Weekday);
        EXPECT_EQ(c.Hour, t.Hour);
        EXPECT_EQ(c.Minute, t.Minute);
        EXPECT_EQ(c.Second, t.Second);
    }
}

// gmtime_r with a 64-bit time_t is the reference over the whole unsigned range.
TEST(CivilFromUnix, AgreesWithGmtimeAcrossUnsignedRange)
{
    // With a 32-bit signed time_t the cast below could not hold seconds past 2147483647, and the
    // reference itself would be wrong for the upper half of the range.
    static_assert(sizeof(time_t) >= 8, "needs a 64-bit time_t reference");
    // A step that is not a whole number of days walks through every time of day.
    const unsigned long long step = 86400ULL * 3 + 3671ULL;
    // The counter is 64 bits wide because a 32-bit one would wrap before exceeding 0xFFFFFFFF and
    // the loop would not end. At 262871 seconds a step this takes 16339 samples.
    for (unsigned long long s = 0; s <= 0xFFFFFFFFULL; s += step) {
        time_t reference = (time_t)s;
        struct tm expected;
        ASSERT_NE(nullptr, gmtime_r(&reference, &expected));
        LocalTime t = {};
        CivilFromUnix((unsigned int)s, &t);
        // struct tm counts years from 1900 and months from 0, so both are shifted. Its weekday
        // already has Sunday as 0 and is compared as it is.
        ASSERT_EQ(expected.tm_year + 1900, t.Year) << s;
        ASSERT_EQ(expected.tm_mon + 1, t.Month) << s;
        ASSERT_EQ(expected.tm_mday, t.Day) << s;
        ASSERT_EQ(expected.tm_wday, t.Weekday) << s;
        ASSERT_EQ(expected.tm_hour, t.Hour) << s;
        ASSERT_EQ(expected.tm_min, t.Minute) << s;
        ASSERT_EQ(expected.tm_sec, t.Second) << s;
    }
}

// Unlike the conversion from seconds, this also has to work before 1970. The two rows for 1900
// test the missing leap day: January 1st is a Monday, March 1st is 59 days later, and 59 mod 7 = 3
// makes it Thursday, 4.
TEST(WeekdayFromDate, KnownDates)
{
    struct {
        int Year, Month, Day, Weekday;
    } const cases[] = {
        {1970, 1, 1, 4},  {1969, 12, 31, 3}, {1601, 1, 1, 1},  {1900, 1, 1, 1},   {1900, 3, 1, 4},
        {2000, 1, 1, 6},  {2000, 2, 29, 2},  {2002, 3, 5, 2},  {2038, 1, 19, 2},  {2100, 3, 1, 1},
        {2106, 2, 7, 0},  {2400, 2, 29, 2},  {1, 1, 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Weekday, WeekdayFromDate(c.Year, c.Month, c.Day)) << c.Year << "-" << c.Month << "-" << c.Day;
}

TEST(FileTimeTicks, UnixSecondsRoundTrip)
{
    const unsigned int seconds[] = {0U, 1U, 951782400U, 2147483647U, 2147483648U, 4107542400U, 4294967295U};
    for (unsigned int s : seconds) {
        // TicksPerSecond is 64 bits wide, so the product is too; in 32 bits it would overflow from
        // 430 seconds on.
        EXPECT_EQ(UnixEpochTicks + s * TicksPerSecond, FileTimeTicksFromUnix(s)) << s;
        EXPECT_EQ(s, UnixFromFileTimeTicks(FileTimeTicksFromUnix(s))) << s;
    }
}

// Ticks before 1970 give 0 and ticks after the last 32-bit second stay at 0xFFFFFFFF. Without the
// upper clamp the very next second, 4294967296, would wrap to 0 and look like 1970.
TEST(FileTimeTicks, ClampsToUnsigned32BitSeconds)
{
    const unsigned long long lastSecondTicks = UnixEpochTicks + 0xFFFFFFFFULL * TicksPerSecond;
    struct {
        unsigned long long Ticks;
        unsigned int Seconds;
    } const cases[] = {
        {0ULL, 0U},                                          // 1601
        {UnixEpochTicks - 1, 0U},                            // just before 1970
        {UnixEpochTicks + TicksPerSecond - 1, 0U},           // part of a second is dropped
        {UnixEpochTicks + TicksPerSecond, 1U},
        {lastSecondTicks + TicksPerSecond - 1, 0xFFFFFFFFU},
        {lastSecondTicks + TicksPerSecond, 0xFFFFFFFFU},     // 2106-02-07 06:28:16 on
        {0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFU},                // year 60056
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Seconds, UnixFromFileTimeTicks(c.Ticks)) << c.Ticks;
}

TEST(DaysInMonth, LeapYearsByTheGregorianRule)
{
    struct {
        int Year, Month, Days;
    } const cases[] = {
        {2023, 1, 31}, {2023, 2, 28}, {2024, 2, 29}, {2023, 4, 30}, {2023, 12, 31},
        {1900, 2, 28}, {2000, 2, 29}, {2100, 2, 28}, {2400, 2, 29},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Days, DaysInMonth(c.Year, c.Month)) << c.Year << "-" << c.Month;
}

// Week start days run from 1 for Monday to 7 for Sunday, and a start day out of range falls back
// to 1. A month without the start day uses its last day. For March 30th 2023 and day 31, March's
// own start is still a day away, so the period began in February, on the 28th.
TEST(PeriodStart, Boundaries)
{
    struct {
        const char *What;
        CivilDate Date;
        CalendarPeriod Period;
        int StartDay;
        CivilDate Start;
    } const cases[] = {
        {"a day is its date", {2024, 3, 15}, CalendarDay, 7, {2024, 3, 15}},
        {"Monday starts its own week", {2024, 3, 11}, CalendarWeek, 1, {2024, 3, 11}},
        {"Sunday belongs to the Monday before", {2024, 3, 17}, CalendarWeek, 1, {2024, 3, 11}},
        {"Sunday starts a Sunday week", {2024, 3, 17}, CalendarWeek, 7, {2024, 3, 17}},
        {"Saturday of a Sunday week", {2024, 3, 16}, CalendarWeek, 7, {2024, 3, 10}},
        {"a week across the year's end", {2025, 1, 1}, CalendarWeek, 1, {2024, 12, 30}},
        {"a week across a leap day", {2024, 3, 2}, CalendarWeek, 4, {2024, 2, 29}},
        {"week start out of range is Monday", {2024, 3, 17}, CalendarWeek, 8, {2024, 3, 11}},
        {"week start 0 is Monday", {2024, 3, 17}, CalendarWeek, 0, {2024, 3, 11}},
        {"first of the month", {2024, 3, 1}, CalendarMonth, 1, {2024, 3, 1}},
        {"last of the month", {2024, 3, 31}, CalendarMonth, 1, {2024, 3, 1}},
        {"before the 28th: the month before", {2024, 3, 27}, CalendarMonth, 28, {2024, 2, 28}},
        {"on the 28th", {2024, 3, 28}, CalendarMonth, 28, {2024, 3, 28}},
        {"before the 28th in January", {2024, 1, 27}, CalendarMonth, 28, {2023, 12, 28}},
        {"31st in February of a leap year: the 29th", {2024, 2, 29}, CalendarMonth, 31, {2024, 2, 29}},
        {"31st in February: the day before the 29th", {2024, 2, 28}, CalendarMonth, 31, {2024, 1, 31}},
        {"31st in February of a common year: the 28th", {2023, 2, 28}, CalendarMonth, 31, {2023, 2, 28}},
        {"March 30th still counts from February", {2023, 3, 30}, CalendarMonth, 31, {2023, 2, 28}},
        {"March 31st starts anew", {2023, 3, 31}, CalendarMonth, 31, {2023, 3, 31}},
        {"31st in April: the 30th", {2023, 4, 30}, CalendarMonth, 31, {2023, 4, 30}},
        {"30th in February, leap year", {2024, 2, 29}, CalendarMonth, 30, {2024, 2, 29}},
        {"month start out of range is the 1st", {2024, 3, 15}, CalendarMonth, 32, {2024, 3, 1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Start, PeriodStart(c.Date, c.Period, c.StartDay)) << c.What;
}

// Steps back over a month's end by asking for the length of the month before: 2024-3-1 gives
// February 2024 and so the 29th.
CivilDate DayBefore(CivilDate d)
{
    if (d.Day > 1)
        return {d.Year, d.Month, d.Day - 1};
    // January goes back to December, and the year has to change with it, or the month's length
    // would be looked up for the wrong year.
    int month = d.Month == 1 ? 12 : d.Month - 1;
    int year = d.Month == 1 ? d.Year - 1 : d.Year;
    return {year, month, DaysInMonth(year, month)};
}

CivilDate DayAfter(CivilDate d)
{
    if (d.Day < DaysInMonth(d.Year, d.Month))
        return {d.Year, d.Month, d.Day + 1};
    return d.Month == 12 ? CivilDate{d.Year + 1, 1, 1} : CivilDate{d.Year, d.Month + 1, 1};
}

// Treats every period other than a week as a month, so it must not be asked about CalendarDay. For
// weeks, startDay must be 1 to 7; no weekday equals 8, and the search that calls this would never
// stop.
bool StartsAPeriod(CivilDate d, CalendarPeriod period, int startDay)
{
    if (period == CalendarWeek) {
        int weekday = WeekdayFromDate(d.Year, d.Month, d.Day);
        // WeekdayFromDate gives Sunday as 0, but start days call it 7.
        return (weekday == 0 ? 7 : weekday) == startDay;
    }
    int last = DaysInMonth(d.Year, d.Month);
    return d.Day == (startDay < last ? startDay : last);
}

// The definition walked a day at a time: the latest start on or before the
// date, for every date of five years, leap years and their ends included.
TEST(PeriodStart, IsTheLatestStartOnOrBeforeTheDate)
{
    for (CalendarPeriod period : {CalendarWeek, CalendarMonth}) {
        // The 7 week starts and 31 month starts are each tried on all 1826 dates from 2023 to
        // 2027.
        for (int startDay = 1; startDay <= (period == CalendarWeek ? 7 : 31); startDay++) {
            for (CivilDate d = {2023, 1, 1}; d.Year < 2028; d = DayAfter(d)) {
                CivilDate expected = d;
                // Ends because every seven days and every month hold exactly one start. The search
                // goes back 30 days at most, and from early January 2023 it runs into 2022.
                while (!StartsAPeriod(expected, period, startDay))
                    expected = DayBefore(expected);
                ASSERT_EQ(expected, PeriodStart(d, period, startDay))
                    << d << (period == CalendarWeek ? " week " : " month ") << startDay;
            }
        }
    }
}

// A month outside 1 to 12 has 0 days, so the caller gets a value that no real month has.
TEST(DaysInMonth, LeapRulesAndMonthsOutOfRange)
{
    const struct {
        int Year, Month, Days;
    } cases[] = {
        {2026, 1, 31}, {2026, 2, 28}, {2026, 4, 30}, {2026, 12, 31},
        {2028, 2, 29}, {2100, 2, 28}, {2000, 2, 29}, {1600, 2, 29}, {1601, 2, 28},
        {2026, 0, 0},  {2026, 13, 0}, {2026, -1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DaysInMonth(c.Year, c.Month), c.Days) << c.Year << "-" << c.Month;
}

TEST(DaysInMonth, AgreesWithTheCalendarOfUnixTime)
{
    // Each month's last day, then the 1st of the next, from 1970 to 2106.
    LocalTime t = {};
    // The bound keeps s + 86400 within 32 bits, so the cast for the next day cannot wrap around to
    // 1970.
    for (unsigned long long s = 0; s + 86400 <= 0xFFFFFFFFULL; s += 86400) {
        CivilFromUnix((unsigned int)s, &t);
        LocalTime next = {};
        CivilFromUnix((unsigned int)(s + 86400), &next);
        // The comparison works in both directions. A length too short fails on the day it names,
        // since the 1st does not follow; one too long fails on the month's real last day.
        ASSERT_EQ(next.Day == 1, t.Day == DaysInMonth(t.Year, t.Month)) << t.Year << "-" << t.Month << "-" << t.Day;
    }
}

}  // namespace

namespace {

TEST(NextDate, AcrossMonthsYearsAndLeapDays)
{
    struct {
        int Year, Month, Day, NextYear, NextMonth, NextDay;
    } const cases[] = {
        {2026, 12, 18, 2026, 12, 19}, {2026, 12, 31, 2027, 1, 1}, {2026, 4, 30, 2026, 5, 1},
        {2026, 2, 28, 2026, 3, 1},    {2028, 2, 28, 2028, 2, 29}, {2028, 2, 29, 2028, 3, 1},
        {2100, 2, 28, 2100, 3, 1},    {2000, 2, 28, 2000, 2, 29}, {2106, 1, 31, 2106, 2, 1},
    };
    for (const auto &c : cases) {
        CivilDate next = NextDate({c.Year, c.Month, c.Day});
        // Comparing texts instead of fields shows both whole dates in a failure message.
        EXPECT_EQ(std::to_string(next.Year) + "-" + std::to_string(next.Month) + "-" + std::to_string(next.Day),
                  std::to_string(c.NextYear) + "-" + std::to_string(c.NextMonth) + "-" + std::to_string(c.NextDay));
    }
}

// Without padding, unlike FormatDate, so the expected texts below read 2027-1-1.
std::string Text(const CivilDate &date)
{
    return std::to_string(date.Year) + "-" + std::to_string(date.Month) + "-" + std::to_string(date.Day);
}

// The start day is passed beside the start because a short month hides it: from 2026-2-28 with day
// 30 the next period begins on March 30th, not on the 28th. A day period ignores it, hence the 0.
TEST(NextPeriodStart, TheFirstDateOfTheNextPeriod)
{
    struct {
        CivilDate Start;
        CalendarPeriod Period;
        int StartDay;
        const char *Next;
    } const cases[] = {
        {{2026, 12, 18}, CalendarDay, 0, "2026-12-19"},
        {{2026, 12, 31}, CalendarDay, 0, "2027-1-1"},
        {{2026, 12, 14}, CalendarWeek, 1, "2026-12-21"},  // Monday to Monday
        {{2026, 12, 20}, CalendarWeek, 7, "2026-12-27"},
        {{2026, 12, 15}, CalendarMonth, 15, "2027-1-15"},
        {{2026, 1, 31}, CalendarMonth, 31, "2026-2-28"},  // each month's last day
        {{2028, 1, 31}, CalendarMonth, 31, "2028-2-29"},
        {{2026, 2, 28}, CalendarMonth, 30, "2026-3-30"},  // the 30th, or February's last day
        {{2026, 3, 1}, CalendarMonth, 1, "2026-4-1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Text(NextPeriodStart(c.Start, c.Period, c.StartDay)), c.Next) << Text(c.Start);
}

TEST(FormatDate, FourDigitYearAndTwoDigitMonthAndDay)
{
    char text[DateTextSize];
    FormatDate({2026, 3, 5}, text, sizeof text);
    EXPECT_STREQ(text, "2026-03-05");
    FormatDate({987, 12, 31}, text, sizeof text);
    EXPECT_STREQ(text, "0987-12-31");
    // Cut to the room, never past it.
    FormatDate({2026, 3, 5}, text, 5);
    EXPECT_STREQ(text, "2026");
}

// Both 0 and 7 have to be accepted, as weekdays worked out from dates give Sunday as 0 and the
// start day of a week gives it as 7.
TEST(WeekdayName, BothNumberingsOfSunday)
{
    EXPECT_STREQ(WeekdayName(0), "Sunday");
    EXPECT_STREQ(WeekdayName(7), "Sunday");
    EXPECT_STREQ(WeekdayName(1), "Monday");
    EXPECT_STREQ(WeekdayName(6), "Saturday");
    EXPECT_STREQ(WeekdayName(WeekdayFromDate(2026, 12, 18)), "Friday");
}

}  // namespace
