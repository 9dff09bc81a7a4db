#include "base/event_clock.h"

#include <windows.h>

unsigned int TakeEventTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return UnixFromFileTimeTicks(((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
}

// The C library's localtime would take its zone from a TZ variable of its
// own; the Win32 conversion follows the zone the operator set for Windows.
static void ReadEventZone(EventZone *zone)
{
    zone->Known = GetTimeZoneInformation(&zone->Info) != TIME_ZONE_ID_INVALID;
}

// Held only to copy the zone in or out.
static SRWLOCK ZoneLock = SRWLOCK_INIT;
static EventZone KeptZone;
static bool ZoneKept;

void RefreshEventZone()
{
    EventZone zone;
    ReadEventZone(&zone);
    AcquireSRWLockExclusive(&ZoneLock);
    KeptZone = zone;
    ZoneKept = true;
    ReleaseSRWLockExclusive(&ZoneLock);
}

void TakeEventZone(EventZone *zone)
{
    AcquireSRWLockShared(&ZoneLock);
    bool kept = ZoneKept;
    if (kept)
        *zone = KeptZone;
    ReleaseSRWLockShared(&ZoneLock);
    if (kept)
        return;
    ReadEventZone(zone);
    AcquireSRWLockExclusive(&ZoneLock);
    if (!ZoneKept) {  // else a refresh came in between, and it is as new
        KeptZone = *zone;
        ZoneKept = true;
    }
    ReleaseSRWLockExclusive(&ZoneLock);
}

void ToLocalTime(unsigned int seconds, LocalTime *out)
{
    EventZone zone;
    TakeEventZone(&zone);
    ToLocalTime(seconds, &zone, out);
}

void ToLocalTime(unsigned int seconds, const EventZone *zone, LocalTime *out)
{
    CivilFromUnix(seconds, out);
    SYSTEMTIME utc = {};
    utc.wYear = (WORD)out->Year;
    utc.wMonth = (WORD)out->Month;
    utc.wDay = (WORD)out->Day;
    utc.wDayOfWeek = (WORD)out->Weekday;
    utc.wHour = (WORD)out->Hour;
    utc.wMinute = (WORD)out->Minute;
    utc.wSecond = (WORD)out->Second;

    SYSTEMTIME local;
    if (!zone->Known || !SystemTimeToTzSpecificLocalTime(&zone->Info, &utc, &local))
        return;  // the UTC fields stand
    out->Year = local.wYear;
    out->Month = local.wMonth;
    out->Day = local.wDay;
    out->Weekday = WeekdayFromDate(local.wYear, local.wMonth, local.wDay);
    out->Hour = local.wHour;
    out->Minute = local.wMinute;
    out->Second = local.wSecond;
}
