#include "settings/excepted_address.h"

#include <windows.h>
#include <stdio.h>
#include "settings/hook_settings.h"
#include "settings/settings_rules.h"

bool IsExceptedAddress(const char *address)
{
    char path[TextBufferSize];
    CopySettingsPath(path);
    if (path[0] == '\0')
        return false;  // no settings file could be named: nobody is excepted

    // The key name and the entry are the call's own: another thread's event
    // must not change which key this one reads.
    char key[32];
    char entry[TextBufferSize];
    for (int number = 1; number > 0; number++) {
        snprintf(key, sizeof key, "ExceptIp%d", number);
        if (GetPrivateProfileStringA("GLOBAL", key, "", entry, sizeof entry, path) == 0)
            return false;
        if (MatchesExceptEntry(entry, address))
            return true;
    }
    return false;
}
