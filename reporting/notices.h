// Notices go to the server's log window first, then to the activity log,
// then, with EventLog=On, to the Windows Event Log.
#ifndef TAVIKHOOK_NOTICES_H
#define TAVIKHOOK_NOTICES_H

#include <windows.h>
#include "reporting/activity_log.h"
#include "reporting/event_log_rules.h"
#include "reporting/line_template.h"

// Where the notices of one event go, and what they start with.
struct NoticeTarget {
    LineOrigin Origin;
    HWND Window;               // the server window; 0 sends to no window
    ActivityLogStream *Log;    // NULL when there is no log for this event
    // TextBufferSize bytes of the event's own, so that a notice never
    // carries another thread's text.
    char *Scratch;
    // The kinds of notice and their events; NULL writes no event.
    const NoticeEventTable *Events;
};

void EmitNotice(const NoticeTarget *target, const char *pattern);
void EmitNoticeWithCount(const NoticeTarget *target, const char *pattern, long long count);
void EmitNoticeWithNumbers(const NoticeTarget *target, const char *pattern, const long long *numbers, int count);
// Texts from outside (a user's name) go in as arguments, never into the pattern.
void EmitNoticeWithArgs(const NoticeTarget *target, const char *pattern, const FormatArg *args, int count);
void PostWindowNotice(HWND hostWindow, const char *text);

#endif
