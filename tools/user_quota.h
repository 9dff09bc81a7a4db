// What tavikctl decides about a user's own limits, free of any platform
// call: where a user's limits come from in TavikUsers.ini, how near a user
// is to them, the order the tools list users in, and what check finds in
// the file's lines.
#ifndef TAVIKCTL_USER_QUOTA_H
#define TAVIKCTL_USER_QUOTA_H

#include <string>
#include <vector>

#include "accounting/counter_rules.h"
#include "settings/settings_schema.h"
#include "settings/user_limits.h"
#include "tools/check/findings.h"
#include "tools/ini_lines.h"

enum class UserLimitSource { None, OwnKey, AnyKey };

struct ResolvedUserLimits {
    UserLimitSource Source = UserLimitSource::None;
    std::string Key;   // the key read: the name, or "*"; empty for none
    std::string Text;  // its value as the profile read returned it
    UserLimitsRead Read = {};
};

// As a login of the hook decides: the user's own key when the name can be
// one and its read finds text, else "*". ownText and anyText are what the
// profile read returns ("" for a missing key or an empty value). A key
// whose members are all 0 is the user's own "no limit", and "*" is not read.
ResolvedUserLimits ResolveUserLimits(const std::string &name, const std::string &ownText,
                                     const std::string &anyText);

long long UserLimitOf(const FlowLimits &limits, FlowLimitId id);
// "total 10.0 GB, download 5.00 GB"; "none" when no member limits.
std::string UserLimitsText(const FlowLimits &limits);

// The reply of a refusal by a user's limit: UserBlockMsg, or else the
// server's reply of that limit (ServerBlockMsg for the user's total).
std::string UserRefusalReply(const std::string &userBlockMsg, const HookSettingsData &settings, FlowRefusal by);

// The identity back to a name: "%XX" to its byte. ASCII letters stay lower
// case, which the profile read's case-blind keys match all the same.
std::string NameOfIdentity(const std::string &identity);
// The identity of a name of the record (at most UserNameRoom - 1 bytes);
// empty when the name is longer.
std::string IdentityOf(const std::string &name);

struct UserUsage {
    std::string Name;      // as shown: the key of TavikUsers.ini when one has its identity
    std::string Identity;  // the registry subkey
    long long Upload = 0;
    long long Download = 0;
    FlowLimits Limits = {};
};

// The share of the user's nearest limit: the highest count / limit of the
// limits above 0, 1 at a limit; -1 with no limit.
double NearestShare(const UserUsage &user);
// By volume, largest first; ties by identity, so that the order is stable.
void SortByVolume(std::vector<UserUsage> *users);
// Nearest their limits first; users without a limit after all others, by
// volume; ties by identity.
void SortByNearestLimit(std::vector<UserUsage> *users);

// What check says of TavikUsers.ini, from its lines as the profile read
// takes them apart, and the platform's read of each key of [Users]:
// readValue("alice") returns what the hook's login would read for it.
struct UsersFileFacts {
    std::vector<IniLine> Lines;
    std::string (*ReadValue)(void *context, const std::string &key);
    void *Context;
};
void CheckUsersFile(const UsersFileFacts &facts, Findings *findings);

// A [Users] key as check and the tools show the users: the key and its limits.
struct UsersFileEntry {
    std::string Key;
    int Line;
    std::string Value;
};
// The first line of each key of [Users] (the one the profile read takes).
std::vector<UsersFileEntry> UsersFileEntries(const std::vector<IniLine> &lines);

#endif
