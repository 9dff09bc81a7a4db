#include "accounting/transfer_counters.h"

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/flow_limits.h"
#include "accounting/notice_templates.h"
#include "hook/event_clock.h"
#include "hook/event_context.h"
#include "reporting/notices.h"

// The notices of these operations are sent only after the counter lock is
// released, since a window send can wait on a thread that wants the lock.

void CheckDailyReset(EventContext *context)
{
    HKEY key;
    LockCounters();
    if (!OpenCounterStore(&key)) {
        UnlockCounters();
        EmitNotice(context, CounterOpenFailedNotice);
        return;
    }
    DWORD lastReset = 0;
    bool haveLastReset = ReadCounterValue(key, LastResetValueName, &lastReset);
    LocalTime lastResetTime = {};
    if (haveLastReset)
        ToLocalTime(lastReset, &lastResetTime);  // unsigned: valid past 2038
    ResetAction action = DecideDailyReset(haveLastReset, &lastResetTime, &context->LocalEventTime);
    if (action != ResetNothing) {
        // Failures here go unreported; the old values simply stay.
        WriteCounterValue(key, DownloadValueName, 0);
        WriteCounterValue(key, UploadValueName, 0);
        WriteCounterValue(key, LastResetValueName, context->EventTime);
    }
    if (action == ResetNewDay)
        ClearNoticeFlags();
    CloseCounterStore(key);
    UnlockCounters();

    if (action == ResetCreate)
        EmitNotice(context, CountersCreatedNotice);
    else if (action == ResetNewDay)
        EmitNotice(context, CountersResetNotice);
}

void CountFinishedTransfer(EventContext *context, TransferDirection direction)
{
    if (context->Excepted)
        return;
    bool upload = direction == UploadDirection;
    const char *valueName = upload ? UploadValueName : DownloadValueName;
    int *count = upload ? &context->UploadCount : &context->DownloadCount;

    HKEY key;
    LockCounters();
    if (!OpenCounterStore(&key)) {
        UnlockCounters();
        EmitNotice(context, upload ? CounterOpenFailedNotice : DownloadCounterOpenFailedNotice);
        return;
    }
    DWORD stored = 0;
    *count = ReadCounterValue(key, valueName, &stored) ? (int)stored : 0;
    *count = AddTransferSize(*count, context->Event->TransferSize);
    bool written = WriteCounterValue(key, valueName, (DWORD)*count);
    CloseCounterStore(key);
    UnlockCounters();

    if (!written)
        EmitNoticeWithCount(context, upload ? UploadCounterWriteFailedNotice : DownloadCounterWriteFailedNotice,
                            *count);
}

void ReadCounters(EventContext *context)
{
    HKEY key;
    LockCounters();
    if (!OpenCounterStore(&key)) {
        UnlockCounters();
        EmitNotice(context, CounterOpenFailedNotice);
        return;
    }
    DWORD stored = 0;
    context->DownloadCount = ReadCounterValue(key, DownloadValueName, &stored) ? (int)stored : 0;
    context->UploadCount = ReadCounterValue(key, UploadValueName, &stored) ? (int)stored : 0;
    CloseCounterStore(key);
    UnlockCounters();
}
