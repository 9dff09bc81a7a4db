// The small renderings every report output shares.
#ifndef TAVIKCTL_REPORT_REPORT_FORMAT_H
#define TAVIKCTL_REPORT_REPORT_FORMAT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/report/day_totals.h"
#include "tools/size_text.h"

// "HH:MM:SS" of a second of the day.
std::string TimeOfDay(int second);
// "YYYY-MM-DD".
std::string DateText(int year, int month, int day);
std::string DateText(const LogClock &time);
// "YYYY-MM-DD HH:MM:SS".
std::string DateTimeText(const LogClock &time);
// YYYY-MM-DD to YYYYMMDD; false for anything else or a day that does not exist.
bool ParseDate(const std::string &text, int *key);

// Users or addresses, most volume first (counted and excepted together),
// then by name.
std::vector<std::pair<std::string, PartyTotals>> Ranked(const std::map<std::string, PartyTotals> &parties);

inline std::uint64_t AllBytes(const Volume &v)
{
    return v.Uploaded + v.Downloaded + v.ExceptedUploaded + v.ExceptedDownloaded;
}

#endif
