/*
 * Builds a log line's timestamp from a local time, wrapping the fields so that the width stays
 * fixed and the month lookup stays in range.
 */
#include "reporting/timestamp.h"

#include <stdio.h>

// Fixed English names: strftime would follow whatever locale the host set.
static const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

static int Wrap(int value, int modulus)
{
    // % keeps the sign of value: month 0 gives -1, then 11, a valid index.
    int rest = value % modulus;
    return rest < 0 ? rest + modulus : rest;
}

void FormatTimestamp(const LocalTime *time, char *out, size_t size)
{
    snprintf(out, size, "%.3s %02d%s%02d %02d:%02d:%02d",
             WeekdayName(Wrap(time->Weekday, 7)), Wrap(time->Day, 100),
             MonthNames[Wrap(time->Month - 1, 12)], Wrap(time->Year, 100),
             Wrap(time->Hour, 100), Wrap(time->Minute, 100), Wrap(time->Second, 100));
}
