/*
 * Converts between FILETIME ticks, Unix seconds and calendar dates, and finds where counting
 * periods begin. Date arithmetic goes through a day number counted from 1970-01-01: DaysFromDate
 * and DateFromDays are each other's inverse, and the weekday and the start of a week are built on
 * them. Month periods rest on DaysInMonth instead. The functions keep no state, so they can be
 * called in any order and from several threads.
 */
#include "base/civil_time.h"

#include <stdio.h>

static const unsigned long long TicksPerSecond = 10000000ULL;
// Seconds from 1601-01-01 to 1970-01-01.
static const unsigned long long EpochDifference = 11644473600ULL;

unsigned int UnixFromFileTimeTicks(unsigned long long ticks)
{
    unsigned long long seconds = ticks / TicksPerSecond;
    // Tested before the subtraction, which is unsigned and would wrap to a huge number for a time
    // before 1970.
    if (seconds <= EpochDifference)
        return 0;
    seconds -= EpochDifference;
    if (seconds > 0xFFFFFFFFULL)
        return 0xFFFFFFFFU;
    return (unsigned int)seconds;
}

unsigned long long FileTimeTicksFromUnix(unsigned int seconds)
{
    return ((unsigned long long)seconds + EpochDifference) * TicksPerSecond;
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
static void DateFromDays(long long days, int *year, int *month, int *day)
{
    // Moves day 0 to 1 March of year 0. With years that begin in March the leap day comes last, so
    // it cannot shift the months before it.
    days += 719468;
    // Division truncates toward zero, so negative days are lowered first to round down: day -1
    // gives era -1 and dayOfEra 146096, not era 0 and a negative day.
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. For 1970-01-01 dayOfYear is 306, so monthIndex is 1532 / 153 =
    // 10; that leaves day 306 - 306 + 1 = 1 and month 10 - 9 = 1, and the year goes up by one
    // because January closes the March year.
    long long monthIndex = (5 * dayOfYear + 2) / 153;
    *day = (int)(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    *month = (int)(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    *year = (int)(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

static long long DaysFromDate(int year, int month, int day)
{
    // January and February belong to the March year before, which mirrors the correction at the
    // end of DateFromDays.
    year -= month <= 2 ? 1 : 0;
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long yearOfEra = year - era * 400;
    long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int Lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : Lengths[month - 1];
}

int WeekdayFromDate(int year, int month, int day)
{
    long long days = DaysFromDate(year, month, day);
    // 1970-01-01 was a Thursday.
    long long weekday = (days + 4) % 7;
    // The remainder is negative for dates well before 1970: 1969-12-25 is day -7, (-7 + 4) % 7 is
    // -3, and adding 7 gives 4, Thursday.
    return (int)(weekday < 0 ? weekday + 7 : weekday);
}

const char *WeekdayName(int weekday)
{
    static const char *const names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    int index = weekday % 7;
    return names[index < 0 ? index + 7 : index];
}

void FormatDate(CivilDate date, char *out, size_t size)
{
    // The remainders hold non-negative fields to four, two and two digits, so the text fits
    // DateTextSize.
    snprintf(out, size, "%04d-%02d-%02d", date.Year % 10000, date.Month % 100, date.Day % 100);
}

CivilDate NextDate(CivilDate date)
{
    CivilDate next = date;
    if (date.Day < DaysInMonth(date.Year, date.Month)) {
        next.Day++;
        return next;
    }
    next.Day = 1;
    if (date.Month < 12) {
        next.Month++;
        return next;
    }
    next.Month = 1;
    next.Year++;
    return next;
}

void CivilFromUnix(unsigned int seconds, LocalTime *out)
{
    long long days = seconds / 86400U;
    unsigned int rest = seconds % 86400U;
    DateFromDays(days, &out->Year, &out->Month, &out->Day);
    out->Weekday = WeekdayFromDate(out->Year, out->Month, out->Day);
    out->Hour = (int)(rest / 3600U);
    out->Minute = (int)(rest / 60U % 60U);
    out->Second = (int)(rest % 60U);
}

// Start day 31 becomes 30 in April and 28 or 29 in February, so every month has a start.
static int MonthStartDay(int year, int month, int startDay)
{
    int last = DaysInMonth(year, month);
    return startDay < last ? startDay : last;
}

CivilDate PeriodStart(CivilDate date, CalendarPeriod period, int startDay)
{
    if (period == CalendarWeek) {
        if (startDay < 1 || startDay > 7)
            startDay = 1;
        int weekday = WeekdayFromDate(date.Year, date.Month, date.Day);
        int isoWeekday = weekday == 0 ? 7 : weekday;
        // Days to step back, 0 to 6. A Wednesday (3) with start day Friday (5) gives (3 - 5 + 7) %
        // 7 = 5, the Friday before.
        int back = (isoWeekday - startDay + 7) % 7;
        CivilDate start;
        DateFromDays(DaysFromDate(date.Year, date.Month, date.Day) - back, &start.Year, &start.Month, &start.Day);
        return start;
    }
    if (period == CalendarMonth) {
        if (startDay < 1 || startDay > 31)
            startDay = 1;
        CivilDate start = date;
        // The start day is fitted to each month anew. With start day 31, 2026-03-30 lies before
        // March's 31, so the period began in February, on 2026-02-28.
        if (date.Day < MonthStartDay(date.Year, date.Month, startDay)) {
            start.Month = date.Month == 1 ? 12 : date.Month - 1;
            start.Year = date.Month == 1 ? date.Year - 1 : date.Year;
        }
        start.Day = MonthStartDay(start.Year, start.Month, startDay);
        return start;
    }
    return date;
}

// Steps day by day until PeriodStart gives another date, so both functions share one rule for
// boundaries. With start day 31, 2026-02-28 takes 31 steps to reach 2026-03-31, within the loop's
// 32.
CivilDate NextPeriodStart(CivilDate date, CalendarPeriod period, int startDay)
{
    CivilDate first = PeriodStart(date, period, startDay);
    CivilDate next = date;
    // A period is at most a month long.
    for (int i = 0; i < 32; i++) {
        next = NextDate(next);
        CivilDate begins = PeriodStart(next, period, startDay);
        if (begins.Year != first.Year || begins.Month != first.Month || begins.Day != first.Day)
            return begins;
    }
    return next;
}
