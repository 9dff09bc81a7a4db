#include "reporting/activity_log.h"

#include "hook/event_context.h"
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
// keeps the event's lines. A file held for longer costs at most this wait.
static const int SharingRetries = 10;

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

// A full field is taken whole and no further; FileName has no room of its
// own and is read up to its NUL.
static FormatArg RecordTextArg(const char *field, size_t room)
{
    return TextArgOfLength(field, RecordTextLength(field, room));
}

void WriteLogLine(EventContext *context, LogLineKind kind)
{
    const HookEvent *event = context->Event;
    FormatArg extra[2];
    int count = 0;
    const char *pattern = NULL;
    switch (kind) {
    case ConnectLine:
        pattern = ConnectLineTemplate;
        extra[count++] = RecordTextArg(event->ClientAddress, sizeof event->ClientAddress);
        extra[count++] = RecordTextArg(event->LocalAddress, sizeof event->LocalAddress);
        break;
    case CloseLine:
        pattern = CloseLineTemplate;
        extra[count++] = RecordTextArg(event->UserName, sizeof event->UserName);
        break;
    case LoginLine:
        pattern = LoginLineTemplate;
        extra[count++] = RecordTextArg(event->UserName, sizeof event->UserName);
        extra[count++] = TextArg("");
        break;
    case ReceivedFileLine:
    case SentFileLine:
        pattern = kind == ReceivedFileLine ? ReceivedLineTemplate : SentLineTemplate;
        extra[count++] = TextArg(event->FileName);
        extra[count++] = NumberArg(event->TransferSize);
        break;
    }
    FormatEventLine(&context->LogStream->Buffer.Base, pattern, context->LineMarker, context->Timestamp,
                    event->ConnectionNumber, extra, count);
}

void CloseActivityLog(ActivityLogStream *stream)
{
    FinishLogBuffer(&stream->Buffer);
    CloseHandle(stream->File);
}
