#include "host/hook_library.h"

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
