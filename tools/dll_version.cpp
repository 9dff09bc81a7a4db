// Which TavikHook.dll tavikctl reads beside, by the version Windows shows in
// its File Properties: an operator checks it before and after an upgrade.
#include "tools/dll_version.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "tools/tavikctl.h"

std::string ReadFileVersion(const std::string &path)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0)
        return std::string();
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data()))
        return std::string();
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &length) ||
        length < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE)
        return std::string();
    char text[64];
    unsigned build = LOWORD(fixed->dwFileVersionLS);
    int written = build ? std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                                        LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), build)
                        : std::snprintf(text, sizeof text, "%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                                        LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS));
    return written > 0 ? std::string(text) : std::string();
}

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
    std::printf("%-18s %s\n", "Hook DLL:", shown.c_str());
}
