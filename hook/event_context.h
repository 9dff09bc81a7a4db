// What one call of HandleEventHook builds once and every handler of it uses.
#ifndef TAVIKHOOK_EVENT_CONTEXT_H
#define TAVIKHOOK_EVENT_CONTEXT_H

#include "accounting/accounting_event.h"
#include "accounting/connection_table.h"
#include "accounting/farm_counts.h"
#include "base/civil_time.h"
#include "base/event_clock.h"
#include "base/fixed_text.h"
#include "hook/hook_event.h"
#include "reporting/activity_log.h"
#include "reporting/notices.h"
#include "settings/event_settings.h"

struct EventContext {
    HookEvent *Event;
    bool Excepted;
    WORD Result;
    unsigned int EventTime;  // Unix seconds, unsigned so that 2038 is no edge
    EventZone Zone;          // also converts the stored LastReset
    LocalTime LocalEventTime;
    EventSettings Settings;  // taken once, before anything else of the event
    FarmEvent Farm;          // Settings.Shared is copied into its target
    ActivityLogStream LogStorage;
    char Timestamp[TextBufferSize];
    char ScratchText[TextBufferSize];
    // What reporting and accounting are handed; they point into the fields above.
    NoticeTarget Notices;  // Notices.Log is NULL when there is no log for this event
    AccountingEvent Accounting;
    ConnectionUser User;  // Accounting.User points here when the connection has an entry
};

#endif
