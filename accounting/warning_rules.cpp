/*
 * Works out which warning levels an add has just passed, as plain arithmetic on counts the caller
 * supplies. Both Decide functions start from an empty FlowWarnings and let AddHighestCrossed
 * append at most one entry for each limit. Nothing is kept between calls, so the counts must be
 * those just before and just after the same add; a gap or an overlap between two adds would lose
 * or repeat a warning.
 */
#include "accounting/warning_rules.h"

bool WarnPercentUsable(int percent)
{
    return percent >= 1 && percent <= 99;
}

// With limit 1,050 and percent 33 the hundreds give 10 * 33 = 330 and the rest 50 * 33 / 100 = 16,
// so 346, the same as 34,650 / 100 rounded down.
long long WarnThreshold(long long limit, int percent)
{
    // limit * percent would overflow near 9e18; split off the hundreds.
    return limit / 100 * percent + limit % 100 * percent / 100;
}

bool CrossesWarnThreshold(long long before, long long after, long long limit, int percent)
{
    if (limit <= 0 || !WarnPercentUsable(percent))
        return false;
    long long threshold = WarnThreshold(limit, percent);
    // Reaching the threshold exactly does not cross it. For limit 1,000 and 80 percent, 700 to 800
    // is silent, 800 to 801 crosses, and 801 to 900 is silent again.
    return before <= threshold && after > threshold;
}

static void AddHighestCrossed(FlowWarnings *warnings, FlowWarningKind kind, long long before, long long after,
                              long long limit, const int *levels, int levelCount)
{
    // Zero can stand for "none" because a usable percent is at least 1.
    int crossed = 0;
    for (int i = 0; i < levelCount; i++)
        if (CrossesWarnThreshold(before, after, limit, levels[i]) && levels[i] > crossed)
            crossed = levels[i];
    if (crossed == 0)
        return;
    FlowWarning warning = {kind, after, crossed, limit};
    // There is no bounds check: Items has three places, and the callers here append at most two or
    // three times to a fresh list.
    warnings->Items[warnings->Count++] = warning;
}

FlowWarnings DecideFlowWarnings(TransferDirection direction, long long uploadBefore, long long downloadBefore,
                                long long countAfter, const FlowLimits *limits, const int *levels, int levelCount)
{
    FlowWarnings warnings = {0, {}};
    bool upload = direction == UploadDirection;
    long long before = upload ? uploadBefore : downloadBefore;
    AddHighestCrossed(&warnings, upload ? WarnUpload : WarnDownload, before, countAfter,
                      upload ? limits->Upload : limits->Download, levels, levelCount);

    long long totalBefore = FlowSum(uploadBefore, downloadBefore);
    // Only the moved direction takes countAfter; the other keeps its earlier count on both sides,
    // so the total grows by this transfer alone.
    long long totalAfter = FlowSum(upload ? countAfter : uploadBefore, upload ? downloadBefore : countAfter);
    AddHighestCrossed(&warnings, WarnTotal, totalBefore, totalAfter, limits->Total, levels, levelCount);
    return warnings;
}

FlowWarnings DecideFarmWarnings(long long uploadBefore, long long downloadBefore, long long uploadAfter,
                                long long downloadAfter, const FlowLimits *limits, const int *levels, int levelCount)
{
    FlowWarnings warnings = {0, {}};
    AddHighestCrossed(&warnings, WarnUpload, uploadBefore, uploadAfter, limits->Upload, levels, levelCount);
    AddHighestCrossed(&warnings, WarnDownload, downloadBefore, downloadAfter, limits->Download, levels, levelCount);
    AddHighestCrossed(&warnings, WarnTotal, FlowSum(uploadBefore, downloadBefore), FlowSum(uploadAfter, downloadAfter),
                      limits->Total, levels, levelCount);
    return warnings;
}
