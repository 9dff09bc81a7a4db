/*
 * Finds out whether a log file can be written by trying it, then words the result.
 * ExamineLogAccess rules out paths it cannot try, checks for a folder in the file's place, has
 * FolderState check the folder, and only then opens the log or a probe file. LogAccessName and
 * LogAccessProblem turn the state it leaves into a fixed name and a sentence for the user. The
 * trial runs under the account of this process, which is why the sentences on missing rights also
 * mention the server's account.
 */
#include "tools/check/log_access.h"

#include <windows.h>

#include "settings/settings_rules.h"
#include "settings/settings_schema.h"
#include "tools/command_support.h"

namespace {

std::string Account()
{
    char name[256];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string("this account");
}

// The errors that count as a refusal to write to an existing log. Others, such as a sharing
// violation, say nothing about rights and leave the state Writable.
bool Denied(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT || error == ERROR_NOT_SUPPORTED;
}

// Why a folder is not there: the first part of it, from the root down,
// that is missing or is a file.
LogAccessState FolderState(const std::string &folder)
{
    DWORD whole = GetFileAttributesA(folder.c_str());
    // Writable means only that the folder is there; ExamineLogAccess goes on to test whether it
    // can be written to.
    if (whole != INVALID_FILE_ATTRIBUTES && (whole & FILE_ATTRIBUTE_DIRECTORY))
        return LogAccessState::Writable;
    // Past "C:\", "\\", or "\\server\share\", whose parts are no folders to look at.
    size_t start = 3;
    if (folder.compare(0, 2, "\\\\") == 0) {
        start = folder.find_first_of("\\/", 2);
        start = start == std::string::npos ? start : folder.find_first_of("\\/", start + 1);
    } else if (folder[0] == '\\' || folder[0] == '/') {
        start = 1;
    }
    // Tests ever longer beginnings of the path, each cut before a separator: "C:\logs\app\" is
    // looked at as "C:\logs", then "C:\logs\app". The folder must end in a separator for its last
    // part to be reached. A network path without a share leaves start at npos, so the loop is
    // skipped and the folder counts as missing.
    for (size_t at = start == std::string::npos ? start : folder.find_first_of("\\/", start); at != std::string::npos;
         at = folder.find_first_of("\\/", at + 1)) {
        DWORD attributes = GetFileAttributesA(folder.substr(0, at).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return LogAccessState::FolderMissing;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return LogAccessState::FolderIsFile;
    }
    return LogAccessState::FolderMissing;
}

}  // namespace

LogAccess ExamineLogAccess(const std::string &logFile)
{
    LogAccess access;
    // Empty and relative paths and those with a percent sign are not tried; Folder and Exists are
    // not filled in for them.
    if (logFile.empty() || IsRelativePath(logFile.c_str()) || logFile.find('%') != std::string::npos)
        return access;
    // The separator is kept, so a file name can be added directly and a root stays "C:\" rather
    // than "C:".
    access.Folder = logFile.substr(0, logFile.find_last_of("\\/") + 1);
    DWORD attributes = GetFileAttributesA(logFile.c_str());
    // Checked first because a folder in the log's place would otherwise pass the folder test and
    // then be opened as if it were a file.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        access.State = LogAccessState::IsFolder;
        return access;
    }
    access.State = FolderState(access.Folder);
    if (access.State != LogAccessState::Writable)
        return access;
    access.Exists = attributes != INVALID_FILE_ATTRIBUTES;
    // Tried as the hook opens it, to append; the file is left as it was. A
    // log the hook holds this moment is shared, and no fault.
    if (access.Exists) {
        // OPEN_EXISTING creates nothing if the file has vanished since the check, and the share
        // flags let other programs read, write or delete it while the handle is open.
        HANDLE file = CreateFileA(logFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Taken before CloseHandle or any other call can replace the thread's last error.
        DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (Denied(error)) {
            access.State = LogAccessState::FileNotWritable;
            access.Error = error;
        }
        return access;
    }
    // The hook makes the file at its first line. Rather than make the log
    // here, a file of tavikctl's own is made, and gone as it is closed.
    std::string probe = access.Folder + "tavikctl-" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(GetTickCount()) + ".tmp";
    // CREATE_NEW fails rather than open a file that already exists, so delete-on-close can remove
    // only the file made here.
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    else if (error != ERROR_FILE_EXISTS) {
        // This error means the folder disappeared after FolderState had found it.
        access.State = error == ERROR_PATH_NOT_FOUND ? LogAccessState::FolderMissing : LogAccessState::FolderNotWritable;
        access.Error = error;
    }
    return access;
}

// A new state needs a case here and in LogAccessProblem; without one both return an empty string,
// which from LogAccessProblem reads as no problem.
const char *LogAccessName(LogAccessState state)
{
    switch (state) {
    case LogAccessState::NotTried:
        return "not_tried";
    case LogAccessState::Writable:
        return "writable";
    case LogAccessState::IsFolder:
        return "is_folder";
    case LogAccessState::FolderMissing:
        return "folder_missing";
    case LogAccessState::FolderIsFile:
        return "folder_is_file";
    case LogAccessState::FileNotWritable:
        return "file_not_writable";
    case LogAccessState::FolderNotWritable:
        return "folder_not_writable";
    }
    return "";
}

std::string LogAccessProblem(const LogAccess &access, const std::string &logFile)
{
    std::string log = std::string(LogFileKey) + " " + Quoted(logFile);
    std::string folder = "the folder of " + std::string(LogFileKey) + ", " + Quoted(access.Folder);
    // The system's reason is added only when an error code was recorded, which happens for the two
    // states that come from a failed open.
    std::string why = access.Error ? " (" + SystemMessage(access.Error) + ")" : std::string();
    const std::string server = "; the hook writes as the account that runs the server, which needs that right too";
    switch (access.State) {
    case LogAccessState::NotTried:
    case LogAccessState::Writable:
        return "";
    case LogAccessState::IsFolder:
        return log + " is a folder, so no log can be written; name a file in it";
    case LogAccessState::FolderMissing:
        return folder + ", does not exist, so no log is written; make it, or name a folder that exists";
    case LogAccessState::FolderIsFile:
        return folder + ", is no folder: a part of it is a file, so no log is written; name a folder that exists";
    case LogAccessState::FileNotWritable:
        return log + " cannot be written by " + Account() + why +
               ", so no line reaches it; clear its read-only attribute or give write access to it" + server;
    case LogAccessState::FolderNotWritable:
        return "no file can be made in " + folder + ", by " + Account() + why +
               ", so no log is written; give write access to the folder, or name another" + server;
    }
    return "";
}
