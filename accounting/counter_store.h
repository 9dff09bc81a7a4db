// The counters in HKCU\TavikHook: UpLoadFileSize, DownLoadFileSize, LastReset,
// each a 4-byte REG_DWORD, and for counts past 2 GiB the 64-bit values and
// their stamps (counter_rules.h).
#ifndef TAVIKHOOK_COUNTER_STORE_H
#define TAVIKHOOK_COUNTER_STORE_H

#include <windows.h>
#include "accounting/counter_rules.h"
#include "base/event_clock.h"

extern const char UploadValueName[];     // "UpLoadFileSize"
extern const char DownloadValueName[];   // "DownLoadFileSize"
extern const char LastResetValueName[];  // "LastReset"
extern const char CounterMutexName[];

bool OpenCounterStore(HKEY *key);
// A user's counts: HKCU\TavikHook\Users\<identity>, the same values under
// the same rules. A subkey of their own, so that no subkey the counter key
// may gain later can meet an identity in the case-blind registry.
extern const char UsersKeyName[];  // "Users"
bool OpenUserCounterStore(const char *identity, HKEY *key);
void CloseCounterStore(HKEY key);
// False when the value is absent, is not exactly 4 bytes long or is not a
// REG_DWORD. Read as stored, unsigned: LastReset runs past 2038 this way.
bool ReadCounterValue(HKEY key, const char *name, DWORD *value);
bool WriteCounterValue(HKEY key, const char *name, DWORD value);
// A counter that ReadCounterValue rejects counts as 0; one with its top bit
// set counts as the ceiling. The 32-bit value only.
int ReadCount(HKEY key, const char *name);

// Present only as an 8-byte REG_QWORD.
bool ReadWideCounterValue(HKEY key, const char *name, unsigned long long *value);

// What one open of the key has read: LastReset is read once at most, and
// only when a count at the ceiling or a write past it needs it.
struct CounterReading {
    HKEY Key;
    bool LastResetRead;
    bool HaveLastReset;
    DWORD LastReset;
};
void StartCounterReading(CounterReading *reading, HKEY key);
bool ReadingLastReset(CounterReading *reading, DWORD *lastReset);
// A direction's count by CountFromStoredValues: one read below the ceiling;
// the stamp, the wide value and LastReset only at it. wideHolds may be NULL.
// For a caller that holds the counter lock.
long long ReadDirectionCount(CounterReading *reading, TransferDirection direction, bool *wideHolds);
// Both counts without the lock, in the order ReadCountsWithoutLock proves sound.
void ReadCountsUnlocked(HKEY key, long long *uploadCount, long long *downloadCount);

// One transfer's add to a direction's count, as read under the counter lock:
// the count before and after, and the writes that store it. Only a count at
// the ceiling or past it is stamped with LastReset; without one (before the
// first login) the count stops there.
struct CounterAdd {
    long long Before;
    long long Count;
    CounterWrites Writes;
};
void PlanCounterAdd(CounterReading *reading, TransferDirection direction, int transferSize, CounterAdd *add);

// The writes in order; false when any failed. Writes that stop at a failure
// make no write after it.
bool MakeCounterWrites(HKEY key, const CounterWrites *writes);

// What a login at this local time does with the stored LastReset, which is
// converted in the same zone, for the period given.
ResetAction DecideStoredReset(HKEY key, const LocalTime *now, const EventZone *zone);
ResetAction DecideStoredReset(HKEY key, const LocalTime *now, const EventZone *zone, CalendarPeriod period,
                              int startDay);
// The same for a LastReset already read (haveLastReset false: it is missing).
ResetAction DecideResetOf(bool haveLastReset, DWORD lastReset, const LocalTime *now, const EventZone *zone,
                          CalendarPeriod period, int startDay);
// Creation and the reset write the same values in the same order
// (ResetWrites). False when any of the writes failed.
bool WriteResetCounters(HKEY key, unsigned int now);

// Every read-and-write-back of the counters runs under this lock, which also
// holds off other processes of the same session. Never hold it while
// sending to a window: the window's thread may be waiting for it.
void LockCounters();
void UnlockCounters();
// Lets go of the lock's handle when the DLL is unloaded from a running process.
void ReleaseCounterLock();

#endif
