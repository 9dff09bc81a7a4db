// The one size form (base/byte_size.h) as the tools' texts take it.
#ifndef TAVIKCTL_SIZE_TEXT_H
#define TAVIKCTL_SIZE_TEXT_H

#include <string>

#include "base/byte_size.h"

// The report's unsigned sums pass through as long long: a day's log would
// need billions of lines of 4 GiB to come near 2^63.
inline std::string DecimalSize(long long bytes)
{
    char text[ByteSizeTextSize];
    FormatByteSize(bytes, text, sizeof text);
    return text;
}

// "25.0 MB (25000000 bytes)"; below 1 kB the size is exact already: "999 B".
inline std::string SizeWithBytes(long long bytes)
{
    if (bytes > -1000 && bytes < 1000)
        return DecimalSize(bytes);
    return DecimalSize(bytes) + " (" + std::to_string(bytes) + " bytes)";
}

#endif
