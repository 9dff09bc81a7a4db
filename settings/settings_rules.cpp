#include "settings/settings_rules.h"

#include <string.h>

static const char SettingsFileName[] = "TavikHook.ini";

bool BuildSettingsPath(const char *modulePath, char *out, size_t size)
{
    out[0] = '\0';
    const char *slash = strrchr(modulePath, '\\');
    size_t folderLength = slash ? (size_t)(slash - modulePath) + 1 : strlen(modulePath);
    if (folderLength + sizeof SettingsFileName > size)
        return false;
    memcpy(out, modulePath, folderLength);
    memcpy(out + folderLength, SettingsFileName, sizeof SettingsFileName);
    return true;
}

bool LoggingValueIsOn(const char *value)
{
    return (value[0] == 'O' || value[0] == 'o') && (value[1] == 'N' || value[1] == 'n') && value[2] == '\0';
}

bool MatchesExceptEntry(const char *entry, const char *address)
{
    const char *star = strrchr(entry, '*');
    if (!star)
        return strcmp(entry, address) == 0;
    return strncmp(entry, address, (size_t)(star - entry)) == 0;
}
