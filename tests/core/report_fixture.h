// Log text for the report's tests, made with the hook's own templates and
// written as the hook's text-mode stream writes it (every LF becomes CR LF).
#pragma once

#include <cstdarg>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounting/notice_templates.h"
#include "reporting/log_templates.h"
#include "tools/report/log_report.h"
#include "tools/report/report_chart.h"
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

// What a volume chart drew, read back from its SVG: the plot's area, the
// count each grid line stands for, the marks and the limits' labels.
struct DrawnChart {
    double Left = 0, Top = 0, Right = 0, Bottom = 0;
    std::vector<std::pair<double, double>> Grid;  // (megabytes, y)
    struct Mark {
        char Kind;  // 'w'arning, 'r'eached, 'x' refused
        double X, Y;
    };
    std::vector<Mark> Marks;
    std::vector<double> LabelBaselines;
    std::vector<std::string> TimeLabels;

    double YOf(double megabytes) const
    {
        const auto &a = Grid.front(), &b = Grid.back();
        return a.second + (b.second - a.second) * (megabytes - a.first) / (b.first - a.first);
    }
};

inline double Attribute(const std::string &svg, std::size_t at, const char *name)
{
    std::size_t found = svg.find(std::string(" ") + name + "=\"", at);
    return std::stod(svg.substr(found + std::strlen(name) + 3));
}

inline DrawnChart ReadChart(const std::string &svg)
{
    DrawnChart chart;
    std::size_t rect = svg.find("<rect ");
    chart.Left = Attribute(svg, rect, "x");
    chart.Top = Attribute(svg, rect, "y");
    chart.Right = chart.Left + Attribute(svg, rect, "width");
    chart.Bottom = chart.Top + Attribute(svg, rect, "height");
    for (std::size_t at = 0; (at = svg.find("<text ", at)) != std::string::npos; at++) {
        std::size_t close = svg.find('>', at), end = svg.find("</text>", at);
        std::string tag = svg.substr(at, close - at), text = svg.substr(close + 1, end - close - 1);
        double y = Attribute(svg, at, "y");
        bool tick = tag.find("class=\"tick") != std::string::npos;
        if (text == "MB" || text == "GB")
            continue;
        if (tick && Attribute(svg, at, "x") < chart.Left)
            chart.Grid.emplace_back(std::stod(text), y - 5);
        else if (tick)
            chart.TimeLabels.push_back(text);
        else if (tag.find("class=\"limit\"") != std::string::npos)
            chart.LabelBaselines.push_back(y);
    }
    for (std::size_t at = 0; (at = svg.find("<path d=\"M", at)) != std::string::npos; at++) {
        double x = std::stod(svg.substr(at + 10)), y = std::stod(svg.substr(svg.find(' ', at + 10)));
        std::size_t close = svg.find('>', at);
        std::string tag = svg.substr(at, close - at);
        if (tag.find("l8 14 h-16 z") != std::string::npos)
            chart.Marks.push_back({'w', x, y + 9});
        else if (tag.find("l14 14") != std::string::npos && tag.find(RefusedColour) != std::string::npos)
            chart.Marks.push_back({'x', x + 7, y + 7});
    }
    for (std::size_t at = 0; (at = svg.find("<circle ", at)) != std::string::npos; at++)
        chart.Marks.push_back({'r', Attribute(svg, at, "cx"), Attribute(svg, at, "cy")});
    return chart;
}
