// The floor of each event: only the platform calls that the hook is required
// to make for it, with nothing of the hook's own around them. It makes them
// through the hook's redirected imports, on the same settings file, log file
// and registry key, so that a ratio of hook to floor is the hook's overhead.
#pragma once

#include <string>
#include <windows.h>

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
    RefusedToWindow        // the same, with its notice sent to the server's log window
};

struct FloorTarget {
    std::string SettingsPath;  // the TavikHook.ini the hook reads
    std::string LogPath;       // empty: logging off
    HWND Window = nullptr;     // the server window, for RefusedToWindow
};

// One event's platform calls. Call after the hook's imports are redirected.
void FloorEvent(EventKind kind, const FloorTarget &target);

}  // namespace bench
