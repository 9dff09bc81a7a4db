#ifndef TAVIKHOOK_FLOW_LIMITS_H
#define TAVIKHOOK_FLOW_LIMITS_H

struct EventContext;

// Refuses upload and download commands once a daily limit is passed.
void EnforceFlowLimits(EventContext *context);

// Each limit-reached notice comes once per counting period and once more
// after every settings load.
void ClearNoticeFlags();

#endif
