#ifndef TAVIKHOOK_TRANSFER_COUNTERS_H
#define TAVIKHOOK_TRANSFER_COUNTERS_H

#include <windows.h>
#include "accounting/accounting_event.h"
#include "accounting/counter_rules.h"

// At a login: the counters are created, or reset when the period of
// LastReset is not the period of now (ResetPeriod).
void CheckPeriodReset(const AccountingEvent *event);
// The reset of an open counter key (the server's, or a user's), deciding
// again under the lock; server: the server's reached notices start again.
ResetAction ResetIfNewPeriod(const AccountingEvent *event, HKEY key, bool server);
// The size as the server passed it: a file of 2 GiB or more has the top bit set.
void CountFinishedTransfer(const AccountingEvent *event, TransferDirection direction, int transferSize);
// Both 0 when the counter key cannot be opened.
void ReadCounters(const AccountingEvent *event, long long *uploadCount, long long *downloadCount);

#endif
