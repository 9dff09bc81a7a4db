#include "settings/settings_file.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>
#include "settings/settings_rules.h"

// Where a key's value comes from: its own profile read, or the entries of
// its section, read once for all of them.
struct ValueSource {
    const char *Path;
    const char *Entries;  // NULL: one profile read per key
    size_t Length;
};

static void ReadText(const ValueSource *source, const SettingKey *setting, char *out)
{
    if (source->Entries)
        FindSectionValue(source->Entries, source->Length, setting->Key, out, TextBufferSize);
    else
        GetPrivateProfileStringA(setting->Section, setting->Key, "", out, TextBufferSize, source->Path);
}

static int ReadIntegerSetting(const ValueSource *source, const SettingKey *setting)
{
    if (!source->Entries)
        return (int)GetPrivateProfileIntA(setting->Section, setting->Key, 0, source->Path);
    char text[IntegerReadRoom];
    FindSectionValue(source->Entries, source->Length, setting->Key, text, sizeof text);
    return IntegerReadOf(text);
}

static void ReadSetting(const SettingKey *setting, const ValueSource *source, HookSettingsData *out)
{
    char *field = (char *)out + setting->Field;
    // The staging copy is static in the loader and the tools read once, so
    // one text buffer on the stack is all a value needs.
    char text[TextBufferSize];
    switch (setting->Kind) {
    case TextSetting:
        ReadText(source, setting, field);
        break;
    case LoggingSetting:
        *(bool *)field = false;
        if (out->LogFile[0] != '\0') {
            ReadText(source, setting, text);
            *(bool *)field = LoggingValueIsOn(text);
        }
        break;
    case IntegerSetting:
        *(int *)field = ReadIntegerSetting(source, setting);
        break;
    case MegabyteSetting: {
        long long megabytes = 0;
        ReadText(source, setting, text);
        *(long long *)field = ReadLeadingNumber(text, MaxLimitMegabytes, &megabytes, NULL) ? megabytes : 0;
        break;
    }
    case WarnLevelSetting: {
        ReadText(source, setting, text);
        *(WarnLevelSet *)field = ReadWarnLevels(text).Set;
        break;
    }
    case PeriodSetting:
        ReadText(source, setting, text);
        *(ResetPeriodKind *)field = ReadResetPeriod(text);
        break;
    case SwitchSetting:
        ReadText(source, setting, text);
        *(bool *)field = LoggingValueIsOn(text);
        break;
    }
}

void ReadOriginalKeys(const char *path, HookSettingsData *out)
{
    ValueSource source = {path, NULL, 0};
    for (int i = 0; i < OriginalKeyCount; i++)
        ReadSetting(&SettingKeys[i], &source, out);
}

// Only the loader and the single-threaded tools read sections, and the
// loader lock runs one DllMain at a time; large, so as to hold a GLOBAL with
// a long exception list whole.
static char SectionEntries[64 * 1024];

void ReadAddedKeys(const char *path, HookSettingsData *out)
{
    for (int s = 0; s < (int)(sizeof SettingsSections / sizeof SettingsSections[0]); s++) {
        const char *section = SettingsSections[s];
        bool holdsAny = false;
        for (int i = OriginalKeyCount; i < SettingKeyCount; i++)
            holdsAny = holdsAny || SettingKeys[i].Section == section;
        if (!holdsAny)
            continue;
        DWORD length = GetPrivateProfileSectionA(section, SectionEntries, sizeof SectionEntries, path);
        // A section cut off at the end of the buffer is read key by key.
        ValueSource source = {path, SectionEntries, length};
        if (length >= sizeof SectionEntries - 2)
            source.Entries = NULL;
        for (int i = OriginalKeyCount; i < SettingKeyCount; i++)
            if (SettingKeys[i].Section == section)
                ReadSetting(&SettingKeys[i], &source, out);
    }
}

void ReadSettingsFile(const char *path, HookSettingsData *out)
{
    ReadOriginalKeys(path, out);
    ReadAddedKeys(path, out);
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
