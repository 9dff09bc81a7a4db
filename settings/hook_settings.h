// The process-wide settings read from TavikHook.ini at every attach.
#ifndef TAVIKHOOK_HOOK_SETTINGS_H
#define TAVIKHOOK_HOOK_SETTINGS_H

#include <windows.h>
#include "settings/settings_file.h"

// The block messages are handed to the host by address and must stay put.
extern HookSettingsData HookSettings;

void LoadSettings(HINSTANCE module);

// [Shared] as an event uses it. The copies below that take one fill it in
// the same hold as their other values: with a Connection set, the
// connection, the farm's name (DefaultFarmName when Farm is empty), the
// period and its start day; else Connection[0] alone, '\0', so that a
// server without the section makes no further call. A farm name that does
// not fit FarmSize leaves Connection empty too: a cut name would be another
// farm's.
struct SharedCopy {
    char *Connection;  // TextBufferSize bytes
    char *Farm;
    size_t FarmSize;
    ResetPeriodKind Period;
    int StartDay;
};

// Readers copy what they use while no load is rewriting it.
void CopySettingsPath(char *out);
// The logging switch; the path when it is on; the EventLog switch in the
// same hold, so that an event takes the lock no more often than before it.
bool CopyLogTarget(char *path, bool *eventLog = NULL);
FlowLimits CopyFlowLimits(SharedCopy *shared = NULL);
// WarnPercent's levels, with the limits of the same load.
WarnLevelSet CopyWarnSettings(FlowLimits *limits, SharedCopy *shared = NULL);
// ResetPeriod, and the start day it uses (EffectiveStartDay).
ResetPeriodKind CopyResetPeriod(int *startDay, SharedCopy *shared = NULL);

#endif
