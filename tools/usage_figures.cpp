#include "tools/usage_figures.h"

#include "accounting/warning_rules.h"

LimitUsage DescribeLimit(long long count, int limit, int warnPercent)
{
    LimitUsage usage = {};
    usage.WarnAbove = -1;
    if (limit == 0)
        return usage;
    usage.Limited = true;
    usage.Remaining = (long long)limit - count;
    usage.Percent = 100.0 * (double)count / (double)limit;
    usage.AtLimit = count == limit;
    usage.Passed = count > limit;
    if (limit > 0 && WarnPercentUsable(warnPercent)) {
        usage.WarnAbove = WarnThreshold(limit, warnPercent);
        usage.Warned = count > usage.WarnAbove;
    }
    return usage;
}

void NextDate(int *year, int *month, int *day)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    int length = *month == 2 && leap ? 29 : lengths[(*month - 1) % 12];
    if (++*day <= length)
        return;
    *day = 1;
    if (++*month <= 12)
        return;
    *month = 1;
    ++*year;
}
