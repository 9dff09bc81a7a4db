// tavikctl status's part of [Shared]: the farm's counts of the period beside
// this server's, the database asked (its connection string with passwords
// as ***) and whether it answered.
#ifndef TAVIKCTL_FARM_STATUS_H
#define TAVIKCTL_FARM_STATUS_H

#include <string>

#include "base/civil_time.h"
#include "settings/settings_schema.h"

// Prints nothing without [Shared] Connection.
void PrintFarmStatus(const HookSettingsData &settings, const LocalTime &now);

// The same as the value of status --json's "farm" (no line end): null
// without [Shared] Connection.
void PrintFarmStatusJson(const HookSettingsData &settings, const LocalTime &now);

// The counts the hook decides limits on when the farm shares them: the
// database's, or the last known total and what this server counted since.
// False without a usable [Shared] Connection: the local counts decide.
bool FarmCountsForLimits(const HookSettingsData &settings, const LocalTime &now, long long *upload,
                         long long *download);

// What tavikctl metrics tells of the farm, from one question to the
// database, so that the counts and whether it answered agree.
struct FarmHealth {
    bool Shared = false;   // [Shared] Connection is set
    bool Usable = false;   // and names a usable farm: the farm's counts decide
    std::string Farm;      // its name, when Shared
    bool Answered = false; // the database answered now
    long long Upload = 0;  // the counts FarmCountsForLimits gives
    long long Download = 0;
    // The newest answer of the database known, Unix time: now when it
    // answered now. Unknown in an outage until the farm's state keeps the
    // time of the hook's own newest answer.
    bool LastAnswerKnown = false;
    unsigned int LastAnswer = 0;
};

FarmHealth ReadFarmHealth(const HookSettingsData &settings, const LocalTime &now, unsigned int nowUnix);

#endif
