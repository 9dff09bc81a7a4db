// Small helpers shared by the counter, limit and concurrency tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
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

// The zone of London: UTC in winter, UTC+1 from the last Sunday of March to
// the last Sunday of October.
inline TIME_ZONE_INFORMATION LondonZone()
{
    TIME_ZONE_INFORMATION zone = {};
    zone.Bias = 0;
    zone.StandardDate.wMonth = 10;
    zone.StandardDate.wDay = 5;
    zone.StandardDate.wHour = 2;
    zone.DaylightDate.wMonth = 3;
    zone.DaylightDate.wDay = 5;
    zone.DaylightDate.wHour = 1;
    zone.DaylightBias = -60;
    return zone;
}

inline void WriteQword(const std::string &name, unsigned long long value)
{
    WriteCounterValue(name, REG_QWORD, &value, sizeof value);
}

// The value when it is what the hook writes past 2 GiB: a REG_QWORD of 8 bytes.
inline std::optional<unsigned long long> ReadQword(const std::string &name)
{
    std::optional<RegistryValue> value = ReadCounterValue(name);
    if (!value || value->Type != REG_QWORD || value->Data.size() != 8)
        return std::nullopt;
    unsigned long long number;
    std::memcpy(&number, value->Data.data(), 8);
    return number;
}

// A direction ("UpLoad", "DownLoad") counted past the ceiling as the hook
// stores it: the 32-bit value at 2147483647, the 64-bit count, its stamp.
inline void WriteWideCount(const std::string &direction, unsigned long long count, DWORD stamp)
{
    DWORD ceiling = 0x7FFFFFFF;
    WriteCounterValue(direction + "FileSize", REG_DWORD, &ceiling, sizeof ceiling);
    WriteQword(direction + "FileSize64", count);
    WriteCounterValue(direction + "Since64", REG_DWORD, &stamp, sizeof stamp);
}

// The texts of the counter and limit notices, after the line prefix.
namespace notice {
const std::string OpenFailed = "[TavikHook] Error: Can Not Open Counter";
const std::string DownloadOpenFailed = "[TavikHooK] Error: Can Not Open Counter";
const std::string Created = "[TavikHook] Create New Counters: DownLoadFileSize, UpLoadFileSize, LastReset";
const std::string Reset =
    "[TavikHook] Rest All Counters, Subsequence Upload & Download Command Will Be Unblocked";
inline std::string SetFailed(const std::string &value, long long count)
{
    return "[TavikHook] Error: Can Not Set Counter: " + value + " = " + std::to_string(count) + "\n";
}
inline std::string TotalReached(long long count)
{
    return "[TavikHook] Total Flow Reach " + std::to_string(count) +
           ", Subsequence Upload & Download Command Will Be Blocked";
}
inline std::string DownloadReached(long long count)
{
    return "[TavikHook] Download Flow Reach " + std::to_string(count) +
           ", Subsequence Download Command Will Be Blocked";
}
inline std::string UploadReached(long long count)
{
    return "[TavikHook] Upload Flow Reach " + std::to_string(count) + ", Subsequence Upload Command Will Be Blocked";
}
const std::string TotalRefused = "[TavikHook] Upload & Download Command Is Blocked";
const std::string DownloadRefused = "[TavikHook] Download Command Is Blocked";
const std::string UploadRefused = "[TavikHook] Upload Command Is Blocked";
}  // namespace notice

// The timestamp of TuesdayMorning in UTC.
const std::string TuesdayStamp = "Tue 05Mar02 09:05:07";
