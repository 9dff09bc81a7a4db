/*
 * Collects text and passes it on when the buffer fills or the event finishes. LineEnd marks how
 * much is complete lines, which MakeRoom sends first while the unfinished tail stays.
 * FinishLogBuffer must follow the last Put, or that tail is never handed over.
 */
#include "reporting/log_buffer.h"

#include <string.h>

// Makes room for at least two bytes. Complete lines go first; only a single
// line longer than the whole buffer is ever handed over in pieces.
static void MakeRoom(LogBuffer *buffer)
{
    if (buffer->LineEnd > 0) {
        buffer->Flush(buffer->Owner, buffer->Data, buffer->LineEnd);
        // With Used 4095 and LineEnd 4000, 95 bytes move to the front; memmove, because the two
        // ranges can overlap.
        memmove(buffer->Data, buffer->Data + buffer->LineEnd, buffer->Used - buffer->LineEnd);
        buffer->Used -= buffer->LineEnd;
        buffer->LineEnd = 0;
    }
    if (buffer->Used + 2 > LogBufferSize) {
        buffer->Flush(buffer->Owner, buffer->Data, buffer->Used);
        buffer->Used = 0;
    }
}

static void PutIntoLog(TextSink *base, const char *text, size_t length)
{
    LogBuffer *buffer = (LogBuffer *)base;
    for (size_t i = 0; i < length; i++) {
        // Two bytes, since an LF needs both; its CR and LF thus leave in one flush.
        if (buffer->Used + 2 > LogBufferSize)
            MakeRoom(buffer);
        if (text[i] == '\n') {
            buffer->Data[buffer->Used++] = '\r';
            buffer->Data[buffer->Used++] = '\n';
            buffer->LineEnd = buffer->Used;
        } else {
            buffer->Data[buffer->Used++] = text[i];
        }
    }
}

void InitLogBuffer(LogBuffer *buffer, LogFlushFn flush, void *owner)
{
    buffer->Base.Put = PutIntoLog;
    buffer->Flush = flush;
    buffer->Owner = owner;
    buffer->Used = 0;
    buffer->LineEnd = 0;
}

void FinishLogBuffer(LogBuffer *buffer)
{
    if (buffer->Used > 0)
        buffer->Flush(buffer->Owner, buffer->Data, buffer->Used);
    buffer->Used = 0;
    buffer->LineEnd = 0;
}
