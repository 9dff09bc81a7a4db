/*
 * Copies text byte by byte, replacing each byte that IsHiddenByte picks with the escape
 * WriteHiddenByte makes for it.
 */
#include "tools/report/visible_text.h"

#include "base/visible_text.h"

std::string VisibleText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsHiddenByte(c)) {
            char escape[HiddenByteEscapeSize];
            WriteHiddenByte(c, escape);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
