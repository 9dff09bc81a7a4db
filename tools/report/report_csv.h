// One CSV row per session (RFC 4180, CR LF), written as each session ends.
#ifndef TAVIKCTL_REPORT_REPORT_CSV_H
#define TAVIKCTL_REPORT_REPORT_CSV_H

#include <string>

#include "tools/report/session_tracker.h"

std::string CsvHeader();
std::string CsvRow(const Session &session);
// A text field, its control bytes shown as \xHH, quoted when it must be. A
// leading = + - @ gets an apostrophe first, so that a spreadsheet shows a
// client's name and never runs it as a formula.
std::string CsvField(const std::string &text);

#endif
