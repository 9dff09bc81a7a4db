/*
 * Names the event source's registry key and reads back what is registered there; the name shown to
 * operators and the key opened both come from EventSourceKey, so they cannot differ.
 */
#include "tools/event_source.h"

#include <windows.h>

#include <vector>

#include "reporting/event_log_rules.h"

std::string EventSourceKey()
{
    return std::string("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") + EventSourceName;
}

std::string EventSourceKeyName()
{
    return "HKEY_LOCAL_MACHINE\\" + EventSourceKey();
}

EventSourceState ReadEventSource()
{
    EventSourceState state;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, EventSourceKey().c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return state;
    state.Registered = true;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, "EventMessageFile", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // One byte more than the reported size, filled with zeros, keeps the text terminated even
        // if the value was stored without its final zero.
        std::vector<char> text(size + 1, '\0');
        if (RegQueryValueExA(key, "EventMessageFile", nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &size) ==
            ERROR_SUCCESS)
            state.MessageFile = text.data();
    }
    RegCloseKey(key);
    return state;
}
