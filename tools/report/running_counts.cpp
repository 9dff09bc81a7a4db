/*
 * Turns a day's totals into a running series of upload and download counts and reads limits
 * against it. RunningCountsOf builds the points in time order, from the day's single steps when
 * they are complete and otherwise from its minute sums. CountAt and UseOf then read the series
 * through CountOf, which picks the number a limit is held against.
 */
#include "tools/report/running_counts.h"

#include <algorithm>

RunningCounts RunningCountsOf(const DayTotals &day)
{
    RunningCounts counts;
    counts.Start = RunningPoint{0, day.CarriedUploaded, day.CarriedDownloaded};
    std::uint64_t up = day.CarriedUploaded, down = day.CarriedDownloaded;
    if (day.StepsComplete) {
        counts.Points.reserve(day.Steps.size());
        for (const CountStep &step : day.Steps) {
            if (step.Reset)
                up = down = 0;
            up += step.Uploaded;
            down += step.Downloaded;
            counts.Points.push_back(RunningPoint{step.Second, up, down});
        }
        return counts;
    }
    counts.Exact = false;
    // One flag a minute: a reset at second 3725 sets slot 62.
    std::vector<bool> reset(24 * 60, false);
    for (const ChartMark &m : day.Marks)
        if (m.Kind == MarkKind::Reset)
            reset[m.Second / 60] = true;
    for (int minute = 0; minute < 24 * 60; minute++) {
        // Read before the counts are cleared: a reset that drops them to zero is a change, so its
        // minute gets a point even when nothing was counted in it.
        bool changed = reset[minute] && (up || down);
        if (reset[minute])
            up = down = 0;
        up += day.MinuteUploaded[minute];
        down += day.MinuteDownloaded[minute];
        if (changed || day.MinuteUploaded[minute] || day.MinuteDownloaded[minute])
            counts.Points.push_back(RunningPoint{minute * 60, up, down});
    }
    return counts;
}

std::uint64_t CountOf(const RunningPoint &point, LimitKind limit)
{
    return limit == LimitKind::Upload     ? point.Uploaded
           : limit == LimitKind::Download ? point.Downloaded
                                          : point.Uploaded + point.Downloaded;
}

std::uint64_t CountAt(const RunningCounts &counts, int second, LimitKind limit)
{
    // Needs the points sorted by second. With points at 60 and 120, second 120 reads the point at
    // 120, and second 59 reads Start.
    auto after = std::upper_bound(counts.Points.begin(), counts.Points.end(), second,
                                  [](int s, const RunningPoint &p) { return s < p.Second; });
    return CountOf(after == counts.Points.begin() ? counts.Start : *(after - 1), limit);
}

LimitUse UseOf(const RunningCounts &counts, LimitKind limit, long long value)
{
    LimitUse use;
    use.Highest = CountOf(counts.Start, limit);
    // The sign is tested before the cast, which would turn a negative value into a huge one. A
    // count equal to the limit has not passed it.
    use.PassedBefore = value > 0 && use.Highest > static_cast<std::uint64_t>(value);
    for (const RunningPoint &point : counts.Points) {
        std::uint64_t count = CountOf(point, limit);
        use.Highest = std::max(use.Highest, count);
        if (value > 0 && !use.PassedBefore && use.PassedAt < 0 && count > static_cast<std::uint64_t>(value))
            use.PassedAt = point.Second;
    }
    return use;
}
