/*
 * Stands between an accounting event and the farm sender: it prepares what the sender asks of the
 * shared counters and turns the sender's answers into notices. Before a send, AimSharedCopy must
 * run ahead of the settings copy, and FarmEventReady then fills in the deadline, warning levels
 * and period key. After it, EmitFarmRoundNotices reads the finished round. Nothing here takes the
 * counter lock or keeps state between calls.
 */
#include "accounting/farm_counts.h"

#include "accounting/counter_rules.h"
#include "accounting/flow_warnings.h"
#include "accounting/notice_templates.h"
#include "base/visible_text.h"

// Stores pointers into *farm, so the FarmEvent must outlive each use of this SharedCopy.
void AimSharedCopy(FarmEvent *farm, SharedCopy *shared)
{
    shared->Connection = farm->Target.Connection;
    shared->Farm = farm->Target.Farm;
    shared->FarmSize = sizeof farm->Target.Farm;
}

// Indexed by warning kind, so the order must follow WarnUpload to WarnTotal.
static const FarmFlow FlowOfWarning[] = {FarmFlowUpload, FarmFlowDownload, FarmFlowTotal};

static long long LimitOf(const FlowLimits *limits, int flow)
{
    return flow == FarmFlowUpload ? limits->Upload : flow == FarmFlowDownload ? limits->Download : limits->Total;
}

int MakeFarmLevels(const FlowLimits *limits, const WarnLevelSet *levels, FarmLevel *out)
{
    int count = 0;
    for (int flow = 0; flow < FarmFlowCount; flow++) {
        long long limit = LimitOf(limits, flow);
        // A flow without a limit adds no level. With upload and total limits and two usable
        // percentages, four entries result, room permitting; at FarmMaxLevels the rest are
        // dropped.
        for (int i = 0; limit > 0 && i < levels->Count && count < FarmMaxLevels; i++)
            if (WarnPercentUsable(levels->Levels[i]))
                out[count++] = FarmLevel{flow, levels->Levels[i], (unsigned long long)WarnThreshold(limit, levels->Levels[i])};
    }
    return count;
}

bool FarmEventReady(const AccountingEvent *event)
{
    const EventSettings *settings = event->Settings;
    const SharedCopy *shared = &settings->Shared;
    if (shared->Connection[0] == '\0' || !FarmNameUsable(shared->Farm))
        return false;
    FarmEvent *farm = event->Farm;
    const FlowLimits *limits = &settings->Limits;
    const WarnLevelSet *levels = &settings->WarnLevels;
    // SendToFarm measures time spent from this start, so slow work between here and the send
    // leaves less room for follow-up batches.
    farm->Deadline = StartFarmDeadline();
    farm->Target.LevelCount = MakeFarmLevels(limits, levels, farm->Target.Levels);
    // The local date picks the row: just after local midnight on a start day, bytes already go to
    // the new period, whatever the UTC date.
    CivilDate today = {event->Local->Year, event->Local->Month, event->Local->Day};
    return FarmPeriodKeyOf(today, settings->Period, settings->StartDay, farm->Period);
}

void EmitFarmNotes(const NoticeTarget *notices, const FarmNotes *notes)
{
    if (notes->StateKept)
        EmitNotice(notices, FarmStateKeptNotice);
    if (notes->NewId)
        EmitNotice(notices, FarmNewServerIdNotice);
    if (notes->PutBackUp || notes->PutBackDown) {
        const long long numbers[] = {FarmCount(notes->PutBackUp + notes->PutBackDown), FarmCount(notes->PutBackUp),
                                     FarmCount(notes->PutBackDown)};
        EmitNoticeWithNumbers(notices, FarmPutBackNotice, numbers, 3);
    }
}

// A claim is a level an add of this server crossed for the whole farm (or
// for a user across it); of the levels of one limit it announces the
// highest, as a local count does.
static FlowWarnings WarningsOf(const FarmClaims *claims, const FarmTotals *counts, const long long *limitOf)
{
    FlowWarnings warnings = {0, {}};
    for (int kind = WarnUpload; kind <= WarnTotal; kind++) {
        int flow = FlowOfWarning[kind], highest = 0;
        // Rising order leaves the highest claim: with 80 and 90 both claimed, only 90 is
        // announced.
        for (int percent = 1; percent <= 99; percent++)
            if (HasFarmClaim(claims, flow, percent))
                highest = percent;
        long long limit = limitOf[flow];
        // A claim whose limit is gone is dropped for good, since the sender has already marked it
        // announced.
        if (highest == 0 || limit <= 0)
            continue;
        unsigned long long count = flow == FarmFlowUpload     ? counts->Up
                                   : flow == FarmFlowDownload ? counts->Down
                                                              : counts->Up + counts->Down;
        warnings.Items[warnings.Count++] = FlowWarning{(FlowWarningKind)kind, FarmCount(count), highest, limit};
    }
    return warnings;
}

// The name as the user logged in, else the identity, escaped as every
// user's name in a notice is.
static void EmitUserAnnouncement(const NoticeTarget *notices, const FarmUserAnnouncement *announcement)
{
    // These limits come from the user's own ledger, not from the server's settings.
    long long limits[FarmFlowCount];
    for (int flow = 0; flow < FarmFlowCount; flow++)
        limits[flow] = FarmCount(announcement->Limits[flow]);
    FlowWarnings warnings = WarningsOf(&announcement->Claims, &announcement->Counts, limits);
    char shown[4 * FarmUserIdSize + 1];
    if (announcement->Named)
        WriteVisibleText(announcement->Name, FarmUserNameRoom - 1, shown, sizeof shown);
    else
        WriteVisibleText(announcement->Identity, FarmUserIdSize - 1, shown, sizeof shown);
    EmitUserFlowWarnings(notices, shown, &warnings);
}

void EmitFarmRoundNotices(const NoticeTarget *notices, const FarmRound *round, const FlowLimits *limits)
{
    if (round->OutageBegan)
        EmitNotice(notices, SharedUnreachableNotice);
    EmitFarmNotes(notices, &round->Notes);
    long long limitOf[FarmFlowCount];
    for (int flow = 0; flow < FarmFlowCount; flow++)
        limitOf[flow] = LimitOf(limits, flow);
    // Each announcement keeps the counts of its own answer, so one event can warn more than once
    // as follow-up batches cross further levels.
    for (int i = 0; i < round->Announcements; i++) {
        FlowWarnings warnings = WarningsOf(&round->Announce[i].Claims, &round->Announce[i].Counts, limitOf);
        EmitFlowWarnings(notices, &warnings);
    }
    for (int i = 0; i < round->UserAnnouncements; i++)
        EmitUserAnnouncement(notices, &round->UserAnnounce[i]);
}

long long FarmCount(unsigned long long bytes)
{
    // Compared unsigned before the cast: a plain cast would turn 2^63 into a negative count, below
    // every limit.
    return bytes > (unsigned long long)WideCountCeiling ? WideCountCeiling : (long long)bytes;
}
