// The version that a binary carries in its VERSIONINFO resource.
#ifndef TAVIKCTL_DLL_VERSION_H
#define TAVIKCTL_DLL_VERSION_H

#include <string>

// "1.0.0" (a fourth part only when it is not 0); empty when the file has no
// version resource or cannot be read.
std::string ReadFileVersion(const std::string &path);

#endif
