// Small helpers shared by the counter, limit and concurrency tests.
#pragma once

#include <cstdio>
#include <string>
#include "hook_fixture.h"

// Unix seconds of a UTC calendar time, unsigned so that 2038 and later fit.
constexpr unsigned int Utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    year -= month <= 2 ? 1 : 0;
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long yearOfEra = year - era * 400;
    long long dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    long long days = era * 146097 + dayOfEra - 719468;
    return static_cast<unsigned int>(days * 86400 + hour * 3600 + minute * 60 + second);
}
static_assert(Utc(2002, 3, 5, 9, 5, 7) == TuesdayMorning, "calendar arithmetic");

// One line as the hook writes it, without its line end.
inline std::string HookLine(int level, const std::string &stamp, const std::string &text, int connection = 1,
                            char marker = ' ')
{
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[%d] %c%s - (%06d) ", level, marker, stamp.c_str(), connection);
    return prefix + text;
}

inline size_t Occurrences(const std::string &text, const std::string &piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        count++;
    return count;
}

// The texts of the counter and limit notices, after the line prefix.
namespace notice {
const std::string OpenFailed = "[TavikHook] Error: Can Not Open Counter";
const std::string DownloadOpenFailed = "[TavikHooK] Error: Can Not Open Counter";
const std::string Created = "[TavikHook] Create New Counters: DownLoadFileSize, UpLoadFileSize, LastReset";
const std::string Reset =
    "[TavikHook] Rest All Counters, Subsequence Upload & Download Command Will Be Unblocked";
inline std::string SetFailed(const std::string &value, long count)
{
    return "[TavikHook] Error: Can Not Set Counter: " + value + " = " + std::to_string(count) + "\n";
}
inline std::string TotalReached(long count)
{
    return "[TavikHook] Total Flow Reach " + std::to_string(count) +
           ", Subsequence Upload & Download Command Will Be Blocked";
}
inline std::string DownloadReached(long count)
{
    return "[TavikHook] Download Flow Reach " + std::to_string(count) +
           ", Subsequence Download Command Will Be Blocked";
}
inline std::string UploadReached(long count)
{
    return "[TavikHook] Upload Flow Reach " + std::to_string(count) + ", Subsequence Upload Command Will Be Blocked";
}
const std::string TotalRefused = "[TavikHook] Upload & Download Command Is Blocked";
const std::string DownloadRefused = "[TavikHook] Download Command Is Blocked";
const std::string UploadRefused = "[TavikHook] Upload Command Is Blocked";
}  // namespace notice

// The timestamp of TuesdayMorning in UTC.
const std::string TuesdayStamp = "Tue 05Mar02 09:05:07";
