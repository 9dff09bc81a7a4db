// What tavikctl status and tavikctl metrics read and decide, in one place so
// that the two always say the same: the counts from the hook's own counter
// store under its lock, the refusals from its own limit decision and the
// period from its own rule.
#ifndef TAVIKCTL_STATUS_READING_H
#define TAVIKCTL_STATUS_READING_H

#include <string>
#include <vector>

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/warning_rules.h"
#include "base/civil_time.h"
#include "base/event_clock.h"
#include "settings/settings_file.h"
#include "tools/check/log_access.h"
#include "tools/counter_access.h"
#include "tools/farm_status.h"
#include "tools/tavikctl_options.h"
#include "tools/usage_figures.h"

struct WarnSetting {
    bool Set = false;  // the key has a value
    std::string Text;  // that value as written
    WarnLevelRead Read = {};
};

// One direction's count as the hook reads it, and the values it comes from.
struct DirectionCount {
    explicit DirectionCount(TransferDirection direction) : Direction(direction) {}
    TransferDirection Direction;
    long long Count = 0;
    StoredValue Narrow;
    StoredValue Wide;
    StoredValue Stamp;
    CountSource Source;
};

// One counter key's counts as the hook reads them: the server's key, or a
// user's subkey, which holds the same values by the same rules.
struct CounterKeyCounts {
    DirectionCount Upload{UploadDirection};
    DirectionCount Download{DownloadDirection};
    StoredValue LastReset;
    ResetAction NextLogin = ResetNothing;
};
// For a caller that holds the counter lock; now and zone as a login reads them.
void ReadCounterKey(HKEY key, const HookSettingsData &settings, const LocalTime &now, const EventZone &zone,
                    CounterKeyCounts *counts);

struct Status {
    std::string SettingsPath;
    bool SettingsFound = false;
    HookSettingsData Settings = {};
    std::string PeriodText;  // ResetPeriod as written
    WarnSetting Warn;
    DirectionCount Upload{UploadDirection};
    DirectionCount Download{DownloadDirection};
    StoredValue LastReset;
    ResetAction NextLogin = ResetNothing;
    // With shared counters the farm's counts decide, as in the hook.
    bool FarmDecides = false;
    long long FarmUpload = 0;
    long long FarmDownload = 0;
    LogAccess Log;
    unsigned int Now = 0;  // the moment of the reading, Unix time
    EventZone Zone = {};   // the zone it was read in
};

const char *NameOf(CounterValue value);
bool IsQword(const StoredValue &stored);

// The settings, the counters, the next login's reset and the farm's counts,
// at one moment (*now, local). False when the settings file cannot be
// named or the counters cannot be read, with the exit code and having said
// why. With `farm`, the farm's counts come with whether the database
// answered, from the same question, and the counts of `users` (identities
// of users with a limit) across the farm with them.
bool ReadStatus(const CommandLine &line, Status *status, LocalTime *now, int *exitCode, FarmHealth *farm = nullptr,
                const std::vector<std::string> &users = {});

struct LimitRow {
    const FlowLimitKeys *Keys;
    std::string Label;  // as the table has it: "Total"
    long long Limit;
    long long Count;
    LimitUsage Usage;
};

struct CommandState {
    FlowDecision Decision;
    const char *Reply;
};

const char *RefusalName(FlowRefusal by);

// Each of these limits on its own, and the hook's decision with all of them
// (the total tried first), as a request of each kind would meet it now.
void DecideLimits(long long upload, long long download, const FlowLimits &limits, const WarnLevelSet &levels,
                  LimitRow rows[3], FlowDecision *uploadRequest, FlowDecision *downloadRequest);

// Each limit on its own, and the hook's own decision with all of them, as a
// request of each kind would meet it now.
void Decide(const Status &status, LimitRow rows[3], CommandState *upload, CommandState *download);

struct PeriodDates {
    CalendarPeriod Period;
    int StartDay;
    bool Known;  // there is a LastReset to place it
    CivilDate Start;
    CivilDate Next;
};


PeriodDates PeriodOf(const Status &status);

#endif
