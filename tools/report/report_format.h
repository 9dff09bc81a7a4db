// The small renderings every report output shares.
#ifndef TAVIKCTL_REPORT_REPORT_FORMAT_H
#define TAVIKCTL_REPORT_REPORT_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/report/day_totals.h"
#include "tools/report/visible_text.h"
#include "tools/size_text.h"
#include "tools/user_quota.h"

// "HH:MM:SS" of a second of the day.
std::string TimeOfDay(int second);
// "HH:MM:SS", or "HH:MM" for a moment known only to the minute.
std::string MomentText(int second, bool exact);
// "YYYY-MM-DD".
std::string DateText(int year, int month, int day);
std::string DateText(CivilDate date);
std::string DateKeyText(int key);  // of YYYYMMDD
std::string DateText(const LogClock &time);
// "YYYY-MM-DD HH:MM:SS".
std::string DateTimeText(const LogClock &time);
// YYYY-MM-DD to YYYYMMDD; false for anything else or a day that does not exist.
bool ParseDate(const std::string &text, int *key);


// "1 file", "2 files", "0 files".
std::string Counted(std::uint64_t n, const char *one, const char *many);

// "117 %" of a limit above 0, a whole percent; "100 %" is a count at the
// limit: below it reads at most "99 %", past it at least "101 %".
std::string Share(std::uint64_t count, long long limit);
long long SharePercent(std::uint64_t count, long long limit);

// A limit is passed by the transfer that takes its count past it; the hook
// says "reached" at the next command it decides on, often a later second:
// ", the hook's reached notice at 14:41:44, at its next command", or
// nothing when the notice came at the same moment or not at all.
struct LimitUse;
std::string ReachedLater(const LimitUse &use, const NoticeTally &reached, bool exact);

// Whether the farm's counts the hook decides on now are those of this
// day's period (and known).
struct ReportContext;
bool FarmCountsNow(const DayTotals &day, const ReportContext &context);
// The farm's counts now below this server's own of the day: they are not
// what decided (the database did not answer, and the last known total is
// older than this server's lines).
bool FarmCountsBehind(const DayTotals &day, const ReportContext &context);

// "total", "upload", "download".
const char *LimitWord(int limit);

// Users or addresses, most volume first (counted and excepted together),
// then by name.
std::vector<std::pair<std::string, PartyTotals>> Ranked(const std::map<std::string, PartyTotals> &parties);

// A user of a day against the user's own limits: the limits (none when
// TavikUsers.ini gives none, or is not known) and the user's counts of
// the period by the day's end. Source None: no own limit.
struct OwnLimitUse {
    UserLimitSource Source = UserLimitSource::None;
    std::string Key;  // of TavikUsers.ini: the name, or "*"
    UserUsage Usage;
};
OwnLimitUse OwnLimitsOf(const DayTotals &day, const std::string &user, const ReportContext &context);
// The count of one limit of a user: the sum for the total.
std::uint64_t OwnCount(const UserUsage &usage, int limit);
long long OwnLimit(const UserUsage &usage, int limit);
// The users of a day nearest their own limits first, those without one
// after them by volume (names, with their uses).
std::vector<std::pair<std::string, OwnLimitUse>> NearestOwnLimits(const DayTotals &day, const ReportContext &context);

inline std::uint64_t AllBytes(const Volume &v)
{
    return v.Uploaded + v.Downloaded + v.ExceptedUploaded + v.ExceptedDownloaded;
}

#endif
