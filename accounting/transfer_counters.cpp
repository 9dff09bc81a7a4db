#include "accounting/transfer_counters.h"

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/farm_counts.h"
#include "accounting/flow_warnings.h"
#include "accounting/notice_templates.h"
#include "accounting/reached_notices.h"

// The notices of these operations are sent only after the counter lock is
// released, since a window send can wait on a thread that wants the lock.

void CheckPeriodReset(const AccountingEvent *event)
{
    const EventSettings *settings = event->Settings;
    CalendarPeriod period = CalendarPeriodOfReset(settings->Period);
    int startDay = settings->StartDay;
    HKEY key;
    if (!OpenCounterStore(&key)) {
        EmitNotice(event->Notices, CounterOpenFailedNotice);
        return;
    }
    // Nearly every login falls in a period already reset, and a reset stamps
    // LastReset only after zeroing the counts: a LastReset of this period,
    // read without the lock, means the reset is done. Only a login that looks
    // like a new period takes the lock, and decides again under it, since
    // another thread or process may have reset while it waited.
    DWORD lastReset = 0;
    bool haveLastReset = ReadCounterValue(key, LastResetValueName, &lastReset);
    ResetAction action = DecideResetOf(haveLastReset, lastReset, event->Local, event->Zone, period, startDay);
    if (action != ResetNothing) {
        LockCounters();
        // An unchanged LastReset decides as before; only another one is converted again.
        DWORD again = 0;
        bool haveAgain = ReadCounterValue(key, LastResetValueName, &again);
        if (haveAgain != haveLastReset || again != lastReset)
            action = DecideResetOf(haveAgain, again, event->Local, event->Zone, period, startDay);
        if (action != ResetNothing)
            WriteResetCounters(key, event->Time);  // failures go unreported; the old values stay
        if (action == ResetNewPeriod)
            ForgetReachedNotices();
        UnlockCounters();
    }
    CloseCounterStore(key);

    if (action == ResetCreate)
        EmitNotice(event->Notices, CountersCreatedNotice);
    else if (action == ResetNewPeriod)
        EmitNotice(event->Notices, CountersResetNotice);

    // The farm's new period is a row of its own, with nothing to reset; the
    // login sends what an outage left behind.
    if (FarmEventReady(event)) {
        FarmEvent *farm = event->Farm;
        FarmRound round;
        FlushToFarm(&farm->Target, &round, &farm->Deadline);
        EmitFarmRoundNotices(event->Notices, &round, &settings->Limits);
    }
}

static TransferDirection Other(TransferDirection direction)
{
    return direction == UploadDirection ? DownloadDirection : UploadDirection;
}

void CountFinishedTransfer(const AccountingEvent *event, TransferDirection direction, int transferSize)
{
    if (event->Excepted)
        return;
    bool upload = direction == UploadDirection;
    const FlowLimits &limits = event->Settings->Limits;
    const WarnLevelSet &levels = event->Settings->WarnLevels;
    FarmEvent *farm = event->Farm;
    bool shares = FarmEventReady(event);
    FarmTicket ticket;
    ticket.Send = false;
    FarmNotes notes = {false, false, 0, 0};

    HKEY key;
    LockCounters();
    if (!OpenCounterStore(&key)) {
        UnlockCounters();
        EmitNotice(event->Notices, upload ? CounterOpenFailedNotice : DownloadCounterOpenFailedNotice);
        return;
    }
    CounterReading reading;
    StartCounterReading(&reading, key);
    bool wideHolds = false;
    long long before = ReadDirectionCount(&reading, direction, &wideHolds);
    long long count = AddWideTransferSize(before, transferSize);
    // Only a count at the ceiling or past it is stamped with LastReset;
    // before the first login there is none, and the count stops there.
    DWORD lastReset = 0;
    bool haveLastReset = count >= CounterCeiling && ReadingLastReset(&reading, &lastReset);
    if (!haveLastReset && count > CounterCeiling)
        count = CounterCeiling;
    CounterWrites writes = CountWrites(direction, count, wideHolds, haveLastReset, lastReset);
    // The farm's bytes go in first: a crash between the two writes loses
    // this server's own count of the transfer, never the farm's.
    if (shares)
        CountIntoFarm(key, &farm->Target, farm->Period, upload, (unsigned int)transferSize, &ticket, &notes);
    bool written = MakeCounterWrites(key, &writes);
    // Decided under the lock from the count before and after this add: only
    // the transfer that crosses a level warns, in any thread or process.
    // The farm's warnings are the claims of the database's adds instead, below.
    FlowWarnings warnings = {0, {}};
    if (levels.Count > 0 && written && !shares) {
        long long other = limits.Total > 0 ? ReadDirectionCount(&reading, Other(direction), NULL) : 0;
        warnings = DecideFlowWarnings(direction, upload ? before : other, upload ? other : before, count, &limits,
                                      levels.Levels, levels.Count);
    }
    CloseCounterStore(key);
    UnlockCounters();

    if (!written)
        EmitNoticeWithCount(event->Notices, upload ? UploadCounterWriteFailedNotice : DownloadCounterWriteFailedNotice,
                            count);
    EmitFlowWarnings(event->Notices, &warnings);
    EmitFarmNotes(event->Notices, &notes);

    if (!ticket.Send)
        return;
    FarmRound round;
    SendToFarm(&farm->Target, &ticket, &round, &farm->Deadline);
    EmitFarmRoundNotices(event->Notices, &round, &limits);
}

// No lock: the registry returns each value whole, as last written, so a
// value is never torn, and no writer waits on a request. The two counts may
// straddle a concurrent count; counts only grow between resets, so the pair
// is never below what the counters held when the first read began. Straddling
// a reset, it may let a command through a moment before the reset is done.
// A count at the ceiling is three values; the order they are read in keeps
// a read that meets a writer from mixing two writes (ReadCountsWithoutLock).
void ReadCounters(const AccountingEvent *event, long long *uploadCount, long long *downloadCount)
{
    *uploadCount = 0;
    *downloadCount = 0;
    HKEY key;
    if (!OpenCounterStore(&key)) {
        EmitNotice(event->Notices, CounterOpenFailedNotice);
        return;
    }
    ReadCountsUnlocked(key, uploadCount, downloadCount);
    CloseCounterStore(key);
}
