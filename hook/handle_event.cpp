// The export: preamble, dispatch on the event code, epilogue.
#include "accounting/connection_users.h"
#include "accounting/farm_counts.h"
#include "accounting/flow_limits.h"
#include "accounting/notice_templates.h"
#include "accounting/transfer_counters.h"
#include "accounting/user_counters.h"
#include "base/event_clock.h"
#include "hook/event_context.h"
#include "reporting/activity_log.h"
#include "reporting/timestamp.h"
#include "settings/excepted_address.h"
#include "settings/hook_settings.h"
#include "settings/users_file.h"

// Each call works from one EventContext on its own stack: it is filled first, then the event code
// picks a handler, then the log is closed and Result is returned. The context holds pointers into
// itself, such as Accounting.Notices and Accounting.Zone, so it must not be copied or outlive the
// call. Result starts as HookContinue and only Refuse changes it. Accounting.User stays NULL
// unless the login or a connection lookup points it at the context's User.
static const NoticeEventTable HookNoticeEvents = {NoticeEvents, (int)(sizeof NoticeEvents / sizeof NoticeEvents[0])};

static void BuildContext(EventContext *context, HookEvent *event)
{
    context->Event = event;
    EventSettings *settings = &context->Settings;
    // The target for Settings.Shared has to be aimed before the settings are taken, so these two
    // calls must keep their order.
    AimSharedCopy(&context->Farm, &settings->Shared);
    TakeEventSettings(settings);
    // Needs SettingsPath, so it cannot move above TakeEventSettings.
    context->Excepted = IsExceptedAddress(settings->SettingsPath, event->ClientAddress, sizeof event->ClientAddress);
    context->Result = HookContinue;
    context->EventTime = TakeEventTime();
    TakeEventZone(&context->Zone);
    ToLocalTime(context->EventTime, &context->Zone, &context->LocalEventTime);

    NoticeTarget *notices = &context->Notices;
    // NULL stands for both cases, logging switched off and a log that would not open; handlers
    // test this pointer, not the setting.
    notices->Log = NULL;
    if (settings->Logging && OpenActivityLog(settings->LogFile, &context->LogStorage))
        notices->Log = &context->LogStorage;
    // Window notices carry the time as well, so it is formatted with or without a log.
    FormatTimestamp(&context->LocalEventTime, context->Timestamp, sizeof context->Timestamp);
    context->ScratchText[0] = '\0';
    notices->Origin.Marker = context->Excepted ? '*' : ' ';
    notices->Origin.Timestamp = context->Timestamp;
    notices->Origin.Connection = event->ConnectionNumber;
    notices->Window = event->HostWindow;
    notices->Scratch = context->ScratchText;
    notices->Events = settings->EventLog ? &HookNoticeEvents : NULL;

    AccountingEvent *accounting = &context->Accounting;
    accounting->Excepted = context->Excepted;
    accounting->Time = context->EventTime;
    accounting->Zone = &context->Zone;
    accounting->Local = &context->LocalEventTime;
    accounting->Notices = notices;
    accounting->Settings = settings;
    accounting->Farm = &context->Farm;
    accounting->User = NULL;
    accounting->UsersOverflowed = false;
}

// Pairs a record's text with the size of its array, for example 16 for ClientAddress and 20 for
// LocalAddress.
static RecordField Field(const char *text, size_t room)
{
    RecordField field = {text, room};
    return field;
}

// A NULL reply means the request is allowed and leaves both the event and Result as they were.
// Otherwise the record keeps the pointer itself, so the text must stay valid after the context is
// gone.
static void Refuse(EventContext *context, const char *reply)
{
    if (!reply)
        return;
    context->Event->ReplyText = reply;
    context->Result = HookRefuse;
}

// With TavikUsers.ini: the user's limits, read at login only.
static void StartUser(EventContext *context)
{
    HookEvent *event = context->Event;
    // An excepted client still gets its connection entry, but with NULL limits, and
    // Accounting.User stays NULL.
    if (context->Excepted) {
        StartConnectionUser(&context->Accounting, event->ConnectionNumber, event->UserName, UserNameBytes, NULL,
                            &context->User);
        return;
    }
    UserLimitsRead read;
    ReadLimitsOfUser(context->Settings.UsersPath, event->UserName, UserNameBytes, &read);
    // When the read found no limits, NULL is passed rather than the address of an unfilled
    // structure.
    if (StartConnectionUser(&context->Accounting, event->ConnectionNumber, event->UserName, UserNameBytes,
                            read.Any ? &read.Limits : NULL, &context->User))
        context->Accounting.User = &context->User;
}

// A transfer's event finds the user of its connection: one probe of the
// table, and for a user without a limit nothing more.
static void FindUser(EventContext *context)
{
    // Leaves User NULL, just as for a connection without an entry.
    if (!context->Settings.UsersFile || context->Excepted)
        return;
    AccountingEvent *accounting = &context->Accounting;
    if (FindConnectionUser(context->Event->ConnectionNumber, &context->User, &accounting->UsersOverflowed))
        accounting->User = &context->User;
}

static void DispatchEvent(EventContext *context)
{
    HookEvent *event = context->Event;
    ActivityLogStream *log = context->Notices.Log;
    const LineOrigin *origin = &context->Notices.Origin;
    switch (event->EventCode) {
    case EventConnect:
        if (log)
            WriteConnectLine(log, origin, Field(event->ClientAddress, sizeof event->ClientAddress),
                             Field(event->LocalAddress, sizeof event->LocalAddress));
        break;
    case EventClose:
        if (log)
            WriteCloseLine(log, origin, Field(event->UserName, sizeof event->UserName));
        // Runs whether or not there is a log, as the connection entries do not depend on logging.
        if (context->Settings.UsersFile)
            NoteUserClose(event->ConnectionNumber, event->UserName, UserNameBytes);
        break;
    case EventLogin:
        if (log)
            WriteLoginLine(log, origin, Field(event->UserName, sizeof event->UserName));
        // The user's entry first: the login resets the user's counters with the server's.
        if (context->Settings.UsersFile)
            StartUser(context);
        CheckPeriodReset(&context->Accounting);
        break;
    case EventUploadDone:
    case EventDownloadDone: {
        bool upload = event->EventCode == EventUploadDone;
        FindUser(context);
        // Counting comes before the transfer's own line, so whatever it logs stands above that
        // line.
        CountFinishedTransfer(&context->Accounting, upload ? UploadDirection : DownloadDirection,
                              event->TransferSize);
        if (log)
            WriteTransferLine(log, origin, upload, event->FileName, event->TransferSize);
        break;
    }
    case EventDownloadRequest:
    case EventUploadRequest:
        FindUser(context);
        // The second argument gives the direction: code 100 passes true for a download, 101 passes
        // false for an upload.
        Refuse(context, EnforceFlowLimits(&context->Accounting, event->EventCode == EventDownloadRequest));
        break;
    // Other codes change nothing and are answered with HookContinue.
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
    // Log is non-NULL only after a successful open, so each opened log is closed once, here.
    if (context.Notices.Log)
        CloseActivityLog(context.Notices.Log);
    return context.Result;
}
