// Which TavikHook.dll tavikctl reads beside, by the version Windows shows in
// its File Properties: an operator checks it before and after an upgrade.
#include <cstdio>

#include "tools/command_support.h"
#include "tools/report/visible_text.h"
#include "win32/file_version.h"

void PrintHookDllVersion(const CommandLine &line)
{
    std::string dll = HookDllPath(line);
    std::string shown;
    if (dll.empty() || !FileExists(dll))
        shown = (dll.empty() ? line.DllPath : dll) + "  (missing)";
    else {
        std::string version = ReadFileVersion(dll);
        shown = dll + (version.empty() ? "  (no version resource)" : ", version " + version);
    }
    std::printf("%-18s %s\n", "Hook DLL:", VisibleText(shown).c_str());
}
