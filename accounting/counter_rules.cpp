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

bool NeedsWideCount(bool has32, unsigned int value32)
{
    return has32 && value32 == (unsigned int)CounterCeiling;
}

long long CountFromStoredValues(const StoredCount *stored, bool haveLastReset, unsigned int lastReset)
{
    if (!stored->Has32)
        return 0;
    if (!NeedsWideCount(stored->Has32, stored->Value32))
        return CountFromStored(stored->Value32);
    if (!stored->Has64 || !stored->HasStamp || !haveLastReset || stored->Stamp != lastReset)
        return CounterCeiling;
    if (stored->Value64 < (unsigned long long)CounterCeiling)
        return CounterCeiling;
    // A top bit set from outside is past any count, as with the 32-bit value.
    return stored->Value64 > (unsigned long long)WideCountCeiling ? WideCountCeiling : (long long)stored->Value64;
}

long long AddWideTransferSize(long long count, int transferSize)
{
    unsigned long long size = (unsigned int)transferSize;
    return count > WideCountCeiling - (long long)size ? WideCountCeiling : count + (long long)size;
}

CountWritePlan PlanCountWrite(long long count)
{
    CountWritePlan plan;
    plan.Wide = count >= CounterCeiling;
    plan.Value64 = plan.Wide ? (unsigned long long)count : 0;
    plan.Value32 = plan.Wide ? (unsigned int)CounterCeiling : (count < 0 ? 0u : (unsigned int)count);
    return plan;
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
