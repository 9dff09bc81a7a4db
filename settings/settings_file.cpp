#include "settings/settings_file.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>
#include "settings/settings_rules.h"

static void ReadText(const char *section, const char *key, char *out, const char *path)
{
    GetPrivateProfileStringA(section, key, "", out, TextBufferSize, path);
}

static void ReadSetting(const SettingKey *setting, const char *path, HookSettingsData *out)
{
    char *field = (char *)out + setting->Field;
    // The staging copy is static in the loader and the tools read once, so
    // one text buffer on the stack is all a value needs.
    char text[TextBufferSize];
    switch (setting->Kind) {
    case TextSetting:
        ReadText(setting->Section, setting->Key, field, path);
        break;
    case LoggingSetting:
        *(bool *)field = false;
        if (out->LogFile[0] != '\0') {
            ReadText(setting->Section, setting->Key, text, path);
            *(bool *)field = LoggingValueIsOn(text);
        }
        break;
    case IntegerSetting:
        *(int *)field = (int)GetPrivateProfileIntA(setting->Section, setting->Key, 0, path);
        break;
    case MegabyteSetting: {
        long long megabytes = 0;
        ReadText(setting->Section, setting->Key, text, path);
        *(long long *)field = ReadLeadingNumber(text, MaxLimitMegabytes, &megabytes, NULL) ? megabytes : 0;
        break;
    }
    case WarnLevelSetting: {
        ReadText(setting->Section, setting->Key, text, path);
        *(WarnLevelSet *)field = ReadWarnLevels(text).Set;
        break;
    }
    case PeriodSetting:
        ReadText(setting->Section, setting->Key, text, path);
        *(ResetPeriodKind *)field = ReadResetPeriod(text);
        break;
    case SwitchSetting:
        ReadText(setting->Section, setting->Key, text, path);
        *(bool *)field = LoggingValueIsOn(text);
        break;
    }
}

void ReadSettingsFile(const char *path, HookSettingsData *out)
{
    for (int i = 0; i < SettingKeyCount; i++)
        ReadSetting(&SettingKeys[i], path, out);
}

bool ReadExceptEntry(const char *path, int number, char *entry)
{
    // The key name is the call's own: another thread's event must not
    // change which key this one reads.
    char key[32];
    snprintf(key, sizeof key, "%s%d", ExceptKeyPrefix, number);
    return GetPrivateProfileStringA(GlobalSection, key, "", entry, TextBufferSize, path) != 0;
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
