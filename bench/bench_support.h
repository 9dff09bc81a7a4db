// What the benchmark and the soak share: a clock, order statistics, scratch
// folders, the counters of a run, and a staged copy of the DLL with a
// TavikHook.ini of its own beside it.
#pragma once

#include <string>
#include <vector>
#include <windows.h>
#include "host/hook_library.h"

namespace bench {

// The counters of a run go here, never to the account's live HKCU\TavikHook.
extern const char CounterParent[];
extern const char CounterKey[];

double Now();  // seconds, from the performance counter

double Median(std::vector<double> values);
// The value below which the given share of the values lies (0.99: p99).
double Percentile(std::vector<double> values, double share);

std::string ScratchRoot(const char *program);  // under the temp folder, one per process
void RemoveTree(const std::string &folder);
bool WriteTextFile(const std::string &path, const std::string &text);

DWORD ReadCounter(const char *name);
void WriteCounter(const char *name, DWORD value);
// A user's counts: the subkey of the user's identity under Users.
std::string UserCounterKey(const std::string &identity);
DWORD ReadUserCounter(const std::string &identity, const char *name);
void WriteUserCounter(const std::string &identity, const char *name, DWORD value);
// The counter key with every user's subkey.
void DeleteCounters();

// A fresh, empty folder under root.
std::string NewStageFolder(const std::string &root);
// A copy of the DLL and the given settings text as its TavikHook.ini in the
// folder, loaded into hook with its imports and counters redirected. The DLL
// reads the file beside itself, so each setting needs its own copy. A users
// text goes beside it as TavikUsers.ini before the load, which looks for it.
bool StageHook(HookLibrary &hook, const std::string &dll, const std::string &folder, const std::string &ini,
               const std::string &users = "");

}  // namespace bench
