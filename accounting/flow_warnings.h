#ifndef TAVIKHOOK_FLOW_WARNINGS_H
#define TAVIKHOOK_FLOW_WARNINGS_H

#include "accounting/warning_rules.h"
#include "reporting/notices.h"

// The warnings that one counted transfer decided; sent after the counter
// lock is released, like every notice.
void EmitFlowWarnings(const NoticeTarget *notices, const FlowWarnings *warnings);

#endif
