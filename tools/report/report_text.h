// The report as a person reads it in a terminal.
#ifndef TAVIKCTL_REPORT_REPORT_TEXT_H
#define TAVIKCTL_REPORT_REPORT_TEXT_H

#include <string>

#include "tools/report/log_report.h"
#include "tools/report/report_context.h"

std::string ReportText(const LogReport &report, const ReportContext &context);

#endif
