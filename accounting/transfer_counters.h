#ifndef TAVIKHOOK_TRANSFER_COUNTERS_H
#define TAVIKHOOK_TRANSFER_COUNTERS_H

#include "accounting/accounting_event.h"

enum TransferDirection { UploadDirection, DownloadDirection };

void CheckDailyReset(const AccountingEvent *event);
// The size as the server passed it: a file of 2 GiB or more has the top bit set.
void CountFinishedTransfer(const AccountingEvent *event, TransferDirection direction, int transferSize);
// Both 0 when the counter key cannot be opened.
void ReadCounters(const AccountingEvent *event, int *uploadCount, int *downloadCount);

#endif
