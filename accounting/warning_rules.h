// The warnings before a limit: one notice when a counted transfer takes a
// count past a WarnPercent level of its limit. Decided from the count before
// and after the add, under the counter lock, so each level of each limit
// warns once per counting period across threads and processes with no flag
// to keep.
#ifndef TAVIKHOOK_WARNING_RULES_H
#define TAVIKHOOK_WARNING_RULES_H

#include "accounting/counter_rules.h"

// 1 to 99 is a level; 0, 100 and more, or anything negative is none.
bool WarnPercentUsable(int percent);

// limit * percent / 100, rounded toward zero, without overflow for any
// 64-bit limit. A whole count is past percent % of the limit exactly when it
// is greater than this, so the rounding loses nothing.
long long WarnThreshold(long long limit, int percent);

// The add took the count from at or below the threshold to above it. Never
// for a limit of 0 or less, nor for an unusable percent.
bool CrossesWarnThreshold(long long before, long long after, long long limit, int percent);

enum FlowWarningKind { WarnUpload, WarnDownload, WarnTotal };

struct FlowWarning {
    FlowWarningKind Kind;
    long long Count;  // after the add
    int Percent;      // the highest level the add crossed
    long long Limit;
};

struct FlowWarnings {
    int Count;
    FlowWarning Items[3];  // the directions' own first (upload, download), then the total
};

// The warnings of one counted transfer, from both counts before the add and
// the direction's count after it, for the levels given in ascending order.
// An add that crosses several levels of one limit warns of the highest.
FlowWarnings DecideFlowWarnings(TransferDirection direction, long long uploadBefore, long long downloadBefore,
                                long long countAfter, const FlowLimits *limits, const int *levels, int levelCount);

// The warnings of one add to a farm's counts, from its totals just before and
// after it. An add may carry both directions (several transfers of a
// server go in one batch), so each direction is decided, then the total.
FlowWarnings DecideFarmWarnings(long long uploadBefore, long long downloadBefore, long long uploadAfter,
                                long long downloadAfter, const FlowLimits *limits, const int *levels, int levelCount);

#endif
