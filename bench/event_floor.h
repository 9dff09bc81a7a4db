// The floor of each event: only the platform calls that the hook is required
// to make for it, with nothing of the hook's own around them. It makes them
// through the hook's redirected imports, on the same settings file, log file
// and registry key, so that a ratio of hook to floor is the hook's overhead.
#pragma once

#include <string>
#include <windows.h>
#include "host/platform_faults.h"

namespace bench {

enum class EventKind {
    Connect,
    Close,
    LoginSameDay,
    LoginNewDay,
    UploadDone,
    DownloadDone,
    DownloadRequest,
    UploadRequest,
    RefusedRequest,        // a download request past its limit, HostWindow 0
    RefusedToWindow,       // the same, with its notice sent to the server's log window
    // The upload count past 2 GiB: its 32-bit value at the ceiling, its
    // 64-bit value stamped with LastReset.
    UploadDonePast2GiB,
    UploadRequestPast2GiB
};

// A user named in the events, with TavikUsers.ini beside the settings.
struct FloorUser {
    std::string UsersPath;      // empty: no TavikUsers.ini, and nothing of a user
    std::string Name;           // the key a login reads
    bool ReadsAnyKey = false;   // no key of its own: the login reads "*" too
    std::string Key;            // the user's counts under HKEY_CURRENT_USER; empty: no limit
};

struct FloorTarget {
    std::string SettingsPath;  // the TavikHook.ini the hook reads
    std::string LogPath;       // empty: logging off
    HWND Window = nullptr;     // the server window, for RefusedToWindow
    const char *CounterKey = "TavikHook";  // under HKEY_CURRENT_USER, as the calls below see it
    // The registry, clock and profile calls: the hook's redirected imports
    // in the bench, the plain Win32 functions in the floor hook.
    platform_faults::Redirected Calls;
    // A login reads the user's limits; a user with a limit adds the open,
    // the read or write, and the close of its subkey to the server's calls,
    // a write in the same hold of the lock as the server's.
    FloorUser User;
};

// The plain Win32 functions, for Calls.
platform_faults::Redirected PlainCalls();

// One event's platform calls.
void FloorEvent(EventKind kind, const FloorTarget &target);

// A thread attach's: the module's own path, then the eight profile reads of
// the original keys (seven when LogFile is empty), in their order.
void FloorSettingsLoad(HMODULE module, const FloorTarget &target);

}  // namespace bench
