// What one call of HandleEventHook builds once and every handler of it uses.
#ifndef TAVIKHOOK_EVENT_CONTEXT_H
#define TAVIKHOOK_EVENT_CONTEXT_H

#include "base/civil_time.h"
#include "hook/event_clock.h"
#include "hook/hook_event.h"
#include "reporting/activity_log.h"
#include "settings/hook_settings.h"

struct EventContext {
    HookEvent *Event;
    bool Excepted;
    char LineMarker;
    int UploadCount;
    int DownloadCount;
    WORD Result;
    unsigned int EventTime;  // Unix seconds, unsigned so that 2038 is no edge
    EventZone Zone;          // also converts the stored LastReset
    LocalTime LocalEventTime;
    ActivityLogStream *LogStream;  // NULL when there is no log for this event
    ActivityLogStream LogStorage;
    char Timestamp[TextBufferSize];
    // Notices are built here rather than in a process-wide buffer, so that a
    // notice never carries another thread's text.
    char ScratchText[TextBufferSize];
};

#endif
