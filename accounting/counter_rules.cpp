#include "accounting/counter_rules.h"

int AddTransferSize(int count, int transferSize)
{
    long long sum = (long long)count + (long long)(unsigned int)transferSize;
    return sum > CounterCeiling ? CounterCeiling : (int)sum;
}

int CountFromStored(unsigned int stored)
{
    return stored > (unsigned int)CounterCeiling ? CounterCeiling : (int)stored;
}

int ClampedFlowSum(int uploadCount, int downloadCount)
{
    long long sum = (long long)uploadCount + downloadCount;
    if (sum > CounterCeiling)
        return CounterCeiling;
    if (sum < -CounterCeiling - 1)
        return -CounterCeiling - 1;
    return (int)sum;
}

static bool Exceeds(long long count, int limit)
{
    return limit != 0 && count > limit;
}

FlowDecision DecideFlow(bool downloadRequest, int uploadCount, int downloadCount, const FlowLimits *limits)
{
    FlowDecision decision = {RefuseNone, 0};
    long long total = (long long)uploadCount + downloadCount;
    if (Exceeds(total, limits->Total)) {
        decision.By = RefuseByTotal;
        decision.Count = ClampedFlowSum(uploadCount, downloadCount);
    } else if (downloadRequest && Exceeds(downloadCount, limits->Download)) {
        decision.By = RefuseByDownload;
        decision.Count = downloadCount;
    } else if (!downloadRequest && Exceeds(uploadCount, limits->Upload)) {
        decision.By = RefuseByUpload;
        decision.Count = uploadCount;
    }
    return decision;
}

ResetAction DecideDailyReset(bool haveLastReset, const LocalTime *lastReset, const LocalTime *now)
{
    if (!haveLastReset)
        return ResetCreate;
    if (lastReset->Day == now->Day && lastReset->Month == now->Month && lastReset->Year == now->Year)
        return ResetNothing;
    return ResetNewDay;
}
