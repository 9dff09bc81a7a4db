// What a notice becomes in the Windows Event Log: its event id, its type and
// its message. Platform-free; the Win32 calls are in event_log.cpp.
#ifndef TAVIKHOOK_EVENT_LOG_RULES_H
#define TAVIKHOOK_EVENT_LOG_RULES_H

#include <stddef.h>

// The source of the events, in the Application log; tavikctl eventlog
// install registers it.
extern const char EventSourceName[];  // "TavikHook"

// The values of EVENTLOG_ERROR_TYPE, _WARNING_TYPE and _INFORMATION_TYPE.
enum NoticeEventType { NoticeEventError = 1, NoticeEventWarning = 2, NoticeEventInformation = 4 };

// One kind of notice: its template, as EmitNotice is handed it.
struct NoticeEvent {
    const char *Pattern;
    unsigned short Id;
    NoticeEventType Type;
};

// The kinds the hook knows; reporting is handed them and knows none itself.
struct NoticeEventTable {
    const NoticeEvent *Rows;
    int Count;
};

// Every id from here up to LastNoticeEventId has the message "%1%0" (the
// event's one string, and nothing after it) in the DLL's message table, so
// that a new kind of notice needs only its row.
enum { FirstNoticeEventId = 1000, LastNoticeEventId = 1099 };
// The event of a notice of level 7 or more that is in no row.
extern const NoticeEvent OtherNoticeEvent;
// Below it a line is no notice of the window and gets no event.
enum { LowestEventLevel = 7 };

// The level of a template, "[9] ..." -> 9; -1 when it starts otherwise.
int NoticeLevel(const char *pattern);

// The event of a notice: its row, matched by the template's text, since
// each file that includes the templates has copies of its own; else
// OtherNoticeEvent for a level of 7 or more; else NULL, no event.
const NoticeEvent *FindNoticeEvent(const NoticeEventTable *table, const char *pattern);

// The notice's text as the event's message: some templates end in a line
// end, which the window gets and the event does not. Cuts text in place.
void TrimEventMessage(char *text);

#endif
