// tavikctl status's part of [Shared]: the farm's counts of the period beside
// this server's, the database asked (its connection string with passwords
// as ***) and whether it answered.
#ifndef TAVIKCTL_FARM_STATUS_H
#define TAVIKCTL_FARM_STATUS_H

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

#endif
