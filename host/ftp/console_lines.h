// The FTP server's standard output: the text of the log window as it
// arrives, and the server's own notices as whole lines between its lines.
#pragma once

#include <string>

// Text as the window gets it; a line may come in several pieces.
void PrintWindowText(const std::string &text);
// One line of the server's own; held back while a window line is half out.
void PrintServerLine(const std::string &line);
