#include "accounting/transfer_counters.h"

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/flow_limits.h"
#include "accounting/flow_warnings.h"
#include "accounting/notice_templates.h"
#include "hook/event_context.h"
#include "reporting/notices.h"

// The notices of these operations are sent only after the counter lock is
// released, since a window send can wait on a thread that wants the lock.

void CheckDailyReset(EventContext *context)
{
    HKEY key;
    if (!OpenCounterStore(&key)) {
        EmitNotice(context, CounterOpenFailedNotice);
        return;
    }
    // Nearly every login falls on a day already reset, and a reset stamps
    // LastReset only after zeroing both counts: a LastReset of today, read
    // without the lock, means the reset is done. Only a login that looks like
    // a new day takes the lock, and decides again under it, since another
    // thread or process may have reset while it waited.
    ResetAction action = DecideStoredReset(key, &context->LocalEventTime, &context->Zone);
    if (action != ResetNothing) {
        LockCounters();
        action = DecideStoredReset(key, &context->LocalEventTime, &context->Zone);
        if (action != ResetNothing)
            WriteResetCounters(key, context->EventTime);  // failures go unreported; the old values stay
        if (action == ResetNewDay)
            ClearNoticeFlags();
        UnlockCounters();
    }
    CloseCounterStore(key);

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
    FlowLimits limits;
    int percent = CopyWarnSettings(&limits);
    bool warn = WarnPercentUsable(percent);

    HKEY key;
    LockCounters();
    if (!OpenCounterStore(&key)) {
        UnlockCounters();
        EmitNotice(context, upload ? CounterOpenFailedNotice : DownloadCounterOpenFailedNotice);
        return;
    }
    int before = ReadCount(key, valueName);
    *count = AddTransferSize(before, context->Event->TransferSize);
    bool written = WriteCounterValue(key, valueName, (DWORD)*count);
    // Decided under the lock from the count before and after this add: only
    // the transfer that crosses the threshold warns, in any thread or process.
    FlowWarnings warnings = {0, {}};
    if (warn && written) {
        int other = limits.Total > 0 ? ReadCount(key, upload ? DownloadValueName : UploadValueName) : 0;
        warnings = DecideFlowWarnings(upload, upload ? before : other, upload ? other : before, *count, &limits,
                                      percent);
    }
    CloseCounterStore(key);
    UnlockCounters();

    if (!written)
        EmitNoticeWithCount(context, upload ? UploadCounterWriteFailedNotice : DownloadCounterWriteFailedNotice,
                            *count);
    EmitFlowWarnings(context, &warnings, percent);
}

// No lock: the registry returns each value whole, as last written, so a
// count is never torn, and no writer waits on a request. The two reads may
// straddle a concurrent count; counts only grow between resets, so the pair
// is never below what the counters held when the first read began. Straddling
// a reset, it may let a command through a moment before the reset is done.
void ReadCounters(EventContext *context)
{
    HKEY key;
    if (!OpenCounterStore(&key)) {
        EmitNotice(context, CounterOpenFailedNotice);
        return;
    }
    context->DownloadCount = ReadCount(key, DownloadValueName);
    context->UploadCount = ReadCount(key, UploadValueName);
    CloseCounterStore(key);
}
