#include "tools/report/report_html.h"
std::string HtmlEscape(const std::string &text) { return text; }
std::string ReportHtml(const LogReport &, const ReportContext &) { return ""; }
