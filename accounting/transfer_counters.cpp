#include "accounting/transfer_counters.h"

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/farm_counts.h"
#include "accounting/flow_warnings.h"
#include "accounting/notice_templates.h"
#include "accounting/reached_notices.h"
#include "accounting/user_counters.h"

// The notices of these operations are sent only after the counter lock is
// released, since a window send can wait on a thread that wants the lock.

ResetAction ResetIfNewPeriod(const AccountingEvent *event, HKEY key, bool server)
{
    const EventSettings *settings = event->Settings;
    CalendarPeriod period = CalendarPeriodOfReset(settings->Period);
    int startDay = settings->StartDay;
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
        if (action == ResetNewPeriod && server)
            ForgetReachedNotices();
        UnlockCounters();
    }
    return action;
}

void CheckPeriodReset(const AccountingEvent *event)
{
    const EventSettings *settings = event->Settings;
    HKEY key;
    if (!OpenCounterStore(&key)) {
        EmitNotice(event->Notices, CounterOpenFailedNotice);
        return;
    }
    ResetAction action = ResetIfNewPeriod(event, key, true);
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
    CounterAdd add;
    PlanCounterAdd(&reading, direction, transferSize, &add);
    long long count = add.Count;
    // The farm's bytes go in first: a crash between the two writes loses
    // this server's own count of the transfer, never the farm's.
    if (shares) {
        // A user with a limit: the user's bytes ride in the server's batch.
        char identity[UserIdentitySize];
        HKEY userKey;
        if (LimitedUserIdentity(event, identity, sizeof identity) && OpenUserCounterStore(identity, &userKey)) {
            static FarmUserWarnings warnings;  // under the lock
            UserFarmWarningsOf(event, &warnings);
            FarmUser user = {identity, userKey, &warnings};
            CountUserIntoFarm(key, &user, &farm->Target, farm->Period, upload, (unsigned int)transferSize, &ticket,
                              &notes);
            CloseCounterStore(userKey);
        } else {
            CountIntoFarm(key, &farm->Target, farm->Period, upload, (unsigned int)transferSize, &ticket, &notes);
        }
    }
    bool written = MakeCounterWrites(key, &add.Writes);
    // Decided under the lock from the count before and after this add: only
    // the transfer that crosses a level warns, in any thread or process.
    // The farm's warnings are the claims of the database's adds instead, below.
    FlowWarnings warnings = {0, {}};
    if (written && !shares)
        warnings = DecideAddWarnings(&reading, direction, &add, &limits, &levels);
    // In the same hold of the lock: the user's count never runs apart from the server's.
    UserCount user;
    CountUserTransfer(event, direction, transferSize, shares, &user);
    CloseCounterStore(key);
    UnlockCounters();

    if (!written)
        EmitNoticeWithCount(event->Notices, upload ? UploadCounterWriteFailedNotice : DownloadCounterWriteFailedNotice,
                            count);
    EmitFlowWarnings(event->Notices, &warnings);
    EmitUserCountNotices(event, &user);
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
