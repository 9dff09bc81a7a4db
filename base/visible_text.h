// The one escape of a text that came from outside (a client's name) before
// a person reads it: every control byte (0x00-0x1F, 0x7F and the C1
// controls 0x80-0x9F) as \xHH, so that it shows what it holds and cannot
// end a line, move the cursor or ring the bell. Platform-free.
#ifndef TAVIKHOOK_VISIBLE_TEXT_H
#define TAVIKHOOK_VISIBLE_TEXT_H

#include <stddef.h>

bool IsHiddenByte(unsigned char c);
enum { HiddenByteEscapeSize = 5 };
// "\xHH" and its NUL.
void WriteHiddenByte(unsigned char c, char out[HiddenByteEscapeSize]);
// At most room bytes of text (it need not end in a NUL) into out, always
// ended; escapes are never cut in half. Returns the length written.
size_t WriteVisibleText(const char *text, size_t room, char *out, size_t size);

#endif
