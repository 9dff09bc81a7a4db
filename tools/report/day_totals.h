// What the activity log says of each local day: volume counted and excepted,
// sessions, refusals, notices, hours, users and addresses.
#ifndef TAVIKCTL_REPORT_DAY_TOTALS_H
#define TAVIKCTL_REPORT_DAY_TOTALS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/report/activity_log_line.h"
#include "tools/report/session_tracker.h"

struct Volume {
    std::uint64_t Uploaded = 0, Downloaded = 0;                  // counted by the hook
    std::uint64_t ExceptedUploaded = 0, ExceptedDownloaded = 0;  // lines with the asterisk
};

struct PartyTotals : Volume {
    std::uint64_t Sessions = 0;
};

// The notices of one kind for one limit on one day.
struct NoticeTally {
    std::uint64_t Notices = 0;
    int First = -1;  // second of the day of the first, -1 for none
    std::uint64_t FirstCount = 0;  // the count the first one carried
    long long Percent = 0, Limit = 0;  // warnings: those of the first
};

enum class MarkKind { Warning, Reached, Refused, Reset };

// A moment the chart marks: the first of each kind and limit after the
// day's start or a reset, and each reset.
struct ChartMark {
    int Second;
    MarkKind Kind;
    LimitKind Limit;
};

struct DayTotals : Volume {
    int Year = 0, Month = 0, Day = 0;
    std::uint64_t FilesUploaded = 0, FilesDownloaded = 0;
    std::uint64_t ExceptedFilesUploaded = 0, ExceptedFilesDownloaded = 0;
    std::uint64_t Sessions = 0, Logins = 0, UnclosedSessions = 0;
    NoticeTally Refusals[3], Reached[3], Warnings[3];  // by LimitKind
    std::uint64_t Resets = 0, CountersCreated = 0, CounterErrors = 0;
    Volume Hours[24];
    // Counted bytes by minute of the day, for the cumulative chart.
    std::vector<std::uint64_t> MinuteUploaded, MinuteDownloaded;
    std::vector<ChartMark> Marks;
    std::map<std::string, PartyTotals> Users, Addresses;
    // Past MaximumParties names a day, the rest add up here.
    PartyTotals OtherUsers, OtherAddresses;
    bool MarkedSinceReset[3][3] = {};  // [MarkKind][LimitKind]
};

constexpr std::size_t MaximumParties = 10000;
constexpr std::size_t MaximumMarks = 256;

// YYYYMMDD as one number, for ordering and ranges.
inline int DateKey(int year, int month, int day)
{
    return year * 10000 + month * 100 + day;
}

inline int SecondOfDay(const LogClock &time)
{
    return time.Hour * 3600 + time.Minute * 60 + time.Second;
}

class DayAggregator {
public:
    // Days from..to (YYYYMMDD, both included); 0 leaves that side open.
    DayAggregator(int from, int to) : from_(from), to_(to) {}

    bool InRange(const LogClock &time) const;
    // A line, with the session it belongs to (after the tracker applied it).
    void Add(const LogLine &line, const Session &session);
    void SessionEnded(const Session &session);

    const std::map<int, DayTotals> &Days() const { return days_; }

private:
    DayTotals &DayOf(const LogClock &time);
    PartyTotals &Party(std::map<std::string, PartyTotals> &parties, PartyTotals &other, const std::string &name);
    void Mark(DayTotals &day, const LogClock &time, MarkKind kind, LimitKind limit);

    int from_, to_;
    std::map<int, DayTotals> days_;
};

#endif
