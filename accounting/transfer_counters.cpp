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

// A counter key a login may reset: the server's, or its user's.
struct ResetCheck {
    bool Open;
    HKEY Key;
    bool HaveLastReset;
    DWORD LastReset;
    ResetAction Action;
};

static void DecideReset(const AccountingEvent *event, ResetCheck *check)
{
    const EventSettings *settings = event->Settings;
    check->Action = DecideResetOf(check->HaveLastReset, check->LastReset, event->Local, event->Zone,
                                  CalendarPeriodOfReset(settings->Period), settings->StartDay);
}

// Nearly every login falls in a period already reset, and a reset stamps
// LastReset only after zeroing the counts: a LastReset of this period, read
// without the lock, means the reset is done. Only a login that looks like a
// new period takes the lock, once for both keys, and decides again under it,
// since another thread or process may have reset while it waited.
static void ResetIfNewPeriods(const AccountingEvent *event, ResetCheck *checks, int count)
{
    bool any = false;
    for (int i = 0; i < count; i++) {
        ResetCheck *check = &checks[i];
        check->Action = ResetNothing;
        if (!check->Open)
            continue;
        check->HaveLastReset = ReadCounterValue(check->Key, LastResetValueName, &check->LastReset);
        DecideReset(event, check);
        any = any || check->Action != ResetNothing;
    }
    if (!any)
        return;
    LockCounters();
    for (int i = 0; i < count; i++) {
        ResetCheck *check = &checks[i];
        if (check->Action == ResetNothing)
            continue;
        // An unchanged LastReset decides as before; only another one is converted again.
        DWORD again = 0;
        bool haveAgain = ReadCounterValue(check->Key, LastResetValueName, &again);
        if (haveAgain != check->HaveLastReset || again != check->LastReset) {
            check->HaveLastReset = haveAgain;
            check->LastReset = again;
            DecideReset(event, check);
        }
        if (check->Action != ResetNothing)
            WriteResetCounters(check->Key, event->Time);  // failures go unreported; the old values stay
    }
    if (checks[0].Action == ResetNewPeriod)
        ForgetReachedNotices();
    UnlockCounters();
}

void CheckPeriodReset(const AccountingEvent *event)
{
    const EventSettings *settings = event->Settings;
    // The server's first; the user's quietly, as the server's notice speaks for the period.
    ResetCheck checks[2] = {};
    checks[0].Open = OpenCounterStore(&checks[0].Key);
    if (!checks[0].Open)
        EmitNotice(event->Notices, CounterOpenFailedNotice);
    checks[1].Open = OpenLimitedUserCounters(event, &checks[1].Key);
    ResetIfNewPeriods(event, checks, 2);
    for (const ResetCheck &check : checks)
        if (check.Open)
            CloseCounterStore(check.Key);
    if (!checks[0].Open)
        return;
    ResetAction action = checks[0].Action;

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
    HKEY userKey = NULL;
    if (!OpenEventUserCounters(event, &userKey))
        userKey = NULL;
    // The farm's bytes go in first: a crash between the two writes loses
    // this server's own count of the transfer, never the farm's.
    if (shares) {
        // A user with a limit: the user's bytes ride in the server's batch.
        char identity[UserIdentitySize];
        if (userKey && LimitedUserIdentity(event, identity, sizeof identity)) {
            static FarmUserWarnings warnings;  // under the lock
            UserFarmWarningsOf(event, &warnings);
            FarmUser user = {identity, userKey, &warnings};
            CountUserIntoFarm(key, &user, &farm->Target, farm->Period, upload, (unsigned int)transferSize, &ticket,
                              &notes);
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
    CountUserTransfer(event, userKey, direction, transferSize, shares, &user);
    if (userKey)
        CloseCounterStore(userKey);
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
