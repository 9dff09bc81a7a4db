// The version that a binary carries in its VERSIONINFO resource: tavikctl
// shows the DLL's beside the one it reads, tavikhost the one it loads.
#ifndef TAVIK_FILE_VERSION_H
#define TAVIK_FILE_VERSION_H

#include <string>

// "1.0.0" (a fourth part only when it is not 0); empty when the file has no
// version resource or cannot be read.
std::string ReadFileVersion(const std::string &path);

#endif
