// The texts of the server's record end at their NUL or at the end of their
// room, whichever comes first: a host that fills a field to the brim must
// not make the hook read on into the next field, or past the record.
#ifndef TAVIKHOOK_RECORD_TEXT_H
#define TAVIKHOOK_RECORD_TEXT_H

#include <stddef.h>

size_t RecordTextLength(const char *field, size_t room);

// The field as a NUL-terminated text in out, which holds at least room + 1 bytes.
void CopyRecordText(char *out, const char *field, size_t room);

// A NUL-terminated text into a buffer of size bytes, cut to size - 1
// characters when longer; nothing is written when size is 0.
void CopyBoundedText(char *to, size_t size, const char *from);

#endif
