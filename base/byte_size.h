// Sizes as a person reads them, in every output of the product: decimal
// units (1 kB = 1,000 bytes), three significant figures, "0 B", "999 B",
// "1.00 kB", "25.0 MB", "585 MB", "-5.00 MB", "9.22 EB".
#ifndef TAVIKHOOK_BYTE_SIZE_H
#define TAVIKHOOK_BYTE_SIZE_H

#include <stddef.h>

// Room for the longest text, "-9.22 EB", and its NUL.
enum { ByteSizeTextSize = 16 };

// Writes the text into out, cut to size - 1 characters and always ended by
// a NUL when size is above 0; returns the length of the whole text.
int FormatByteSize(long long bytes, char *out, size_t size);

#endif
