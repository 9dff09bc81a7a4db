#include "tools/usage_figures.h"

#include <cstdio>

#include "accounting/warning_rules.h"

std::string DecimalSize(long long bytes)
{
    const char *const units[] = {"B", "kB", "MB", "GB", "TB"};
    unsigned long long magnitude = bytes < 0 ? 0ULL - (unsigned long long)bytes : (unsigned long long)bytes;
    const char *sign = bytes < 0 ? "-" : "";
    char text[48];
    if (magnitude < 1000) {
        std::snprintf(text, sizeof text, "%s%llu B", sign, magnitude);
        return text;
    }
    // Rounded before the unit is chosen, so that 999,999 bytes reads
    // "1.00 MB", never "1000.0 kB". Counts stay far below the overflow.
    unsigned long long unit = 1000;
    for (int index = 1;; index++, unit *= 1000) {
        unsigned long long hundredths = (magnitude * 100 + unit / 2) / unit;
        if (hundredths < 1000) {
            std::snprintf(text, sizeof text, "%s%llu.%02llu %s", sign, hundredths / 100, hundredths % 100,
                          units[index]);
            return text;
        }
        unsigned long long tenths = (magnitude * 10 + unit / 2) / unit;
        if (tenths < 10000 || index == 4) {
            std::snprintf(text, sizeof text, "%s%llu.%llu %s", sign, tenths / 10, tenths % 10, units[index]);
            return text;
        }
    }
}

long long WarnThresholdOf(long long limit, int percent)
{
    return limit / 100 * percent + limit % 100 * percent / 100;
}

LimitUsage DescribeLimit(long long count, long long limit, int warnPercent)
{
    LimitUsage usage = {};
    usage.WarnAbove = -1;
    if (limit == 0)
        return usage;
    usage.Limited = true;
    usage.Remaining = limit - count;
    usage.Percent = 100.0 * (double)count / (double)limit;
    usage.AtLimit = count == limit;
    usage.Passed = count > limit;
    if (limit > 0 && WarnPercentUsable(warnPercent)) {
        usage.WarnAbove = WarnThresholdOf(limit, warnPercent);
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
