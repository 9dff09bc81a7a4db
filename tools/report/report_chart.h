// The report page's charts, as inline SVG: the day's counted volume against
// the limits, and the volume hour by hour.
#ifndef TAVIKCTL_REPORT_REPORT_CHART_H
#define TAVIKCTL_REPORT_REPORT_CHART_H

#include <string>

#include "tools/report/day_totals.h"
#include "tools/report/report_context.h"

// The colours of the chart's series, which the page's own test looks for.
constexpr char UploadColour[] = "#d9480f";
constexpr char DownloadColour[] = "#1c7ed6";
constexpr char TotalColour[] = "#2b8a3e";

std::string VolumeChart(const DayTotals &day, const ReportContext &context);
std::string HourChart(const DayTotals &day);

#endif
