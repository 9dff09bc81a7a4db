#include "accounting/flow_limits.h"

#include "accounting/counter_rules.h"
#include "accounting/farm_counts.h"
#include "accounting/notice_templates.h"
#include "accounting/reached_notices.h"
#include "accounting/transfer_counters.h"
#include "accounting/user_counters.h"

const char *EnforceFlowLimits(const AccountingEvent *event, bool downloadRequest)
{
    if (event->Excepted)
        return NULL;
    long long uploadCount = 0;
    long long downloadCount = 0;
    ReadCounters(event, &uploadCount, &downloadCount);
    const FlowLimits *limits = &event->Settings->Limits;
    // The farm's counts: the database's now, or the last it gave plus what
    // this server counted since. What an outage left goes first.
    // A user with a limit: that user's counts across the farm, in the same read.
    FarmTotals userView = {0, 0};
    bool sharedUser = false;
    if (FarmEventReady(event)) {
        FarmEvent *farm = event->Farm;
        // One deadline for both: the read follows only a quick flush, and
        // a flush that answered has brought the farm's counts already.
        FarmRound flushed, read;
        FlushToFarm(&farm->Target, &flushed, &farm->Deadline);
        FarmTotals view;
        char identity[UserIdentitySize];
        sharedUser = LimitedUserIdentity(event, identity, sizeof identity);
        if (sharedUser)
            ReadFarmUserView(&farm->Target, farm->Period, identity, &view, &userView, &read, &farm->Deadline);
        else
            ReadFarmView(&farm->Target, farm->Period, &view, &read, &farm->Deadline);
        EmitFarmRoundNotices(event->Notices, &flushed, limits);
        EmitFarmRoundNotices(event->Notices, &read, limits);
        uploadCount = FarmCount(view.Up);
        downloadCount = FarmCount(view.Down);
    }
    FlowDecision decision = DecideFlow(downloadRequest, uploadCount, downloadCount, limits);
    if (decision.By == RefuseNone)  // the server's limits first
        return EnforceUserLimits(event, downloadRequest, sharedUser ? &userView : NULL);

    const RefusalNotices &texts = ServerRefusalNotices[decision.By];
    if (TakeReachedNotice(decision.By))
        EmitNoticeWithCount(event->Notices, texts.Reached, decision.Count);
    EmitNotice(event->Notices, texts.Refused);
    return event->Settings->Replies[(FlowLimitId)decision.By];
}
