// The counts of a farm of servers, when [Shared] Connection is set: what an
// event hands the shared counters (sharing/farm_sender.h) and what it makes
// of their answers. Without the setting nothing here is called.
#ifndef TAVIKHOOK_FARM_COUNTS_H
#define TAVIKHOOK_FARM_COUNTS_H

#include "accounting/accounting_event.h"
#include "accounting/warning_rules.h"
#include "settings/hook_settings.h"
#include "sharing/farm_sender.h"

struct FarmEvent {
    FarmTarget Target;
    char Period[FarmPeriodKeySize];  // the row's key: the local start date of the event's period
};

// Points the copy of the settings at the event's target; call before the copy.
void AimSharedCopy(FarmEvent *farm, SharedCopy *shared);
// After the copy: whether the event counts with the farm. False without a
// Connection, and for a farm name the table cannot hold.
bool FarmEventReady(FarmEvent *farm, const SharedCopy *shared, const AccountingEvent *event);

// What a round brings: the notice of an outage's first failure in this
// process, and the warnings of each add it made, decided from the farm's
// totals before and after it (the adds of a farm are one sequence, so a
// level between the two was crossed by that add alone).
void EmitFarmRoundNotices(const NoticeTarget *notices, const FarmRound *round, const FlowLimits *limits,
                          const WarnLevelSet *levels);

// A count of the farm as the limits and warnings compare it.
long long FarmCount(unsigned long long bytes);

#endif
