/*
 * Renders the values the reports share, such as times, dates, percentages and rankings, and
 * relates a day's counts to the limits of a ReportContext. The functions keep no state and often
 * build on one another: the DateText overloads end in the one taking year, month and day, Share
 * words what SharePercent rounds, and NearestOwnLimits asks OwnLimitsOf for each user before it
 * sorts.
 */
#include "tools/report/report_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/civil_time.h"
#include "tools/report/report_context.h"
#include "tools/report/running_counts.h"

std::string TimeOfDay(int second)
{
    // The hour is taken modulo 100 so that it keeps to two digits. 52900 gives 14:41:40, and
    // 86400, the end of a day, gives 24:00:00.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600 % 100, second / 60 % 60, second % 60);
    return text;
}

std::string MomentText(int second, bool exact)
{
    std::string text = TimeOfDay(second);
    return exact ? text : text.substr(0, 5);
}

std::string Counted(std::uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

long long SharePercent(std::uint64_t count, long long limit)
{
    // The limit must be above 0, since it is the divisor here. Adding 0.5 before the cut rounds to
    // the nearest whole number, and the two corrections then undo a rounding onto 100: of a limit
    // of 1000, 999 gives 99.9, rounds to 100 and is set to 99, while 1001 is set to 101.
    double percent = 100.0 * static_cast<double>(count) / static_cast<double>(limit);
    long long whole = static_cast<long long>(percent + 0.5);
    if (whole >= 100 && count < static_cast<std::uint64_t>(limit))
        whole = 99;
    // Nor does a count past it: "100 %" is the limit itself, never a refusal.
    if (whole <= 100 && count > static_cast<std::uint64_t>(limit))
        whole = 101;
    return whole;
}

std::string Share(std::uint64_t count, long long limit)
{
    return std::to_string(SharePercent(count, limit)) + " %";
}

std::string ReachedLater(const LimitUse &use, const NoticeTally &reached, bool exact)
{
    // PassedAt below 0 means the limit was not passed, so there is nothing to compare the notice
    // with.
    if (!reached.Notices || use.PassedAt < 0 || reached.First <= use.PassedAt)
        return "";
    return ", the hook's reached notice at " + MomentText(reached.First, exact) + ", at its next command";
}

bool FarmCountsNow(const DayTotals &day, const ReportContext &context)
{
    return context.Farm && context.FarmCountsKnown && day.PeriodKey == context.FarmPeriodKey;
}

bool FarmCountsBehind(const DayTotals &day, const ReportContext &context)
{
    // One direction below this server's own count is enough, and a day outside the farm's current
    // period does not count as behind.
    return FarmCountsNow(day, context) &&
           (context.FarmUploaded < day.RunningUploaded || context.FarmDownloaded < day.RunningDownloaded);
}

const char *LimitWord(int limit)
{
    static const char *const words[] = {"total", "upload", "download"};
    return limit >= 0 && limit < 3 ? words[limit] : "";
}

std::string DateText(int year, int month, int day)
{
    char text[DateTextSize];
    FormatDate(CivilDate{year, month, day}, text, sizeof text);
    return text;
}

std::string DateText(CivilDate date)
{
    return DateText(date.Year, date.Month, date.Day);
}

std::string DateKeyText(int key)
{
    return DateText(DateOfKey(key));
}

std::string DateText(const LogClock &time)
{
    return DateText(time.Year, time.Month, time.Day);
}

std::string DateTimeText(const LogClock &time)
{
    return DateText(time) + " " + TimeOfDay(SecondOfDay(time));
}

bool ParseDate(const std::string &text, int *key)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return false;
    // The digits are checked before std::stoi, which would otherwise take a leading blank or sign,
    // or throw on a letter.
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9')
            return false;
    int year = std::stoi(text.substr(0, 4)), month = std::stoi(text.substr(5, 2)), day = std::stoi(text.substr(8, 2));
    if (day < 1 || day > DaysInMonth(year, month))
        return false;
    *key = DateKey(year, month, day);
    return true;
}

std::vector<std::pair<std::string, PartyTotals>> Ranked(const std::map<std::string, PartyTotals> &parties)
{
    std::vector<std::pair<std::string, PartyTotals>> ranked(parties.begin(), parties.end());
    // The copy comes from a map in name order, and the stable sort keeps that order among equal
    // volumes.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        return AllBytes(a.second) > AllBytes(b.second);
    });
    return ranked;
}

OwnLimitUse OwnLimitsOf(const DayTotals &day, const std::string &user, const ReportContext &context)
{
    OwnLimitUse use;
    use.Usage.Name = user;
    use.Usage.Identity = user.empty() ? "" : IdentityOf(user);
    auto found = context.UserLimits.find(user);
    // A user without own limits leaves here with Source None, but with name and identity filled
    // in, which NearestOwnLimits still uses.
    if (!context.UsersKnown || use.Usage.Identity.empty() || found == context.UserLimits.end() ||
        found->second.Source == UserLimitSource::None)
        return use;
    use.Source = found->second.Source;
    use.Key = found->second.Key;
    use.Usage.Limits = found->second.Read.Limits;
    // The period's counts are kept by identity, so two login names of one identity are shown with
    // the same counts.
    auto counts = day.UserCounts.find(use.Usage.Identity);
    if (counts != day.UserCounts.end()) {
        // The day's counts are unsigned and those of the usage signed, so a larger value stops at
        // INT64_MAX instead of turning negative.
        use.Usage.Upload = static_cast<long long>(std::min<std::uint64_t>(counts->second.Uploaded, INT64_MAX));
        use.Usage.Download = static_cast<long long>(std::min<std::uint64_t>(counts->second.Downloaded, INT64_MAX));
    }
    return use;
}

std::uint64_t OwnCount(const UserUsage &usage, int limit)
{
    std::uint64_t up = static_cast<std::uint64_t>(usage.Upload), down = static_cast<std::uint64_t>(usage.Download);
    return limit == static_cast<int>(LimitKind::Upload) ? up : limit == static_cast<int>(LimitKind::Download) ? down
                                                                                                           : up + down;
}

long long OwnLimit(const UserUsage &usage, int limit)
{
    return UserLimitOf(usage.Limits, limit == static_cast<int>(LimitKind::Upload)     ? UploadLimit
                                     : limit == static_cast<int>(LimitKind::Download) ? DownloadLimit
                                                                                      : TotalLimit);
}

std::vector<std::pair<std::string, OwnLimitUse>> NearestOwnLimits(const DayTotals &day, const ReportContext &context)
{
    std::vector<UserUsage> usages;
    std::map<std::string, OwnLimitUse> uses;
    for (const auto &entry : day.Users) {
        OwnLimitUse use = OwnLimitsOf(day, entry.first, context);
        UserUsage usage = use.Usage;
        // Without an own limit the order is by the day's volume, as elsewhere.
        if (use.Source == UserLimitSource::None) {
            usage.Upload = static_cast<long long>(entry.second.Uploaded + entry.second.ExceptedUploaded);
            usage.Download = static_cast<long long>(entry.second.Downloaded + entry.second.ExceptedDownloaded);
        }
        // The name breaks ties where two logins share an identity.
        usage.Identity = usage.Identity + '\n' + entry.first;
        usage.Name = entry.first;
        usages.push_back(usage);
        uses.emplace(entry.first, use);
    }
    SortByNearestLimit(&usages);
    std::vector<std::pair<std::string, OwnLimitUse>> ranked;
    // Only the copies in usages carry the altered identity and volumes; the caller gets the
    // untouched use back by login name.
    for (const UserUsage &usage : usages)
        ranked.emplace_back(usage.Name, uses[usage.Name]);
    return ranked;
}
