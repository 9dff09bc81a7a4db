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

// The share of a limit as a bar of `width` marks: "[#######---]", full at
// the limit and "+" after it once a count is past it. Empty for no limit or
// one below 0, which have no share.
std::string ShareBar(long long count, long long limit, int width);

enum AmountRead { AmountRead_Ok, AmountRead_NoNumber, AmountRead_UnknownUnit, AmountRead_NotWhole, AmountRead_TooLarge };

// An amount of bytes as people write one: "12GB", "12 GB", "1.5 TB", "700",
// "64 KiB". Decimal units (1 kB = 1,000 bytes; k, K, kB, KB alike), the
// binary ones with an "i", "B" or no unit for bytes, unless
// unitlessMultiplier says otherwise (a megabyte key). At most `largest`
// bytes, and a whole number of them.
AmountRead ReadByteAmount(const std::string &text, long long unitlessMultiplier, long long largest, long long *bytes);

#endif
