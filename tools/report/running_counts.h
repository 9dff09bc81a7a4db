// The counts the hook held against the limits through a day, as the log's
// lines give them: the counted bytes since the counting period began (the
// day, or the log's earlier days of its week or month) or the counters were
// last reset. The chart draws them; the limits' glance reads the highest
// and the moment each limit was passed.
#ifndef TAVIKCTL_REPORT_RUNNING_COUNTS_H
#define TAVIKCTL_REPORT_RUNNING_COUNTS_H

#include <cstdint>
#include <vector>

#include "tools/report/day_totals.h"

struct RunningPoint {
    int Second;  // the counts from this second on
    std::uint64_t Uploaded, Downloaded;
};

struct RunningCounts {
    RunningPoint Start = {0, 0, 0};    // what the day starts from: carried from its period's earlier days
    std::vector<RunningPoint> Points;  // one a change, in order
    bool Exact = true;  // to the second; false: to the minute, of a busy day
};

RunningCounts RunningCountsOf(const DayTotals &day);

std::uint64_t CountOf(const RunningPoint &point, LimitKind limit);

// The count of a limit at a second, after every change up to it.
std::uint64_t CountAt(const RunningCounts &counts, int second, LimitKind limit);

struct LimitUse {
    std::uint64_t Highest = 0;
    int PassedAt = -1;  // the first second past the limit; -1: never, or before the day
    bool PassedBefore = false;  // the day started past it, on what its period's earlier days counted
};

// A limit of 0 or less is none: never passed.
LimitUse UseOf(const RunningCounts &counts, LimitKind limit, long long value);

#endif
