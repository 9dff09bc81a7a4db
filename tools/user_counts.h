// The users' own counts and limits as the hook keeps them: each user's
// counts in HKCU\TavikHook\Users\<identity>, with the server's values and
// rules, and the user's limits from TavikUsers.ini beside the settings file,
// read as a login reads them.
#ifndef TAVIKCTL_USER_COUNTS_H
#define TAVIKCTL_USER_COUNTS_H

#include <string>
#include <vector>

#include "tools/status_reading.h"
#include "tools/user_quota.h"

extern const char UsersKeyText[];  // "HKEY_CURRENT_USER\TavikHook\Users"

struct UsersFile {
    std::string Path;  // empty when the settings path leaves no room for it
    bool Exists = false;
    std::string UserBlockMsg;  // [GLOBAL] UserBlockMsg of the settings file
    std::vector<UsersFileEntry> Entries;  // its [Users] keys, for the names to show
};
UsersFile LocateUsersFile(const std::string &settingsPath);

// The profile reads of a login: the name's key, then "*" when that finds nothing.
ResolvedUserLimits ReadLimitsOfUser(const UsersFile &file, const std::string &name);

struct UserReading {
    std::string Name;  // as given, or the file's key of the identity
    std::string Identity;
    ResolvedUserLimits Limits;
    bool Stored = false;  // the user's subkey is there
    CounterKeyCounts Counts;
    // Counted in the period now: the next login does not reset them.
    bool Current() const { return Stored && Counts.NextLogin == ResetNothing; }
    // With a usable [Shared] and a limit: the user's counts across the farm,
    // which the user's limits are decided on instead of Counts.
    bool FarmDecides = false;
    FarmUserCounts Farm;
    long long DecidedUpload() const { return FarmDecides ? Farm.Upload : Counts.Upload.Count; }
    long long DecidedDownload() const { return FarmDecides ? Farm.Download : Counts.Download.Count; }
};

// One user by name. False, having said why, when the name cannot be a
// user's (too long) or the counters cannot be opened; exitCode then set.
bool ReadUser(const Status &status, const UsersFile &file, const std::string &name, UserReading *user,
              int *exitCode);
// Every user with a subkey. False, having said why, when the counters
// cannot be opened.
bool ReadAllUsers(const Status &status, const UsersFile &file, std::vector<UserReading> *users);

// status --user and test-address --user: the settings, the server's counts
// and the user's, and with [Shared] the farm's counts and the user's across
// the farm, in the one question a request of that user asks. False, having
// said why, as ReadStatus and ReadUser are.
bool ReadUserStatus(const CommandLine &line, const std::string &name, Status *status, LocalTime *now,
                    UsersFile *file, UserReading *user, FarmHealth *farm, int *exitCode);
// The farm's counts of the user, when the farm answered for it (or kept them).
void TakeFarmCounts(const FarmHealth &farm, UserReading *user);
// Users that status --users asks the farm for: eight questions of FarmBatchUsers.
enum { FarmListedUsers = 64 };

UserUsage UsageOf(const UserReading &user);

struct UsersList {
    std::vector<UserReading> Current;  // a count this period, by volume
    int Earlier = 0;                   // users whose counts the next login of each resets
};
UsersList CurrentUsers(const std::vector<UserReading> &all);

// What the hook decides for a user's request now: the server's limits
// first, as status decides them, then the user's.
struct UserDecision {
    LimitRow Rows[3];  // the user's limits against the user's counts
    CommandState Server[2];  // upload, download
    FlowDecision Own[2];
    std::string Reply[2];  // of the refusal, by whichever limit refused
};
void DecideForUser(const Status &status, const UsersFile &file, const UserReading &user, UserDecision *decision);

// "allowed", or which limit refuses the commands (0 upload, 1 download) and its reply.
std::string UserCommandText(const UserDecision &decision, int direction, const std::string &name);

// Opens (makes, with create) a user's subkey under the open counter key.
bool OpenUserKey(HKEY counters, const std::string &identity, bool create, HKEY *key);
// The identities of every subkey of Users; empty when there is none.
std::vector<std::string> StoredIdentities(HKEY counters);

#endif
