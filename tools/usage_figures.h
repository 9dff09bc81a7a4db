// How far the day's counts are from the limits, as tavikctl status shows
// it: sizes in decimal units, remaining volume, share and warning threshold.
// Free of any platform call.
#ifndef TAVIKCTL_USAGE_FIGURES_H
#define TAVIKCTL_USAGE_FIGURES_H

#include <string>

// Decimal units, as the server's operators count volume (1 MB = 1,000,000
// bytes): "999 B", "1.00 kB", "23.0 MB", "2.15 GB". Negative amounts keep
// their sign.
std::string DecimalSize(long long bytes);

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
LimitUsage DescribeLimit(long long count, long long limit, int warnPercent);

// limit * percent / 100 rounded down, as the hook's threshold, for limits
// up to the largest megabyte limit, whose product would overflow 64 bits.
long long WarnThresholdOf(long long limit, int percent);

// The calendar day after year-month-day, for "after local midnight".
void NextDate(int *year, int *month, int *day);

#endif
