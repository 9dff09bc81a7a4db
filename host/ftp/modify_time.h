// The times MFMT and MDTM set: "YYYYMMDDHHMMSS", in UTC, as RFC 3659 writes
// a time value.
#pragma once

#include <string>
#include "host/ftp/ftp_replies.h"

// A whole, real time from 1601 (the first a Windows file time holds) to
// 9999. A fraction of a second (".5", ".123") is accepted and dropped.
bool ParseTimeValue(const std::string &text, FileStamp *stamp);

// "YYYYMMDDHHMMSS path", the argument of MFMT and of MDTM's setting form.
// The path is everything after the first space, spaces kept.
bool ParseTimeAndPath(const std::string &argument, FileStamp *stamp, std::string *path);

// "213 Modify=YYYYMMDDHHMMSS; path"
std::string ModifyReply(const FileStamp &stamp, const std::string &path);
