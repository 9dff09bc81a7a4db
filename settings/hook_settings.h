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
// WarnPercent, with the limits of the same load.
int CopyWarnSettings(FlowLimits *limits);

#endif
