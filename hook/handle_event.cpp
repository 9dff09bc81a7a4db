// The export: preamble, dispatch on the event code, epilogue.
#include "accounting/flow_limits.h"
#include "accounting/transfer_counters.h"
#include "hook/event_clock.h"
#include "hook/event_context.h"
#include "reporting/activity_log.h"
#include "reporting/timestamp.h"
#include "settings/excepted_address.h"

static void BuildContext(EventContext *context, HookEvent *event)
{
    context->Event = event;
    context->Excepted = IsExceptedAddress(event->ClientAddress, sizeof event->ClientAddress);
    context->LineMarker = context->Excepted ? '*' : ' ';
    context->UploadCount = 0;
    context->DownloadCount = 0;
    context->Result = HookContinue;
    context->EventTime = TakeEventTime();
    TakeEventZone(&context->Zone);
    ToLocalTime(context->EventTime, &context->Zone, &context->LocalEventTime);

    context->LogStream = NULL;
    char logPath[TextBufferSize];
    if (CopyLogTarget(logPath) && OpenActivityLog(logPath, &context->LogStorage))
        context->LogStream = &context->LogStorage;
    // Window notices carry the time as well, so it is formatted with or without a log.
    FormatTimestamp(&context->LocalEventTime, context->Timestamp, sizeof context->Timestamp);
    context->ScratchText[0] = '\0';
}

static void LogLine(EventContext *context, LogLineKind kind)
{
    if (context->LogStream)
        WriteLogLine(context, kind);
}

static void DispatchEvent(EventContext *context)
{
    switch (context->Event->EventCode) {
    case EventConnect:
        LogLine(context, ConnectLine);
        break;
    case EventClose:
        LogLine(context, CloseLine);
        break;
    case EventLogin:
        LogLine(context, LoginLine);
        CheckDailyReset(context);
        break;
    case EventUploadDone:
        CountFinishedTransfer(context, UploadDirection);
        LogLine(context, ReceivedFileLine);
        break;
    case EventDownloadDone:
        CountFinishedTransfer(context, DownloadDirection);
        LogLine(context, SentFileLine);
        break;
    case EventDownloadRequest:
    case EventUploadRequest:
        EnforceFlowLimits(context);
        break;
    default:
        break;
    }
}

extern "C" WORD WINAPI HandleEventHook(HookEvent *event)
{
    if (!event)
        return HookContinue;
    EventContext context;
    BuildContext(&context, event);
    DispatchEvent(&context);
    if (context.LogStream)
        CloseActivityLog(context.LogStream);
    return context.Result;
}
