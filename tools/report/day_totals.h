// What the activity log says of each local day: volume counted and excepted,
// sessions, refusals, notices, hours, users and addresses.
#ifndef TAVIKCTL_REPORT_DAY_TOTALS_H
#define TAVIKCTL_REPORT_DAY_TOTALS_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounting/counter_rules.h"
#include "base/civil_time.h"
#include "tools/report/activity_log_line.h"
#include "tools/report/session_tracker.h"

// The counting period of the settings: the hook's counters run from one
// start to the next instead of resetting at midnight.
struct CountingPeriod {
    CalendarPeriod Kind = CalendarDay;
    int StartDay = 0;  // as EffectiveStartDay gives it
};

struct Volume {
    std::uint64_t Uploaded = 0, Downloaded = 0;                  // counted by the hook
    std::uint64_t ExceptedUploaded = 0, ExceptedDownloaded = 0;  // lines with the asterisk
};

struct PartyTotals : Volume {
    std::uint64_t Sessions = 0;
    std::uint64_t Refusals[3] = {};  // refused commands, by LimitKind
    // A user's: commands refused by the user's own limits, by LimitKind, and
    // logins that found the hook's connection table full.
    std::uint64_t UserRefusals[3] = {};
    std::uint64_t TableFull = 0;
};

// A user's counted bytes since the counting period began, as the log's
// lines give them: what the hook holds against the user's own limits.
struct UserCount {
    std::uint64_t Uploaded = 0, Downloaded = 0;
};

// The notices of one kind for one limit on one day.
struct NoticeTally {
    std::uint64_t Notices = 0;
    int First = -1;  // second of the day of the first, -1 for none
    std::uint64_t FirstCount = 0;  // the count the first one carried
    // What the log's own lines had counted for that limit by the first:
    // beside a count that stopped at the counter's ceiling, the true one.
    std::uint64_t LogCount = 0;
    long long Percent = 0, Limit = 0;  // warnings: those of the first
};

// A count at the counter's ceiling (CounterCeiling, of the counter rules)
// is no longer the bytes that moved.

// The commands one limit refused in one session: who was refused.
struct RefusalRun {
    LimitKind Limit;
    bool ByUser;  // the user's own limit, not the server's
    long long Connection;
    std::string User, Address;
    int First, Last;  // seconds of the day
    std::uint64_t Count;
};

// A change of the counts the hook holds: a counted transfer, or a reset.
struct CountStep {
    int Second;
    std::uint64_t Uploaded, Downloaded;
    bool Reset;
};

enum class MarkKind { Warning, Reached, Refused, Reset };

// A moment the chart marks: the first of each kind and limit after the
// day's start or a reset, and each reset.
struct ChartMark {
    int Second;
    MarkKind Kind;
    LimitKind Limit;
    // Where the mark sits: its limit's count by the log's lines at that
    // notice (a warning's once the transfer that brought it is read), not
    // what the second ended on.
    std::uint64_t Count = 0;
};

struct DayTotals : Volume {
    int Year = 0, Month = 0, Day = 0;
    std::uint64_t FilesUploaded = 0, FilesDownloaded = 0;
    std::uint64_t ExceptedFilesUploaded = 0, ExceptedFilesDownloaded = 0;
    std::uint64_t Sessions = 0, Logins = 0, UnclosedSessions = 0;
    NoticeTally Refusals[3], Reached[3], Warnings[3];  // by LimitKind
    // The notices of the users' own limits, by LimitKind; a table-full
    // notice is a login whose transfers are all refused.
    std::uint64_t UserRefusals[3] = {}, UserReached[3] = {}, UserWarnings[3] = {};
    std::uint64_t UserTableFull = 0;
    // Each user's counts by the day's end, by identity (one user of the
    // hook, whatever the letter case of the logins), carried from the
    // period's earlier days. Past MaximumParties users, no more are kept.
    std::map<std::string, UserCount> UserCounts;
    std::uint64_t Resets = 0, CountersCreated = 0, CounterErrors = 0;
    Volume Hours[24];
    // Counted bytes by minute of the day, for the cumulative chart.
    std::vector<std::uint64_t> MinuteUploaded, MinuteDownloaded;
    // The same to the second, while the day has few enough of them for
    // it; cleared past MaximumSteps, and the minutes above remain.
    std::vector<CountStep> Steps;
    bool StepsComplete = true;
    std::vector<ChartMark> Marks;
    // The first and last moment the chart has to show: counted transfers,
    // marks and every refusal; -1 while there is none.
    int ChartFirst = -1, ChartLast = -1;
    int LastSecond = -1;  // of the day's last line
    std::vector<RefusalRun> RefusalRuns;  // in the order of their first refusals
    std::uint64_t RefusalsNotListed = 0;  // past MaximumRefusalRuns
    std::map<std::string, PartyTotals> Users, Addresses;
    // Past MaximumParties names a day, the rest add up here.
    PartyTotals OtherUsers, OtherAddresses;
    bool MarkedSinceReset[3][3] = {};  // [MarkKind][LimitKind]
    int PeriodKey = 0;  // YYYYMMDD of the first day of its counting period
    // What the log's earlier days of its period had counted by its start
    // (since the last reset): the counts it starts from. 0 for a daily period.
    std::uint64_t CarriedUploaded = 0, CarriedDownloaded = 0;
    // The log's counted bytes since the period began or the last reset.
    std::uint64_t RunningUploaded = 0, RunningDownloaded = 0;
    // The hook writes a warning before the line of the transfer that brought
    // it: the connection whose next transfer completes the first warning's
    // log count, by LimitKind.
    long long WarningPending[3] = {};
    bool WarningWaits[3] = {};
    // The warning mark of each limit that waits for that transfer, as
    // Marks' index; -1 for none.
    int MarkWaits[3] = {-1, -1, -1};
    long long MarkPending[3] = {};
    // The run of each session and limit: the session's order times 6 plus
    // the limit, plus 3 for the user's own.
    std::unordered_map<std::uint64_t, std::size_t> RunOf;
};

constexpr std::size_t MaximumParties = 10000;
constexpr std::size_t MaximumMarks = 256;
constexpr std::size_t MaximumSteps = 2048;
constexpr std::size_t MaximumRefusalRuns = 1000;

// YYYYMMDD as one number, for ordering and ranges.
inline int DateKey(int year, int month, int day)
{
    return year * 10000 + month * 100 + day;
}

inline int SecondOfDay(const LogClock &time)
{
    return time.Hour * 3600 + time.Minute * 60 + time.Second;
}

inline CivilDate DateOfKey(int key)
{
    return CivilDate{key / 10000, key / 100 % 100, key % 100};
}

inline int KeyOfDate(CivilDate date)
{
    return DateKey(date.Year, date.Month, date.Day);
}

inline int PeriodKeyOf(int dateKey, CountingPeriod period)
{
    return KeyOfDate(PeriodStart(DateOfKey(dateKey), period.Kind, period.StartDay));
}

class DayAggregator {
public:
    // Days from..to (YYYYMMDD, both included); 0 leaves that side open.
    // With a weekly or monthly period, the days of the log before `from`
    // in from's period are kept apart: their counts carry into it.
    DayAggregator(int from, int to, CountingPeriod period = {});

    bool InRange(const LogClock &time) const;
    // A line, with the session it belongs to (after the tracker applied it).
    void Add(const LogLine &line, const Session &session);
    void SessionEnded(const Session &session);

    const std::map<int, DayTotals> &Days() const { return days_; }
    // The days before `from` in its period, oldest first.
    const std::map<int, DayTotals> &EarlierDays() const { return earlier_; }
    // YYYYMMDD of the earliest line read, in range or not; 0 before any.
    int FirstDate() const { return first_; }

private:
    DayTotals &DayOf(std::map<int, DayTotals> &days, const LogClock &time);
    PartyTotals &Party(std::map<std::string, PartyTotals> &parties, PartyTotals &other, const std::string &name);
    // True when the chart marks it.
    bool Mark(DayTotals &day, const LogClock &time, MarkKind kind, LimitKind limit);
    void Refused(DayTotals &day, const LogLine &line, const Session &session);
    // The user a notice speaks of.
    static std::string NoticeUser(const LogLine &line, const Session &session);
    // A counted transfer of a user, against the user's own limits.
    void CountUserBytes(DayTotals &day, const std::string &user, bool up, std::uint64_t bytes);
    // True for a notice of a user's own limit, tallied apart.
    bool UserNotice(DayTotals &day, const LogLine &line, const Session &session);

    int from_, to_;
    CountingPeriod period_;
    int earlierFrom_;  // the first day of from's period; from_ when none is kept
    int first_ = 0;
    std::map<int, DayTotals> days_, earlier_;
};

#endif
