// The event time as the server's log lines show it: "%a %d%b%y %X" in the
// POSIX locale, e.g. "Tue 05Mar02 09:05:07", always 20 characters.
#ifndef TAVIKHOOK_TIMESTAMP_H
#define TAVIKHOOK_TIMESTAMP_H

#include <stddef.h>
#include "base/civil_time.h"

enum { TimestampLength = 20 };

void FormatTimestamp(const LocalTime *time, char *out, size_t size);

#endif
