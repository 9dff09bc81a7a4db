// tavikctl check's part of [Shared]: what the two keys make the hook do,
// and what in them will not do what it seems to say.
#ifndef TAVIKCTL_SHARED_KEYS_H
#define TAVIKCTL_SHARED_KEYS_H

#include <functional>
#include <string>
#include <vector>

#include "settings/settings_schema.h"

struct SharedKeyFinding {
    const char *Key;  // the key the finding is about, for its line
    bool Warning;     // else a note
    std::string Text;
};

std::vector<SharedKeyFinding> CheckSharedKeys(const HookSettingsData &settings);

// The section as check lists the others; the connection string as
// RedactConnectionString shows it, control bytes as \xHH. lineOf gives a key's "  (line N)" or "  (not set)".
void PrintSharedKeys(const HookSettingsData &settings, const std::function<std::string(const char *)> &lineOf);

#endif
