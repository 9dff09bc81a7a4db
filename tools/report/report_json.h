// The report as JSON, exact integers, in the stable fields tools/README.md
// documents.
#ifndef TAVIKCTL_REPORT_REPORT_JSON_H
#define TAVIKCTL_REPORT_REPORT_JSON_H

#include <string>

#include "tools/json_writer.h"
#include "tools/report/log_report.h"
#include "tools/report/report_context.h"

std::string ReportJson(const LogReport &report, const ReportContext &context, const JsonWriter &json);

#endif
