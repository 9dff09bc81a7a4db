// The buffer behind an event's log stream. It does what a text-mode stream
// does (every LF becomes CR LF) and hands whole lines to its flush function,
// so lines of events on other threads cannot land inside one of ours.
#ifndef TAVIKHOOK_LOG_BUFFER_H
#define TAVIKHOOK_LOG_BUFFER_H

#include <stddef.h>
#include "reporting/line_template.h"

enum { LogBufferSize = 4096 };

typedef void (*LogFlushFn)(void *owner, const char *data, size_t length);

struct LogBuffer {
    TextSink Base;
    LogFlushFn Flush;
    void *Owner;
    size_t Used;
    size_t LineEnd;  // bytes up to the end of the last complete line
    char Data[LogBufferSize];
};

void InitLogBuffer(LogBuffer *buffer, LogFlushFn flush, void *owner);

// Hands everything still buffered to the flush function.
void FinishLogBuffer(LogBuffer *buffer);

#endif
