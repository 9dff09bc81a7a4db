/*
 * Turns a byte count into short text in integer arithmetic alone, so no floating-point error can
 * shift a digit. FormatByteSize splits off the sign, picks the unit, then rounds the magnitude
 * half up to three figures.
 */
#include "base/byte_size.h"

#include <stdio.h>

static const char *const Units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};

int FormatByteSize(long long bytes, char *out, size_t size)
{
    const char *sign = bytes < 0 ? "-" : "";
    // In unsigned arithmetic the most negative count has a magnitude too.
    unsigned long long magnitude = bytes < 0 ? 0ULL - (unsigned long long)bytes : (unsigned long long)bytes;
    if (magnitude < 1000)
        return snprintf(out, size, "%s%llu B", sign, magnitude);

    int unit = 1;
    unsigned long long scale = 1000;
    // The largest magnitude is 2^63, about 9.22 EB, so the loop ends at the last unit at the
    // latest and scale stays within 64 bits.
    while (magnitude / scale >= 1000) {
        scale *= 1000;
        unit++;
    }
    unsigned long long whole = magnitude / scale;
    int decimals = whole >= 100 ? 0 : whole >= 10 ? 1 : 2;
    // The step is the worth of the last digit shown. For 25,040,000 bytes scale is 1,000,000 and
    // whole is 25, so one decimal and a step of 100,000; figures becomes 250, read as "25.0 MB".
    unsigned long long step = scale / (decimals == 2 ? 100 : decimals == 1 ? 10 : 1);
    unsigned long long figures = (magnitude + step / 2) / step;
    // Rounding may add a digit: 9,995 bytes read "10.0 kB" and 999,500
    // "1.00 MB", never "10.00 kB" or "1000 kB".
    if (figures >= 1000) {
        // Figures is exactly 1000 here, so the division drops nothing.
        figures /= 10;
        if (decimals > 0) {
            decimals--;
        } else {
            unit++;
            decimals = 2;
        }
    }
    if (decimals == 2)
        return snprintf(out, size, "%s%llu.%02llu %s", sign, figures / 100, figures % 100, Units[unit]);
    if (decimals == 1)
        return snprintf(out, size, "%s%llu.%llu %s", sign, figures / 10, figures % 10, Units[unit]);
    return snprintf(out, size, "%s%llu %s", sign, figures, Units[unit]);
}
