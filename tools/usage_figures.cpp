#include "tools/usage_figures.h"

#include "accounting/warning_rules.h"
#include "base/civil_time.h"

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
    if (++*day <= DaysInMonth(*year, *month))
        return;
    *day = 1;
    if (++*month <= 12)
        return;
    *month = 1;
    ++*year;
}
