// The report as JSON, exact integers, in the stable fields tools/README.md
// documents.
#ifndef TAVIKCTL_REPORT_REPORT_JSON_H
#define TAVIKCTL_REPORT_REPORT_JSON_H

#include <string>

#include "tools/report/log_report.h"
#include "tools/report/report_context.h"

// A JSON string; each byte from 0x80 up is the code point of that value
// (the log's ANSI text read as Latin-1), so every name comes back byte for byte.
std::string JsonString(const std::string &text);

std::string ReportJson(const LogReport &report, const ReportContext &context);

#endif
