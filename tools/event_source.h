// The hook's event source as the system knows it: the key that Event Viewer
// reads to find the text of TavikHook's events.
#ifndef TAVIKCTL_EVENT_SOURCE_H
#define TAVIKCTL_EVENT_SOURCE_H

#include <string>

// "SYSTEM\CurrentControlSet\Services\EventLog\Application\TavikHook", under HKEY_LOCAL_MACHINE.
std::string EventSourceKey();
// The same with "HKEY_LOCAL_MACHINE\" before it, as an operator looks for it.
std::string EventSourceKeyName();

struct EventSourceState {
    bool Registered = false;
    std::string MessageFile;  // EventMessageFile as written, unexpanded
};
EventSourceState ReadEventSource();

#endif
