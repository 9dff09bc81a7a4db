// What a report knows besides the log: where the log and the settings are,
// the limits in force and the days asked for.
#ifndef TAVIKCTL_REPORT_REPORT_CONTEXT_H
#define TAVIKCTL_REPORT_REPORT_CONTEXT_H

#include <string>

struct ReportContext {
    std::string LogFile;
    std::string SettingsFile;  // empty when none was found
    bool LimitsKnown = false;
    long long Limits[3] = {0, 0, 0};  // by LimitKind; 0 or less: none
    int FromDate = 0, ToDate = 0;     // YYYYMMDD, 0 open
    bool FullDay = false;             // the chart never zooms in on a short day
};

#endif
