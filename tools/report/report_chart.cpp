#include "tools/report/report_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/report/report_format.h"

namespace {

const char *const LimitWords[] = {"total", "upload", "download"};
const char *const LimitColours[] = {TotalColour, UploadColour, DownloadColour};
// Two shades, so that a screenshot tells the two charts apart.
const char PlotBackground[] = "#f8f9fa";
const char HourPlotBackground[] = "#f7f8f9";

std::string Fixed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

struct Axis {
    double Max;     // bytes at the top
    double Step;    // bytes between ticks
    double Unit;    // 1e6 or 1e9
    const char *UnitName;
};

Axis ChooseAxis(double maximum)
{
    Axis axis;
    axis.Unit = maximum >= 2e9 ? 1e9 : 1e6;
    axis.UnitName = axis.Unit == 1e9 ? "GB" : "MB";
    // A quiet day still gets an axis of whole megabytes.
    double top = std::max(maximum / axis.Unit, 1.0) * 1.08;
    double raw = top / 5;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double f : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        step = f * power;
        if (step >= raw)
            break;
    }
    axis.Step = step * axis.Unit;
    axis.Max = std::ceil(top / step) * step * axis.Unit;
    return axis;
}

std::string TickLabel(double bytes, const Axis &axis)
{
    double value = bytes / axis.Unit;
    char text[32];
    if (std::fabs(value - std::round(value)) < 1e-9)
        std::snprintf(text, sizeof text, "%.0f", value);
    else if (std::fabs(value * 10 - std::round(value * 10)) < 1e-9)
        std::snprintf(text, sizeof text, "%.1f", value);
    else
        std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Chart geometry, in the SVG's own units.
const double Width = 600, Height = 400, Left = 58, Right = 26, Top = 30, Bottom = 48;

double X(double minute)
{
    return Left + (Width - Left - Right) * minute / 1440.0;
}

double Y(double bytes, const Axis &axis)
{
    return Height - Bottom - (Height - Top - Bottom) * std::min(bytes, axis.Max) / axis.Max;
}

std::string Grid(const Axis &axis, double width, double height, double left, double right, double top, double bottom,
                 const char *background)
{
    std::string svg = "<rect x=\"" + Fixed(left) + "\" y=\"" + Fixed(top) + "\" width=\"" + Fixed(width - left - right) +
                      "\" height=\"" + Fixed(height - top - bottom) + "\" fill=\"" + background + "\"/>";
    for (double v = 0; v <= axis.Max + axis.Step / 2; v += axis.Step) {
        double y = height - bottom - (height - top - bottom) * v / axis.Max;
        svg += "<line x1=\"" + Fixed(left) + "\" x2=\"" + Fixed(width - right) + "\" y1=\"" + Fixed(y) + "\" y2=\"" +
               Fixed(y) + "\" stroke=\"#e9ecef\"/>";
        svg += "<text x=\"" + Fixed(left - 6) + "\" y=\"" + Fixed(y + 5) + "\" text-anchor=\"end\" font-size=\"16\" fill=\"#495057\">" +
               TickLabel(v, axis) + "</text>";
    }
    svg += "<text x=\"" + Fixed(left - 6) + "\" y=\"" + Fixed(top - 14) + "\" text-anchor=\"end\" font-size=\"13\" fill=\"#495057\">" +
           axis.UnitName + "</text>";
    return svg;
}

// The three running counts, by minute: counted bytes since the day's start
// or its last reset, as the hook holds them against the limits.
struct Running {
    std::vector<double> Up, Down;
    int LastMinute = 0;
};

Running Cumulative(const DayTotals &day)
{
    Running r;
    r.Up.assign(1441, 0);
    r.Down.assign(1441, 0);
    std::vector<bool> reset(1440, false);
    for (const ChartMark &m : day.Marks) {
        if (m.Kind == MarkKind::Reset)
            reset[m.Second / 60] = true;
        r.LastMinute = std::max(r.LastMinute, m.Second / 60 + 1);
    }
    double up = 0, down = 0;
    for (int minute = 0; minute < 1440; minute++) {
        if (reset[minute])
            up = down = 0;
        up += static_cast<double>(day.MinuteUploaded[minute]);
        down += static_cast<double>(day.MinuteDownloaded[minute]);
        if (day.MinuteUploaded[minute] || day.MinuteDownloaded[minute])
            r.LastMinute = std::max(r.LastMinute, minute + 1);
        r.Up[minute + 1] = up;
        r.Down[minute + 1] = down;
    }
    return r;
}

// A step line: the count holds until the minute in which it grows.
std::string StepPath(const std::vector<double> &values, int last, const Axis &axis)
{
    std::string d = "M" + Fixed(X(0)) + " " + Fixed(Y(0, axis));
    double previous = 0;
    for (int minute = 1; minute <= last; minute++) {
        if (values[minute] != previous) {
            d += " H" + Fixed(X(minute - 1)) + " V" + Fixed(Y(values[minute], axis));
            previous = values[minute];
        }
    }
    d += " H" + Fixed(X(last));
    return d;
}

std::string Marker(MarkKind kind, double x, double y)
{
    char text[400];
    if (kind == MarkKind::Warning)
        std::snprintf(text, sizeof text,
                      "<path d=\"M%.1f %.1f l7 12 h-14 z\" fill=\"#f59f00\" stroke=\"#fff\" stroke-width=\"1.5\"/>", x,
                      y - 8);
    else if (kind == MarkKind::Reached)
        std::snprintf(text, sizeof text,
                      "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"9\" fill=\"none\" stroke=\"#7048e8\" stroke-width=\"3.5\"/>", x, y);
    else
        std::snprintf(text, sizeof text,
                      "<path d=\"M%.1f %.1f l10 10 m0 -10 l-10 10\" stroke=\"#e03131\" stroke-width=\"3.5\" "
                      "stroke-linecap=\"round\"/>",
                      x - 5, y - 5);
    return text;
}

}  // namespace

std::string VolumeChart(const DayTotals &day, const ReportContext &context)
{
    Running r = Cumulative(day);
    int last = std::max(r.LastMinute, 1);
    double peak = 0;
    for (int m = 0; m <= 1440; m++)
        peak = std::max(peak, r.Up[m] + r.Down[m]);
    if (context.LimitsKnown)
        for (long long limit : context.Limits)
            if (limit > 0)
                peak = std::max(peak, static_cast<double>(limit));
    Axis axis = ChooseAxis(peak);
    std::vector<double> total(1441);
    for (int m = 0; m <= 1440; m++)
        total[m] = r.Up[m] + r.Down[m];

    std::string svg = "<svg viewBox=\"0 0 " + Fixed(Width) + " " + Fixed(Height) +
                      "\" role=\"img\" aria-label=\"Counted volume through the day against the limits\">";
    svg += Grid(axis, Width, Height, Left, Right, Top, Bottom, PlotBackground);
    for (int h = 0; h <= 24; h += 3) {
        double x = X(h * 60);
        svg += "<line x1=\"" + Fixed(x) + "\" x2=\"" + Fixed(x) + "\" y1=\"" + Fixed(Top) + "\" y2=\"" +
               Fixed(Height - Bottom) + "\" stroke=\"#f1f3f5\"/>";
        svg += "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(Height - Bottom + 20) +
               "\" text-anchor=\"middle\" font-size=\"16\" fill=\"#495057\">" + (h < 10 ? "0" : "") + std::to_string(h) +
               ":00</text>";
    }
    svg += "<text x=\"" + Fixed((Left + Width - Right) / 2) + "\" y=\"" + Fixed(Height - 4) +
           "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#495057\">local time of day</text>";
    for (const ChartMark &m : day.Marks)
        if (m.Kind == MarkKind::Reset) {
            double x = X(m.Second / 60.0);
            svg += "<line x1=\"" + Fixed(x) + "\" x2=\"" + Fixed(x) + "\" y1=\"" + Fixed(Top) + "\" y2=\"" +
                   Fixed(Height - Bottom) + "\" stroke=\"#868e96\" stroke-dasharray=\"3 4\"/>";
        }
    if (context.LimitsKnown)
        for (int i = 0; i < 3; i++) {
            if (context.Limits[i] <= 0)
                continue;
            double y = Y(static_cast<double>(context.Limits[i]), axis);
            svg += "<line x1=\"" + Fixed(Left) + "\" x2=\"" + Fixed(Width - Right) + "\" y1=\"" + Fixed(y) + "\" y2=\"" +
                   Fixed(y) + "\" stroke=\"" + LimitColours[i] + "\" stroke-opacity=\"0.6\" stroke-width=\"1.5\" stroke-dasharray=\"8 5\"/>";
            svg += "<text x=\"" + Fixed(Left + 6) + "\" y=\"" + Fixed(y - 5) + "\" font-size=\"14\" fill=\"" +
                   LimitColours[i] + "\">" + LimitWords[i] + " limit " + DecimalSize(context.Limits[i]) +
                   "</text>";
        }
    const std::vector<double> *series[] = {&total, &r.Up, &r.Down};
    for (int i = 0; i < 3; i++)
        svg += "<path d=\"" + StepPath(*series[i], last, axis) + "\" fill=\"none\" stroke=\"" + LimitColours[i] +
               "\" stroke-width=\"3.5\" stroke-linejoin=\"round\"/>";
    for (const ChartMark &m : day.Marks) {
        if (m.Kind == MarkKind::Reset)
            continue;
        int minute = std::min(m.Second / 60 + 1, 1440);
        double x = X(m.Second / 60.0);
        svg += Marker(m.Kind, x, Y((*series[static_cast<int>(m.Limit)])[minute], axis));
    }
    svg += "</svg>";
    return svg;
}

std::string HourChart(const DayTotals &day)
{
    const double w = 460, h = 400, left = 56, right = 12, top = 30, bottom = 48;
    double peak = 0;
    for (const Volume &v : day.Hours)
        peak = std::max(peak, static_cast<double>(AllBytes(v)));
    Axis axis = ChooseAxis(peak);
    std::string svg = "<svg viewBox=\"0 0 " + Fixed(w) + " " + Fixed(h) + "\" role=\"img\" aria-label=\"Volume hour by hour\">";
    svg += Grid(axis, w, h, left, right, top, bottom, HourPlotBackground);
    double slot = (w - left - right) / 24;
    for (int hour = 0; hour < 24; hour++) {
        const Volume &v = day.Hours[hour];
        double parts[] = {static_cast<double>(v.Uploaded), static_cast<double>(v.Downloaded),
                          static_cast<double>(v.ExceptedUploaded + v.ExceptedDownloaded)};
        const char *colours[] = {UploadColour, DownloadColour, "#adb5bd"};
        double base = 0;
        for (int p = 0; p < 3; p++) {
            if (parts[p] <= 0)
                continue;
            double y0 = h - bottom - (h - top - bottom) * base / axis.Max;
            double y1 = h - bottom - (h - top - bottom) * (base + parts[p]) / axis.Max;
            svg += "<rect x=\"" + Fixed(left + hour * slot + 2) + "\" y=\"" + Fixed(y1) + "\" width=\"" + Fixed(slot - 4) +
                   "\" height=\"" + Fixed(std::max(y0 - y1, 1.0)) + "\" fill=\"" + colours[p] + "\"/>";
            base += parts[p];
        }
        if (hour % 3 == 0)
            svg += "<text x=\"" + Fixed(left + hour * slot + slot / 2) + "\" y=\"" + Fixed(h - bottom + 20) +
                   "\" text-anchor=\"middle\" font-size=\"16\" fill=\"#495057\">" + (hour < 10 ? "0" : "") +
                   std::to_string(hour) + "</text>";
    }
    svg += "<text x=\"" + Fixed((left + w - right) / 2) + "\" y=\"" + Fixed(h - 4) +
           "\" text-anchor=\"middle\" font-size=\"14\" fill=\"#495057\">hour, local time</text></svg>";
    return svg;
}
