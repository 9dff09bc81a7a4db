// The report as one self-contained page: inline SVG charts and CSS, no
// script, nothing fetched. The charts are drawn in report_chart.
#ifndef TAVIKCTL_REPORT_REPORT_HTML_H
#define TAVIKCTL_REPORT_REPORT_HTML_H

#include <string>

#include "tools/report/log_report.h"
#include "tools/report/report_context.h"

std::string HtmlEscape(const std::string &text);
std::string ReportHtml(const LogReport &report, const ReportContext &context);

#endif
