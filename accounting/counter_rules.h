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
