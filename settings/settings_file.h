// TavikHook.ini as the hook reads it, through the platform's profile
// functions. The DLL and tavikctl both call these, so that what the tool
// shows is what the hook does.
#ifndef TAVIKHOOK_SETTINGS_FILE_H
#define TAVIKHOOK_SETTINGS_FILE_H

#include "base/fixed_text.h"

struct HookSettingsData {
    char SettingsPath[TextBufferSize];
    char LogFile[TextBufferSize];
    bool Logging;
    int TotalFlowLimit;
    char ServerBlockMsg[TextBufferSize];
    int UploadFlowLimit;
    char UploadBlockMsg[TextBufferSize];
    int DownloadFlowLimit;
    char DownloadBlockMsg[TextBufferSize];
    int WarnPercent;  // as read; only 1 to 99 turns the warning on
};

// Every field but SettingsPath, in the documented order and with the
// documented defaults; a file that is missing or unreadable gives defaults.
void ReadSettingsFile(const char *settingsPath, HookSettingsData *out);

// ExceptIp<number> of GLOBAL into entry, which holds TextBufferSize bytes.
// False when it is missing or empty: that ends the list.
bool ReadExceptEntry(const char *settingsPath, int number, char *entry);

// The exception test of every event: ExceptIp1, ExceptIp2, ... until one
// matches the address or one is missing or empty. entryNumber is the entry
// that matched, 0 for none; profileReads counts the reads it took.
bool FindExceptEntry(const char *settingsPath, const char *address, int *entryNumber, int *profileReads);

#endif
