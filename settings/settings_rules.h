// The rules of the settings file that need no profile call.
#ifndef TAVIKHOOK_SETTINGS_RULES_H
#define TAVIKHOOK_SETTINGS_RULES_H

#include <stddef.h>

// The settings file is always "TavikHook.ini" in the DLL's folder, whatever
// the DLL is called. Fails, leaving out empty, when the result would not fit:
// a cut-off path could name some other file.
bool BuildSettingsPath(const char *modulePath, char *out, size_t size);

// "ON" in any mix of case turns logging on, or another switch such as
// EventLog; any other text leaves it off.
bool LoggingValueIsOn(const char *value);

// One ExceptIp entry against a client address. The last asterisk ends a
// prefix; earlier ones are plain characters. Byte-wise, case-sensitive.
bool MatchesExceptEntry(const char *entry, const char *address);

#endif
