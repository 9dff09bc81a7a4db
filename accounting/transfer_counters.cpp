#include "accounting/transfer_counters.h"

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/flow_limits.h"
#include "accounting/notice_templates.h"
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
    ResetAction action = DecideStoredReset(key, &context->LocalEventTime);
    if (action != ResetNothing)
        WriteResetCounters(key, context->EventTime);  // failures go unreported; the old values stay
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
    *count = AddTransferSize(ReadCount(key, valueName), context->Event->TransferSize);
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
    context->DownloadCount = ReadCount(key, DownloadValueName);
    context->UploadCount = ReadCount(key, UploadValueName);
    CloseCounterStore(key);
    UnlockCounters();
}
