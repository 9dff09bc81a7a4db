// The one escape of every text tavikctl prints that it did not write
// itself: client names, paths, settings values.
#ifndef TAVIKCTL_REPORT_VISIBLE_TEXT_H
#define TAVIKCTL_REPORT_VISIBLE_TEXT_H

#include <string>
#include <string_view>

// Names and paths as a terminal and a spreadsheet show them: every control
// byte (0x00-0x1F, 0x7F and the C1 controls 0x80-0x9F, 0x9B among them) as
// \xHH, so that a client's name shows what it holds and cannot move the
// cursor, clear the screen, set the title or ring the bell.
std::string VisibleText(std::string_view text);

#endif
