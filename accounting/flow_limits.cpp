#include "accounting/flow_limits.h"

#include "accounting/counter_rules.h"
#include "accounting/notice_templates.h"
#include "accounting/transfer_counters.h"
#include "hook/event_context.h"
#include "reporting/notices.h"

// Indexed by FlowRefusal; set means the reached notice of that limit has
// been emitted since the flags were last cleared.
static LONG volatile NoticeFlags[4];

void ClearNoticeFlags()
{
    InterlockedExchange(&NoticeFlags[RefuseByTotal], 0);
    InterlockedExchange(&NoticeFlags[RefuseByDownload], 0);
    InterlockedExchange(&NoticeFlags[RefuseByUpload], 0);
}

struct RefusalTexts {
    const char *Reached;
    const char *Refused;
    const char *Reply;
};

static RefusalTexts TextsFor(FlowRefusal by)
{
    RefusalTexts texts;
    switch (by) {
    case RefuseByTotal:
        texts = {TotalReachedNotice, TotalRefusedNotice, NULL};
        break;
    case RefuseByDownload:
        texts = {DownloadReachedNotice, DownloadRefusedNotice, NULL};
        break;
    default:
        texts = {UploadReachedNotice, UploadRefusedNotice, NULL};
        break;
    }
    texts.Reply = RefusalReplyOf(&HookSettings, (FlowLimitId)by);
    return texts;
}

void EnforceFlowLimits(EventContext *context)
{
    if (context->Excepted)
        return;
    ReadCounters(context);
    FlowLimits limits = CopyFlowLimits();
    bool download = context->Event->EventCode == EventDownloadRequest;
    FlowDecision decision = DecideFlow(download, context->UploadCount, context->DownloadCount, &limits);
    if (decision.By == RefuseNone)
        return;

    RefusalTexts texts = TextsFor(decision.By);
    // Test and set in one step: two refusals at once announce the limit once.
    if (InterlockedExchange(&NoticeFlags[decision.By], 1) == 0)
        EmitNoticeWithCount(context, texts.Reached, decision.Count);
    EmitNotice(context, texts.Refused);
    context->Event->ReplyText = texts.Reply;
    context->Result = HookRefuse;
}
