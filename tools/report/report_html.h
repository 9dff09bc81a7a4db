// The report as one self-contained page: inline SVG charts and CSS, no
// script, nothing fetched.
#ifndef TAVIKCTL_REPORT_REPORT_HTML_H
#define TAVIKCTL_REPORT_REPORT_HTML_H

#include <string>

#include "tools/report/log_report.h"
#include "tools/report/report_context.h"

// The colours of the chart's series, which the page's own test looks for.
constexpr char UploadColour[] = "#d9480f";
constexpr char DownloadColour[] = "#1c7ed6";
constexpr char TotalColour[] = "#2b8a3e";

std::string HtmlEscape(const std::string &text);
std::string ReportHtml(const LogReport &report, const ReportContext &context);

#endif
