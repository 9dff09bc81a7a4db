/*
 * Keeps the counters in the registry under HKEY_CURRENT_USER, one key for the server and one for
 * each user identity, and provides the lock that makes a read and its later write one step. To add
 * a transfer, a caller takes LockCounters, starts a CounterReading on the key, lets PlanCounterAdd
 * work out the new count and its writes, makes them with MakeCounterWrites and then unlocks. The
 * rules themselves come from counter_rules; the code here supplies the registry calls. A
 * CounterReading remembers LastReset, so it must not outlive the hold of the lock it was started
 * under.
 */
#include "accounting/counter_store.h"

#include <stdio.h>
#include "base/event_clock.h"

// These must stay equal to what CounterValueName returns: LastReset, for one, is read here by this
// constant but written under the name from that function.
const char UploadValueName[] = "UpLoadFileSize";
const char DownloadValueName[] = "DownLoadFileSize";
const char LastResetValueName[] = "LastReset";
// Local to the session: the processes of one account that share the counter
// key run there.
const char CounterMutexName[] = "Local\\TavikHook.Counters";
static const char CounterKeyName[] = "TavikHook";
const char UsersKeyName[] = "Users";

bool OpenCounterStore(HKEY *key)
{
    return RegCreateKeyA(HKEY_CURRENT_USER, CounterKeyName, key) == ERROR_SUCCESS;
}

bool OpenUserCounterStore(const char *identity, HKEY *key)
{
    // One call, as the server's key takes: "TavikHook\Users\" and the
    // longest identity are far below the registry's 255 of a key name.
    char path[sizeof CounterKeyName + sizeof UsersKeyName + 128];
    int length = snprintf(path, sizeof path, "%s\\%s\\%s", CounterKeyName, UsersKeyName, identity);
    // snprintf returns the length the whole path would have had, so a result of the buffer's size
    // or more means it was cut. A cut path could name another user's key, and an empty identity
    // names no user at all, so neither is opened.
    if (identity[0] == '\0' || length < 0 || (size_t)length >= sizeof path)
        return false;
    return RegCreateKeyA(HKEY_CURRENT_USER, path, key) == ERROR_SUCCESS;
}

void CloseCounterStore(HKEY key)
{
    RegCloseKey(key);
}

bool ReadCounterValue(HKEY key, const char *name, DWORD *value)
{
    DWORD type = REG_NONE;
    DWORD data = 0;
    // The size goes in as the room available and comes back as the size stored; a longer value
    // fails the call, and a shorter one is caught by the comparison.
    DWORD size = sizeof data;
    // Four bytes of another type are no number: a REG_SZ "123" would read as 3355185.
    if (RegQueryValueExA(key, name, NULL, &type, (BYTE *)&data, &size) != ERROR_SUCCESS || size != sizeof data ||
        type != REG_DWORD)
        return false;
    *value = data;
    return true;
}

bool WriteCounterValue(HKEY key, const char *name, DWORD value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, (const BYTE *)&value, sizeof value) == ERROR_SUCCESS;
}

int ReadCount(HKEY key, const char *name)
{
    DWORD stored = 0;
    // A missing value, or one of the wrong type, counts as 0, while one past the ceiling is
    // clamped to it.
    return ReadCounterValue(key, name, &stored) ? CountFromStored(stored) : 0;
}

ResetAction DecideResetOf(bool haveLastReset, DWORD lastReset, const LocalTime *now, const EventZone *zone,
                          CalendarPeriod period, int startDay)
{
    // The time stays zeroed when there is no LastReset; DecidePeriodReset returns ResetCreate
    // before it would use it.
    LocalTime lastResetTime = {};
    if (haveLastReset)
        ToLocalTime(lastReset, zone, &lastResetTime);  // unsigned: valid past 2038
    return DecidePeriodReset(haveLastReset, &lastResetTime, now, period, startDay);
}

ResetAction DecideStoredReset(HKEY key, const LocalTime *now, const EventZone *zone, CalendarPeriod period,
                              int startDay)
{
    DWORD lastReset = 0;
    bool haveLastReset = ReadCounterValue(key, LastResetValueName, &lastReset);
    return DecideResetOf(haveLastReset, lastReset, now, zone, period, startDay);
}

ResetAction DecideStoredReset(HKEY key, const LocalTime *now, const EventZone *zone)
{
    return DecideStoredReset(key, now, zone, CalendarDay, 0);
}

bool ReadWideCounterValue(HKEY key, const char *name, unsigned long long *value)
{
    DWORD type = REG_NONE;
    unsigned long long data = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExA(key, name, NULL, &type, (BYTE *)&data, &size) != ERROR_SUCCESS || size != sizeof data ||
        type != REG_QWORD)
        return false;
    *value = data;
    return true;
}

void StartCounterReading(CounterReading *reading, HKEY key)
{
    reading->Key = key;
    reading->LastResetRead = false;
    reading->HaveLastReset = false;
    reading->LastReset = 0;
}

bool ReadingLastReset(CounterReading *reading, DWORD *lastReset)
{
    // The flag is separate from HaveLastReset so that a missing value is remembered too. Both
    // directions of one reading are thus judged against the same LastReset, at the cost of one
    // registry read.
    if (!reading->LastResetRead) {
        reading->HaveLastReset = ReadCounterValue(reading->Key, LastResetValueName, &reading->LastReset);
        reading->LastResetRead = true;
    }
    *lastReset = reading->LastReset;
    return reading->HaveLastReset;
}

static bool ReadFromKey(void *source, CounterValue value, unsigned long long *number)
{
    HKEY key = (HKEY)source;
    if (CounterValueIsWide(value))
        return ReadWideCounterValue(key, CounterValueName(value), number);
    // Wide values fill the 64-bit number directly, while a REG_DWORD needs a variable of its own
    // size and is widened afterwards without its sign.
    DWORD narrow = 0;
    if (!ReadCounterValue(key, CounterValueName(value), &narrow))
        return false;
    *number = narrow;
    return true;
}

long long ReadDirectionCount(CounterReading *reading, TransferDirection direction, bool *wideHolds)
{
    StoredCount stored;
    ReadStoredCount(ReadFromKey, reading->Key, direction, &stored);
    bool haveLastReset = false;
    DWORD lastReset = 0;
    // Below the ceiling LastReset has no bearing on the count, so the usual case costs a single
    // registry read.
    if (NeedsWideCount(stored.Has32, stored.Value32))
        haveLastReset = ReadingLastReset(reading, &lastReset);
    if (wideHolds)
        *wideHolds = WideCountHolds(&stored, haveLastReset, lastReset);
    return CountFromStoredValues(&stored, haveLastReset, lastReset);
}

void ReadCountsUnlocked(HKEY key, long long *uploadCount, long long *downloadCount)
{
    ReadCountsWithoutLock(ReadFromKey, key, uploadCount, downloadCount);
}

// Nothing is written here: the caller gets the count before, the count after and the writes that
// lead there. The wideHolds passed on was read in the same call, so the plan is valid only while
// the lock is still held.
void PlanCounterAdd(CounterReading *reading, TransferDirection direction, int transferSize, CounterAdd *add)
{
    bool wideHolds = false;
    add->Before = ReadDirectionCount(reading, direction, &wideHolds);
    long long count = AddWideTransferSize(add->Before, transferSize);
    DWORD lastReset = 0;
    bool haveLastReset = count >= CounterCeiling && ReadingLastReset(reading, &lastReset);
    // From 2147483000, a transfer of 5000 gives 2147488000. With a LastReset that is kept and
    // written as a wide count; without one it is cut to 2147483647, so that Count says what the
    // writes will store.
    if (!haveLastReset && count > CounterCeiling)
        count = CounterCeiling;
    add->Count = count;
    add->Writes = CountWrites(direction, count, wideHolds, haveLastReset, lastReset);
}

static bool MakeCounterWrite(HKEY key, const CounterWrite *write)
{
    const char *name = CounterValueName(write->Value);
    if (!CounterValueIsWide(write->Value))
        return WriteCounterValue(key, name, (DWORD)write->Number);
    unsigned long long value = write->Number;
    return RegSetValueExA(key, name, 0, REG_QWORD, (const BYTE *)&value, sizeof value) == ERROR_SUCCESS;
}

bool MakeCounterWrites(HKEY key, const CounterWrites *writes)
{
    bool written = true;
    bool previousMade = true;
    for (int i = 0; i < writes->Count; i++) {
        const CounterWrite *write = &writes->Writes[i];
        // A skipped write counts as not made. In a full reset, a 64-bit value that fails therefore
        // takes its stamp with it, but the next value does not depend on it and is still tried.
        previousMade = (!write->AfterPrevious || previousMade) && MakeCounterWrite(key, write);
        if (!previousMade) {
            written = false;
            if (writes->StopAtFailure)
                break;
        }
    }
    return written;
}

bool WriteResetCounters(HKEY key, unsigned int now)
{
    CounterWrites writes = ResetWrites(now);
    return MakeCounterWrites(key, &writes);
}

// Threads of this process queue here first, so only one of them at a time
// asks the system for the named mutex that serialises the processes.
static SRWLOCK ProcessLock = SRWLOCK_INIT;
static HANDLE volatile CounterMutex;
static bool HoldsCounterMutex;  // guarded by ProcessLock

static HANDLE CounterMutexHandle()
{
    HANDLE existing = CounterMutex;
    if (existing)
        return existing;
    HANDLE created = CreateMutexA(NULL, FALSE, CounterMutexName);
    if (!created)
        return NULL;
    // The handle is published only if none is there yet. Whoever finds another one closes its own
    // and uses that, so a single handle stays in CounterMutex.
    existing = InterlockedCompareExchangePointer((PVOID volatile *)&CounterMutex, created, NULL);
    if (existing) {
        CloseHandle(created);
        return existing;
    }
    return created;
}

// Not recursive: a thread that calls this again before UnlockCounters waits for itself on
// ProcessLock.
void LockCounters()
{
    AcquireSRWLockExclusive(&ProcessLock);
    HANDLE mutex = CounterMutexHandle();
    // An abandoned mutex still passes ownership: a process that died while
    // counting must not stop the others from counting.
    DWORD wait = mutex ? WaitForSingleObject(mutex, INFINITE) : WAIT_FAILED;
    // When there is no mutex or the wait fails, the caller still holds ProcessLock, which covers
    // the threads of this process. The flag then keeps UnlockCounters from releasing a mutex that
    // this thread does not own.
    HoldsCounterMutex = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void ReleaseCounterLock()
{
    // The exchange takes the handle out before it is closed, so two calls cannot close it twice.
    // UnlockCounters reads CounterMutex again, so no thread may be holding the counters at this
    // point. A later LockCounters creates the handle anew.
    HANDLE mutex = InterlockedExchangePointer((PVOID volatile *)&CounterMutex, NULL);
    if (mutex)
        CloseHandle(mutex);
}

void UnlockCounters()
{
    // The mutex belongs to the thread that waited for it, so that same thread must unlock.
    // ProcessLock goes last because it guards HoldsCounterMutex, which the next thread sets as
    // soon as it gets in.
    if (HoldsCounterMutex)
        ReleaseMutex(CounterMutex);
    HoldsCounterMutex = false;
    ReleaseSRWLockExclusive(&ProcessLock);
}
