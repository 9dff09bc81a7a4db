// The counters in HKCU\TavikHook: UpLoadFileSize, DownLoadFileSize, LastReset,
// each a 4-byte REG_DWORD.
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
void CloseCounterStore(HKEY key);
// False when the value is absent, is not exactly 4 bytes long or is not a
// REG_DWORD. Read as stored, unsigned: LastReset runs past 2038 this way.
bool ReadCounterValue(HKEY key, const char *name, DWORD *value);
bool WriteCounterValue(HKEY key, const char *name, DWORD value);
// A counter that ReadCounterValue rejects counts as 0; one with its top bit
// set counts as the ceiling.
int ReadCount(HKEY key, const char *name);

// What a login at this local time does with the stored LastReset, which is
// converted in the same zone.
ResetAction DecideStoredReset(HKEY key, const LocalTime *now, const EventZone *zone);
// Creation and the daily reset write the same values in the same order.
// False when any of the writes failed.
bool WriteResetCounters(HKEY key, unsigned int now);

// Every read-and-write-back of the counters runs under this lock, which also
// holds off other processes of the same session. Never hold it while
// sending to a window: the window's thread may be waiting for it.
void LockCounters();
void UnlockCounters();
// Lets go of the lock's handle when the DLL is unloaded from a running process.
void ReleaseCounterLock();

#endif
