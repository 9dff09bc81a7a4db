// The report page's charts, as inline SVG: the day's counted volume against
// the limits, and the volume hour by hour; a week's or month's the same by day.
#ifndef TAVIKCTL_REPORT_REPORT_CHART_H
#define TAVIKCTL_REPORT_REPORT_CHART_H

#include <string>

#include "tools/report/day_totals.h"
#include "tools/report/period_totals.h"
#include "tools/report/report_context.h"

// The colours of the chart's series and marks, which the page's own test
// looks for.
constexpr char UploadColour[] = "#d9480f";
constexpr char DownloadColour[] = "#1c7ed6";
constexpr char TotalColour[] = "#2b8a3e";
constexpr char ExceptedColour[] = "#adb5bd";
constexpr char WarningColour[] = "#f59f00";
constexpr char ReachedColour[] = "#7048e8";
constexpr char RefusedColour[] = "#e03131";

// The span of the day the volume chart shows, in seconds of the day.
struct TimeWindow {
    int Start = 0, End = 24 * 3600;
    int Tick = 3 * 3600;  // between the labels of the time axis
    bool Zoomed = false;
};

// The whole day, or, for a day whose counted transfers, warnings and
// refusals all fall within three hours, that span with a margin, so that a
// short day does not collapse into a sliver: every moment of the day's
// chart lies inside it.
TimeWindow ChartWindow(const DayTotals &day, bool fullDay);
// A moment on the window's time axis: "14:41:40" where its ticks are
// seconds apart, "14:40" otherwise.
std::string WindowClock(int second, const TimeWindow &window);

std::string VolumeChart(const DayTotals &day, const ReportContext &context, const TimeWindow &window);
std::string HourChart(const DayTotals &day);

// A week's or month's running counts across its days against the limits,
// the days before the log's first line shaded; and its volume day by day.
std::string PeriodChart(const PeriodTotals &period, const ReportContext &context);
std::string PeriodDayChart(const PeriodTotals &period);

#endif
