/*
 * Turns the command line into the paths a command works on, and sends notes and usage errors to
 * stderr. An --ini argument alone settles the settings file; without it the path is derived from
 * the DLL's, which comes from --dll or from the program's own folder. Helpers report a path that
 * cannot be made as an empty string, which LocateSettingsFile turns into false and a reason.
 * SetRunningCommand has to run before UsageError, which passes the stored command on for its hint.
 */
#include "tools/command_support.h"

#include <windows.h>

#include <cstdio>

#include "settings/settings_file.h"
#include "settings/settings_rules.h"

std::string FullPath(const std::string &path)
{
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small the call returns the size it needs, not 0, so both cases must
    // be caught before the buffer is used.
    return length == 0 || length >= sizeof full ? std::string() : std::string(full);
}

bool IsFolder(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string SystemMessage(unsigned long error)
{
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                  sizeof text, nullptr);
    // System messages usually end in a full stop and a line break; trimming them lets the text sit
    // inside a longer line. If nothing is left, error 5 reads "error 5".
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
        length--;
    return length ? std::string(text, length) : "error " + std::to_string(error);
}

namespace {

// The command being run, for the hint of a usage error.
std::string RunningCommand;

std::string WithTrailingBackslash(const std::string &folder)
{
    return !folder.empty() && folder.back() == '\\' ? folder : folder + "\\";
}

std::string FileName(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A settings file that the operator names directly. A relative path handed
// to the profile calls as it is would be looked up in the Windows folder.
bool NamedSettingsFile(const std::string &argument, std::string *path, std::string *why)
{
    std::string full = FullPath(argument);
    if (full.empty()) {
        *why = "cannot make a full path of " + Quoted(argument);
        return false;
    }
    if (IsFolder(full) || full.back() == '\\') {
        *path = WithTrailingBackslash(full) + "TavikHook.ini";
        return true;
    }
    *path = full;
    // Another file name earns a note but is still accepted. The comparison ignores case, as
    // Windows file names do.
    if (lstrcmpiA(FileName(full).c_str(), "TavikHook.ini") != 0)
        Note("the hook reads only the TavikHook.ini beside it; " + Quoted(full) + " is taken as if it were that file");
    return true;
}

std::string OwnFolder()
{
    char own[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    // A return equal to the buffer size means the path was cut short, so the current folder is
    // used instead.
    if (length == 0 || length >= sizeof own)
        return ".\\";
    std::string path(own, length);
    // The + 1 keeps the backslash, so callers can append a file name directly:
    // C:\Tools\tavikctl.exe becomes C:\Tools\.
    return path.substr(0, path.find_last_of('\\') + 1);
}

}  // namespace

void Note(const std::string &text)
{
    std::fprintf(stderr, "tavikctl: note: %s\n", text.c_str());
}

void SetRunningCommand(const std::string &command)
{
    RunningCommand = command;
}

int UsageError(const std::string &why)
{
    std::fputs(UsageErrorText(RunningCommand, why).c_str(), stderr);
    return 2;
}

bool FileExists(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string HookDllPath(const CommandLine &line)
{
    if (line.DllPath.empty())
        return OwnFolder() + "TavikHook.dll";
    std::string dll = FullPath(line.DllPath);
    // An empty path is passed through as it is, so that the caller can tell it from a real one.
    return !dll.empty() && IsFolder(dll) ? WithTrailingBackslash(dll) + "TavikHook.dll" : dll;
}

bool LocateSettingsFile(const CommandLine &line, std::string *path, std::string *why)
{
    if (!line.IniPath.empty())
        return NamedSettingsFile(line.IniPath, path, why);

    std::string dll = HookDllPath(line);
    if (dll.empty()) {
        *why = "cannot make a full path of " + Quoted(line.DllPath);
        return false;
    }
    // A missing DLL brings only a note, since the settings path depends on the DLL's path and not
    // on its presence.
    if (!FileExists(dll))
        Note(line.DllPath.empty() ? "there is no TavikHook.dll beside tavikctl.exe; name it with --dll PATH, or the "
                                    "settings file with --ini PATH"
                                  : "there is no DLL at " + Quoted(dll));
    // The hook's own limits: past them it reads no settings file at all.
    char settingsPath[TextBufferSize];
    if (dll.size() >= TextBufferSize || !BuildSettingsPath(dll.c_str(), settingsPath, sizeof settingsPath)) {
        *why = "the path of " + Quoted(dll) +
               " is too long for the hook, which then reads no settings file: no limits, no log, no exceptions";
        return false;
    }
    *path = settingsPath;
    return true;
}
