/*
 * Judges the connection string and farm name as the settings hold them, and prints both.
 * CheckSharedKeys returns its findings with the key each is about, so the caller can look up the
 * line; PrintSharedKeys gets its line texts through lineOf. An empty connection string ends both
 * early, since the farm name then changes nothing.
 */
#include "tools/check/shared_keys.h"

#include <cstdio>

#include "base/fixed_text.h"
#include "tools/report/visible_text.h"
#include "sharing/connection_text.h"
#include "sharing/farm_rules.h"

std::vector<SharedKeyFinding> CheckSharedKeys(const HookSettingsData &settings)
{
    std::vector<SharedKeyFinding> findings;
    const char *connection = settings.SharedConnection;
    // An empty farm stands for the default name, so FarmNameUsable below judges the name in
    // effect, not the bare text.
    const char *farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    if (connection[0] == '\0') {
        if (settings.SharedFarm[0])
            findings.push_back({SharedFarmKey, false, "Farm has no effect without Connection: the counts are this "
                                                      "server's own"});
        return findings;
    }
    int position = 0;
    ConnectionSecret secret;
    // position carries the place in the string from one call to the next, so a string with two
    // secrets gives two findings.
    while (NextConnectionSecret(connection, &position, &secret)) {
        std::string key(connection + secret.KeyStart, (size_t)secret.KeyLength);
        // Only the spans of the key and of the option around it are copied, so the finding names
        // where the password stands without showing it.
        std::string where = secret.OptionLength
                                ? std::string(connection + secret.OptionStart, (size_t)secret.OptionLength) +
                                      "= inside " + key
                                : key;
        findings.push_back({SharedConnectionKey, true,
                            "Connection holds a password in the clear in " + where +
                                ", readable by anyone who can read this file; take it out and name a DSN that "
                                "holds the credentials (DSN=NAME), or use Windows authentication "
                                "(Trusted_Connection=yes)"});
    }
    if (!ConnectionNamesSource(connection))
        findings.push_back({SharedConnectionKey, true,
                            "Connection names no DSN, FILEDSN or DRIVER, so it reaches no database: every event "
                            "counts locally"});
    if (!FarmNameUsable(farm))
        findings.push_back({SharedFarmKey, true,
                            "Farm must be 1 to 100 printable ASCII characters; as it is, the hook ignores [Shared] "
                            "and counts this server alone"});
    return findings;
}

void PrintSharedKeys(const HookSettingsData &settings, const std::function<std::string(const char *)> &lineOf)
{
    std::printf("[Shared]\n");
    if (settings.SharedConnection[0] == '\0') {
        std::printf("  Connection = \"\", the counts are this server's own%s\n", lineOf(SharedConnectionKey).c_str());
        return;
    }
    char shown[TextBufferSize];
    // Redaction comes before VisibleText, and the raw connection string is not printed at any
    // point here.
    RedactConnectionString(settings.SharedConnection, shown, sizeof shown);
    std::printf("  Connection = \"%s\"%s\n", VisibleText(shown).c_str(), lineOf(SharedConnectionKey).c_str());
    if (settings.SharedFarm[0])
        std::printf("  Farm = \"%s\"%s\n", VisibleText(settings.SharedFarm).c_str(), lineOf(SharedFarmKey).c_str());
    else
        std::printf("  Farm = \"%s\", the default%s\n", DefaultFarmName, lineOf(SharedFarmKey).c_str());
}
