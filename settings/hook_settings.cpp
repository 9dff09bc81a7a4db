#include "settings/hook_settings.h"

#include <string.h>
#include "settings/settings_rules.h"
#include "settings/user_limits.h"

HookSettingsData HookSettings;

// A load runs inside DllMain under the loader lock, so no holder of this lock
// may wait for anything: readers only copy a few fields while they hold it.
static SRWLOCK SettingsLock = SRWLOCK_INIT;

// TavikUsers.ini as the last load found it; guarded by SettingsLock.
static bool UsersFileFound;
static char UsersFilePath[TextBufferSize];

// The file beside this module. False, leaving the defaults, when the module
// path is unknown or too long: a cut-off path could name some other file.
static bool FindSettingsFile(HINSTANCE module, char *settingsPath)
{
    char modulePath[TextBufferSize + 1];
    DWORD length = GetModuleFileNameA(module, modulePath, sizeof modulePath);
    if (length == 0 || length >= TextBufferSize)
        return false;
    return BuildSettingsPath(modulePath, settingsPath, TextBufferSize);
}

// A host may be reading a reply text from an earlier refusal right now;
// leaving unchanged texts untouched means it never sees one half rewritten.
static void StoreText(char *field, const char *value)
{
    if (strcmp(field, value) != 0)
        memcpy(field, value, strlen(value) + 1);
}

// The file as the added keys were last read from it. Its last-write time and
// size stand for its contents, except within a tick of the file system's
// clock of that read: a write in the same tick keeps both, so a file written
// so recently is read again at the next load.
struct FileState {
    bool Known;  // false: read again at the next load
    bool Exists;
    FILETIME LastWrite;
    DWORD SizeHigh, SizeLow;
};

static FileState TakeFileState(const char *path)
{
    FileState state = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    state.Exists = GetFileAttributesExA(path, GetFileExInfoStandard, &data) != 0;
    if (state.Exists) {
        state.LastWrite = data.ftLastWriteTime;
        state.SizeHigh = data.nFileSizeHigh;
        state.SizeLow = data.nFileSizeLow;
    }
    return state;
}

static bool SameFileState(const FileState &a, const FileState &b)
{
    return a.Known && b.Known && a.Exists == b.Exists && CompareFileTime(&a.LastWrite, &b.LastWrite) == 0 &&
           a.SizeHigh == b.SizeHigh && a.SizeLow == b.SizeLow;
}

// FAT keeps write times to 2 seconds; NTFS and the others far finer.
static const unsigned long long UnsettledTicks = 2 * 10000000ULL;

// Against the system clock that stamps files, not the events' clock, which a
// host may set to another day (a replay).
static bool WrittenLately(const FileState &state)
{
    if (!state.Exists)
        return false;
    SYSTEMTIME clock;
    GetSystemTime(&clock);
    FILETIME now;
    SystemTimeToFileTime(&clock, &now);
    ULARGE_INTEGER nowTicks = {{now.dwLowDateTime, now.dwHighDateTime}};
    ULARGE_INTEGER written = {{state.LastWrite.dwLowDateTime, state.LastWrite.dwHighDateTime}};
    unsigned long long apart = nowTicks.QuadPart > written.QuadPart ? nowTicks.QuadPart - written.QuadPart
                                                                    : written.QuadPart - nowTicks.QuadPart;
    return apart <= UnsettledTicks;
}

void LoadSettings(HINSTANCE module)
{
    // The loader lock runs one DllMain at a time, so one staging copy serves
    // every load and spares the attaching thread's stack 6 KiB. It keeps the
    // added keys from one load to the next: they are read again only when
    // the file has changed, which a thread attach learns at the cost of one
    // query of the file's attributes.
    static HookSettingsData fresh;
    static FileState addedKeysRead;
    static char addedKeysPath[TextBufferSize];

    if (!FindSettingsFile(module, fresh.SettingsPath)) {
        memset(&fresh, 0, sizeof fresh);
        addedKeysRead.Known = false;
    } else {
        // Taken before the reads, so that a write during them shows next time.
        FileState state = TakeFileState(fresh.SettingsPath);
        state.Known = true;
        ReadOriginalKeys(fresh.SettingsPath, &fresh);
        if (!SameFileState(state, addedKeysRead) || strcmp(addedKeysPath, fresh.SettingsPath) != 0) {
            ReadAddedKeys(fresh.SettingsPath, &fresh);
            state.Known = !WrittenLately(state);
            addedKeysRead = state;
            memcpy(addedKeysPath, fresh.SettingsPath, strlen(fresh.SettingsPath) + 1);
        }
    }

    // Once per load, so that no event asks the file system whether it is there.
    static char usersPath[TextBufferSize];
    bool usersFound = false;
    if (fresh.SettingsPath[0] != '\0' && BuildUsersPath(fresh.SettingsPath, usersPath, sizeof usersPath)) {
        DWORD attributes = GetFileAttributesA(usersPath);
        usersFound = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    // Swapped in under the lock, so that no reader sees a half-loaded state.
    AcquireSRWLockExclusive(&SettingsLock);
    UsersFileFound = usersFound;
    if (usersFound)
        memcpy(UsersFilePath, usersPath, strlen(usersPath) + 1);
    StoreText(HookSettings.SettingsPath, fresh.SettingsPath);
    for (int i = 0; i < SettingKeyCount; i++) {
        const SettingKey *setting = &SettingKeys[i];
        char *field = (char *)&HookSettings + setting->Field;
        const char *value = (const char *)&fresh + setting->Field;
        if (setting->Kind == TextSetting)
            StoreText(field, value);
        else
            memcpy(field, value, SettingFieldSize(setting->Kind));
    }
    ReleaseSRWLockExclusive(&SettingsLock);
}

void TakeEventSettings(EventSettings *out)
{
    AcquireSRWLockShared(&SettingsLock);
    memcpy(out->SettingsPath, HookSettings.SettingsPath, strlen(HookSettings.SettingsPath) + 1);
    out->Logging = HookSettings.Logging;
    if (out->Logging)
        memcpy(out->LogFile, HookSettings.LogFile, strlen(HookSettings.LogFile) + 1);
    out->EventLog = HookSettings.EventLog;
    out->Limits = FlowLimitsOf(&HookSettings);
    out->WarnLevels = HookSettings.WarnLevels;
    out->Period = HookSettings.ResetPeriod;
    out->StartDay = EffectiveStartDay(HookSettings.ResetPeriod, HookSettings.PeriodStartDay);
    out->Replies[0] = NULL;
    out->Replies[TotalLimit] = RefusalReplyOf(&HookSettings, TotalLimit);
    out->Replies[DownloadLimit] = RefusalReplyOf(&HookSettings, DownloadLimit);
    out->Replies[UploadLimit] = RefusalReplyOf(&HookSettings, UploadLimit);
    out->UserReply = HookSettings.UserBlockMsg[0] != '\0' ? HookSettings.UserBlockMsg : NULL;
    out->UsersFile = UsersFileFound;
    if (UsersFileFound)
        memcpy(out->UsersPath, UsersFilePath, strlen(UsersFilePath) + 1);

    SharedCopy *shared = &out->Shared;
    shared->Connection[0] = '\0';
    if (HookSettings.SharedConnection[0] != '\0') {
        const char *farm = HookSettings.SharedFarm[0] != '\0' ? HookSettings.SharedFarm : DefaultFarmName;
        size_t farmLength = strlen(farm);
        if (farmLength < shared->FarmSize) {
            memcpy(shared->Connection, HookSettings.SharedConnection, strlen(HookSettings.SharedConnection) + 1);
            memcpy(shared->Farm, farm, farmLength + 1);
        }
    }
    ReleaseSRWLockShared(&SettingsLock);
}
