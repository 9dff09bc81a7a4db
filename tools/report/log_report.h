// The report of an activity log, read as a stream: cut into lines, each
// line read, joined to its session and added to its day.
#ifndef TAVIKCTL_REPORT_LOG_REPORT_H
#define TAVIKCTL_REPORT_LOG_REPORT_H

#include <cstdint>
#include <functional>

#include "tools/report/day_totals.h"
#include "tools/report/log_line_splitter.h"
#include "tools/report/session_tracker.h"

class LogReport {
public:
    // Each session that starts within the days asked for, once it has ended.
    using SessionSink = std::function<void(const Session &)>;

    LogReport(int fromDate, int toDate, SessionSink sessions = nullptr);
    // With a weekly or monthly period, a day's counts go on from the log's
    // earlier days of its period, those before fromDate included.
    LogReport(int fromDate, int toDate, CountingPeriod period, SessionSink sessions = nullptr);
    LogReport(const LogReport &) = delete;
    LogReport &operator=(const LogReport &) = delete;

    void Feed(const char *data, std::size_t size);
    void Finish();

    const std::map<int, DayTotals> &Days() const { return days_.Days(); }
    // The days before fromDate within its period, which only carry counts.
    const std::map<int, DayTotals> &EarlierDays() const { return days_.EarlierDays(); }
    int FirstDate() const { return days_.FirstDate(); }
    CountingPeriod Period() const { return period_; }
    // Lines of the file not read: unknown, torn, unfinished or too long.
    std::uint64_t SkippedLines() const { return splitter_.Skipped(); }
    std::uint64_t LinesRead() const { return read_; }

private:
    bool Line(std::string_view text);

    SessionSink sessions_;
    CountingPeriod period_;
    DayAggregator days_;
    SessionTracker tracker_;
    LogLineSplitter splitter_;
    std::uint64_t read_ = 0;
};

#endif
