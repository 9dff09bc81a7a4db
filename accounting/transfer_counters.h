#ifndef TAVIKHOOK_TRANSFER_COUNTERS_H
#define TAVIKHOOK_TRANSFER_COUNTERS_H

#include <windows.h>
#include "accounting/accounting_event.h"
#include "accounting/counter_rules.h"

// At a login: the counters are created, or reset when the period of
// LastReset is not the period of now (ResetPeriod); the server's, and the
// event's user's with a limit, in one hold of the counter lock.
void CheckPeriodReset(const AccountingEvent *event);
// The size as the server passed it: a file of 2 GiB or more has the top bit set.
void CountFinishedTransfer(const AccountingEvent *event, TransferDirection direction, int transferSize);
// Both 0 when the counter key cannot be opened.
void ReadCounters(const AccountingEvent *event, long long *uploadCount, long long *downloadCount);

#endif
