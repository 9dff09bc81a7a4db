// The rules of the settings file that need no profile call.
#ifndef TAVIKHOOK_SETTINGS_RULES_H
#define TAVIKHOOK_SETTINGS_RULES_H

#include <stddef.h>

// The settings file is always "TavikHook.ini" in the DLL's folder, whatever
// the DLL is called. Fails, leaving out empty, when the result would not fit:
// a cut-off path could name some other file.
bool BuildSettingsPath(const char *modulePath, char *out, size_t size);

// The hook opens LogFile as it stands, so only a drive with its root
// (C:\ or C:/) or a share (\\server\share) names the same file from any
// current folder. Anything else is relative: a, .\a, C:a (the current
// folder of drive C), \a and /a (the root of the current folder's drive),
// and the empty path, which names no file.
bool IsRelativePath(const char *path);

// "ON" in any mix of case turns logging on, or another switch such as
// EventLog; any other text leaves it off.
bool LoggingValueIsOn(const char *value);

// One ExceptIp entry against a client address. The last asterisk ends a
// prefix; earlier ones are plain characters. Byte-wise, case-sensitive.
bool MatchesExceptEntry(const char *entry, const char *address);

// One section as the platform's section read hands it over: entries of
// "name=value", each ended by a NUL, length bytes in all (what the read
// returned). value gets what a read of that one key into a buffer of size
// bytes gives: the first entry of that name in any ASCII case, the blanks
// around it and one pair of matching quotes dropped, cut to size - 1
// characters; empty when the key is missing or its line has no "=".
void FindSectionValue(const char *entries, size_t length, const char *key, char *value, size_t size);

// The platform's integer read takes the value into a buffer of this many
// characters, then converts what it holds.
enum { IntegerReadRoom = 30 };

// That conversion: control characters and blanks skipped, a sign, then 0x,
// 0o or 0b for hexadecimal, octal or binary, and digits up to the first that
// does not belong, wrapping at 32 bits. No digit reads as 0.
int IntegerReadOf(const char *value);

#endif
