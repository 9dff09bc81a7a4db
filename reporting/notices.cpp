#include "reporting/notices.h"

#include "hook/event_context.h"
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

static void DeliverNotice(EventContext *context, const char *pattern, const FormatArg *extra, int count)
{
    BufferSink sink;
    InitBufferSink(&sink, context->ScratchText, sizeof context->ScratchText);
    FormatEventLine(&sink.Base, pattern, context->LineMarker, context->Timestamp,
                    context->Event->ConnectionNumber, extra, count);
    PostWindowNotice(context->Event->HostWindow, context->ScratchText);
    if (context->LogStream) {
        WriteLogText(context->LogStream, context->ScratchText);
        WriteLogText(context->LogStream, "\n");
    }
}

void EmitNotice(EventContext *context, const char *pattern)
{
    DeliverNotice(context, pattern, NULL, 0);
}

void EmitNoticeWithCount(EventContext *context, const char *pattern, long long count)
{
    EmitNoticeWithNumbers(context, pattern, &count, 1);
}

void EmitNoticeWithNumbers(EventContext *context, const char *pattern, const long long *numbers, int count)
{
    FormatArg values[4];
    int used = 0;
    for (; used < count && used < 4; used++)
        values[used] = NumberArg(numbers[used]);
    DeliverNotice(context, pattern, values, used);
}
