// The event's time and its local calendar fields, from the system clock and
// the system's time zone. The one part of base/ that calls the platform: the
// events, the counters' reset and tavikctl must all read time the same way.
#ifndef TAVIKHOOK_EVENT_CLOCK_H
#define TAVIKHOOK_EVENT_CLOCK_H

#include <windows.h>
#include "base/civil_time.h"

unsigned int TakeEventTime();

// The system's time zone, read once per event: every conversion of that
// event then follows the same rules, and the read costs one call, not one
// per conversion.
struct EventZone {
    bool Known;  // false: the zone could not be read, and times stay UTC
    TIME_ZONE_INFORMATION Info;
};
void TakeEventZone(EventZone *zone);

void ToLocalTime(unsigned int seconds, const EventZone *zone, LocalTime *out);
// The same, reading the zone itself.
void ToLocalTime(unsigned int seconds, LocalTime *out);

#endif
