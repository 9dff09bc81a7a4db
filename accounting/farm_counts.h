// The counts of a farm of servers, when [Shared] Connection is set: what an
// event hands the shared counters (accounting/farm_sender.h) and what it makes
// of their answers. Without the setting nothing here is called.
#ifndef TAVIKHOOK_FARM_COUNTS_H
#define TAVIKHOOK_FARM_COUNTS_H

#include "accounting/accounting_event.h"
#include "accounting/warning_rules.h"
#include "settings/event_settings.h"
#include "accounting/farm_sender.h"

struct FarmEvent {
    FarmTarget Target;
    char Period[FarmPeriodKeySize];  // the row's key: the local start date of the event's period
    FarmDeadline Deadline;           // one for all of the event's database calls
};

// Points the event's copy of the settings at the event's target; call before
// the copy.
void AimSharedCopy(FarmEvent *farm, SharedCopy *shared);
// Whether the event counts with the farm, by its snapshot of the settings.
// False without a Connection, and for a farm name the table cannot hold.
// Starts the event's deadline and takes the warning levels the adds claim.
bool FarmEventReady(const AccountingEvent *event);

// What a round brings: the notice of an outage's first failure in this
// process, what the state has to tell (kept aside, a new id, bytes put
// back), and the warnings this server claimed for the farm and for its
// users (each in the users' template, naming the user), each once.
void EmitFarmRoundNotices(const NoticeTarget *notices, const FarmRound *round, const FlowLimits *limits);
void EmitFarmNotes(const NoticeTarget *notices, const FarmNotes *notes);

// The warning levels of limits, as the farm's adds claim them; the count.
int MakeFarmLevels(const FlowLimits *limits, const WarnLevelSet *levels, FarmLevel *out);

// A count of the farm as the limits and warnings compare it.
long long FarmCount(unsigned long long bytes);

#endif
