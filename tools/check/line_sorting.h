// The lines of a settings file sorted into the keys the hook reads, with a
// finding for every line it never reads: unknown sections and keys (and the
// name probably meant), keys in the wrong section or above the first one,
// lines without "=", and exception keys the walk never asks for.
#ifndef TAVIKCTL_CHECK_LINE_SORTING_H
#define TAVIKCTL_CHECK_LINE_SORTING_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings_schema.h"
#include "tools/check/findings.h"
#include "tools/ini_lines.h"

struct SortedLines {
    // The lines of each key of the table, by the key.
    std::map<const SettingKey *, std::vector<const IniLine *>> Keys;
    // ExceptIp lines of GLOBAL, by entry number (numbers past 9 digits as 2^30).
    std::map<int, std::vector<const IniLine *>> ExceptKeys;
    // The line of the first header of each section the hook reads; 0 for none.
    std::map<const char *, int> FirstHeader;
};

SortedLines SortIniLines(const std::vector<IniLine> &lines, Findings *findings);

// The section of the table a name stands for, whatever its case; NULL when none.
const char *KnownSection(const std::string &name);
// A key of the table by its name alone, whatever its section; NULL when none.
const SettingKey *KnownKey(const std::string &name);
// The key name of exception entry `number`: "ExceptIp1".
std::string ExceptKey(int number);

#endif
