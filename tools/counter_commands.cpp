// tavikctl reset and set: the counters of the current account, written with
// the hook's counter store, in the hook's order of writes, under the hook's
// own lock, so that a server counting at the same moment loses nothing.
#include <windows.h>
#include "base/count_ceiling.h"

#include <cstdio>
#include <string>
#include <vector>

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "base/event_clock.h"
#include "settings/settings_file.h"
#include "sharing/farm_rules.h"
#include "tools/counter_access.h"
#include "tools/farm_status.h"
#include "tools/size_text.h"
#include "tools/command_support.h"
#include "tools/commands.h"
#include "tools/report/visible_text.h"
#include "tools/usage_figures.h"
#include "tools/user_counts.h"

namespace {

// A user's subkey, closed as the command's scope ends.
struct UserKey {
    HKEY Key = nullptr;
    ~UserKey()
    {
        if (Key)
            RegCloseKey(Key);
    }
};

const char NoLastResetNote[] = "the next login sets both counters to 0";

// "DownLoadFileSize = 0, UpLoadFileSize = 0, ..." in the order written.
std::string WrittenValues(const CounterWrites &writes, unsigned int lastReset)
{
    std::string text;
    for (int i = 0; i < writes.Count; i++) {
        const CounterWrite &write = writes.Writes[i];
        std::string value = write.Value == LastResetValue ? DescribeTime(lastReset) : std::to_string(write.Number);
        text += (i ? ", " : "") + std::string(CounterValueName(write.Value)) + " = " + value;
    }
    return text;
}

// The user's identity from --user; empty, having said why, for a name no
// user of the server can have.
std::string UserIdentityOf(const std::string &name)
{
    std::string identity = IdentityOf(name);
    if (identity.empty())
        UsageError(Quoted(name) + " is longer than a user name of the server can be (" +
                   std::to_string(UserNameRoom - 1) + " bytes at most)");
    return identity;
}

// The settings the hook reads: none when the settings file cannot be named,
// as the hook then reads none either.
const HookSettingsData &HookSettings(const CommandLine &line)
{
    static HookSettingsData settings;  // several texts of 1 KiB each
    std::string path, why;
    settings = {};
    if (LocateSettingsFile(line, &path, &why))
        ReadSettingsFile(path.c_str(), &settings);
    return settings;
}

// With [Shared] the farm's counts of a user decide the user's limits on
// every server: the farm's rows go to zero first, and this server's counts
// only once they did, so that a database that does not answer leaves
// everything as it was rather than half reset.
// False, having said why, when the farm's counts decide and were not reset;
// *across tells whether they were.
bool ResetUserAcrossFarm(const HookSettingsData &settings, const std::string &name, const std::string &identity,
                         bool *across)
{
    FarmUserReset reset = ResetFarmUser(settings, identity);
    *across = reset.Shared && reset.Done;
    if (!reset.Shared)
        return true;
    std::string shown = Quoted(VisibleText(name));
    if (!reset.Done) {
        std::fprintf(stderr,
                     "tavikctl: nothing was reset: the farm's counts of %s decide the user's limits on every server, "
                     "and the database did not answer (%s); run this again once it does (tavikctl status --user %s "
                     "tells whether it answers)\n",
                     shown.c_str(), VisibleText(reset.Problem).c_str(), shown.c_str());
        return false;
    }
    std::printf("Farm \"%s\", the period from %s: the counts of %s on every server's row reset to 0 (mark %llu); each "
                "server follows the reset at the user's next request, and what it has not sent of the user yet "
                "counts after it\n",
                reset.Farm.c_str(), reset.Period.c_str(), shown.c_str(), reset.Mark);
    return true;
}

// A user's counters, or every user's, reset as a new period resets them.
int RunUserReset(const CommandLine &line)
{
    bool all = line.Values.count("--users") != 0;
    std::string name = line.Value("--user");
    std::string identity = all ? "" : UserIdentityOf(name);
    if (!all && identity.empty())
        return 2;
    const HookSettingsData &settings = HookSettings(line);
    const char *farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    if (all && settings.SharedConnection[0] && FarmNameUsable(farm)) {
        // The users this server knows are not all the farm's, and their
        // counts here decide nothing: a reset of them alone would look done
        // and change no refusal.
        std::fprintf(stderr,
                     "tavikctl: nothing was reset: with [Shared] each user's counts are the farm's, and reset --users "
                     "would reset only this server's, which decide nothing; reset a user across the farm with "
                     "tavikctl reset --user NAME, or every user's counts and the farm's with tavikctl reset --farm\n");
        return 2;
    }
    bool across = false;
    if (!all && !ResetUserAcrossFarm(settings, name, identity, &across))
        return 1;
    unsigned int now = TakeEventTime();
    CounterWrites writes = ResetAllWrites(now);
    std::vector<std::string> done, failed;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        std::vector<std::string> identities = all ? StoredIdentities(session.key()) : std::vector<std::string>{identity};
        for (const std::string &id : identities) {
            HKEY key;
            if (!OpenUserKey(session.key(), id, false, &key))
                continue;  // no counters: nothing to reset
            (MakeCounterWrites(key, &writes) ? done : failed).push_back(id);
            RegCloseKey(key);
        }
    }
    for (const std::string &id : failed)
        std::fprintf(stderr, "tavikctl: a counter of %s\\%s could not be written; run tavikctl status --user %s to "
                             "see what is stored\n", UsersKeyText, id.c_str(), Quoted(NameOfIdentity(id)).c_str());
    if (!all && done.empty() && failed.empty())
        std::printf("%s has no counters in %s\\%s: nothing to reset%s\n", Quoted(VisibleText(name)).c_str(),
                    UsersKeyText, identity.c_str(), across ? " on this server" : "");
    else if (!all && !done.empty())
        std::printf("Counters of %s reset (%s\\%s): %s\n", Quoted(VisibleText(name)).c_str(), UsersKeyText,
                    identity.c_str(), WrittenValues(writes, now).c_str());
    else if (all)
        std::printf("Counters of %zu %s reset in %s: %s\n", done.size(), done.size() == 1 ? "user" : "users",
                    UsersKeyText, WrittenValues(writes, now).c_str());
    return failed.empty() ? 0 : 1;
}

}  // namespace

int RunReset(const CommandLine &line)
{
    if (!line.Arguments.empty())
        return UsageError("reset takes no arguments");
    int users = (int)line.Values.count("--user") + (int)line.Values.count("--users") + (int)line.Values.count("--farm");
    if (users > 1)
        return UsageError("reset one of: the server's counters (no option), --farm, --user NAME or --users");
    if (users && !line.Values.count("--farm"))
        return RunUserReset(line);
    unsigned int now = TakeEventTime();
    CounterWrites writes = ResetAllWrites(now);
    bool written;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        written = MakeCounterWrites(session.key(), &writes);
    }
    if (!written) {
        std::fprintf(stderr, "tavikctl: a counter could not be written; run tavikctl status to see what is stored\n");
        return 1;
    }
    std::printf("Counters reset: %s\n", WrittenValues(writes, now).c_str());
    return 0;
}

int RunSet(const CommandLine &line)
{
    if (line.Arguments.size() < 2)
        return UsageError("set takes a counter and an amount, as in: set download 12GB");
    const std::string &which = line.Arguments[0];
    if (which != "upload" && which != "download")
        return UsageError("the counter is upload or download, not " + Quoted(which));
    TransferDirection direction = which == "upload" ? UploadDirection : DownloadDirection;
    // "12 GB" may come as two words.
    std::string amount = line.Arguments[1];
    for (size_t i = 2; i < line.Arguments.size(); i++)
        amount += " " + line.Arguments[i];
    long long count = 0;
    switch (ReadByteAmount(amount, 1, WideCountCeiling, &count)) {
    case AmountOk:
        break;
    case AmountNotWhole:
        return UsageError(Quoted(amount) + " is not a whole number of bytes; give the bytes, as in 1500000");
    case AmountTooLarge:
        return UsageError(Quoted(amount) + " is more than a count can hold (" + std::to_string(WideCountCeiling) + " bytes)");
    default:
        return UsageError(Quoted(amount) + " is not an amount: give bytes (1500000) or a number and a unit, B, KB, "
                                           "MB, GB or TB, counted in thousands (12GB, 1.5 TB)");
    }

    bool forUser = line.Values.count("--user") != 0;
    std::string user = line.Value("--user");
    std::string identity = forUser ? UserIdentityOf(user) : "";
    if (forUser && identity.empty())
        return 2;

    CounterWrites writes = {};
    DWORD lastReset = 0;
    bool haveLastReset;
    bool created = false;
    StoredValue lastResetStored;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        HKEY key = session.key();
        UserKey userKey;
        if (forUser) {
            // A user's first counters are made as a login makes them, so
            // that the next login keeps the count set here.
            if (!OpenUserKey(session.key(), identity, false, &userKey.Key)) {
                if (!OpenUserKey(session.key(), identity, true, &userKey.Key) ||
                    !WriteResetCounters(userKey.Key, TakeEventTime())) {
                    std::fprintf(stderr, "tavikctl: %s\\%s cannot be made\n", UsersKeyText, identity.c_str());
                    return 1;
                }
                created = true;
            }
            key = userKey.Key;
        }
        haveLastReset = ReadCounterValue(key, LastResetValueName, &lastReset);
        lastResetStored = Examine(key, LastResetValueName);
        // A count past the ceiling is stamped with the period it belongs to;
        // without a LastReset there is none, and the next login zeroes it anyway.
        if (!haveLastReset && PlanCountWrite(count).Wide) {
            std::fprintf(stderr,
                         "tavikctl: LastReset is %s, so a count of 2147483647 or more has no period to be stamped "
                         "with, and the next login sets both counters to 0; run tavikctl reset first, then set\n",
                         lastResetStored.Note.c_str());
            return 1;
        }
        writes = SetWrites(direction, count, haveLastReset, lastReset);
        if (!MakeCounterWrites(key, &writes)) {
            std::fprintf(stderr, "tavikctl: the %s count could not be written; run tavikctl status to see what is "
                                 "stored\n", which.c_str());
            return 1;
        }
    }
    std::string label = which;
    label[0] = (char)(label[0] - 'a' + 'A');
    if (forUser && created)
        std::printf("Counters of %s made in %s\\%s, as a login makes them: both 0, LastReset = %s\n",
                    Quoted(VisibleText(user)).c_str(), UsersKeyText, identity.c_str(),
                    DescribeTime(lastReset).c_str());
    std::printf("%s%s count set to %s: %s\n", forUser ? (Quoted(VisibleText(user)) + ": ").c_str() : "",
                label.c_str(), SizeWithBytes(count).c_str(), WrittenValues(writes, lastReset).c_str());
    if (!haveLastReset)
        std::printf("note: LastReset is %s, so %s\n", lastResetStored.Note.c_str(), NoLastResetNote);
    return 0;
}
