// How far the day's counts are from the limits, as tavikctl status shows
// it: remaining volume, share and warning threshold. Free of any platform
// call.
#ifndef TAVIKCTL_USAGE_FIGURES_H
#define TAVIKCTL_USAGE_FIGURES_H

#include <string>

#include "accounting/counter_rules.h"
#include "base/civil_time.h"
#include "settings/settings_schema.h"

struct LimitUsage {
    bool Limited;         // a limit other than 0
    long long Remaining;  // limit - count; negative once passed
    double Percent;       // count as a share of the limit, in percent
    bool AtLimit;         // count == limit: still allowed, refused after the next byte
    bool Passed;          // count > limit: this limit refuses the commands it covers
    // The warning levels of a limit above 0, ascending: the count past which
    // each warns, and the highest one passed (0 for none).
    int LevelCount;
    int Levels[MaxWarnLevels];
    long long Thresholds[MaxWarnLevels];
    int HighestPassed;
    bool Warned;          // past the lowest level: a warning has come
    long long WarnAbove;  // the lowest level's threshold; -1 for none
};

// A limit of 0 is none. A negative limit (which some platforms' integer
// reads let through) is passed by every count, and has no warning.
LimitUsage DescribeLimit(long long count, long long limit, const WarnLevelSet &levels);

// Where a direction's count comes from, as the hook reads it, and why,
// when the 32-bit and the 64-bit values do not simply agree.
struct CountSourceFacts {
    const char *NarrowName;  // "UpLoadFileSize"
    const char *WideName;    // "UpLoadFileSize64"
    const char *StampName;   // "UpLoadSince64"
    StoredCount Stored;      // each value only when it has its exact type and size
    std::string WideShape;   // "" when missing or an 8-byte REG_QWORD, else what it is: "REG_DWORD, 4 bytes"
    std::string StampShape;  // the same for the stamp and a 4-byte REG_DWORD
    bool HaveLastReset;
    unsigned int LastReset;
};

struct CountSource {
    bool FromWide;     // the count is the 64-bit value
    std::string Text;  // "UpLoadFileSize64 = 5000000000: ...", or the 32-bit value's name and why
};

CountSource DescribeCountSource(const CountSourceFacts &facts);

// The share of a limit as a bar of `width` marks: "[#######---]", full at
// the limit and "+" after it once a count is past it. Empty for no limit or
// one below 0, which have no share.
std::string ShareBar(long long count, long long limit, int width);

enum AmountRead { AmountOk, AmountNoNumber, AmountUnknownUnit, AmountNotWhole, AmountTooLarge };

// An amount of bytes as people write one: "12GB", "12 GB", "1.5 TB", "700",
// "64 KiB". Decimal units (1 kB = 1,000 bytes; k, K, kB, KB alike), the
// binary ones with an "i", "B" or no unit for bytes, unless
// unitlessMultiplier says otherwise (a megabyte key). At most `largest`
// bytes, and a whole number of them.
AmountRead ReadByteAmount(const std::string &text, long long unitlessMultiplier, long long largest, long long *bytes);

#endif
