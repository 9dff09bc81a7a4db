// What the counting and the limits take from one event of the server;
// hook/ fills it in once per event.
#ifndef TAVIKHOOK_ACCOUNTING_EVENT_H
#define TAVIKHOOK_ACCOUNTING_EVENT_H

#include "base/civil_time.h"
#include "base/event_clock.h"
#include "reporting/notices.h"
#include "settings/event_settings.h"

struct FarmEvent;
struct ConnectionUser;

struct AccountingEvent {
    bool Excepted;             // excepted clients are neither counted nor limited
    unsigned int Time;         // Unix seconds, taken once per event; a reset stores it
    const EventZone *Zone;     // the stored LastReset is converted in the event's zone
    const LocalTime *Local;    // Time in that zone
    const NoticeTarget *Notices;
    const EventSettings *Settings;  // the event's one snapshot of the settings
    FarmEvent *Farm;                // the farm's side of the event; Settings->Shared is aimed into it
    // The connection's entry in the connection table: NULL for a user
    // without a limit (and without TavikUsers.ini), who is counted and
    // limited as the server alone.
    const ConnectionUser *User;
    // The table lost a login of a user with a limit (ConnectionTable's Overflowed).
    bool UsersOverflowed;
};

#endif
