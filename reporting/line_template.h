// Renders the hook's printf-style line templates into a sink. Texts from the
// event record are copied up to their NUL whatever their length, so a long
// file name reaches the log whole instead of being cut at a buffer's end.
#ifndef TAVIKHOOK_LINE_TEMPLATE_H
#define TAVIKHOOK_LINE_TEMPLATE_H

#include <stddef.h>

struct TextSink {
    void (*Put)(TextSink *sink, const char *text, size_t length);
};

enum FormatArgKind { ArgChar, ArgText, ArgNumber };

struct FormatArg {
    FormatArgKind Kind;
    char Char;
    const char *Text;
    size_t TextLength;
    long long Number;
};

FormatArg CharArg(char value);
FormatArg TextArg(const char *value);
// Exactly length bytes of value, which need not end in a NUL there.
FormatArg TextArgOfLength(const char *value, size_t length);
FormatArg NumberArg(long long value);

// Understands %c, %s, %d and %ld with flags and width, and %%. Numbers are
// 64 bits wide, so a sum of two counts prints exactly. A conversion
// without a matching argument renders as nothing.
void FormatTemplate(TextSink *sink, const char *pattern, const FormatArg *args, int count);

// Every log line and notice starts "[n] %c%s - (%06d) ": marker, timestamp and
// connection number come first, then the line's own values.
void FormatEventLine(TextSink *sink, const char *pattern, char marker, const char *timestamp,
                     long connection, const FormatArg *extra, int extraCount);

// A sink into a fixed buffer: truncates, and always leaves a NUL-terminated text.
struct BufferSink {
    TextSink Base;
    char *Data;
    size_t Size;
    size_t Used;
};

void InitBufferSink(BufferSink *sink, char *data, size_t size);

#endif
