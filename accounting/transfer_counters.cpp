#include "accounting/transfer_counters.h"

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/flow_warnings.h"
#include "accounting/notice_templates.h"
#include "accounting/reached_notices.h"
#include "settings/hook_settings.h"

// The notices of these operations are sent only after the counter lock is
// released, since a window send can wait on a thread that wants the lock.

void CheckDailyReset(const AccountingEvent *event)
{
    HKEY key;
    if (!OpenCounterStore(&key)) {
        EmitNotice(event->Notices, CounterOpenFailedNotice);
        return;
    }
    // Nearly every login falls on a day already reset, and a reset stamps
    // LastReset only after zeroing both counts: a LastReset of today, read
    // without the lock, means the reset is done. Only a login that looks like
    // a new day takes the lock, and decides again under it, since another
    // thread or process may have reset while it waited.
    ResetAction action = DecideStoredReset(key, event->Local, event->Zone);
    if (action != ResetNothing) {
        LockCounters();
        action = DecideStoredReset(key, event->Local, event->Zone);
        if (action != ResetNothing)
            WriteResetCounters(key, event->Time);  // failures go unreported; the old values stay
        if (action == ResetNewDay)
            ForgetReachedNotices();
        UnlockCounters();
    }
    CloseCounterStore(key);

    if (action == ResetCreate)
        EmitNotice(event->Notices, CountersCreatedNotice);
    else if (action == ResetNewDay)
        EmitNotice(event->Notices, CountersResetNotice);
}

void CountFinishedTransfer(const AccountingEvent *event, TransferDirection direction, int transferSize)
{
    if (event->Excepted)
        return;
    bool upload = direction == UploadDirection;
    const char *valueName = upload ? UploadValueName : DownloadValueName;
    FlowLimits limits;
    int percent = CopyWarnSettings(&limits);
    bool warn = WarnPercentUsable(percent);

    HKEY key;
    LockCounters();
    if (!OpenCounterStore(&key)) {
        UnlockCounters();
        EmitNotice(event->Notices, upload ? CounterOpenFailedNotice : DownloadCounterOpenFailedNotice);
        return;
    }
    int before = ReadCount(key, valueName);
    int count = AddTransferSize(before, transferSize);
    bool written = WriteCounterValue(key, valueName, (DWORD)count);
    // Decided under the lock from the count before and after this add: only
    // the transfer that crosses the threshold warns, in any thread or process.
    FlowWarnings warnings = {0, {}};
    if (warn && written) {
        int other = limits.Total > 0 ? ReadCount(key, upload ? DownloadValueName : UploadValueName) : 0;
        warnings = DecideFlowWarnings(upload, upload ? before : other, upload ? other : before, count, &limits,
                                      percent);
    }
    CloseCounterStore(key);
    UnlockCounters();

    if (!written)
        EmitNoticeWithCount(event->Notices, upload ? UploadCounterWriteFailedNotice : DownloadCounterWriteFailedNotice,
                            count);
    EmitFlowWarnings(event->Notices, &warnings, percent);
}

// No lock: the registry returns each value whole, as last written, so a
// count is never torn, and no writer waits on a request. The two reads may
// straddle a concurrent count; counts only grow between resets, so the pair
// is never below what the counters held when the first read began. Straddling
// a reset, it may let a command through a moment before the reset is done.
void ReadCounters(const AccountingEvent *event, int *uploadCount, int *downloadCount)
{
    *uploadCount = 0;
    *downloadCount = 0;
    HKEY key;
    if (!OpenCounterStore(&key)) {
        EmitNotice(event->Notices, CounterOpenFailedNotice);
        return;
    }
    *downloadCount = ReadCount(key, DownloadValueName);
    *uploadCount = ReadCount(key, UploadValueName);
    CloseCounterStore(key);
}
