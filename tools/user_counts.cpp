/*
 * Gathers what is known of single users, their limits from the users file, their counts from the
 * registry and, where given, the farm's counts, and works out what each may still do.
 * LocateUsersFile comes first, since the limits are looked up through its result; ReadUser or
 * ReadAllUsers then fills a UserReading, which UsageOf, DecideForUser and CurrentUsers take as
 * input. A user is matched across the sources by identity, not by the name as written. The
 * registry is read through the key of an open CounterSession.
 */
#include "tools/user_counts.h"

#include <windows.h>

#include <cstdio>

#include "accounting/counter_store.h"
#include "settings/settings_file.h"
#include "tools/check_file.h"
#include "tools/command_support.h"
#include "tools/report/visible_text.h"

const char UsersKeyText[] = "HKEY_CURRENT_USER\\TavikHook\\Users";

namespace {


std::string ReadUsersValue(const std::string &path, const char *section, const std::string &key)
{
    // A missing file, section or key gives the empty default, so callers cannot tell an absent
    // value from an empty one. Text longer than the buffer is cut to fit.
    char text[TextBufferSize];
    GetPrivateProfileStringA(section, key.c_str(), "", text, sizeof text, path.c_str());
    return text;
}

// The key of the file that has this identity, as its writer spelled it.
std::string ShownName(const UsersFile &file, const std::string &identity)
{
    // The first entry with this identity wins. A user with counts but no entry gets a name made
    // from the identity.
    for (const UsersFileEntry &entry : file.Entries)
        if (IdentityOf(entry.Key) == identity)
            return entry.Key;
    return NameOfIdentity(identity);
}

}  // namespace

UsersFile LocateUsersFile(const std::string &settingsPath)
{
    UsersFile file;
    char path[MAX_PATH * 2];
    if (!BuildUsersPath(settingsPath.c_str(), path, sizeof path))
        return file;
    file.Path = path;
    file.Exists = FileExists(file.Path);
    // Comes from the settings file, not the users file, and so is read even when the users file
    // does not exist.
    file.UserBlockMsg = ReadUsersValue(settingsPath, GlobalSection, UserBlockMsgKey);
    if (file.Exists) {
        // Its lines as the profile read takes them (a UTF-16 file too); one that cannot be read lists no one.
        std::string bytes, why;
        if (!ReadSettingsBytes(file.Path, &bytes, &why))
            bytes.clear();
        file.Entries = UsersFileEntries(SplitIniLines(bytes));
    }
    return file;
}

ResolvedUserLimits ReadLimitsOfUser(const UsersFile &file, const std::string &name)
{
    // Without the file the hook makes no read at all.
    if (!file.Exists)
        return ResolvedUserLimits();
    // Both texts; which one rules is the hook's rule, in ResolveUserLimits.
    std::string own = ReadUsersValue(file.Path, UsersSection, name);
    std::string any = ReadUsersValue(file.Path, UsersSection, AnyUserKey);
    return ResolveUserLimits(name, own, any);
}

bool OpenUserKey(HKEY counters, const std::string &identity, bool create, HKEY *key)
{
    std::string path = std::string(UsersKeyName) + "\\" + identity;
    // Creating also opens a key that is already there, with its values kept. On success the caller
    // owns *key and must close it.
    if (create)
        return RegCreateKeyExA(counters, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key, nullptr) ==
               ERROR_SUCCESS;
    return RegOpenKeyExA(counters, path.c_str(), 0, KEY_READ | KEY_WRITE, key) == ERROR_SUCCESS;
}

std::vector<std::string> StoredIdentities(HKEY counters)
{
    std::vector<std::string> identities;
    HKEY users;
    // No Users key means no stored identities, so a failed open gives an empty list rather than an
    // error.
    if (RegOpenKeyExA(counters, UsersKeyName, 0, KEY_READ, &users) != ERROR_SUCCESS)
        return identities;
    char name[256];
    for (DWORD index = 0;; index++) {
        // Must be set again on each round: the call overwrites it with the length of the name it
        // returned, without the terminating zero, which is also why the string is built from name
        // and size.
        DWORD size = sizeof name;
        LONG result = RegEnumKeyExA(users, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_MORE_DATA)
            continue;  // no identity is this long: not one of the hook's
        // The normal end of the list arrives here as an error code; any other failure also ends
        // it, keeping the names found so far.
        if (result != ERROR_SUCCESS)
            break;
        identities.push_back(std::string(name, size));
    }
    RegCloseKey(users);
    return identities;
}

namespace {

void ReadStoredUser(HKEY counters, const Status &status, UserReading *user)
{
    HKEY key;
    // When the key does not open, Stored is false and Counts keeps what the caller put there.
    user->Stored = OpenUserKey(counters, user->Identity, false, &key);
    if (!user->Stored)
        return;
    // Uses the moment and zone of the status, not a fresh clock reading, so that the user's counts
    // are judged at the same time as the rest of the report.
    LocalTime now;
    ToLocalTime(status.Now, &status.Zone, &now);
    ReadCounterKey(key, status.Settings, now, status.Zone, &user->Counts);
    RegCloseKey(key);
}

}  // namespace

bool ReadUser(const Status &status, const UsersFile &file, const std::string &name, UserReading *user, int *exitCode)
{
    user->Identity = IdentityOf(name);
    // An empty identity marks a name too long to be a user; it ends with exit code 2 before any
    // limit or counter is read.
    if (user->Identity.empty()) {
        std::fprintf(stderr, "tavikctl: %s is longer than a user name of the server can be (%d bytes at most)\n",
                     Quoted(VisibleText(name)).c_str(), UserNameRoom - 1);
        *exitCode = 2;
        return false;
    }
    user->Name = name;
    // Read before the session opens, so the profile reads do not prolong it.
    user->Limits = ReadLimitsOfUser(file, name);
    CounterSession session;
    if (!session.open()) {
        *exitCode = 1;
        return false;
    }
    ReadStoredUser(session.key(), status, user);
    return true;
}

// Starts from the stored counter keys, so a user named in the users file who has no key is not
// listed.
bool ReadAllUsers(const Status &status, const UsersFile &file, std::vector<UserReading> *users)
{
    CounterSession session;
    if (!session.open())
        return false;
    for (const std::string &identity : StoredIdentities(session.key())) {
        UserReading user;
        user.Identity = identity;
        // Set before the limits are read, because they are looked up by this name.
        user.Name = ShownName(file, identity);
        ReadStoredUser(session.key(), status, &user);
        users->push_back(user);
    }
    // The profile reads after the lock is let go: they may take a while.
    for (UserReading &user : *users)
        user.Limits = ReadLimitsOfUser(file, user.Name);
    return true;
}

bool ReadUserStatus(const CommandLine &line, const std::string &name, Status *status, LocalTime *now,
                    UsersFile *file, UserReading *user, FarmHealth *farm, int *exitCode)
{
    // A request asks the farm for the user's rows only when the user has a
    // limit, so the limits are looked up before the question.
    std::vector<std::string> asked;
    // A failure to find the settings is not reported at this point: why is dropped, asked stays
    // empty, and ReadStatus goes ahead without a user to ask for.
    std::string path, why;
    std::string identity = IdentityOf(name);
    if (!identity.empty() && LocateSettingsFile(line, &path, &why) &&
        ReadLimitsOfUser(LocateUsersFile(path), name).Source != UserLimitSource::None)
        asked.push_back(identity);
    if (!ReadStatus(line, status, now, exitCode, farm, asked))
        return false;
    *file = LocateUsersFile(status->SettingsPath);
    // Must come before TakeFarmCounts, which needs the Limits and Identity that this call fills
    // in.
    if (!ReadUser(*status, *file, name, user, exitCode))
        return false;
    TakeFarmCounts(*farm, user);
    return true;
}

void TakeFarmCounts(const FarmHealth &farm, UserReading *user)
{
    // A user without limits keeps the local counts even if the farm has a row for them. With no
    // matching row, FarmDecides is left as it was.
    if (user->Limits.Source == UserLimitSource::None)
        return;
    for (const FarmUserCounts &counts : farm.Users)
        if (counts.Identity == user->Identity) {
            user->FarmDecides = true;
            user->Farm = counts;
        }
}

UserUsage UsageOf(const UserReading &user)
{
    UserUsage usage;
    usage.Name = user.Name;
    usage.Identity = user.Identity;
    usage.Upload = user.DecidedUpload();
    usage.Download = user.DecidedDownload();
    usage.Limits = user.Limits.Read.Limits;
    return usage;
}

void DecideForUser(const Status &status, const UsersFile &file, const UserReading &user, UserDecision *decision)
{
    // Index 0 is the upload and 1 the download throughout. The server's rows are needed only for
    // the call; decision->Rows gets the user's own.
    LimitRow serverRows[3];
    Decide(status, serverRows, &decision->Server[0], &decision->Server[1]);
    DecideLimits(user.DecidedUpload(), user.DecidedDownload(), user.Limits.Read.Limits,
                 status.Settings.WarnLevels, decision->Rows, &decision->Own[0], &decision->Own[1]);
    for (int i = 0; i < 2; i++) {
        // A refusal by the server's limits goes before the user's own, and its reply is used. A
        // null reply becomes an empty string, as a std::string cannot be assigned from null.
        if (decision->Server[i].Decision.By != RefuseNone)
            decision->Reply[i] = decision->Server[i].Reply ? decision->Server[i].Reply : "";
        else
            decision->Reply[i] = UserRefusalReply(file.UserBlockMsg, status.Settings, decision->Own[i].By);
    }
}

std::string UserCommandText(const UserDecision &decision, int i, const std::string &name)
{
    // Tests in the same order as DecideForUser, so that the limit named here is the one whose
    // reply was chosen there.
    if (decision.Server[i].Decision.By != RefuseNone)
        return std::string("refused by the server's ") + RefusalName(decision.Server[i].Decision.By) +
               " limit, with the reply " + Quoted(VisibleText(decision.Reply[i]));
    if (decision.Own[i].By != RefuseNone)
        return "refused by " + VisibleText(name) + "'s" + " " + RefusalName(decision.Own[i].By) + " limit, with the reply " +
               Quoted(VisibleText(decision.Reply[i]));
    return "allowed";
}


UsersList CurrentUsers(const std::vector<UserReading> &all)
{
    UsersList list;
    std::vector<UserUsage> usages;
    for (const UserReading &user : all) {
        long long sum = FlowSum(user.Counts.Upload.Count, user.Counts.Download.Count);
        // Earlier grows by 0 or 1 for each user who is not current: 1 when there is a volume or a
        // stored key. A current user whose sum is 0 is neither listed nor counted.
        if (!user.Current())
            list.Earlier += sum > 0 || user.Stored;
        else if (sum > 0)
            usages.push_back(UsageOf(user));
    }
    SortByVolume(&usages);
    // Only the usages were sorted, so each full reading is found again by identity and copied in
    // that order. This needs identities to be unique in all: two readings sharing one would each
    // be added twice if both were current with volume.
    for (const UserUsage &usage : usages)
        for (const UserReading &user : all)
            if (user.Identity == usage.Identity)
                list.Current.push_back(user);
    return list;
}

