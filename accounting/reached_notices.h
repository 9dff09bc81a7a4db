// Each limit's "Flow Reach" notice comes once per counting period, and once
// more after every settings load.
#ifndef TAVIKHOOK_REACHED_NOTICES_H
#define TAVIKHOOK_REACHED_NOTICES_H

#include "accounting/counter_rules.h"

// True for exactly one caller per limit until the notices are forgotten:
// two refusals at once announce the limit once.
bool TakeReachedNotice(FlowRefusal by);

// Every limit may announce itself again: after a settings load, and at a reset.
void ForgetReachedNotices();

#endif
