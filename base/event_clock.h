// The event's time and its local calendar fields, from the system clock and
// the system's time zone. The one part of base/ that calls the platform: the
// events, the counters' reset and tavikctl must all read time the same way.
#ifndef TAVIKHOOK_EVENT_CLOCK_H
#define TAVIKHOOK_EVENT_CLOCK_H

#include <windows.h>
#include "base/civil_time.h"

unsigned int TakeEventTime();

// The system's time zone with its daylight rules. An event takes one copy,
// so that every conversion of that event follows the same rules.
struct EventZone {
    bool Known;  // false: the zone could not be read, and times stay UTC
    TIME_ZONE_INFORMATION Info;
};
// The zone of the last refresh, process-wide: a read of it goes to the
// registry under Wine, and the rules carry the daylight dates, so a kept copy converts
// every time of the year as a fresh one would. A process that has not
// refreshed it yet reads it at the first call.
void TakeEventZone(EventZone *zone);
// Reads the zone again: at every thread attach, so that a change of zone
// shows from the next new connection on.
void RefreshEventZone();

void ToLocalTime(unsigned int seconds, const EventZone *zone, LocalTime *out);
// The same, with the zone TakeEventZone gives.
void ToLocalTime(unsigned int seconds, LocalTime *out);

#endif
