// The process-wide settings read from TavikHook.ini at every attach.
#ifndef TAVIKHOOK_HOOK_SETTINGS_H
#define TAVIKHOOK_HOOK_SETTINGS_H

#include <windows.h>
#include "settings/settings_file.h"

// The block messages are handed to the host by address and must stay put.
extern HookSettingsData HookSettings;

void LoadSettings(HINSTANCE module);

// Readers copy what they use while no load is rewriting it.
void CopySettingsPath(char *out);
bool CopyLogTarget(char *path);  // the logging switch; the path when it is on
FlowLimits CopyFlowLimits();
// WarnPercent's levels, with the limits of the same load.
WarnLevelSet CopyWarnSettings(FlowLimits *limits);
// ResetPeriod, and the start day it uses (EffectiveStartDay).
ResetPeriodKind CopyResetPeriod(int *startDay);

#endif
