#ifndef TAVIKHOOK_FLOW_WARNINGS_H
#define TAVIKHOOK_FLOW_WARNINGS_H

#include "accounting/counter_store.h"
#include "accounting/warning_rules.h"
#include "reporting/notices.h"

// The warnings that one counted transfer decided; sent after the counter
// lock is released, like every notice.
void EmitFlowWarnings(const NoticeTarget *notices, const FlowWarnings *warnings);
// A user's, naming the user (name escaped already).
void EmitUserFlowWarnings(const NoticeTarget *notices, const char *name, const FlowWarnings *warnings);

// The warnings of one add planned and written under the counter lock; the
// other direction is read only when a total limit needs it.
FlowWarnings DecideAddWarnings(CounterReading *reading, TransferDirection direction, const CounterAdd *add,
                               const FlowLimits *limits, const WarnLevelSet *levels);

#endif
