#ifndef TAVIKHOOK_TRANSFER_COUNTERS_H
#define TAVIKHOOK_TRANSFER_COUNTERS_H

struct EventContext;

enum TransferDirection { UploadDirection, DownloadDirection };

void CheckDailyReset(EventContext *context);
void CountFinishedTransfer(EventContext *context, TransferDirection direction);
void ReadCounters(EventContext *context);

#endif
