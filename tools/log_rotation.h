// tavikctl rotate-log's decisions that need no platform call: the name the
// log moves to, and how long a rename waits for a moment between events.
#ifndef TAVIKCTL_LOG_ROTATION_H
#define TAVIKCTL_LOG_ROTATION_H

#include <string>

#include "base/civil_time.h"

// The folder of a path with its trailing separator, "" for a bare name.
std::string FolderOf(const std::string &path);

// "TavikHook.log" at 2026-12-18 14:44:09 is "TavikHook-20261218-144409.log";
// a serial from 2 adds "-2", ... for a second rotation within one second.
// The extension is what follows the last dot, unless that dot begins the
// name; a name without one gets none.
std::string DatedLogName(const std::string &logName, const LocalTime &local, int serial);

// Where NEWNAME puts the log: a name without a drive or a leading separator
// is taken beside the log; any other as it is.
std::string RenamedLogPath(const std::string &logPath, const std::string &newName);

// A rename fails while any event has the log open; events are short, so the
// next try comes at once, then after the shortest sleep, until the budget
// is spent.
const int RotateBudgetMs = 5000;

// The milliseconds to wait before the next try, after `tries` failed ones
// and `elapsedMs` since the first; -1 once the budget is spent.
int RotateRetryWaitMs(int tries, long long elapsedMs);

#endif
