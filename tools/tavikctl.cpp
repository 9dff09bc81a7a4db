// tavikctl: the operators' tool for TavikHook. It reads the settings and the
// counters with the hook's own code, so that it shows what the hook will do.
#include "tools/tavikctl.h"

#include <windows.h>

#include <cstdio>

#include "settings/settings_file.h"
#include "settings/settings_rules.h"

namespace {

const char UsageText[] =
    "usage: tavikctl check [PATH]           what the hook makes of a settings file, and what will surprise\n"
    "       tavikctl status [--json]        the counters, the limits in force and what is refused now\n"
    "       tavikctl reset                  both counters to 0 and LastReset to now, as a new day does\n"
    "       tavikctl set upload|download N  one counter to N (0 to 2147483647)\n"
    "       tavikctl test-address ADDRESS   whether a client is excepted, and what the test costs\n"
    "       tavikctl report [LOGFILE] [--day YYYY-MM-DD | --from DATE --to DATE] [--json] [--csv FILE] [--html FILE]\n"
    "                       [--full-day]    the days of the activity log: volume, sessions, refusals, users\n"
    "options:\n"
    "  --dll PATH  the TavikHook.dll whose settings file to use (default: the one beside tavikctl.exe)\n"
    "  --ini PATH  a settings file, or the folder that holds it, instead (check takes it as PATH too)\n"
    "  --version   the version of tavikctl (status shows the DLL's)\n"
    "exit codes: check 0 nothing to warn of, 1 warnings, 2 the file cannot be read;\n"
    "            test-address 0 excepted, 1 not excepted; report 0 done, 1 the log cannot be read or an\n"
    "            output written, 2 no log named; others 0 done, 1 failed; usage errors 2\n";

std::string FullPath(const std::string &path)
{
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    return length == 0 || length >= sizeof full ? std::string() : std::string(full);
}

bool IsFolder(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string WithTrailingBackslash(const std::string &folder)
{
    return !folder.empty() && folder.back() == '\\' ? folder : folder + "\\";
}

std::string FileName(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Note(const std::string &text)
{
    std::fprintf(stderr, "tavikctl: note: %s\n", text.c_str());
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
    if (lstrcmpiA(FileName(full).c_str(), "TavikHook.ini") != 0)
        Note("the hook reads only the TavikHook.ini beside it; " + Quoted(full) + " is taken as if it were that file");
    return true;
}

std::string OwnFolder()
{
    char own[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, own, sizeof own);
    if (length == 0 || length >= sizeof own)
        return ".\\";
    std::string path(own, length);
    return path.substr(0, path.find_last_of('\\') + 1);
}

}  // namespace

int UsageError(const std::string &why)
{
    std::fprintf(stderr, "tavikctl: %s\n%s", why.c_str(), UsageText);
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

int main(int argc, char **argv)
{
    CommandLine line;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--help" || word == "-h" || word == "/?" || (line.Command.empty() && word == "help")) {
            std::printf("%s", UsageText);
            return 0;
        }
        if (word == "--version") {
            std::printf("tavikctl %s\n", TAVIK_VERSION);
            return 0;
        }
        if (line.Command == "report" && word != "--dll" && word != "--ini") {
            line.Arguments.push_back(word);  // report reads its own options
            continue;
        }
        if (word == "--dll" || word == "--ini") {
            if (i + 1 >= argc)
                return UsageError(word + " needs a path");
            (word == "--dll" ? line.DllPath : line.IniPath) = argv[++i];
        } else if (word == "--json") {
            line.Json = true;
        } else if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            return UsageError("unknown option " + word);
        } else if (line.Command.empty()) {
            line.Command = word;
        } else {
            line.Arguments.push_back(word);
        }
    }
    if (line.Json && line.Command != "status")
        return UsageError("--json goes with status");
    if (!line.DllPath.empty() && !line.IniPath.empty())
        return UsageError("name the DLL or the settings file, not both");

    if (line.Command == "check")
        return RunCheck(line);
    if (line.Command == "status")
        return RunStatus(line);
    if (line.Command == "reset")
        return RunReset(line);
    if (line.Command == "set")
        return RunSet(line);
    if (line.Command == "test-address")
        return RunTestAddress(line);
    if (line.Command == "report")
        return RunReport(line);
    return UsageError(line.Command.empty() ? "no command given" : "unknown command " + Quoted(line.Command));
}
