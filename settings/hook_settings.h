// The process-wide settings read from TavikHook.ini at every attach.
#ifndef TAVIKHOOK_HOOK_SETTINGS_H
#define TAVIKHOOK_HOOK_SETTINGS_H

#include <windows.h>
#include "settings/event_settings.h"
#include "settings/settings_file.h"

// The block messages are handed to the host by address and must stay put.
extern HookSettingsData HookSettings;

void LoadSettings(HINSTANCE module);

// The whole snapshot in one hold of the lock; the caller aims Shared at
// its storage first.
void TakeEventSettings(EventSettings *settings);

#endif
