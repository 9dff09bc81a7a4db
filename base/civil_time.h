// Calendar arithmetic on Unix seconds; no platform calls, so it also runs natively.
#ifndef TAVIKHOOK_CIVIL_TIME_H
#define TAVIKHOOK_CIVIL_TIME_H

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

// The proleptic Gregorian calendar's leap years.
bool IsLeapYear(int year);

// 28 to 31; 0 for a month outside 1 to 12.
int DaysInMonth(int year, int month);

#endif
