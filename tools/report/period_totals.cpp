#include "tools/report/period_totals.h"

#include <algorithm>

#include "tools/report/running_counts.h"

namespace {

bool SameDate(CivilDate a, CivilDate b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day;
}

// The longest period, a month of 31 days, and a little more.
const int LongestPeriod = 32;

void Use(PeriodLimitUse &use, int date, int second, bool exact, std::uint64_t count, long long limit)
{
    use.Highest = std::max(use.Highest, count);
    if (limit > 0 && use.PassedDate == 0 && count > static_cast<std::uint64_t>(limit)) {
        use.PassedDate = date;
        use.PassedSecond = second;
        use.PassedExact = exact;
    }
}

}  // namespace

int DaysFrom(CivilDate from, CivilDate to, int most)
{
    int days = 0;
    while (days < most && KeyOfDate(from) < KeyOfDate(to)) {
        from = NextDate(from);
        days++;
    }
    return days;
}

CivilDate PeriodEnd(CivilDate start, CountingPeriod period)
{
    CivilDate last = start;
    for (int i = 0; i < LongestPeriod; i++) {
        CivilDate next = NextDate(last);
        if (!SameDate(PeriodStart(next, period.Kind, period.StartDay), start))
            break;
        last = next;
    }
    return last;
}

const char *PeriodWord(CalendarPeriod kind)
{
    return kind == CalendarWeek ? "week" : kind == CalendarMonth ? "month" : "day";
}

std::string PeriodRule(CountingPeriod period)
{
    if (period.Kind == CalendarWeek)
        return std::string("weeks from ") + WeekdayName(period.StartDay >= 1 && period.StartDay <= 7 ? period.StartDay : 1);
    if (period.Kind != CalendarMonth)
        return "";
    int day = period.StartDay >= 1 && period.StartDay <= 31 ? period.StartDay : 1;
    const char *suffix = day % 10 == 1 && day != 11 ? "st" : day % 10 == 2 && day != 12 ? "nd"
                         : day % 10 == 3 && day != 13 ? "rd" : "th";
    return "months from the " + std::to_string(day) + suffix + (day > 28 ? " (a shorter month's last day)" : "");
}

std::vector<PeriodTotals> PeriodsOf(const LogReport &report, const ReportContext &context)
{
    std::vector<PeriodTotals> periods;
    CountingPeriod period = report.Period();
    if (period.Kind == CalendarDay)
        return periods;
    auto add = [&](const DayTotals &day, bool earlier) {
        if (periods.empty() || KeyOfDate(periods.back().Start) != day.PeriodKey) {
            PeriodTotals p;
            p.Period = period;
            p.Start = DateOfKey(day.PeriodKey);
            p.End = PeriodEnd(p.Start, period);
            p.Length = DaysFrom(p.Start, p.End, LongestPeriod) + 1;
            p.StartsBeforeLog = report.FirstDate() > day.PeriodKey;
            p.LogBegins = report.FirstDate();
            periods.push_back(p);
        }
        PeriodTotals &p = periods.back();
        p.Days.push_back(&day);
        p.EarlierDays += earlier ? 1 : 0;
        p.Uploaded += day.Uploaded;
        p.Downloaded += day.Downloaded;
        p.FilesUploaded += day.FilesUploaded;
        p.FilesDownloaded += day.FilesDownloaded;
    };
    // The earlier days belong to the period of the first day reported, when they share one.
    const auto &days = report.Days();
    for (const auto &entry : report.EarlierDays())
        if (!days.empty() && entry.second.PeriodKey == days.begin()->second.PeriodKey)
            add(entry.second, true);
    for (const auto &entry : days)
        add(entry.second, false);

    for (PeriodTotals &p : periods)
        for (const DayTotals *day : p.Days) {
            RunningCounts counts = RunningCountsOf(*day);
            int date = DateKey(day->Year, day->Month, day->Day);
            for (int i = 0; i < 3; i++) {
                LimitKind kind = static_cast<LimitKind>(i);
                long long limit = context.LimitsKnown ? context.Limits[i] : 0;
                Use(p.Limits[i], date, 0, true, CountOf(counts.Start, kind), limit);
                for (const RunningPoint &point : counts.Points)
                    Use(p.Limits[i], date, point.Second, counts.Exact, CountOf(point, kind), limit);
            }
        }
    return periods;
}
