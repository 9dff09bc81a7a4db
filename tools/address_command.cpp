// tavikctl test-address: the hook's own exception test for one address,
// with what it costs the hook at every event, and why an entry that seems
// meant for the address does not except it.
#include <cstdio>

#include "tools/size_text.h"
#include "tools/status_reading.h"
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "tools/check/address_hints.h"
#include "tools/check_file.h"
#include "tools/ini_lines.h"
#include "tools/command_support.h"
#include "tools/commands.h"
#include "tools/report/visible_text.h"
#include "tools/user_counts.h"

namespace {

// What the hook decides now for the user's commands from this client: an
// excepted client counts into no user and is never refused.
bool PrintUserDecision(const CommandLine &line, bool excepted)
{
    std::string name = line.Value("--user");
    std::string shown = Quoted(VisibleText(name));
    if (excepted) {
        std::printf("User %s from this client: counted into no user, never refused\n", shown.c_str());
        return true;
    }
    static Status status;  // several settings texts of 1 KiB each
    LocalTime now;
    int exitCode;
    UsersFile file;
    UserReading user;
    FarmHealth farm;
    if (!ReadUserStatus(line, name, &status, &now, &file, &user, &farm, &exitCode))
        return false;
    UserDecision decision;
    DecideForUser(status, file, user, &decision);
    long long upload = user.DecidedUpload(), download = user.DecidedDownload();
    std::string where = !user.FarmDecides ? ""
                        : user.Farm.Answered
                            ? " across the farm"
                            : " across the farm as last known (the database did not answer), with this server's "
                              "unsent bytes";
    std::string limits = user.Limits.Source == UserLimitSource::None
                             ? std::string("no limit of the user's own")
                             : UserLimitsText(user.Limits.Read.Limits) + " from [Users] " +
                                   VisibleText(user.Limits.Key) + ", used " + DecimalSize(FlowSum(upload, download)) +
                                   where + " (upload " + DecimalSize(upload) + ", download " + DecimalSize(download) +
                                   ")";
    std::printf("User %s: %s\n", shown.c_str(), limits.c_str());
    std::printf("  Upload commands:   %s\n", UserCommandText(decision, 0, name).c_str());
    std::printf("  Download commands: %s\n", UserCommandText(decision, 1, name).c_str());
    return true;
}

}  // namespace

int RunTestAddress(const CommandLine &line)
{
    if (line.Arguments.size() != 1)
        return UsageError("test-address takes one client address");
    const std::string &address = line.Arguments[0];
    std::string path;
    std::string why;
    if (!LocateSettingsFile(line, &path, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 2;
    }

    int entryNumber = 0;
    int reads = 0;
    bool excepted = FindExceptEntry(path.c_str(), address.c_str(), &entryNumber, &reads);
    std::printf("Settings file: %s%s\n", path.c_str(), FileExists(path) ? "" : "  (missing: nobody is excepted)");
    if (excepted) {
        char entry[TextBufferSize];
        ReadExceptEntry(path.c_str(), entryNumber, entry);
        std::printf("%s is excepted by %s%d = %s: not counted, never refused, its lines marked with *\n",
                    Quoted(address).c_str(), ExceptKeyPrefix, entryNumber, Quoted(entry).c_str());
    } else {
        std::printf("%s is not excepted: counted and limited\n", Quoted(address).c_str());
        std::vector<std::string> read;
        char entry[TextBufferSize];
        while (ReadExceptEntry(path.c_str(), (int)read.size() + 1, entry))
            read.push_back(entry);
        std::string bytes;
        if (ReadSettingsBytes(path, &bytes, &why))
            for (const std::string &hint : AddressHints(address, SplitIniLines(bytes), read))
                std::printf("  %s\n", hint.c_str());
    }

    std::string first = std::string(ExceptKeyPrefix) + "1";
    std::string which = reads == 1 ? first : first + " to " + ExceptKeyPrefix + std::to_string(reads);
    if (!excepted)
        which += reads == 1 ? ", which is missing or empty" : ", the last of which is missing or empty";
    std::printf("Settings reads at every event of this client: %d (%s)\n", reads, which.c_str());
    // 1 is the answer "not excepted": a user's counters that cannot be read
    // end as a failure of this command, never as an answer.
    if (line.Values.count("--user") && !PrintUserDecision(line, excepted))
        return 2;
    return excepted ? 0 : 1;
}
