#include "settings/settings_file.h"

#include <windows.h>
#include <stdio.h>
#include "settings/settings_rules.h"

static void ReadText(const char *section, const char *key, char *out, const char *path)
{
    GetPrivateProfileStringA(section, key, "", out, TextBufferSize, path);
}

void ReadSettingsFile(const char *path, HookSettingsData *out)
{
    ReadText("GLOBAL", "LogFile", out->LogFile, path);
    out->Logging = false;
    if (out->LogFile[0] != '\0') {
        char logging[TextBufferSize];
        ReadText("GLOBAL", "Logging", logging, path);
        out->Logging = LoggingValueIsOn(logging);
    }
    out->TotalFlowLimit = (int)GetPrivateProfileIntA("GLOBAL", "TotalFlowLimit", 0, path);
    ReadText("GLOBAL", "ServerBlockMsg", out->ServerBlockMsg, path);
    out->UploadFlowLimit = (int)GetPrivateProfileIntA("Upload", "UploadFlowLimit", 0, path);
    ReadText("Upload", "UploadBlockMsg", out->UploadBlockMsg, path);
    out->DownloadFlowLimit = (int)GetPrivateProfileIntA("Download", "DownloadFlowLimit", 0, path);
    ReadText("Download", "DownloadBlockMsg", out->DownloadBlockMsg, path);
    // Read last, so that the reads of the older keys keep their order.
    out->WarnPercent = (int)GetPrivateProfileIntA("GLOBAL", "WarnPercent", 0, path);
}

bool ReadExceptEntry(const char *path, int number, char *entry)
{
    // The key name is the call's own: another thread's event must not
    // change which key this one reads.
    char key[32];
    snprintf(key, sizeof key, "ExceptIp%d", number);
    return GetPrivateProfileStringA("GLOBAL", key, "", entry, TextBufferSize, path) != 0;
}

bool FindExceptEntry(const char *path, const char *address, int *entryNumber, int *profileReads)
{
    *entryNumber = 0;
    *profileReads = 0;
    if (path[0] == '\0')
        return false;  // no settings file could be named: nobody is excepted

    char entry[TextBufferSize];
    for (int number = 1; number > 0; number++) {
        ++*profileReads;
        if (!ReadExceptEntry(path, number, entry))
            return false;
        if (MatchesExceptEntry(entry, address)) {
            *entryNumber = number;
            return true;
        }
    }
    return false;
}
