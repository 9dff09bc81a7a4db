// Replays a scenario of server events against the hook and reports, for
// each event, the result, the reply text and the lines that reached the
// server's log window. Lets an operator dry-run a TavikHook.ini.
#pragma once

#include <iosfwd>
#include <string>
#include "host/hook_library.h"
#include "host/server_window.h"

struct ReplayError {
    int Line;
    std::string Message;
};

// Runs every line of the scenario; stops at the first line it cannot read
// and returns false with the reason.
bool RunScenario(std::istream &scenario, HookLibrary &hook, ServerWindow &window, std::ostream &out,
                 ReplayError *error);
