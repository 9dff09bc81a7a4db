// tavikctl status's part of [Shared]: the farm's counts of the period beside
// this server's, the database asked (its connection string with passwords
// as ***) and whether it answered.
#ifndef TAVIKCTL_FARM_STATUS_H
#define TAVIKCTL_FARM_STATUS_H

#include <string>
#include <vector>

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

// A user's counts across the farm, as a request of that user decides on them.
struct FarmUserCounts {
    std::string Identity;
    bool Answered = false;  // the database's totals now; else the newest the user's ledger keeps
    long long Upload = 0;   // that, and what this server has not sent of the user
    long long Download = 0;
    long long UnsentUpload = 0;  // of them, this server's bytes not yet in the database
    long long UnsentDownload = 0;
};

// What tavikctl metrics and status tell of the farm, from one question to
// the database, so that the counts and whether it answered agree.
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
    std::string Connection;  // with its passwords as ***
    std::string Period;      // the period's row: "YYYY-MM-DD"
    std::string Problem;     // why the database did not answer
    std::string ServerId;    // this server's id in the farm; empty before its first send
    long long UnsentUpload = 0;  // this server's bytes not yet in the database
    long long UnsentDownload = 0;
    std::vector<FarmUserCounts> Users;  // of `users`, in their order, when Usable
};

// `users` are identities of users with a limit, whose rows come in the
// same question as the farm's (a question carries at most FarmBatchUsers
// of them; more take a question for each FarmBatchUsers).
FarmHealth ReadFarmHealth(const HookSettingsData &settings, const LocalTime &now, unsigned int nowUnix,
                          const std::vector<std::string> &users = {});

// reset --user with [Shared]: the user's counts of the period to zero on
// every server's row and a new reset mark of the user, which each server
// follows at its next request of the user (what it has not sent of the
// user yet counts after it).
struct FarmUserReset {
    bool Shared = false;  // a usable farm decides the user's limits; else nothing was asked
    std::string Farm;
    std::string Period;
    bool Done = false;
    unsigned long long Mark = 0;
    std::string Problem;  // why not Done
};
FarmUserReset ResetFarmUser(const HookSettingsData &settings, const std::string &identity);

#endif
