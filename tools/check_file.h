// A settings file's bytes as the platform's profile functions see them,
// for the commands that look at its lines as well as at its values.
#ifndef TAVIKCTL_CHECK_FILE_H
#define TAVIKCTL_CHECK_FILE_H

#include <string>

// False, with the system's reason, when the file cannot be opened (missing,
// locked, a folder). A UTF-16 file comes back in the ANSI code page.
bool ReadSettingsBytes(const std::string &path, std::string *bytes, std::string *why);

#endif
