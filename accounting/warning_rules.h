// The warning before a limit: one notice when a counted transfer takes a
// count past WarnPercent percent of its limit. Decided from the count before
// and after the add, under the counter lock, so each limit warns once per
// counting period across threads and processes with no flag to keep.
#ifndef TAVIKHOOK_WARNING_RULES_H
#define TAVIKHOOK_WARNING_RULES_H

#include "accounting/counter_rules.h"

// 1 to 99 turns the warning on; 0, missing or anything else leaves it off.
bool WarnPercentUsable(int percent);

// limit * percent / 100 in 64 bits, rounded down. A whole count is past
// percent % of the limit exactly when it is greater than this, so the
// rounding loses nothing.
long long WarnThreshold(int limit, int percent);

// The add took the count from at or below the threshold to above it. Never
// for a limit of 0 or less, nor for an unusable percent.
bool CrossesWarnThreshold(long long before, long long after, int limit, int percent);

enum FlowWarningKind { WarnUpload, WarnDownload, WarnTotal };

struct FlowWarning {
    FlowWarningKind Kind;
    long long Count;  // after the add; the total may pass 2147483647
    int Limit;
};

struct FlowWarnings {
    int Count;
    FlowWarning Items[2];  // the direction's own first, then the total
};

// The warnings of one counted transfer, from both counts before the add and
// the direction's count after it.
FlowWarnings DecideFlowWarnings(bool upload, int uploadBefore, int downloadBefore, int countAfter,
                                const FlowLimits *limits, int percent);

#endif
