// The weekly or monthly counting periods of the days reported: what the
// log counted in each, day by day, against the limits. The log knows only
// what it holds: a period that began before its first line began with
// counts it cannot see.
#ifndef TAVIKCTL_REPORT_PERIOD_TOTALS_H
#define TAVIKCTL_REPORT_PERIOD_TOTALS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/report/log_report.h"
#include "tools/report/report_context.h"

struct PeriodLimitUse {
    std::uint64_t Highest = 0;  // the highest running count of the period
    int PassedDate = 0;         // YYYYMMDD of the first moment past the limit; 0: never
    int PassedSecond = -1;      // its second of that day
    bool PassedExact = true;    // false: known to the minute, on a busy day
};

struct PeriodTotals {
    CountingPeriod Period;
    CivilDate Start = {}, End = {};  // its first and last day
    int Length = 0;                  // in days
    // The log's days of it, oldest first, through the last one reported;
    // the first EarlierDays of them come before the dates asked for.
    std::vector<const DayTotals *> Days;
    std::size_t EarlierDays = 0;
    std::uint64_t Uploaded = 0, Downloaded = 0;  // the days' counted bytes summed
    std::uint64_t FilesUploaded = 0, FilesDownloaded = 0;
    bool StartsBeforeLog = false;  // the log's first line is on a later day than Start
    int LogBegins = 0;             // YYYYMMDD of the log's first line
    PeriodLimitUse Limits[3];      // by LimitKind, against the context's limits
};

// Days from one date to a later one: 0 for the same date. Bounded: at most
// `most`, for a date further off.
int DaysFrom(CivilDate from, CivilDate to, int most);
// The last day of the period that starts on `start`: the day before the next start.
CivilDate PeriodEnd(CivilDate start, CountingPeriod period);

// One entry per period that holds a day reported, oldest first; none for
// a daily period.
std::vector<PeriodTotals> PeriodsOf(const LogReport &report, const ReportContext &context);

// "week", "month" ("day" for a daily period).
const char *PeriodWord(CalendarPeriod kind);
// How the settings cut time: "weeks from Monday", "months from the 28th";
// empty for days.
std::string PeriodRule(CountingPeriod period);

#endif
