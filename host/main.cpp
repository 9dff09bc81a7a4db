// tavikhost: the reference host. It plays the file-transfer server: a server
// window with its log control, event records, threads, and the hook DLL.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include "settings/user_limits.h"
#include "host/ftp/ftp_command.h"
#include "host/hook_library.h"
#include "host/platform_faults.h"
#include "host/replay.h"
#include "host/server_window.h"

namespace {

// Goes between HKEY_CURRENT_USER and the name the hook asks for: TavikHook becomes
// Software\TavikHook reference host\Replay\TavikHook.
const char ReplayCounterKey[] = "Software\\TavikHook reference host\\Replay";

void Usage()
{
    std::cerr << "usage: tavikhost ftp --root FOLDER --accounts FILE [options]   (tavikhost ftp --help)\n"
                 "       tavikhost ftp-account FILE NAME [--random]\n"
                 "       tavikhost replay SCENARIO [--dll PATH] [--ini FILE [--log-into FILE]] [--live-counters]\n"
                 "       tavikhost --version\n"
                 "\n"
                 "Replays SCENARIO against the hook and prints, for each event, the result,\n"
                 "the reply text and the lines that reached the server's log window.\n"
                 "  --dll PATH        the hook to load (default: TavikHook.dll beside tavikhost.exe)\n"
                 "  --ini FILE        dry-run this settings file: the DLL is copied into a scratch\n"
                 "                    folder beside a copy of FILE named TavikHook.ini (and of the\n"
                 "                    TavikUsers.ini beside FILE); its log lines go\n"
                 "                    to a scratch log in that folder, never to FILE's LogFile\n"
                 "  --log-into FILE   with --ini: write the dry run's log lines to FILE instead\n"
                 "  --live-counters   use the account's real HKCU\\TavikHook counters; by default a\n"
                 "                    replay counts under HKCU\\" << ReplayCounterKey << " and starts empty\n";
}

// Copies the DLL and the settings file side by side into a fresh folder.
// A dry run of a live server's file must not write into the live log: the
// copy's LogFile names a scratch log there, or `logInto` when given.
bool StageDryRun(const std::string dll, const std::string &ini, const std::string &logInto, std::string *stagedDll,
                 std::string *log)
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // The process id keeps two hosts that run at once out of each other's folder.
    std::string folder = std::string(temp) + "TavikHookReplay-" + std::to_string(GetCurrentProcessId());
    // The result isn't looked at: in a folder that is already there the copies overwrite the old
    // ones, and without a folder they fail, which returns false.
    CreateDirectoryA(folder.c_str(), nullptr);
    *stagedDll = folder + "\\TavikHook.dll";
    std::string stagedIni = folder + "\\TavikHook.ini";
    *log = folder + "\\activity.log";
    if (!logInto.empty()) {
        char full[MAX_PATH];
        // When the buffer is too short GetFullPathNameA returns the size it needs, so only a
        // length from 1 to MAX_PATH - 1 means that full was filled. Otherwise the path is used as
        // given.
        DWORD length = GetFullPathNameA(logInto.c_str(), sizeof full, full, nullptr);
        *log = length > 0 && length < sizeof full ? full : logInto;
    }
    // The users' limits beside FILE go beside its copy, where the hook looks for them.
    char users[MAX_PATH * 4];
    char stagedUsers[MAX_PATH * 4];
    if (!BuildUsersPath(ini.c_str(), users, sizeof users) ||
        !BuildUsersPath(stagedIni.c_str(), stagedUsers, sizeof stagedUsers))
        return false;
    // A folder left by an earlier process with the same id may still hold users' limits, which
    // would apply to a FILE that has none.
    DeleteFileA(stagedUsers);
    // Having no users file beside FILE counts as staged; having one that can't be copied fails the
    // dry run.
    bool usersStaged =
        GetFileAttributesA(users) == INVALID_FILE_ATTRIBUTES || CopyFileA(users, stagedUsers, FALSE);
    // The order matters. The copy must exist before its LogFile is rewritten, and CopyFileA
    // carries a read-only attribute over, which would make that write fail, so the attributes are
    // reset in between.
    return usersStaged && CopyFileA(dll.c_str(), stagedDll->c_str(), FALSE) &&
           CopyFileA(ini.c_str(), stagedIni.c_str(), FALSE) &&
           SetFileAttributesA(stagedIni.c_str(), FILE_ATTRIBUTE_NORMAL) &&
           WritePrivateProfileStringA("GLOBAL", "LogFile", log->c_str(), stagedIni.c_str());
}

// Returns the exit code: 0 when the scenario ran to its end, 2 when something stopped it.
int Replay(const std::string &scenarioPath, std::string dll, const std::string &ini, const std::string &logInto,
           bool liveCounters)
{
    std::ifstream scenario(scenarioPath, std::ios::binary);
    if (!scenario) {
        std::cerr << "tavikhost: cannot read " << scenarioPath << '\n';
        return 2;
    }
    std::string log;
    // dll goes in as the source and comes back as the staged copy. StageDryRun takes its source by
    // value, so storing the result doesn't change the path it still has to copy from.
    if (!ini.empty() && !StageDryRun(dll, ini, logInto, &dll, &log)) {
        std::cerr << "tavikhost: cannot stage " << dll << " with " << ini << '\n';
        return 2;
    }
    if (!ini.empty())
        std::cout << "log " << log << (logInto.empty() ? " (a scratch log; the file's LogFile is left alone)" : "")
                  << '\n';
    ServerWindow window;
    if (!window.start()) {
        std::cerr << "tavikhost: cannot create the server window (is there a display?)\n";
        return 2;
    }
    // Declared after the window and so destroyed before it: the hook is unloaded while the window
    // object still exists.
    HookLibrary hook;
    if (!hook.load(dll)) {
        std::cerr << "tavikhost: cannot load " << dll << " (error " << GetLastError() << ")\n";
        return 2;
    }
    // Needs the loaded module, and comes before the first event because calls made earlier go
    // straight to the system.
    platform_faults::Attach(hook.module());
    if (!liveCounters) {
        // Drops what the last replay counted. Only the hook's imports are patched, not the host's,
        // so the redirected path is spelled out in full here.
        RegDeleteKeyA(HKEY_CURRENT_USER, (std::string(ReplayCounterKey) + "\\TavikHook").c_str());
        platform_faults::RedirectCounters(ReplayCounterKey);
    }
    ReplayError error;
    if (!RunScenario(scenario, hook, window, std::cout, &error)) {
        std::cerr << scenarioPath << ':' << error.Line << ": " << error.Message << '\n';
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "--version") {
        std::cout << "tavikhost " << TAVIK_VERSION << '\n';
        return 0;
    }
    if (command == "ftp")
        return RunFtpServer(argc, argv);
    if (command == "ftp-account")
        return RunFtpAccount(argc, argv);
    // A replay needs at least three arguments: the program, the command and SCENARIO.
    if (command != "replay" || argc < 3) {
        Usage();
        return 2;
    }
    std::string dll = ProgramFolder() + "TavikHook.dll";
    std::string ini, logInto;
    bool liveCounters = false;
    // Options start after SCENARIO at argv[2]. One that takes a value is accepted only if another
    // argument follows, so a trailing --dll ends in the usage text. When an option is repeated,
    // the last one wins.
    for (int i = 3; i < argc; i++) {
        std::string option = argv[i];
        if (option == "--dll" && i + 1 < argc)
            dll = argv[++i];
        else if (option == "--ini" && i + 1 < argc)
            ini = argv[++i];
        else if (option == "--log-into" && i + 1 < argc)
            logInto = argv[++i];
        else if (option == "--live-counters")
            liveCounters = true;
        else {
            Usage();
            return 2;
        }
    }
    if (!logInto.empty() && ini.empty()) {
        std::cerr << "tavikhost: --log-into goes with --ini: without it the DLL's own TavikHook.ini names the log\n";
        return 2;
    }
    return Replay(argv[2], dll, ini, logInto, liveCounters);
}
