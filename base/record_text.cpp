/*
 * Measures and copies texts by an explicit bound, so that neither an unended field nor a small
 * buffer is overrun.
 */
#include "base/record_text.h"

#include <string.h>

size_t RecordTextLength(const char *field, size_t room)
{
    // A null result means no NUL lies within room, so the text fills the whole field.
    const void *end = memchr(field, '\0', room);
    return end ? (size_t)((const char *)end - field) : room;
}

void CopyRecordText(char *out, const char *field, size_t room)
{
    size_t length = RecordTextLength(field, room);
    memcpy(out, field, length);
    out[length] = '\0';
}

void CopyBoundedText(char *to, size_t size, const char *from)
{
    if (size == 0)
        return;
    size_t length = strlen(from);
    if (length >= size)
        length = size - 1;
    memcpy(to, from, length);
    to[length] = '\0';
}
