#include "tools/report/report_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/report/report_format.h"
#include "tools/report/running_counts.h"

namespace {

const char *const LimitColours[] = {TotalColour, UploadColour, DownloadColour};
// Two shades, so that a screenshot tells the two charts apart.
const char PlotBackground[] = "#f8f9fa";
const char HourPlotBackground[] = "#f7f8f9";
const char PeriodPlotBackground[] = "#f6f8fa";
const char BeforeLogColour[] = "#e4e7eb";
const char LabelColour[] = "#495057";

// A day whose chart moments span no more than this is drawn zoomed in.
const int ZoomSpan = 3 * 3600;
// The least margin beside the day's moments, and the least span shown.
const int MinimumPad = 1, MinimumWindow = 10;
const int DaySeconds = 24 * 3600;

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

// A text of the chart. The sizes are the wide page's; the page's style
// makes them larger in a narrow window, where the chart is scaled down,
// and drops the texts marked minor there.
std::string Label(double x, double y, const char *anchor, const char *kind, double size, const std::string &text,
                  const char *colour = LabelColour, bool minor = false, const char *halo = nullptr)
{
    // A halo of the plot's colour keeps a label readable where a line crosses it.
    return "<text x=\"" + Fixed(x) + "\" y=\"" + Fixed(y) + "\" text-anchor=\"" + anchor + "\" class=\"" + kind +
           (minor ? " minor" : "") + "\" font-size=\"" + Fixed(size) + "\" fill=\"" + colour + "\"" +
           (halo ? std::string(" stroke=\"") + halo + "\" stroke-width=\"5\" stroke-linejoin=\"round\" "
                                                     "paint-order=\"stroke\""
                 : "") +
           ">" + text + "</text>";
}

std::string Grid(const Axis &axis, double width, double height, double left, double right, double top, double bottom,
                 const char *background, double fontSize)
{
    std::string svg = "<rect x=\"" + Fixed(left) + "\" y=\"" + Fixed(top) + "\" width=\"" + Fixed(width - left - right) +
                      "\" height=\"" + Fixed(height - top - bottom) + "\" fill=\"" + background + "\"/>";
    for (double v = 0; v <= axis.Max + axis.Step / 2; v += axis.Step) {
        double y = height - bottom - (height - top - bottom) * v / axis.Max;
        svg += "<line x1=\"" + Fixed(left) + "\" x2=\"" + Fixed(width - right) + "\" y1=\"" + Fixed(y) + "\" y2=\"" +
               Fixed(y) + "\" stroke=\"#e9ecef\"/>";
        svg += Label(left - 6, y + 5, "end", "tick", fontSize, TickLabel(v, axis));
    }
    svg += Label(left - 6, top - 16, "end", "tick", fontSize, axis.UnitName);
    return svg;
}

// Chart geometry, in the SVG's own units.
const double Width = 600, Height = 400, Left = 68, Right = 40, Top = 40, Bottom = 52;
const double FontSize = 16;

struct Plot {
    TimeWindow Window;
    Axis Scale;
    const char *Background;

    double X(int second) const
    {
        return Left + (Width - Left - Right) * (second - Window.Start) / (Window.End - Window.Start);
    }
    double Y(double bytes) const
    {
        return Height - Bottom - (Height - Top - Bottom) * std::min(bytes, Scale.Max) / Scale.Max;
    }
};

// A step line: the count holds until the moment it changes.
std::string StepPath(const RunningCounts &counts, LimitKind limit, int last, const Plot &plot)
{
    std::string d = "M" + Fixed(plot.X(std::max(plot.Window.Start, counts.Start.Second))) + " " +
                    Fixed(plot.Y(static_cast<double>(CountOf(counts.Start, limit))));
    for (const RunningPoint &point : counts.Points)
        d += " H" + Fixed(plot.X(point.Second)) + " V" + Fixed(plot.Y(static_cast<double>(CountOf(point, limit))));
    return d + " H" + Fixed(plot.X(last));
}

std::string Marker(MarkKind kind, double x, double y)
{
    char text[400];
    if (kind == MarkKind::Warning)
        std::snprintf(text, sizeof text,
                      "<path d=\"M%.1f %.1f l8 14 h-16 z\" fill=\"%s\" stroke=\"#fff\" stroke-width=\"1.5\"/>", x,
                      y - 9, WarningColour);
    else if (kind == MarkKind::Reached)
        std::snprintf(text, sizeof text,
                      "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"9\" fill=\"#fff\" fill-opacity=\"0.7\" stroke=\"%s\" "
                      "stroke-width=\"4\"/>",
                      x, y, ReachedColour);
    else
        std::snprintf(text, sizeof text,
                      "<path d=\"M%.1f %.1f l14 14 m0 -14 l-14 14\" stroke=\"#fff\" stroke-width=\"7\" "
                      "stroke-linecap=\"round\"/><path d=\"M%.1f %.1f l14 14 m0 -14 l-14 14\" stroke=\"%s\" "
                      "stroke-width=\"4\" stroke-linecap=\"round\"/>",
                      x - 7, y - 7, x - 7, y - 7, RefusedColour);
    return text;
}

// Room on the chart: a mark's, a label's, a stretch of a series'.
struct Box {
    double Left, Top, Right, Bottom;
    bool Meets(const Box &o) const { return Left < o.Right && o.Left < Right && Top < o.Bottom && o.Top < Bottom; }
};

// The warnings, limits reached and refusals on their lines, above them. Where
// marks would cover one another, the later one moves up (or down, at the
// top), tied to its place on the line by a thin stroke.
std::string Markers(const std::vector<ChartMark> &marks, const Plot &plot,
                    std::vector<Box> *boxes)
{
    const double Room = 26;  // the span of a mark and a little: the least distance between two
    struct Placed {
        double X, Y;
    };
    std::vector<Placed> placed;
    std::string svg;
    for (const ChartMark &m : marks) {
        if (m.Kind == MarkKind::Reset || m.Second < plot.Window.Start || m.Second > plot.Window.End)
            continue;
        double x = plot.X(m.Second);
        double y = plot.Y(static_cast<double>(m.Count));
        auto free = [&](double at) {
            for (const Placed &p : placed)
                if (std::fabs(p.X - x) < Room && std::fabs(p.Y - at) < Room)
                    return false;
            return true;
        };
        double at = y;
        if (!free(y)) {
            auto fits = [&](double to) { return to >= Top + Room / 2 && to <= Height - Bottom - Room / 2 && free(to); };
            int k = 1;
            while (y - Room * k >= Top + Room / 2 && !fits(y - Room * k))
                k++;
            if (fits(y - Room * k)) {
                at = y - Room * k;
            } else {
                for (k = 1; y + Room * k <= Height - Bottom - Room / 2; k++)
                    if (fits(y + Room * k)) {
                        at = y + Room * k;
                        break;
                    }
            }
        }
        if (at != y)
            svg += "<line x1=\"" + Fixed(x) + "\" x2=\"" + Fixed(x) + "\" y1=\"" + Fixed(y) + "\" y2=\"" + Fixed(at) +
                   "\" stroke=\"#868e96\" stroke-width=\"1.5\"/>";
        placed.push_back(Placed{x, at});
        boxes->push_back(Box{x - Room / 2, at - Room / 2, x + Room / 2, at + Room / 2});
        svg += Marker(m.Kind, x, at);
    }
    return svg;
}

std::vector<Box> SeriesBoxes(const RunningCounts &counts, int last, const Plot &plot)
{
    std::vector<Box> boxes;
    for (int i : {0, 1, 2}) {
        double x = plot.X(std::max(plot.Window.Start, counts.Start.Second));
        double y = plot.Y(static_cast<double>(CountOf(counts.Start, static_cast<LimitKind>(i))));
        auto segment = [&](double x2, double y2) {
            boxes.push_back(Box{std::min(x, x2) - 3, std::min(y, y2) - 3, std::max(x, x2) + 3, std::max(y, y2) + 3});
            x = x2;
            y = y2;
        };
        for (const RunningPoint &point : counts.Points) {
            segment(plot.X(point.Second), y);
            segment(x, plot.Y(static_cast<double>(CountOf(point, static_cast<LimitKind>(i)))));
        }
        segment(plot.X(last), y);
    }
    return boxes;
}

// A limit's label above or below its line, as far left as it covers the
// fewest series, no mark and no other label. A narrow window drops the word
// "limit" and draws the rest larger: the room is that of the wider of the two.
std::string LimitLabel(const char *word, const std::string &size, double y, const char *colour,
                       const std::vector<Box> &series, const std::vector<Box> &marks, std::vector<Box> *labels,
                       const char *halo)
{
    const double Largest = 25;  // the narrowest window's size
    std::string wide = std::string(word) + " limit " + size, narrow = std::string(word) + " " + size;
    double width = std::max(0.56 * FontSize * static_cast<double>(wide.size()),
                            0.56 * Largest * static_cast<double>(narrow.size()));
    const double first = Left + 6, last = std::max(first, Width - Right - 6 - width);
    const int Steps = 8;
    double bestX = first, bestBaseline = y - 5;
    Box bestBox = {};
    std::size_t fewest = ~std::size_t(0);
    const double above = y - 5, below = y + 5 + 0.75 * Largest;
    // Inside the plot, off the axes' labels: below the line where above
    // would leave the plot, and the other way round.
    auto inside = [&](double baseline) {
        return baseline - 0.75 * Largest >= Top && baseline + 0.2 * Largest <= Height - Bottom;
    };
    std::vector<double> baselines;
    for (double baseline : {above, below})
        if (inside(baseline))
            baselines.push_back(baseline);
    if (baselines.empty())
        baselines.push_back(above - 0.75 * Largest < Top ? below : above);
    for (double baseline : baselines)
        for (int step = 0; step <= Steps; step++) {
            double x = first + (last - first) * step / Steps;
            Box box{x, baseline - 0.75 * Largest, x + width, baseline + 0.2 * Largest};
            std::size_t met = 0;
            for (const Box &other : series)
                met += box.Meets(other) ? 1 : 0;
            for (const Box &other : marks)
                met += box.Meets(other) ? 100 : 0;
            for (const Box &other : *labels)
                met += box.Meets(other) ? 1000 : 0;
            if (met < fewest) {
                fewest = met;
                bestX = x;
                bestBaseline = baseline;
                bestBox = box;
            }
        }
    labels->push_back(bestBox);
    return Label(bestX, bestBaseline, "start", "limit", FontSize,
                 std::string(word) + "<tspan class=\"minor\"> limit</tspan> " + size, colour, false, halo);
}

// The highest count any series reaches, and the limits: what the axis must hold.
double Peak(const RunningCounts &counts, const ReportContext &context)
{
    double peak = static_cast<double>(counts.Start.Uploaded + counts.Start.Downloaded);
    for (const RunningPoint &point : counts.Points)
        peak = std::max(peak, static_cast<double>(point.Uploaded + point.Downloaded));
    if (context.LimitsKnown)
        for (long long limit : context.Limits)
            if (limit > 0)
                peak = std::max(peak, static_cast<double>(limit));
    return peak;
}

// The counts as lines against the limits, on the grid, the time axis and
// the marks the caller hands in; `under` is drawn first.
std::string CountsPlot(const char *classes, const char *description, const RunningCounts &counts,
                       const std::vector<ChartMark> &marks, int last, const Plot &plot, const ReportContext &context,
                       const std::string &under)
{
    std::string svg = std::string("<svg class=\"") + classes + "\" viewBox=\"0 0 " + Fixed(Width) + " " + Fixed(Height) +
                      "\" role=\"img\" aria-label=\"" + description + "\">";
    svg += Grid(plot.Scale, Width, Height, Left, Right, Top, Bottom, plot.Background, FontSize);
    svg += under;
    for (const ChartMark &m : marks)
        if (m.Kind == MarkKind::Reset && m.Second >= plot.Window.Start && m.Second <= plot.Window.End) {
            double x = plot.X(m.Second);
            svg += "<line x1=\"" + Fixed(x) + "\" x2=\"" + Fixed(x) + "\" y1=\"" + Fixed(Top) + "\" y2=\"" +
                   Fixed(Height - Bottom) + "\" stroke=\"#868e96\" stroke-dasharray=\"3 4\"/>";
        }
    std::vector<Box> markBoxes;
    std::string marked = Markers(marks, plot, &markBoxes);
    std::string labels;
    if (context.LimitsKnown) {
        std::vector<Box> series = SeriesBoxes(counts, last, plot), placed;
        for (int i : {0, 1, 2}) {
            if (context.Limits[i] <= 0)
                continue;
            double y = plot.Y(static_cast<double>(context.Limits[i]));
            svg += "<line x1=\"" + Fixed(Left) + "\" x2=\"" + Fixed(Width - Right) + "\" y1=\"" + Fixed(y) +
                   "\" y2=\"" + Fixed(y) + "\" stroke=\"" + LimitColours[i] +
                   "\" stroke-opacity=\"0.6\" stroke-width=\"1.5\" stroke-dasharray=\"8 5\"/>";
            labels += LimitLabel(LimitWord(i), DecimalSize(context.Limits[i]), y, LimitColours[i], series, markBoxes,
                                 &placed, plot.Background);
        }
    }
    // The total first and widest, so that it shows at both sides of the
    // line it shares with another series.
    const double widths[] = {7, 3.5, 3.5};
    for (int i : {0, 1, 2})
        svg += "<path d=\"" + StepPath(counts, static_cast<LimitKind>(i), last, plot) + "\" fill=\"none\" stroke=\"" +
               LimitColours[i] + "\" stroke-width=\"" + Fixed(widths[i]) + "\" stroke-linejoin=\"round\"/>";
    return svg + labels + marked + "</svg>";
}

// Stacked bars of counted upload, download and excepted volume, one a slot,
// each slot's label under it where one is given.
std::string BarChart(const char *classes, const char *description, const std::vector<Volume> &slots,
                     const std::vector<std::string> &labels, const char *title)
{
    // Beside the main chart the page gives this one less room: larger texts.
    const double w = 460, h = 400, left = 60, right = 12, top = 34, bottom = 52, size = 18;
    double peak = 0;
    for (const Volume &v : slots)
        peak = std::max(peak, static_cast<double>(AllBytes(v)));
    Axis axis = ChooseAxis(peak);
    std::string svg = std::string("<svg class=\"") + classes + "\" viewBox=\"0 0 " + Fixed(w) + " " + Fixed(h) +
                      "\" role=\"img\" aria-label=\"" + description + "\">";
    svg += Grid(axis, w, h, left, right, top, bottom, HourPlotBackground, size);
    double slot = (w - left - right) / static_cast<double>(std::max<std::size_t>(slots.size(), 1));
    double gap = std::min(2.0, slot / 6);
    for (std::size_t n = 0; n < slots.size(); n++) {
        const Volume &v = slots[n];
        double parts[] = {static_cast<double>(v.Uploaded), static_cast<double>(v.Downloaded),
                          static_cast<double>(v.ExceptedUploaded + v.ExceptedDownloaded)};
        const char *colours[] = {UploadColour, DownloadColour, ExceptedColour};
        double base = 0;
        for (int p = 0; p < 3; p++) {
            if (parts[p] <= 0)
                continue;
            double y0 = h - bottom - (h - top - bottom) * base / axis.Max;
            double y1 = h - bottom - (h - top - bottom) * (base + parts[p]) / axis.Max;
            svg += "<rect x=\"" + Fixed(left + n * slot + gap) + "\" y=\"" + Fixed(y1) + "\" width=\"" +
                   Fixed(slot - 2 * gap) + "\" height=\"" + Fixed(std::max(y0 - y1, 1.0)) + "\" fill=\"" + colours[p] +
                   "\"/>";
            base += parts[p];
        }
        if (n < labels.size() && !labels[n].empty())
            svg += Label(left + n * slot + slot / 2, h - bottom + 22, "middle", "tick", size, labels[n]);
    }
    svg += Label((left + w - right) / 2, h - 6, "middle", "title", size, title);
    return svg + "</svg>";
}

const char *const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const WeekdayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// "Dec 5" in a month, "Mon 14" in a week.
std::string DayLabel(CivilDate date, CalendarPeriod kind)
{
    std::string day = std::to_string(date.Day);
    if (kind == CalendarWeek)
        return std::string(WeekdayNames[WeekdayFromDate(date.Year, date.Month, date.Day)]) + " " + day;
    return std::string(MonthNames[(date.Month + 11) % 12]) + " " + day;
}

// A week labels each day; a month every seventh from its first.
bool Labelled(int index, CalendarPeriod kind)
{
    return kind == CalendarWeek || index % 7 == 0;
}

int IndexOf(const PeriodTotals &period, const DayTotals &day)
{
    return DaysFrom(period.Start, CivilDate{day.Year, day.Month, day.Day}, period.Length);
}

// A day's counts on the period's time axis, with at most two points an
// hour (the highest and the last), so that a month's path stays small;
// the day's own chart has every change.
void AddDay(RunningCounts &into, const RunningCounts &day, int offset)
{
    std::size_t n = day.Points.size();
    for (std::size_t i = 0; i < n;) {
        int hour = day.Points[i].Second / 3600;
        std::size_t end = i, highest = i;
        while (end < n && day.Points[end].Second / 3600 == hour) {
            if (CountOf(day.Points[end], LimitKind::Total) > CountOf(day.Points[highest], LimitKind::Total))
                highest = end;
            end++;
        }
        for (std::size_t k : {highest, end - 1}) {
            RunningPoint point = day.Points[k];
            point.Second += offset;
            if (k != highest || highest != end - 1 || into.Points.empty() || into.Points.back().Second != point.Second)
                into.Points.push_back(point);
        }
        i = end;
    }
}

}  // namespace

TimeWindow ChartWindow(const DayTotals &day, bool fullDay)
{
    TimeWindow window;
    int first = day.ChartFirst, last = day.ChartLast;
    if (fullDay || first < 0 || last - first > ZoomSpan)
        return window;
    // A margin of a tenth at each side, and at least a few seconds: the
    // walk-through's nine seconds fill the chart, not a sliver of it.
    int pad = std::max((last - first) / 10, MinimumPad);
    int low = first - pad, high = last + pad;
    if (high - low < MinimumWindow) {
        int middle = (low + high) / 2;
        low = middle - MinimumWindow / 2;
        high = low + MinimumWindow;
    }
    static const int ticks[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    int tick = 3600;
    for (int t : ticks)
        if ((high - low) / t <= 6) {
            tick = t;
            break;
        }
    window.Tick = tick;
    window.Start = std::max(0, (low < 0 ? low - tick + 1 : low) / tick * tick);
    window.End = std::min(DaySeconds, (high + tick - 1) / tick * tick);
    window.Zoomed = true;
    return window;
}

std::string WindowClock(int second, const TimeWindow &window)
{
    if (second >= DaySeconds)
        return window.Tick < 60 ? "24:00:00" : "24:00";
    std::string text = TimeOfDay(second);
    return window.Tick < 60 ? text : text.substr(0, 5);
}

std::string VolumeChart(const DayTotals &day, const ReportContext &context, const TimeWindow &window)
{
    RunningCounts counts = RunningCountsOf(day);
    // The counts hold until the day's last line, within what the chart shows.
    int last = std::min(std::max(std::max(day.ChartLast, day.LastSecond), window.Start), window.End);
    Plot plot{window, ChooseAxis(Peak(counts, context)), PlotBackground};
    std::string axis;
    int index = 0;
    for (int second = window.Start; second <= window.End; second += window.Tick, index++) {
        double x = plot.X(second);
        bool minor = index % 2 == 1;
        axis += "<line x1=\"" + Fixed(x) + "\" x2=\"" + Fixed(x) + "\" y1=\"" + Fixed(Top) + "\" y2=\"" +
                Fixed(Height - Bottom) + "\" stroke=\"#e9ecef\"" + (minor ? " class=\"minor\"" : "") + "/>";
        // A clock to the second, at the right end, would run off the chart
        // in a narrow window's larger text: it ends at the chart's edge.
        std::string clock = WindowClock(second, window);
        bool edge = x + 0.28 * 25 * static_cast<double>(clock.size()) > Width;
        axis += Label(edge ? Width - 2 : x, Height - Bottom + 22, edge ? "end" : "middle", "tick", FontSize, clock,
                      LabelColour, minor);
    }
    axis += Label((Left + Width - Right) / 2, Height - 6, "middle", "title", FontSize, "local time of day");
    return CountsPlot("volume", "Counted volume through the day against the limits", counts, day.Marks, last, plot,
                      context, axis);
}

std::string PeriodChart(const PeriodTotals &period, const ReportContext &context)
{
    RunningCounts counts;
    std::vector<ChartMark> marks;
    bool marked[3][3] = {};  // the first of each kind and limit since the period began or a reset
    int last = 0;
    for (const DayTotals *day : period.Days) {
        int offset = IndexOf(period, *day) * DaySeconds;
        if (day == period.Days.front())
            counts.Start = RunningPoint{offset, day->CarriedUploaded, day->CarriedDownloaded};
        RunningCounts own = RunningCountsOf(*day);
        counts.Exact = counts.Exact && own.Exact;
        AddDay(counts, own, offset);
        for (const ChartMark &m : day->Marks) {
            if (m.Kind == MarkKind::Reset) {
                for (auto &row : marked)
                    for (bool &flag : row)
                        flag = false;
            } else if (marked[static_cast<int>(m.Kind)][static_cast<int>(m.Limit)]) {
                continue;
            } else {
                marked[static_cast<int>(m.Kind)][static_cast<int>(m.Limit)] = true;
            }
            marks.push_back(ChartMark{offset + m.Second, m.Kind, m.Limit, m.Count});
        }
        last = offset + std::max(std::max(day->ChartLast, day->LastSecond), 0);
    }
    TimeWindow window;
    window.Start = 0;
    window.End = period.Length * DaySeconds;
    window.Tick = DaySeconds;
    Plot plot{window, ChooseAxis(Peak(counts, context)), PeriodPlotBackground};

    std::string axis;
    if (period.StartsBeforeLog) {
        // The days the log does not hold: what the hook counted then is unknown.
        int known = DaysFrom(period.Start, DateOfKey(period.LogBegins), period.Length);
        axis += "<rect x=\"" + Fixed(plot.X(0)) + "\" y=\"" + Fixed(Top) + "\" width=\"" +
                Fixed(plot.X(known * DaySeconds) - plot.X(0)) + "\" height=\"" + Fixed(Height - Top - Bottom) +
                "\" fill=\"" + BeforeLogColour + "\"><title>before the log's first line</title></rect>";
    }
    CivilDate date = period.Start;
    int labelled = 0;
    for (int index = 0; index < period.Length; index++, date = NextDate(date)) {
        if (!Labelled(index, period.Period.Kind))
            continue;
        double x = plot.X(index * DaySeconds);
        if (index > 0)
            axis += "<line x1=\"" + Fixed(x) + "\" x2=\"" + Fixed(x) + "\" y1=\"" + Fixed(Top) + "\" y2=\"" +
                    Fixed(Height - Bottom) + "\" stroke=\"#e9ecef\"/>";
        // In a narrow window a week keeps every other day's label.
        axis += Label(plot.X(index * DaySeconds + DaySeconds / 2), Height - Bottom + 22, "middle", "tick", FontSize,
                      DayLabel(date, period.Period.Kind), LabelColour,
                      period.Period.Kind == CalendarWeek && labelled++ % 2 == 1);
    }
    axis += Label((Left + Width - Right) / 2, Height - 6, "middle", "title", FontSize,
                  std::string("local date, ") + PeriodRule(period.Period));
    std::string description = std::string("Counted volume through the ") + PeriodWord(period.Period.Kind) +
                              " against the limits";
    return CountsPlot("volume period", description.c_str(), counts, marks, last, plot, context, axis);
}

std::string HourChart(const DayTotals &day)
{
    std::vector<Volume> hours(day.Hours, day.Hours + 24);
    std::vector<std::string> labels(24);
    for (int hour = 0; hour < 24; hour += 3)
        labels[hour] = (hour < 10 ? "0" : "") + std::to_string(hour);
    return BarChart("hours", "Volume hour by hour", hours, labels, "hour, local time");
}

std::string PeriodDayChart(const PeriodTotals &period)
{
    std::vector<Volume> days(period.Length);
    for (const DayTotals *day : period.Days) {
        int index = IndexOf(period, *day);
        if (index < period.Length)
            days[index] = *day;
    }
    std::vector<std::string> labels(period.Length);
    CivilDate date = period.Start;
    for (int index = 0; index < period.Length; index++, date = NextDate(date))
        if (Labelled(index, period.Period.Kind))
            labels[index] = period.Period.Kind == CalendarWeek
                                ? WeekdayNames[WeekdayFromDate(date.Year, date.Month, date.Day)]
                                : DayLabel(date, CalendarMonth);
    std::string description = std::string("Volume day by day through the ") + PeriodWord(period.Period.Kind);
    return BarChart("days", description.c_str(), days, labels, "local date");
}
