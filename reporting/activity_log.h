// The optional activity log: opened for each event, appended to, closed again.
#ifndef TAVIKHOOK_ACTIVITY_LOG_H
#define TAVIKHOOK_ACTIVITY_LOG_H

#include <windows.h>
#include "reporting/log_buffer.h"

struct ActivityLogStream {
    HANDLE File;
    LogBuffer Buffer;
};

enum LogLineKind { ConnectLine, CloseLine, LoginLine, ReceivedFileLine, SentFileLine };

struct EventContext;

bool OpenActivityLog(const char *path, ActivityLogStream *stream);
void WriteLogLine(EventContext *context, LogLineKind kind);
void WriteLogText(ActivityLogStream *stream, const char *text);
void CloseActivityLog(ActivityLogStream *stream);

#endif
