// Calendar arithmetic on Unix seconds; no platform calls, so it also runs natively.
#ifndef TAVIKHOOK_CIVIL_TIME_H
#define TAVIKHOOK_CIVIL_TIME_H

#include <stddef.h>

struct LocalTime {
    int Year;     // full year, e.g. 2002
    int Month;    // 1..12
    int Day;      // 1..31
    int Weekday;  // 0 = Sunday
    int Hour;
    int Minute;
    int Second;
};

// FILETIME ticks (100 ns since 1601-01-01 UTC) to Unix seconds, clamped to the
// unsigned 32-bit range the counter store keeps (1970 to 2106).
unsigned int UnixFromFileTimeTicks(unsigned long long ticks);

unsigned long long FileTimeTicksFromUnix(unsigned int seconds);

// UTC calendar fields of a Unix time.
void CivilFromUnix(unsigned int seconds, LocalTime *out);

int WeekdayFromDate(int year, int month, int day);

// English names whatever the locale: 0 (or 7) is Sunday, 1 Monday .. 6
// Saturday, so LocalTime's Weekday and PeriodStartDay's 1 to 7 both name a
// day. The log's stamps use the first three letters.
const char *WeekdayName(int weekday);

// The proleptic Gregorian calendar's leap years.
bool IsLeapYear(int year);

// 28 to 31, 0 for a month outside 1 to 12; the only place that knows the
// days of a month.
int DaysInMonth(int year, int month);

struct CivilDate {
    int Year;
    int Month;
    int Day;
};

// "2026-12-18": every date a person reads; "YYYY-MM-DD" needs 11 bytes.
enum { DateTextSize = 11 };
void FormatDate(CivilDate date, char *out, size_t size);

// The calendar day after a date.
CivilDate NextDate(CivilDate date);

// The counting periods of the counters. Named by local dates alone, so a
// change of daylight saving time can neither move a boundary nor skip one.
enum CalendarPeriod { CalendarDay, CalendarWeek, CalendarMonth };

// The first date of the period that holds the given date:
// - a day: the date itself;
// - a week: the latest date on or before it whose weekday is startDay,
//   1 = Monday .. 7 = Sunday;
// - a month: the latest start day on or before it, startDay 1..31, where a
//   day past a month's end means that month's last day.
// A startDay out of range counts as 1; it is ignored for a day.
CivilDate PeriodStart(CivilDate date, CalendarPeriod period, int startDay);

// The first date of the period after the one that holds the given date.
CivilDate NextPeriodStart(CivilDate date, CalendarPeriod period, int startDay);

#endif
