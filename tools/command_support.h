// What the commands of tavikctl share: the command line, where the settings
// file is, and a few ways of showing text.
#ifndef TAVIKCTL_COMMAND_SUPPORT_H
#define TAVIKCTL_COMMAND_SUPPORT_H

#include <string>

#include "tools/tavikctl_options.h"

// The command being run, for the hint that a usage error gives.
void SetRunningCommand(const std::string &command);

// Prints why, and where the command's usage is, to stderr; the exit code of
// a usage error.
int UsageError(const std::string &why);

// A note on stderr, which a command's output for scripts never carries.
void Note(const std::string &text);

// The settings file a command works on: --ini, else TavikHook.ini beside the
// DLL (--dll, or TavikHook.dll beside tavikctl.exe), named as the hook names
// it. False, with the reason, when no such path can be made.
bool LocateSettingsFile(const CommandLine &line, std::string *path, std::string *why);

// The DLL a command is about: --dll (a folder means its TavikHook.dll),
// else TavikHook.dll beside tavikctl.exe. Empty when --dll cannot be made
// a full path.
std::string HookDllPath(const CommandLine &line);

// Prints which DLL status is about and the version in its resource.
void PrintHookDllVersion(const CommandLine &line);

bool FileExists(const std::string &path);
bool IsFolder(const std::string &path);
// Empty when the path cannot be made full.
std::string FullPath(const std::string &path);
// The system's text for an error code, without its final full stop.
std::string SystemMessage(unsigned long error);
std::string Quoted(const std::string &text);

#endif
