#include "reporting/notices.h"

#include "base/fixed_text.h"
#include "reporting/event_log.h"
#include "reporting/line_template.h"

void PostWindowNotice(HWND hostWindow, const char *text)
{
    // A null handle would make the search run over the desktop's top-level
    // windows and write our notice into some other program's edit control.
    if (!hostWindow)
        return;
    HWND frame = FindWindowExA(hostWindow, NULL, "OWL_Window", NULL);
    if (!frame)
        return;
    HWND edit = FindWindowExA(frame, NULL, "Edit", NULL);
    if (!edit)
        return;
    SendMessageA(edit, EM_REPLACESEL, 0, (LPARAM)text);
    SendMessageA(edit, EM_REPLACESEL, 0, (LPARAM) "\r\n");
}

static void ShowNotice(const NoticeTarget *target, const char *pattern, const FormatArg *extra, int count)
{
    BufferSink sink;
    InitBufferSink(&sink, target->Scratch, TextBufferSize);
    const LineOrigin &origin = target->Origin;
    FormatEventLine(&sink.Base, pattern, origin.Marker, origin.Timestamp, origin.Connection, extra, count);
    PostWindowNotice(target->Window, target->Scratch);
    if (target->Log) {
        WriteLogText(target->Log, target->Scratch);
        WriteLogText(target->Log, "\n");
    }
}

// The event comes last: a call into the Event Log service should not hold
// up the window and the log, and its failure must not cost them the notice.
static void DeliverNotice(const NoticeTarget *target, const char *pattern, const FormatArg *extra, int count)
{
    ShowNotice(target, pattern, extra, count);
    unsigned long error = 0;
    if (target->Events && WriteNoticeEvent(target->Events, pattern, target->Scratch, &error)) {
        FormatArg code = NumberArg((long long)error);
        ShowNotice(target, EventLogFailedNotice, &code, 1);
    }
}

void EmitNotice(const NoticeTarget *target, const char *pattern)
{
    DeliverNotice(target, pattern, NULL, 0);
}

void EmitNoticeWithArgs(const NoticeTarget *target, const char *pattern, const FormatArg *args, int count)
{
    DeliverNotice(target, pattern, args, count);
}

void EmitNoticeWithCount(const NoticeTarget *target, const char *pattern, long long count)
{
    EmitNoticeWithNumbers(target, pattern, &count, 1);
}

void EmitNoticeWithNumbers(const NoticeTarget *target, const char *pattern, const long long *numbers, int count)
{
    FormatArg values[4];
    int used = 0;
    for (; used < count && used < 4; used++)
        values[used] = NumberArg(numbers[used]);
    DeliverNotice(target, pattern, values, used);
}
