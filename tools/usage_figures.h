// How far the day's counts are from the limits, as tavikctl status shows
// it: remaining volume, share and warning threshold. Free of any platform
// call.
#ifndef TAVIKCTL_USAGE_FIGURES_H
#define TAVIKCTL_USAGE_FIGURES_H

struct LimitUsage {
    bool Limited;        // a limit above 0
    long long Remaining; // limit - count; negative once passed
    double Percent;      // count as a share of the limit, in percent
    bool AtLimit;        // count == limit: still allowed, refused after the next byte
    bool Passed;         // count > limit: this limit refuses the commands it covers
    bool Warned;         // count above the warning threshold, as the hook decides it
    long long WarnAbove; // the count past which the warning comes; -1 for none
};

// A limit of 0 is none. A negative limit (which some platforms' integer
// reads let through) is passed by every count.
LimitUsage DescribeLimit(long long count, int limit, int warnPercent);

// The calendar day after year-month-day, for "after local midnight".
void NextDate(int *year, int *month, int *day);

#endif
