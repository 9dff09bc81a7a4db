#include "reporting/event_log.h"

#include <windows.h>

static_assert(NoticeEventError == EVENTLOG_ERROR_TYPE && NoticeEventWarning == EVENTLOG_WARNING_TYPE &&
                  NoticeEventInformation == EVENTLOG_INFORMATION_TYPE,
              "the types are handed to ReportEventA as they are");

// The first notice registers the source for the whole process; a notice on
// another thread meanwhile waits for it. The handle is never given back:
// DeregisterEventSource is a call into the Event Log service, and the one
// place to make it, DllMain, runs under the loader lock.
static INIT_ONCE SourceOnce = INIT_ONCE_STATIC_INIT;
// Beside it, not its context: a context needs its two low bits clear, and
// Wine's handle of an event source has them set.
static HANDLE Source = NULL;
// 1 from a failed write until one works again.
static volatile LONG Failing = 0;

static BOOL CALLBACK RegisterSource(PINIT_ONCE, PVOID error, PVOID *)
{
    Source = RegisterEventSourceA(NULL, EventSourceName);
    if (!Source) {
        *(DWORD *)error = GetLastError();
        return FALSE;  // the next notice tries again
    }
    return TRUE;
}

bool WriteNoticeEvent(const NoticeEventTable *table, const char *pattern, char *text, unsigned long *error)
{
    const NoticeEvent *event = FindNoticeEvent(table, pattern);
    if (!event)
        return false;
    TrimEventMessage(text);
    DWORD failure = 0;
    if (InitOnceExecuteOnce(&SourceOnce, RegisterSource, &failure, NULL)) {
        LPCSTR strings[1] = {text};
        if (ReportEventA(Source, (WORD)event->Type, 0, event->Id, NULL, 1, 0, strings, NULL)) {
            if (Failing)
                InterlockedExchange(&Failing, 0);
            return false;
        }
        failure = GetLastError();
    }
    if (InterlockedExchange(&Failing, 1) != 0)
        return false;
    *error = failure;
    return true;
}
