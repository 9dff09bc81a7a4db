// The optional activity log: opened for each event, appended to, closed again.
#ifndef TAVIKHOOK_ACTIVITY_LOG_H
#define TAVIKHOOK_ACTIVITY_LOG_H

#include <windows.h>
#include <stddef.h>
#include "reporting/log_buffer.h"

struct ActivityLogStream {
    HANDLE File;
    LogBuffer Buffer;
};

// What every line and notice of one event starts with: "[n] %c%s - (%06d) ".
struct LineOrigin {
    char Marker;
    const char *Timestamp;
    long Connection;
};

// A text of the server's record and the room it has there: it ends at its
// NUL or at the end of its room, whichever comes first.
struct RecordField {
    const char *Text;
    size_t Room;
};

bool OpenActivityLog(const char *path, ActivityLogStream *stream);
void WriteConnectLine(ActivityLogStream *stream, const LineOrigin *origin, RecordField client, RecordField local);
void WriteCloseLine(ActivityLogStream *stream, const LineOrigin *origin, RecordField user);
void WriteLoginLine(ActivityLogStream *stream, const LineOrigin *origin, RecordField user);
// The file name has no room of its own and is read up to its NUL; the size
// is printed as the server passed it, so a file of 2 GiB or more shows negative.
void WriteTransferLine(ActivityLogStream *stream, const LineOrigin *origin, bool received, const char *fileName,
                       long size);
void WriteLogText(ActivityLogStream *stream, const char *text);
void CloseActivityLog(ActivityLogStream *stream);

#endif
