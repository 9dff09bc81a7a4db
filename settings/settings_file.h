// TavikHook.ini as the hook reads it, through the platform's profile
// functions. The DLL and tavikctl both call these, so that what the tool
// shows is what the hook does.
#ifndef TAVIKHOOK_SETTINGS_FILE_H
#define TAVIKHOOK_SETTINGS_FILE_H

#include "settings/settings_schema.h"

// Every field but SettingsPath, walking the key table in its order; a file
// that is missing or unreadable gives the defaults.
void ReadSettingsFile(const char *settingsPath, HookSettingsData *out);
// Its two halves. The original keys, one profile read each, in their order.
void ReadOriginalKeys(const char *settingsPath, HookSettingsData *out);
// The keys added since: one section read for each section that holds any
// of them, with the same value rules as a read of each key.
void ReadAddedKeys(const char *settingsPath, HookSettingsData *out);

// ExceptIp<number> of GLOBAL into entry, which holds TextBufferSize bytes.
// False when it is missing or empty: that ends the list.
bool ReadExceptEntry(const char *settingsPath, int number, char *entry);

// The exception test of every event: ExceptIp1, ExceptIp2, ... until one
// matches the address or one is missing or empty. entryNumber is the entry
// that matched, 0 for none; profileReads counts the reads it took.
bool FindExceptEntry(const char *settingsPath, const char *address, int *entryNumber, int *profileReads);

#endif
