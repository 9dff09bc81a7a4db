/*
 * Finds the program's own folder, and holds a hook DLL so that its module and its HandleEventHook
 * export are either both set or both null; a second load releases the library held before.
 */
#include "host/hook_library.h"

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

bool HookLibrary::load(const std::string &path)
{
    unload();
    module_ = LoadLibraryA(path.c_str());
    if (!module_)
        return false;
    entry_ = reinterpret_cast<HandleEventHookFn>(reinterpret_cast<void *>(GetProcAddress(module_, "HandleEventHook")));
    if (!entry_) {
        unload();
        return false;
    }
    return true;
}

void HookLibrary::unload()
{
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    entry_ = nullptr;
}
