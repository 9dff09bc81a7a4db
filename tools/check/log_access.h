// Whether the activity log can be written where the settings put it: its
// folder, and the file when it is there, tried as the account that runs
// tavikctl. check warns of what it finds, status shows it.
#ifndef TAVIKCTL_LOG_ACCESS_H
#define TAVIKCTL_LOG_ACCESS_H

#include <string>

enum class LogAccessState {
    NotTried,           // no LogFile, or one the hook takes from elsewhere (relative, %VARIABLE%)
    Writable,
    IsFolder,           // LogFile names a folder
    FolderMissing,      // its folder, or one above it, does not exist
    FolderIsFile,       // a part of its folder is a file
    FileNotWritable,    // the log is there and cannot be opened to append
    FolderNotWritable,  // the log is not there and no file can be made in its folder
};

struct LogAccess {
    LogAccessState State = LogAccessState::NotTried;
    std::string Folder;      // of the log, with its final backslash
    unsigned long Error = 0;  // the system's error of the failed try
    bool Exists = false;     // the log file is there
};

LogAccess ExamineLogAccess(const std::string &logFile);

// "folder_missing" and the like, for --json.
const char *LogAccessName(LogAccessState state);

// What is wrong, and what to do, in one sentence; "" when nothing is.
std::string LogAccessProblem(const LogAccess &access, const std::string &logFile);

#endif
