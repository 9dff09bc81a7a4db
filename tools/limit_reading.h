// What the hook does with a limit whose value does not read as written
// (past 32 bits, not a plain number, negative), and why: the same words in
// every output of the report, so that text and JSON cannot disagree.
#ifndef TAVIKCTL_LIMIT_READING_H
#define TAVIKCTL_LIMIT_READING_H

#include <string>

#include "settings/settings_schema.h"

struct LimitReading {
    std::string Effect;  // "no limit", "refuses every upload command"; empty: the value reads as written
    std::string Why;     // the key as written, what the integer read makes of it, and the line to write
};

// `written` is the byte key's text as the profile read returns it, `read`
// what the platform's integer read gives; a megabyte key above 0 rules
// instead and is read as written.
LimitReading ReadingOfLimit(const FlowLimitKeys &keys, const std::string &written, int read, long long megabytes);

#endif
