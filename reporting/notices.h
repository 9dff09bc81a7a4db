// Notices go to the server's log window first, then to the activity log.
#ifndef TAVIKHOOK_NOTICES_H
#define TAVIKHOOK_NOTICES_H

#include <windows.h>

struct EventContext;

void EmitNotice(EventContext *context, const char *pattern);
void EmitNoticeWithCount(EventContext *context, const char *pattern, long long count);
void EmitNoticeWithNumbers(EventContext *context, const char *pattern, const long long *numbers, int count);
void PostWindowNotice(HWND hostWindow, const char *text);

#endif
