/*
 * Decides what a transfer count is, what must be written to change it, when a limit refuses a
 * transfer and when a period ends. Stored values come in through a read callback as a StoredCount,
 * are turned into a 64-bit count, and go out again as an ordered CounterWrites list that the
 * caller carries out. The 32-bit value is the count until it stands at exactly CounterCeiling;
 * from there the 64-bit value takes over, provided that its stamp equals LastReset. The functions
 * keep no state between calls.
 */
#include "accounting/counter_rules.h"

int AddTransferSize(int count, int transferSize)
{
    // The cast to unsigned reads a size of -2147483648 as 2147483648, and the 64-bit sum cannot
    // wrap before it is compared with the ceiling.
    long long sum = (long long)count + (long long)(unsigned int)transferSize;
    return sum > CounterCeiling ? CounterCeiling : (int)sum;
}

int CountFromStored(unsigned int stored)
{
    return stored > (unsigned int)CounterCeiling ? CounterCeiling : (int)stored;
}

bool NeedsWideCount(bool has32, unsigned int value32)
{
    // A stored 2147483648 is not equal to the ceiling, so it is clamped by CountFromStored and the
    // wide values are left alone.
    return has32 && value32 == (unsigned int)CounterCeiling;
}

long long CountFromStoredValues(const StoredCount *stored, bool haveLastReset, unsigned int lastReset)
{
    if (!stored->Has32)
        return 0;
    if (!NeedsWideCount(stored->Has32, stored->Value32))
        return CountFromStored(stored->Value32);
    // Without proof that the wide value belongs to this period, the count falls back to the
    // ceiling, which is the least it can be when the 32-bit value stands there.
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
    // The size is taken from the ceiling instead of added to the count, so the test itself cannot
    // overflow.
    return count > WideCountCeiling - (long long)size ? WideCountCeiling : count + (long long)size;
}

CountWritePlan PlanCountWrite(long long count)
{
    CountWritePlan plan;
    // A count of exactly 2147483647 is already wide, because a reader that finds this number in
    // the 32-bit value goes on to look for the 64-bit one. 2147483646 is still written alone.
    plan.Wide = count >= CounterCeiling;
    plan.Value64 = plan.Wide ? (unsigned long long)count : 0;
    plan.Value32 = plan.Wide ? (unsigned int)CounterCeiling : (count < 0 ? 0u : (unsigned int)count);
    return plan;
}

bool WideCountHolds(const StoredCount *stored, bool haveLastReset, unsigned int lastReset)
{
    // These must stay the conditions under which CountFromStoredValues returns the wide value,
    // since CountWrites skips the stamp and the 32-bit value on the strength of them.
    return NeedsWideCount(stored->Has32, stored->Value32) && stored->Has64 &&
           stored->Value64 >= (unsigned long long)CounterCeiling && stored->HasStamp && haveLastReset &&
           stored->Stamp == lastReset;
}

long long FlowSum(long long uploadCount, long long downloadCount)
{
    // Each bound is rearranged so that only numbers of opposite sign are combined before the
    // addition; the sum is formed once it is known to fit.
    if (downloadCount > 0 && uploadCount > WideCountCeiling - downloadCount)
        return WideCountCeiling;
    if (downloadCount < 0 && uploadCount < -WideCountCeiling - 1 - downloadCount)
        return -WideCountCeiling - 1;
    return uploadCount + downloadCount;
}

const char *CounterValueName(CounterValue value)
{
    switch (value) {
    case UploadCountValue:
        return "UpLoadFileSize";
    case DownloadCountValue:
        return "DownLoadFileSize";
    case UploadWideValue:
        return "UpLoadFileSize64";
    case DownloadWideValue:
        return "DownLoadFileSize64";
    case UploadStampValue:
        return "UpLoadSince64";
    case DownloadStampValue:
        return "DownLoadSince64";
    case LastResetValue:
        break;
    }
    return "LastReset";
}

bool CounterValueIsWide(CounterValue value)
{
    return value == UploadWideValue || value == DownloadWideValue;
}

static void Add(CounterWrites *writes, CounterValue value, unsigned long long number, bool afterPrevious = false)
{
    CounterWrite write = {value, number, afterPrevious};
    // There is no bounds check: the longest list, the seven writes of ResetAllWrites, fills the
    // array exactly, so a longer one needs a larger array.
    writes->Writes[writes->Count++] = write;
}

CounterValue NarrowOf(TransferDirection direction)
{
    return direction == UploadDirection ? UploadCountValue : DownloadCountValue;
}

CounterValue WideOf(TransferDirection direction)
{
    return direction == UploadDirection ? UploadWideValue : DownloadWideValue;
}

CounterValue StampOf(TransferDirection direction)
{
    return direction == UploadDirection ? UploadStampValue : DownloadStampValue;
}

CounterWrites CountWrites(TransferDirection direction, long long count, bool wideHolds, bool haveLastReset,
                          unsigned int lastReset)
{
    CounterWrites writes = {0, {}, true};
    CountWritePlan plan = PlanCountWrite(count);
    if (plan.Wide && haveLastReset) {
        Add(&writes, WideOf(direction), plan.Value64);
        // While the wide value holds, its stamp and the 32-bit ceiling are already stored, so a
        // count going from 3000000000 to 3000001000 is one write. A count that first crosses the
        // ceiling makes all three.
        if (wideHolds)
            return writes;
        Add(&writes, StampOf(direction), lastReset);
    }
    Add(&writes, NarrowOf(direction), plan.Value32);
    return writes;
}

CounterWrites SetWrites(TransferDirection direction, long long count, bool haveLastReset, unsigned int lastReset)
{
    CounterWrites writes = {0, {}, true};
    // With no LastReset, a count of 5000000000 is cut to 2147483647; the 64-bit value is then
    // written as 0 and the 32-bit one as the ceiling.
    CountWritePlan plan = PlanCountWrite(haveLastReset || count < CounterCeiling ? count : (long long)CounterCeiling);
    Add(&writes, WideOf(direction), plan.Wide && haveLastReset ? plan.Value64 : 0);
    if (haveLastReset)
        Add(&writes, StampOf(direction), lastReset);
    Add(&writes, NarrowOf(direction), plan.Value32);
    return writes;
}

static CounterWrites Resets(unsigned int now, bool stamps)
{
    CounterWrites writes = {0, {}, false};
    Add(&writes, DownloadCountValue, 0);
    Add(&writes, UploadCountValue, 0);
    Add(&writes, DownloadWideValue, 0);
    if (stamps)
        Add(&writes, DownloadStampValue, now, true);
    Add(&writes, UploadWideValue, 0);
    if (stamps)
        Add(&writes, UploadStampValue, now, true);
    // LastReset goes last: if the process dies earlier, the old one still stands and the next
    // check finds the reset due again.
    Add(&writes, LastResetValue, now);
    return writes;
}

CounterWrites ResetWrites(unsigned int now)
{
    return Resets(now, false);
}

CounterWrites ResetAllWrites(unsigned int now)
{
    return Resets(now, true);
}

void ReadStoredCount(StoredValueRead read, void *source, TransferDirection direction, StoredCount *stored)
{
    unsigned long long number = 0;
    *stored = StoredCount();
    // After a failed read the number may be left from an earlier one, so each value counts only
    // together with its Has flag.
    stored->Has32 = read(source, NarrowOf(direction), &number);
    stored->Value32 = (unsigned int)number;
    if (!NeedsWideCount(stored->Has32, stored->Value32))
        return;
    stored->HasStamp = read(source, StampOf(direction), &number);
    stored->Stamp = (unsigned int)number;
    stored->Has64 = read(source, WideOf(direction), &stored->Value64);
}

void ReadCountsWithoutLock(StoredValueRead read, void *source, long long *uploadCount, long long *downloadCount)
{
    StoredCount download, upload;
    ReadStoredCount(read, source, DownloadDirection, &download);
    ReadStoredCount(read, source, UploadDirection, &upload);
    unsigned long long lastReset = 0;
    bool haveLastReset = false;
    // One LastReset serves both directions, and it is read only when at least one of them stands
    // at the ceiling.
    if (NeedsWideCount(download.Has32, download.Value32) || NeedsWideCount(upload.Has32, upload.Value32))
        haveLastReset = read(source, LastResetValue, &lastReset);
    *downloadCount = CountFromStoredValues(&download, haveLastReset, (unsigned int)lastReset);
    *uploadCount = CountFromStoredValues(&upload, haveLastReset, (unsigned int)lastReset);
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

static bool Exceeds(long long count, long long limit)
{
    return limit != 0 && count > limit;
}

FlowDecision DecideFlow(bool downloadRequest, long long uploadCount, long long downloadCount,
                        const FlowLimits *limits)
{
    FlowDecision decision = {RefuseNone, 0};
    long long total = FlowSum(uploadCount, downloadCount);
    if (Exceeds(total, limits->Total)) {
        decision.By = RefuseByTotal;
        // With both counts at 2000000000 and a total limit of 3000000000, the refusal rests on
        // 4000000000 but the notice gets 2147483647. With an upload of 3000000000 and a download
        // of 1 it gets 3000000001.
        bool narrow = uploadCount <= CounterCeiling && downloadCount <= CounterCeiling;
        decision.Count = narrow && total > CounterCeiling ? (long long)CounterCeiling : total;
    } else if (downloadRequest && Exceeds(downloadCount, limits->Download)) {
        decision.By = RefuseByDownload;
        decision.Count = downloadCount;
    } else if (!downloadRequest && Exceeds(uploadCount, limits->Upload)) {
        decision.By = RefuseByUpload;
        decision.Count = uploadCount;
    }
    return decision;
}

static CivilDate DateOf(const LocalTime *time)
{
    CivilDate date = {time->Year, time->Month, time->Day};
    return date;
}

ResetAction DecidePeriodReset(bool haveLastReset, const LocalTime *lastReset, const LocalTime *now,
                              CalendarPeriod period, int startDay)
{
    // lastReset is not looked at in this case, so the caller may pass an empty time.
    if (!haveLastReset)
        return ResetCreate;
    CivilDate then = PeriodStart(DateOf(lastReset), period, startDay);
    CivilDate current = PeriodStart(DateOf(now), period, startDay);
    // The starts of the two periods are compared, not the times, so two moments within one period
    // give no reset however far apart they are.
    if (then.Year == current.Year && then.Month == current.Month && then.Day == current.Day)
        return ResetNothing;
    return ResetNewPeriod;
}

ResetAction DecideDailyReset(bool haveLastReset, const LocalTime *lastReset, const LocalTime *now)
{
    return DecidePeriodReset(haveLastReset, lastReset, now, CalendarDay, 1);
}
