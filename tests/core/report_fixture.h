// Log text for the report's tests, made with the hook's own templates and
// written as the hook's text-mode stream writes it (every LF becomes CR LF).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounting/notice_templates.h"
#include "reporting/log_templates.h"
#include "tools/report/log_report.h"
#include "tools/report/report_context.h"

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

// A warning notice of the hook's own templates; `limit` is "Upload",
// "Download" or "Total".
inline std::string Warned(char marker, const char *time, int connection, const char *limit, long long count,
                          int percent, int limitValue)
{
    const char *format = limit[0] == 'U' ? UploadWarningNotice : limit[0] == 'D' ? DownloadWarningNotice
                                                                                : TotalWarningNotice;
    return Noticed(format, marker, time, connection, count, percent, limitValue);
}

// The log fed in pieces of `chunk` bytes, as the tool reads a file.
inline void FeedAll(LogReport &report, const std::string &log, std::size_t chunk = 65536)
{
    for (std::size_t at = 0; at < log.size(); at += chunk)
        report.Feed(log.data() + at, std::min(chunk, log.size() - at));
    report.Finish();
}

// What the report is told of a server whose settings give these limits
// (0: none) and this counting period.
inline ReportContext LimitedContext(long long total, long long upload, long long download,
                                    CountingPeriod period = CountingPeriod{})
{
    ReportContext context;
    context.LogFile = "C:\\Server\\Logs\\transfers.log";
    context.SettingsFile = "C:\\Server\\TavikHook.ini";
    context.LimitsKnown = true;
    context.Period = period;
    context.Limits[0] = total;
    context.Limits[1] = upload;
    context.Limits[2] = download;
    return context;
}

inline void ExpectHas(const std::string &text, const std::vector<std::string> &pieces)
{
    for (const std::string &piece : pieces)
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n---\n" << text;
}
