// Log text for the report's tests, made with the hook's own templates and
// written as the hook's text-mode stream writes it (every LF becomes CR LF).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "accounting/notice_templates.h"
#include "reporting/log_templates.h"
#include "tools/report/log_report.h"

inline std::string TextMode(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// One event's line: a log template (which ends in its own LF) with the
// marker, the timestamp, the connection and the template's other values.
inline std::string Logged(const char *format, ...)
{
    char text[4096];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return TextMode(text);
}

// A notice: its text, then the LF EmitNotice adds.
inline std::string Noticed(const char *format, ...)
{
    char text[4096];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return TextMode(std::string(text) + "\n");
}

// The warning notice; its wording is fixed for the hook and the reader alike.
inline std::string Warned(char marker, const char *time, int connection, const char *limit, unsigned long long count,
                          int percent, long limitValue)
{
    char text[512];
    std::snprintf(text, sizeof text, "[7] %c%s - (%06d) [TavikHook] %s Flow Warning: Count %llu Passed %d%% Of Limit %ld\n",
                  marker, time, connection, limit, count, percent, limitValue);
    return TextMode(text);
}

struct ReportRun {
    std::string Json;
    std::uint64_t Skipped = 0;
};

// The log fed in pieces of `chunk` bytes, as the tool reads a file.
inline void FeedAll(LogReport &report, const std::string &log, std::size_t chunk = 65536)
{
    for (std::size_t at = 0; at < log.size(); at += chunk)
        report.Feed(log.data() + at, std::min(chunk, log.size() - at));
    report.Finish();
}
