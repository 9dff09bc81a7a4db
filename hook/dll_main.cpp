#include <windows.h>
#include "settings/hook_settings.h"

// Every new thread of the server reloads the settings: that is how an
// operator's change to TavikHook.ini takes effect without a restart.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH)
        LoadSettings(instance);
    return TRUE;
}
