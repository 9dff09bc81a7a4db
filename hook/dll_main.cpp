#include <windows.h>
#include "accounting/counter_store.h"
#include "accounting/reached_notices.h"
#include "settings/hook_settings.h"
#include "sharing/farm_store.h"

// Every new thread of the server reloads the settings: that is how an
// operator's change to TavikHook.ini takes effect without a restart. The
// hook's own database worker is no thread of the server: its attach does
// nothing (it starts suspended, so its id is known by then).
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_THREAD_ATTACH && GetCurrentThreadId() == FarmWorkerThreadId())
        return TRUE;
    if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) {
        LoadSettings(instance);
        // Limits reached under the old settings are announced once more.
        ForgetReachedNotices();
    }
    // At process exit the system closes every handle itself; only a server
    // that unloads the hook and goes on running needs this one closed.
    if (reason == DLL_PROCESS_DETACH && reserved == NULL) {
        ReleaseCounterLock();
        ReleaseFarmStore();
    }
    return TRUE;
}
