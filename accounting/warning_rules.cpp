#include "accounting/warning_rules.h"

bool WarnPercentUsable(int percent)
{
    return percent >= 1 && percent <= 99;
}

long long WarnThreshold(int limit, int percent)
{
    return (long long)limit * percent / 100;
}

bool CrossesWarnThreshold(long long before, long long after, int limit, int percent)
{
    if (limit <= 0 || !WarnPercentUsable(percent))
        return false;
    long long threshold = WarnThreshold(limit, percent);
    return before <= threshold && after > threshold;
}

static void Add(FlowWarnings *warnings, FlowWarningKind kind, long long count, int limit)
{
    FlowWarning warning = {kind, count, limit};
    warnings->Items[warnings->Count++] = warning;
}

FlowWarnings DecideFlowWarnings(bool upload, int uploadBefore, int downloadBefore, int countAfter,
                                const FlowLimits *limits, int percent)
{
    FlowWarnings warnings = {0, {}};
    int before = upload ? uploadBefore : downloadBefore;
    int limit = upload ? limits->Upload : limits->Download;
    if (CrossesWarnThreshold(before, countAfter, limit, percent))
        Add(&warnings, upload ? WarnUpload : WarnDownload, countAfter, limit);

    long long totalBefore = (long long)uploadBefore + downloadBefore;
    long long totalAfter = totalBefore - before + countAfter;
    if (CrossesWarnThreshold(totalBefore, totalAfter, limits->Total, percent))
        Add(&warnings, WarnTotal, totalAfter, limits->Total);
    return warnings;
}
