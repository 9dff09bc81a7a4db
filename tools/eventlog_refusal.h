// What tavikctl eventlog says when the registry refuses it: a refusal for
// want of an administrator says how to get one. Platform-free.
#ifndef TAVIKCTL_EVENTLOG_REFUSAL_H
#define TAVIKCTL_EVENTLOG_REFUSAL_H

#include <string>

struct RegistryRefusal {
    std::string Doing;  // "registering", "removing"
    std::string Key;    // the key's full name
    std::string What;   // "created", "written", "removed"
    bool AccessDenied;
    std::string SystemText;  // the system's text of any other error
    std::string Again;       // the command to run as an administrator
};

// The lines for stderr, "tavikctl: " first.
std::string RegistryRefusalText(const RegistryRefusal &refusal);

#endif
