// Loads the hook DLL by path and calls its export as the server does.
#pragma once

#include <string>
#include <windows.h>
#include "hook/hook_event.h"

// The folder of the running program, with its trailing backslash: where
// the build puts TavikHook.dll beside the host, tools and tests.
std::string ProgramFolder();

class HookLibrary {
public:
    HookLibrary() = default;
    HookLibrary(const HookLibrary &) = delete;
    HookLibrary &operator=(const HookLibrary &) = delete;
    ~HookLibrary() { unload(); }

    bool load(const std::string &path);
    void unload();
    bool loaded() const { return entry_ != nullptr; }
    HMODULE module() const { return module_; }
    WORD call(HookEvent *event) const { return entry_(event); }

private:
    HMODULE module_ = nullptr;
    HandleEventHookFn entry_ = nullptr;
};
