#include "reporting/activity_log.h"

#include <string.h>
#include "base/record_text.h"
#include "reporting/log_templates.h"

// Writes through handles opened for appending land at the end of the file
// as it stands, but two threads writing at once can still lose or tear
// lines; one writer at a time keeps every line whole.
static SRWLOCK AppendLock = SRWLOCK_INIT;

static void AppendToFile(void *owner, const char *data, size_t length)
{
    HANDLE file = ((ActivityLogStream *)owner)->File;
    AcquireSRWLockExclusive(&AppendLock);
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(file, data, (DWORD)length, &written, NULL) || written == 0)
            break;  // a full disk loses the rest, as a stream would
        data += written;
        length -= written;
    }
    ReleaseSRWLockExclusive(&AppendLock);
}

// A rename or delete of the log, as an operator rotates it, holds the file
// for a moment in a way that our open cannot share; waiting that moment out
// keeps the event's lines. A file held for longer costs at most this wait:
// some 50 ms, which a rename on a busy machine can take.
static const int SharingRetries = 50;

bool OpenActivityLog(const char *path, ActivityLogStream *stream)
{
    for (int attempt = 0;; attempt++) {
        stream->File = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
        if (stream->File != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION ||
            attempt == SharingRetries)
            break;
        Sleep(attempt < 3 ? 0 : 1);
    }
    if (stream->File == INVALID_HANDLE_VALUE)
        return false;
    InitLogBuffer(&stream->Buffer, AppendToFile, stream);
    return true;
}

void WriteLogText(ActivityLogStream *stream, const char *text)
{
    stream->Buffer.Base.Put(&stream->Buffer.Base, text, strlen(text));
}

// A full field is taken whole and no further.
static FormatArg FieldArg(RecordField field)
{
    return TextArgOfLength(field.Text, RecordTextLength(field.Text, field.Room));
}

static void WriteLine(ActivityLogStream *stream, const LineOrigin *origin, const char *pattern, const FormatArg *extra,
                      int count)
{
    FormatEventLine(&stream->Buffer.Base, pattern, origin->Marker, origin->Timestamp, origin->Connection, extra,
                    count);
}

void WriteConnectLine(ActivityLogStream *stream, const LineOrigin *origin, RecordField client, RecordField local)
{
    const FormatArg extra[] = {FieldArg(client), FieldArg(local)};
    WriteLine(stream, origin, ConnectLineTemplate, extra, 2);
}

void WriteCloseLine(ActivityLogStream *stream, const LineOrigin *origin, RecordField user)
{
    const FormatArg extra[] = {FieldArg(user)};
    WriteLine(stream, origin, CloseLineTemplate, extra, 1);
}

void WriteLoginLine(ActivityLogStream *stream, const LineOrigin *origin, RecordField user)
{
    const FormatArg extra[] = {FieldArg(user), TextArg("")};
    WriteLine(stream, origin, LoginLineTemplate, extra, 2);
}

void WriteTransferLine(ActivityLogStream *stream, const LineOrigin *origin, bool received, const char *fileName,
                       long size)
{
    const FormatArg extra[] = {TextArg(fileName), NumberArg(size)};
    WriteLine(stream, origin, received ? ReceivedLineTemplate : SentLineTemplate, extra, 2);
}

void CloseActivityLog(ActivityLogStream *stream)
{
    FinishLogBuffer(&stream->Buffer);
    CloseHandle(stream->File);
}
