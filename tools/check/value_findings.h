// The findings about the values of a settings file, from the text as the
// profile read returns it and what the hook's reads make of it. Free of any
// platform call: the platform's integer read is handed in.
#ifndef TAVIKCTL_CHECK_VALUE_FINDINGS_H
#define TAVIKCTL_CHECK_VALUE_FINDINGS_H

#include <string>

#include "settings/settings_schema.h"
#include "tools/check/findings.h"

// A byte limit key, as written and as the platform's integer read gives it.
struct ByteLimitValue {
    const FlowLimitKeys *Keys;
    std::string Text;
    int Read;
    int Line;
    bool MessageEmpty;     // the limit's reply text is missing or empty
    const char *Platform;  // "Wine" or "Windows": whose integer read gave Read
};

// Whether the hook's limit rule refuses every command a limit covers when
// the limit is below 0, as it does at a count of 0.
bool RefusesBelowZero();
void CheckByteLimit(const ByteLimitValue &value, Findings *findings);

// One entry of the exception list, as the hook reads it.
void CheckExceptEntry(const std::string &key, const std::string &entry, int line, Findings *findings);

// WarnPercent as written and as the platform's integer read gives it.
void CheckWarnPercent(const std::string &text, int read, int line, Findings *findings);

#endif
