#include "settings/excepted_address.h"

#include "settings/hook_settings.h"
#include "settings/settings_file.h"

bool IsExceptedAddress(const char *address)
{
    char path[TextBufferSize];
    CopySettingsPath(path);
    int entryNumber;
    int profileReads;
    return FindExceptEntry(path, address, &entryNumber, &profileReads);
}
