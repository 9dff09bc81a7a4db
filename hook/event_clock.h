// The event's time and its local calendar fields, from the system clock and
// the system's time zone.
#ifndef TAVIKHOOK_EVENT_CLOCK_H
#define TAVIKHOOK_EVENT_CLOCK_H

#include "hook/civil_time.h"

unsigned int TakeEventTime();
void ToLocalTime(unsigned int seconds, LocalTime *out);

#endif
