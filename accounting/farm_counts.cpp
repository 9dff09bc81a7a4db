#include "accounting/farm_counts.h"

#include "accounting/counter_rules.h"
#include "accounting/flow_warnings.h"
#include "accounting/notice_templates.h"

void AimSharedCopy(FarmEvent *farm, SharedCopy *shared)
{
    shared->Connection = farm->Target.Connection;
    shared->Farm = farm->Target.Farm;
    shared->FarmSize = sizeof farm->Target.Farm;
}

bool FarmEventReady(FarmEvent *farm, const SharedCopy *shared, const AccountingEvent *event)
{
    if (shared->Connection[0] == '\0' || !FarmNameUsable(shared->Farm))
        return false;
    // The same period start as the local reset's, so that the row and the
    // reset change on the same login.
    CalendarPeriod period = shared->Period == PeriodWeek    ? CalendarWeek
                            : shared->Period == PeriodMonth ? CalendarMonth
                                                            : CalendarDay;
    CivilDate today = {event->Local->Year, event->Local->Month, event->Local->Day};
    CivilDate start = PeriodStart(today, period, shared->StartDay);
    return FormatPeriodKey(start.Year, start.Month, start.Day, farm->Period, sizeof farm->Period);
}

void EmitFarmRoundNotices(const NoticeTarget *notices, const FarmRound *round, const FlowLimits *limits,
                          const WarnLevelSet *levels)
{
    if (round->OutageBegan)
        EmitNotice(notices, SharedUnreachableNotice);
    for (int i = 0; i < round->Steps && levels->Count > 0; i++) {
        const FarmStep &step = round->Step[i];
        FlowWarnings warnings =
            DecideFarmWarnings(FarmCount(step.Before.Up), FarmCount(step.Before.Down), FarmCount(step.After.Up),
                               FarmCount(step.After.Down), limits, levels->Levels, levels->Count);
        EmitFlowWarnings(notices, &warnings);
    }
}

long long FarmCount(unsigned long long bytes)
{
    return bytes > (unsigned long long)WideCountCeiling ? WideCountCeiling : (long long)bytes;
}
