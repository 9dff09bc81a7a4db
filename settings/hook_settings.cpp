#include "settings/hook_settings.h"

#include <string.h>
#include "settings/settings_rules.h"

HookSettingsData HookSettings;

// A load runs inside DllMain under the loader lock, so no holder of this lock
// may wait for anything: readers only copy a few fields while they hold it.
static SRWLOCK SettingsLock = SRWLOCK_INIT;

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

void LoadSettings(HINSTANCE module)
{
    // The loader lock runs one DllMain at a time, so one staging copy serves
    // every load and spares the attaching thread's stack 6 KiB.
    static HookSettingsData fresh;
    memset(&fresh, 0, sizeof fresh);
    // Swapped in under the lock below, so that no reader sees a half-loaded state.
    if (FindSettingsFile(module, fresh.SettingsPath))
        ReadSettingsFile(fresh.SettingsPath, &fresh);

    AcquireSRWLockExclusive(&SettingsLock);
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

void CopySettingsPath(char *out)
{
    AcquireSRWLockShared(&SettingsLock);
    memcpy(out, HookSettings.SettingsPath, strlen(HookSettings.SettingsPath) + 1);
    ReleaseSRWLockShared(&SettingsLock);
}

bool CopyLogTarget(char *path, bool *eventLog)
{
    AcquireSRWLockShared(&SettingsLock);
    bool on = HookSettings.Logging;
    if (on)
        memcpy(path, HookSettings.LogFile, strlen(HookSettings.LogFile) + 1);
    if (eventLog)
        *eventLog = HookSettings.EventLog;
    ReleaseSRWLockShared(&SettingsLock);
    return on;
}

// Under the settings lock.
static void CopyShared(SharedCopy *shared)
{
    if (!shared)
        return;
    shared->Connection[0] = '\0';
    if (HookSettings.SharedConnection[0] == '\0')
        return;
    const char *farm = HookSettings.SharedFarm[0] != '\0' ? HookSettings.SharedFarm : DefaultFarmName;
    size_t farmLength = strlen(farm);
    if (farmLength >= shared->FarmSize)
        return;
    memcpy(shared->Connection, HookSettings.SharedConnection, strlen(HookSettings.SharedConnection) + 1);
    memcpy(shared->Farm, farm, farmLength + 1);
    shared->Period = HookSettings.ResetPeriod;
    shared->StartDay = EffectiveStartDay(HookSettings.ResetPeriod, HookSettings.PeriodStartDay);
}

FlowLimits CopyFlowLimits(SharedCopy *shared)
{
    AcquireSRWLockShared(&SettingsLock);
    FlowLimits limits = FlowLimitsOf(&HookSettings);
    CopyShared(shared);
    ReleaseSRWLockShared(&SettingsLock);
    return limits;
}

WarnLevelSet CopyWarnSettings(FlowLimits *limits, SharedCopy *shared)
{
    AcquireSRWLockShared(&SettingsLock);
    *limits = FlowLimitsOf(&HookSettings);
    WarnLevelSet levels = HookSettings.WarnLevels;
    CopyShared(shared);
    ReleaseSRWLockShared(&SettingsLock);
    return levels;
}

ResetPeriodKind CopyResetPeriod(int *startDay, SharedCopy *shared)
{
    AcquireSRWLockShared(&SettingsLock);
    ResetPeriodKind period = HookSettings.ResetPeriod;
    *startDay = EffectiveStartDay(period, HookSettings.PeriodStartDay);
    CopyShared(shared);
    ReleaseSRWLockShared(&SettingsLock);
    return period;
}
