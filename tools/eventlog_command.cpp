// tavikctl eventlog install|uninstall: the hook's event source in the
// registry. The hook writes its events with or without it; with it, Event
// Viewer and the monitoring agents find each event's text in the DLL's
// message table instead of "the description cannot be found".
#include <windows.h>

#include <cstdio>
#include <string>

#include "settings/settings_file.h"
#include "tools/command_support.h"
#include "tools/commands.h"
#include "tools/event_source.h"
#include "tools/eventlog_refusal.h"

namespace {

// Stored as one DWORD of flag bits: 1 | 4 | 2 gives error, information and warning, 7 in all.
const DWORD TypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// Prints the refusal to stderr and gives back 1, so that a caller can return it straight as the
// exit code. The words in doing and what are fitted into one sentence, as in "registering" and
// "created"; again is the command to repeat, which the text shows only when access was denied.
int RegistryRefused(const std::string &doing, const std::string &what, LONG error, const std::string &again)
{
    RegistryRefusal refusal{doing, EventSourceKeyName(), what, error == ERROR_ACCESS_DENIED, SystemMessage(error), again};
    std::fputs(RegistryRefusalText(refusal).c_str(), stderr);
    return 1;
}

bool HasMessageTable(const std::string &dll)
{
    // Loaded as a data file, the DLL runs none of its code, DllMain included, and a DLL of the
    // other bitness can be looked at too.
    HMODULE module = LoadLibraryExA(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return false;
    bool found = FindResourceA(module, MAKEINTRESOURCEA(1), RT_MESSAGETABLE) != nullptr;
    FreeLibrary(module);
    return found;
}

// Whether the hook beside that DLL will write events at all.
void PrintSettingsNote(const CommandLine &line)
{
    std::string path, why;
    // The note is an extra: when no settings file can be named it is left out, and the install
    // still counts as done.
    if (!LocateSettingsFile(line, &path, &why))
        return;
    static HookSettingsData settings;
    ReadSettingsFile(path.c_str(), &settings);
    if (settings.EventLog)
        std::printf("%s has EventLog=On: the hook writes its notices of levels 7 to 9 as events.\n", path.c_str());
    else
        std::printf("The hook writes no events yet: add EventLog=On to [GLOBAL] of\n  %s\n"
                    "(it takes effect at the server's next connection).\n",
                    path.c_str());
}

// Checks the path, the file and its message table before it touches the registry, so a wrong --dll
// changes nothing there. Running it again overwrites both values, which is how a moved DLL is
// registered anew.
int Install(const CommandLine &line)
{
    std::string dll = HookDllPath(line);
    if (dll.empty())
        return UsageError("cannot make a full path of " + Quoted(line.DllPath));
    if (!FileExists(dll) || IsFolder(dll)) {
        std::fprintf(stderr, "tavikctl: there is no DLL at %s; name the installed TavikHook.dll with --dll PATH\n",
                     Quoted(dll).c_str());
        return 1;
    }
    if (!HasMessageTable(dll)) {
        std::fprintf(stderr,
                     "tavikctl: %s holds no message table, so Event Viewer could not show the text of the events "
                     "with it\n(a TavikHook.dll older than this tavikctl has none); name this release's DLL with "
                     "--dll PATH\n",
                     Quoted(dll).c_str());
        return 1;
    }
    std::string again = "tavikctl eventlog install --dll " + Quoted(dll);

    // Taken before the writes below, which replace the file name that the closing "it named ...
    // before" line needs.
    EventSourceState before = ReadEventSource();
    HKEY key;
    // This opens the key if it exists already, so a repeated install is no error.
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return RegistryRefused("registering", "created", result, again);
    // The Event Log service expands it, as it does %SystemRoot% in its own sources.
    result = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(dll.c_str()),
                            static_cast<DWORD>(dll.size() + 1));
    // Tried only once the message file is in, so result keeps the first error of the two writes.
    if (result == ERROR_SUCCESS)
        result = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&TypesSupported),
                                sizeof TypesSupported);
    // Closed before the result is judged, so that the error return leaves no handle open.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return RegistryRefused("registering", "written", result, again);

    std::printf("Registered the event source TavikHook in the Application log:\n"
                "  %s\n"
                "  EventMessageFile = %s\n"
                "  TypesSupported = %lu (error, warning, information)\n",
                EventSourceKeyName().c_str(), dll.c_str(), static_cast<unsigned long>(TypesSupported));
    // Quiet on a first install and when the same path is registered again; the comparison is
    // exact, so a path differing only in case counts as another.
    if (before.Registered && before.MessageFile != dll)
        std::printf("  (it named %s before)\n",
                    before.MessageFile.empty() ? "no message file" : Quoted(before.MessageFile).c_str());
    std::printf("Event Viewer reads the events' text from that DLL: after moving it, run eventlog install again.\n");
    PrintSettingsNote(line);
    return 0;
}

// Deletes the key together with its values. A source that is not registered counts as success, so
// the command can be repeated without harm to its exit code.
int Uninstall()
{
    // The values go with the key, so the file name for the message at the end has to be read
    // first.
    EventSourceState before = ReadEventSource();
    LONG result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str());
    if (result == ERROR_FILE_NOT_FOUND) {
        std::printf("The event source TavikHook is not registered: nothing to remove.\n");
        return 0;
    }
    if (result != ERROR_SUCCESS)
        return RegistryRefused("removing", "removed", result, "tavikctl eventlog uninstall");
    std::printf("Removed the event source TavikHook:\n  %s\n", EventSourceKeyName().c_str());
    if (!before.MessageFile.empty())
        std::printf("  (it named %s)\n", Quoted(before.MessageFile).c_str());
    std::printf("Its events stay in the Application log, but Event Viewer no longer shows their text. With\n"
                "EventLog=On the hook still writes events; EventLog=Off in TavikHook.ini stops them.\n");
    return 0;
}

}  // namespace

int RunEventLog(const CommandLine &line)
{
    const std::string action = line.Arguments.empty() ? "" : line.Arguments[0];
    if (line.Arguments.size() != 1 || (action != "install" && action != "uninstall"))
        return UsageError("eventlog takes install or uninstall");
    // Refused rather than ignored, so past this point IniPath is empty and Install's note on the
    // settings never describes a file named by hand.
    if (!line.IniPath.empty())
        return UsageError("eventlog reads no settings file: name the DLL with --dll");
    return action == "install" ? Install(line) : Uninstall();
}
