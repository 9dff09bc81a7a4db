/*
 * Walks a template once, handing literal stretches and converted values to a sink in order.
 * FormatEventLine puts the common three values ahead of a line's own and calls FormatTemplate,
 * which takes one tagged argument per conversion. A buffer sink must be initialised before
 * formatting, since that sets its Put.
 */
#include "reporting/line_template.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

FormatArg CharArg(char value)
{
    FormatArg arg = {ArgChar, value, NULL, 0, 0};
    return arg;
}

FormatArg TextArg(const char *value)
{
    // NULL gets length 0, and FormatTemplate then prints nothing for it.
    return TextArgOfLength(value, value ? strlen(value) : 0);
}

FormatArg TextArgOfLength(const char *value, size_t length)
{
    FormatArg arg = {ArgText, 0, value, length, 0};
    return arg;
}

FormatArg NumberArg(long long value)
{
    FormatArg arg = {ArgNumber, 0, NULL, 0, value};
    return arg;
}

// Number conversions go through snprintf with the template's own flags and
// width, so "%06d" of -5 gives "-00005" exactly as the C library would.
static void PutNumber(TextSink *sink, const char *flags, size_t flagsLength, long long value)
{
    static const char Conversion[] = "%" PRId64;
    char format[32];
    char digits[64];
    // sizeof Conversion counts its '%' and its NUL, so the sum is the format's full size; a longer
    // run of flags prints nothing.
    if (flagsLength + sizeof Conversion > sizeof format)
        return;
    format[0] = '%';
    memcpy(format + 1, flags, flagsLength);
    memcpy(format + 1 + flagsLength, Conversion + 1, sizeof Conversion - 1);
    int length = snprintf(digits, sizeof digits, format, (int64_t)value);
    // snprintf returns the length it wanted, so a width of 100 yields the 63 characters that
    // digits can hold.
    if (length > 0)
        sink->Put(sink, digits, (size_t)length < sizeof digits ? (size_t)length : sizeof digits - 1);
}

void FormatTemplate(TextSink *sink, const char *pattern, const FormatArg *args, int count)
{
    int next = 0;
    const char *p = pattern;
    while (*p) {
        const char *literal = p;
        while (*p && *p != '%')
            p++;
        if (p > literal)
            sink->Put(sink, literal, (size_t)(p - literal));
        if (!*p)
            break;
        p++;  // the '%'
        if (*p == '%') {
            sink->Put(sink, "%", 1);
            p++;
            continue;
        }
        const char *flags = p;
        while (*p && strchr("-+ #0123456789", *p))
            p++;
        size_t flagsLength = (size_t)(p - flags);
        while (*p == 'l' || *p == 'h')
            p++;
        char conversion = *p;
        if (!conversion)
            break;
        p++;
        const FormatArg *arg = next < count ? &args[next] : NULL;
        // Counts up even when the kinds below do not match, so one mismatch leaves later
        // conversions with their own arguments.
        next++;
        if (!arg)
            continue;
        if (conversion == 'c' && arg->Kind == ArgChar)
            sink->Put(sink, &arg->Char, 1);
        else if (conversion == 's' && arg->Kind == ArgText && arg->Text)
            sink->Put(sink, arg->Text, arg->TextLength);
        else if ((conversion == 'd' || conversion == 'i') && arg->Kind == ArgNumber)
            PutNumber(sink, flags, flagsLength, arg->Number);
    }
}

void FormatEventLine(TextSink *sink, const char *pattern, char marker, const char *timestamp,
                     long connection, const FormatArg *extra, int extraCount)
{
    FormatArg args[8];
    int count = 0;
    args[count++] = CharArg(marker);
    args[count++] = TextArg(timestamp);
    args[count++] = NumberArg(connection);
    // Three of the eight places are taken, so extras after the fifth are dropped.
    for (int i = 0; i < extraCount && count < 8; i++)
        args[count++] = extra[i];
    FormatTemplate(sink, pattern, args, count);
}

static void PutIntoBuffer(TextSink *base, const char *text, size_t length)
{
    BufferSink *sink = (BufferSink *)base;
    // One byte stays reserved for the NUL: with Size 10 and Used 7, two more bytes fit.
    size_t room = sink->Size - 1 - sink->Used;
    if (length > room)
        length = room;
    memcpy(sink->Data + sink->Used, text, length);
    sink->Used += length;
    sink->Data[sink->Used] = '\0';
}

// size must be at least 1: the NUL is written at once, and Size - 1 would wrap at 0.
void InitBufferSink(BufferSink *sink, char *data, size_t size)
{
    sink->Base.Put = PutIntoBuffer;
    sink->Data = data;
    sink->Size = size;
    sink->Used = 0;
    data[0] = '\0';
}
