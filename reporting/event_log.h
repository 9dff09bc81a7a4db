// The notices in the Windows Event Log, under the source TavikHook.
#ifndef TAVIKHOOK_EVENT_LOG_H
#define TAVIKHOOK_EVENT_LOG_H

#include "reporting/event_log_rules.h"

// Said in the window, and the activity log, when the Event Log takes no event.
static const char EventLogFailedNotice[] =
    "[9] %c%s - (%06d) [TavikHook] Event Log Unwritable (Error %d), Notices Go To This Window And The Log Only";

// Writes the notice's text, formatted from pattern, as its event; text is
// the caller's own and is trimmed in place. The source is registered at the
// first call of the process, and again at the next notice after a failed
// registration. True, with the system's error, for the first failure since
// the last event that was written: the caller says it, once.
bool WriteNoticeEvent(const NoticeEventTable *table, const char *pattern, char *text, unsigned long *error);

#endif
