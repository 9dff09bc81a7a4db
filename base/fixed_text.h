// Every text buffer the hook owns has this one size: at most 1023 characters
// and the NUL, as the server's own buffers have.
#ifndef TAVIKHOOK_FIXED_TEXT_H
#define TAVIKHOOK_FIXED_TEXT_H

enum { TextBufferSize = 1024 };

#endif
