#include "tools/check/shared_keys.h"

#include <cstdio>

#include "base/fixed_text.h"
#include "sharing/connection_text.h"
#include "sharing/farm_rules.h"

std::vector<SharedKeyFinding> CheckSharedKeys(const HookSettingsData &settings)
{
    std::vector<SharedKeyFinding> findings;
    const char *connection = settings.SharedConnection;
    const char *farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    if (connection[0] == '\0') {
        if (settings.SharedFarm[0])
            findings.push_back({SharedFarmKey, false, "Farm has no effect without Connection: the counts are this "
                                                      "server's own"});
        return findings;
    }
    if (FindConnectionPassword(connection) >= 0)
        findings.push_back({SharedConnectionKey, true,
                            "Connection holds a password in the clear, readable by anyone who can read this file; "
                            "use DSN=NAME with the credentials kept in the DSN, or Windows authentication"});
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
    RedactConnectionString(settings.SharedConnection, shown, sizeof shown);
    std::printf("  Connection = \"%s\"%s\n", shown, lineOf(SharedConnectionKey).c_str());
    if (settings.SharedFarm[0])
        std::printf("  Farm = \"%s\"%s\n", settings.SharedFarm, lineOf(SharedFarmKey).c_str());
    else
        std::printf("  Farm = \"%s\", the default%s\n", DefaultFarmName, lineOf(SharedFarmKey).c_str());
}
