// tavikctl rotate-log: the activity log renamed in a moment between two
// events. The hook opens the log for each event without sharing its
// deletion, so the rename goes through only while no event has it open, and
// the next event starts a new log under the old name: every line lands whole
// in one file or the other.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "settings/settings_file.h"
#include "settings/settings_rules.h"
#include "tools/log_rotation.h"
#include "tools/command_support.h"
#include "tools/commands.h"

namespace {

const char AskForTheLog[] = "tavikctl rotate-log --log PATH";

// --log, else the settings file's LogFile as the hook reads it. The hook
// opens a relative LogFile from the server's current folder, which the
// tool cannot know.
bool FindLog(const CommandLine &line, std::string *log, std::string *why)
{
    std::string named = line.Value("--log");
    if (!named.empty()) {
        *log = FullPath(named);
        if (log->empty())
            *why = "cannot make a full path of " + Quoted(named);
        return !log->empty();
    }
    std::string settingsPath;
    if (!LocateSettingsFile(line, &settingsPath, why)) {
        *why += "; name the log: " + std::string(AskForTheLog);
        return false;
    }
    if (!FileExists(settingsPath)) {
        *why = "there is no settings file at " + Quoted(settingsPath) + " to name the log; name it: " + AskForTheLog;
        return false;
    }
    static HookSettingsData settings;
    ReadSettingsFile(settingsPath.c_str(), &settings);
    if (!settings.LogFile[0]) {
        *why = "the settings file " + Quoted(settingsPath) + " names no LogFile; name the log: " + AskForTheLog;
        return false;
    }
    if (IsRelativePath(settings.LogFile)) {
        *why = "LogFile = " + Quoted(settings.LogFile) + " in " + Quoted(settingsPath) +
               " is relative: the hook takes it from the server's current folder, which tavikctl cannot know; " +
               "name the log: " + AskForTheLog;
        return false;
    }
    *log = settings.LogFile;
    return true;
}

// Where the log goes: one path, or a folder in which it takes the dated
// name.
struct Destination {
    std::string LogName;  // the log's own, for the dated name
    std::string Path;
    std::string Folder;  // with its separator; set for a dated name
    LocalTime Local = {};
    int Serial = 1;

    bool dated() const { return !Folder.empty(); }
    void nextSerial() { Path = Folder + DatedLogName(LogName, Local, ++Serial); }
};

bool ChooseDestination(const CommandLine &line, const std::string &log, Destination *to, std::string *why)
{
    to->LogName = log.substr(FolderOf(log).size());
    if (line.Arguments.empty()) {
        to->Folder = FolderOf(log);
    } else {
        const std::string &newName = line.Arguments[0];
        std::string path = FullPath(RenamedLogPath(log, newName));
        if (path.empty()) {
            *why = "cannot make a full path of " + Quoted(newName);
            return false;
        }
        char last = newName.back();
        if (last == '\\' || last == '/' || IsFolder(path)) {
            to->Folder = path.back() == '\\' ? path : path + "\\";
        } else if (lstrcmpiA(path.c_str(), FullPath(log).c_str()) == 0) {
            *why = Quoted(newName) + " is the log itself; name another file";
            return false;
        } else {
            to->Path = path;
        }
    }
    if (to->dated()) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        to->Local = {now.wYear, now.wMonth, now.wDay, now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond};
        to->Path = to->Folder + DatedLogName(to->LogName, to->Local, to->Serial);
    }
    return true;
}

bool Busy(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

bool Taken(DWORD error)
{
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// A second rotation within the same second takes the next serial; past
// these, something else is filling the folder.
const int MostSerials = 99;

std::string WhyNotMoved(DWORD error, const std::string &log, const std::string &to)
{
    std::string head = "the log " + Quoted(log) + " was not moved: ";
    if (error == ERROR_SHARING_VIOLATION)
        return head + "it stayed in use for " + std::to_string(RotateBudgetMs / 1000) +
               " s. The server has it open only during each event; a program that keeps it open (an editor, a "
               "viewer, a backup) holds it longer. Try again, and if it stays in use, close that program";
    if (error == ERROR_ACCESS_DENIED)
        return head + "access was denied for " + std::to_string(RotateBudgetMs / 1000) +
               " s: it is in use, or this account may not rename it or write in the folder of " + Quoted(to) +
               ". Try again, or rotate it as an account that may";
    if (Taken(error))
        return head + Quoted(to) + " already exists, and rotate-log never replaces a file; name another NEWNAME, or " +
               "move that file away first";
    if (error == ERROR_FILE_NOT_FOUND && !FileExists(log))
        return head + "it is gone (moved by someone else?): nothing to rotate";
    if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND)
        return head + "the folder of " + Quoted(to) + " does not exist; create it, or name another NEWNAME";
    if (error == ERROR_NOT_SAME_DEVICE)
        return head + Quoted(to) + " is on another drive, where only a copy could put it, and the lines the server " +
               "writes during a copy would be lost. Rotate it beside the log, then move the rotated file";
    return head + "moving it to " + Quoted(to) + " failed: " + SystemMessage(error);
}

}  // namespace

int RunRotateLog(const CommandLine &line)
{
    if (line.Arguments.size() > 1)
        return UsageError("rotate-log takes one new name; " + Quoted(line.Arguments[1]) + " is one too many");
    if (!line.Arguments.empty() && line.Arguments[0].empty())
        return UsageError("the new name is empty");
    std::string log, why;
    if (!FindLog(line, &log, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 2;
    }
    DWORD attributes = GetFileAttributesA(log.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            std::fprintf(stderr, "tavikctl: there is no log at %s: nothing to rotate\n", Quoted(log).c_str());
        else
            std::fprintf(stderr, "tavikctl: cannot look at the log %s: %s\n", Quoted(log).c_str(),
                         SystemMessage(error).c_str());
        return 1;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        std::fprintf(stderr, "tavikctl: %s is a folder, not a log: nothing to rotate\n", Quoted(log).c_str());
        return 1;
    }
    Destination to;
    if (!ChooseDestination(line, log, &to, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 2;
    }

    auto start = std::chrono::steady_clock::now();
    for (int tries = 0;;) {
        // Without MOVEFILE_REPLACE_EXISTING an existing file is never lost,
        // and without MOVEFILE_COPY_ALLOWED the move is a rename or nothing.
        if (MoveFileExA(log.c_str(), to.Path.c_str(), 0)) {
            std::printf("Log moved: %s -> %s\n", log.c_str(), to.Path.c_str());
            return 0;
        }
        DWORD error = GetLastError();
        if (Taken(error) && to.dated() && to.Serial < MostSerials) {
            to.nextSerial();
            continue;
        }
        if (Busy(error)) {
            long long elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            int wait = RotateRetryWaitMs(++tries, elapsed);
            if (wait >= 0) {
                Sleep(wait);
                continue;
            }
        }
        std::fprintf(stderr, "tavikctl: %s\n", WhyNotMoved(error, log, to.Path).c_str());
        return 1;
    }
}
