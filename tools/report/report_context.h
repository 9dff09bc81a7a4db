// What a report knows besides the log: where the log and the settings are,
// the limits and the counting period in force, and the days asked for.
#ifndef TAVIKCTL_REPORT_REPORT_CONTEXT_H
#define TAVIKCTL_REPORT_REPORT_CONTEXT_H

#include <map>
#include <string>

#include "tools/report/day_totals.h"
#include "tools/user_quota.h"

struct ReportContext {
    std::string LogFile;
    std::string SettingsFile;  // empty when none was found
    bool LimitsKnown = false;
    long long Limits[3] = {0, 0, 0};  // by LimitKind; 0 or less: none
    // For a limit whose value does not read as written: what the hook does
    // with it ("refuses every upload command") and why. Empty otherwise.
    std::string LimitEffect[3], LimitWhy[3];
    CountingPeriod Period;            // a day when the settings are not known
    int FromDate = 0, ToDate = 0;     // YYYYMMDD, 0 open
    bool FullDay = false;             // the chart never zooms in on a short day
    // A server of a farm ([Shared] Connection): the hook decides the limits
    // on the farm's counts, which this server's log does not hold.
    bool Farm = false;
    // The farm's counts of the period the hook counts now, as it decides on
    // them (the database's, or the last known and this server's since).
    bool FarmCountsKnown = false;
    std::uint64_t FarmUploaded = 0, FarmDownloaded = 0;
    int FarmPeriodKey = 0;  // YYYYMMDD of that period's first day
    // TavikUsers.ini beside the settings file, when it is there: the own
    // limits of the log's users, read for each as the hook's login reads them.
    bool UsersKnown = false;
    std::string UsersFile;
    std::map<std::string, ResolvedUserLimits> UserLimits;  // by the login's name
};

#endif
