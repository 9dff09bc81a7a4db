// The Win32 file calls behind the FTP commands, on local paths already
// resolved inside the served folder.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>
#include "host/ftp/ftp_replies.h"

struct FolderEntry {
    std::string Name;
    bool Folder = false;
    uint64_t Size = 0;
    FileStamp Stamp = {};
};

// False when some part of relative, the end of local below the served
// folder, reaches an existing file or folder by a second name of it (its
// short 8.3 name, "LONGFI~1.BIN"): what it names must show in the log and
// in every check as listings show it. A part not there yet has no other name.
bool NamesByLongNames(const std::string &local, const std::string &relative);

bool IsFolder(const std::string &path);
// A plain file, not a folder.
bool IsFile(const std::string &path);
// The entry for one file or folder; false when there is none.
bool DescribeEntry(const std::string &path, FolderEntry *entry);
bool ReadFolder(const std::string &path, std::vector<FolderEntry> *entries);

HANDLE OpenForReading(const std::string &path);
// Creates the file, or empties the one there.
HANDLE OpenForWriting(const std::string &path);
// Creates the file, or opens the one there to write after its end.
HANDLE OpenForAppending(const std::string &path);

bool SetModifyTime(const std::string &path, const FileStamp &stamp);
// Never replaces an entry already at to.
bool RenameEntry(const std::string &from, const std::string &to);

int CurrentYear();
