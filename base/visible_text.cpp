/*
 * Copies text while turning control bytes into printable escapes, stopping at a NUL, at the end of
 * the input or when the output is full.
 */
#include "base/visible_text.h"

bool IsHiddenByte(unsigned char c)
{
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

void WriteHiddenByte(unsigned char c, char out[HiddenByteEscapeSize])
{
    static const char Hex[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'x';
    out[2] = Hex[c >> 4];
    out[3] = Hex[c & 15];
    out[4] = '\0';
}

size_t WriteVisibleText(const char *text, size_t room, char *out, size_t size)
{
    if (size == 0)
        return 0;
    size_t at = 0;
    for (size_t i = 0; i < room && text[i]; i++) {
        unsigned char c = (unsigned char)text[i];
        size_t need = IsHiddenByte(c) ? 4 : 1;
        // Room for the whole escape and the final NUL is checked first: a size of 5 holds one
        // escape, a size of 4 none. WriteHiddenByte's own NUL therefore fits too, and the next
        // character overwrites it.
        if (at + need + 1 > size)
            break;
        if (need == 1) {
            out[at++] = (char)c;
        } else {
            WriteHiddenByte(c, out + at);
            at += 4;
        }
    }
    out[at] = '\0';
    return at;
}
