// Counter arithmetic and the decisions made on it, free of any registry call.
#ifndef TAVIKHOOK_COUNTER_RULES_H
#define TAVIKHOOK_COUNTER_RULES_H

#include "base/civil_time.h"
#include "settings/settings_schema.h"

enum { CounterCeiling = 2147483647 };

// The host's size field is 32 bits wide; a file of 2 GiB or more arrives with
// its top bit set. Read it unsigned so that no transfer lowers a counter, and
// stop at the ceiling instead of wrapping to a negative count, which would
// unblock a server that is over its limit.
int AddTransferSize(int count, int transferSize);

// A stored count with its top bit set is past the ceiling (a count that
// wrapped, or one set from outside): read as negative it would free a
// server that is far over its limit, so it reads as the ceiling.
int CountFromStored(unsigned int stored);

// Past the 32-bit ceiling a direction's count goes on in a REG_QWORD beside
// the 32-bit value, stamped with the LastReset of the period it counts; the
// 32-bit value then stands at the ceiling, which is what a 1.0.0 hook and
// its tools still see.
const long long WideCountCeiling = 0x7FFFFFFFFFFFFFFFLL;

// What one direction has stored, each value present only when it has its
// exact type and size (a REG_DWORD of 4 bytes, a REG_QWORD of 8).
struct StoredCount {
    bool Has32;
    unsigned int Value32;
    bool Has64;
    unsigned long long Value64;
    bool HasStamp;
    unsigned int Stamp;
};

// Only a 32-bit value of exactly the ceiling, as stored, makes the wide
// values worth a registry read: below it the 32-bit value is the count.
bool NeedsWideCount(bool has32, unsigned int value32);

// The count of a direction. The wide value counts only when it is at least
// the ceiling and was stamped in the current period: a stale one, left by a
// reset that an older hook made, must not come back.
long long CountFromStoredValues(const StoredCount *stored, bool haveLastReset, unsigned int lastReset);

// count + the unsigned size, saturating: a count never wraps.
long long AddWideTransferSize(long long count, int transferSize);

// What a new count writes, in this order: below the ceiling the 32-bit
// value alone; from the ceiling on, the wide value, then its stamp, then
// the 32-bit ceiling last, so that a process killed between two writes
// leaves the old count or the new one.
struct CountWritePlan {
    bool Wide;
    unsigned long long Value64;  // when Wide
    unsigned int Value32;
};
CountWritePlan PlanCountWrite(long long count);

// U + D without overflow, clamped to the signed 32-bit range for printing.
int ClampedFlowSum(int uploadCount, int downloadCount);

// Named as the limits are, so that a refusal is the id of its limit.
enum FlowRefusal { RefuseNone, RefuseByTotal = TotalLimit, RefuseByDownload = DownloadLimit, RefuseByUpload = UploadLimit };


struct FlowDecision {
    FlowRefusal By;
    int Count;  // the count that passed the limit, as the notice prints it
};

// The total limit is tried first for both directions; a count equal to its
// limit passes, and a limit of 0 means none.
FlowDecision DecideFlow(bool downloadRequest, int uploadCount, int downloadCount, const FlowLimits *limits);

enum ResetAction { ResetNothing, ResetCreate, ResetNewDay };

// A missing LastReset creates the counters; any other local date resets them,
// a later one (clock set back) and the same day of another year included.
ResetAction DecideDailyReset(bool haveLastReset, const LocalTime *lastReset, const LocalTime *now);

#endif
