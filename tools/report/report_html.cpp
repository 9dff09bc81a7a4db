#include "tools/report/report_html.h"

#include <algorithm>
#include <cstdio>

#include "tools/report/report_chart.h"
#include "tools/report/report_format.h"

namespace {

const char *const LimitWords[] = {"total", "upload", "download"};

const char Style[] = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, "Segoe UI", "DejaVu Sans", sans-serif; color: #212529; background: #f1f3f5; }
header, main { max-width: 1100px; margin: 0 auto; padding: 16px; }
header { padding-bottom: 0; }
h1 { font-size: 1.5em; margin: 0 0 4px; }
h2 { font-size: 1.3em; margin: 0 0 12px; }
h3 { font-size: 1.05em; margin: 18px 0 8px; }
.meta { color: #495057; margin: 2px 0; overflow-wrap: anywhere; }
.warn { color: #c92a2a; }
section.day { background: #fff; border-radius: 8px; box-shadow: 0 1px 3px rgba(0,0,0,.12); padding: 16px; margin: 0 0 20px; }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(150px, 1fr)); gap: 10px; margin-bottom: 12px; }
.card { border: 1px solid #dee2e6; border-radius: 6px; padding: 8px 10px; }
.card .label { color: #495057; font-size: .85em; }
.card .value { font-size: 1.35em; font-weight: 600; }
.card .exact, .exact { color: #6c757d; font-size: .8em; }
.charts { display: grid; grid-template-columns: minmax(0, 3fr) minmax(0, 2fr); gap: 16px; }
@media (max-width: 820px) { .charts { grid-template-columns: minmax(0, 1fr); } }
@media (max-width: 520px) { header, main { padding: 8px; } section.day { padding: 10px; } .cards { grid-template-columns: repeat(2, minmax(0, 1fr)); } }
.chart svg { width: 100%; height: auto; display: block; }
.chart svg text { font-family: system-ui, "Segoe UI", "DejaVu Sans", sans-serif; }
.legend { display: flex; flex-wrap: wrap; gap: 4px 14px; font-size: .85em; color: #495057; margin: 4px 0; }
.legend span { white-space: nowrap; }
.swatch { display: inline-block; width: 18px; height: 4px; vertical-align: middle; margin-right: 4px; }
.tables { display: grid; grid-template-columns: repeat(auto-fit, minmax(300px, 1fr)); gap: 16px; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-size: .9em; }
th, td { padding: 4px 6px; border-bottom: 1px solid #e9ecef; text-align: right; vertical-align: top; }
th { color: #495057; font-weight: 600; }
td.name, th.name { text-align: left; overflow-wrap: anywhere; min-width: 8em; }
ul.moments { margin: 0; padding-left: 20px; }
.note { color: #495057; font-size: .9em; }
)";

std::string Number(std::uint64_t value)
{
    return std::to_string(value);
}

// "12 500 000 bytes": groups of three, so the exact figure reads at a glance.
std::string ExactBytes(std::uint64_t bytes)
{
    std::string digits = std::to_string(bytes), grouped;
    for (std::size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0)
            grouped += "&#8239;";  // narrow and unbreakable
        grouped += digits[i];
    }
    return grouped + (bytes == 1 ? " byte" : " bytes");
}

std::string Size(std::uint64_t bytes)
{
    return DecimalSize(bytes);
}

std::string Card(const std::string &label, const std::string &value, const std::string &exact)
{
    return "<div class=\"card\"><div class=\"label\">" + label + "</div><div class=\"value\">" + value +
           "</div><div class=\"exact\">" + exact + "</div></div>";
}

std::string SizeCell(std::uint64_t bytes)
{
    return "<td>" + Size(bytes) + (bytes >= 1000 ? "<br><span class=\"exact\">" + ExactBytes(bytes) + "</span>" : "") +
           "</td>";
}

std::string PartyTable(const char *title, const char *column, const std::map<std::string, PartyTotals> &parties,
                       const PartyTotals &other, const char *empty)
{
    std::string html = std::string("<div><h3>") + title + "</h3>";
    auto ranked = Ranked(parties);
    if (ranked.empty())
        return html + "<p class=\"note\">None.</p></div>";
    html += std::string("<div class=\"scroll\"><table><thead><tr><th class=\"name\">") + column +
            "</th><th>uploaded</th><th>downloaded</th><th>excepted</th><th>sessions</th></tr></thead><tbody>";
    for (const auto &entry : ranked) {
        const PartyTotals &p = entry.second;
        html += "<tr><td class=\"name\">" + (entry.first.empty() ? std::string("<i>") + empty + "</i>" : HtmlEscape(entry.first)) +
                "</td>" + SizeCell(p.Uploaded) + SizeCell(p.Downloaded) +
                SizeCell(p.ExceptedUploaded + p.ExceptedDownloaded) + "<td>" + Number(p.Sessions) + "</td></tr>";
    }
    if (other.Sessions || AllBytes(other))
        html += "<tr><td class=\"name\"><i>the rest, past " + Number(MaximumParties) + " names</i></td>" +
                SizeCell(other.Uploaded) + SizeCell(other.Downloaded) +
                SizeCell(other.ExceptedUploaded + other.ExceptedDownloaded) + "<td>" + Number(other.Sessions) + "</td></tr>";
    return html + "</tbody></table></div></div>";
}

std::string Moments(const DayTotals &day)
{
    std::vector<std::pair<int, std::string>> moments;
    for (int i = 0; i < 3; i++) {
        const NoticeTally &w = day.Warnings[i];
        if (w.Notices)
            moments.emplace_back(w.First, "<li>" + TimeOfDay(w.First) + " &#9650; " + LimitWords[i] + " count passed " +
                     std::to_string(w.Percent) + "% of its limit of " + Size(static_cast<std::uint64_t>(w.Limit)) +
                     " (count " + Size(w.FirstCount) + ")</li>");
        const NoticeTally &r = day.Reached[i];
        if (r.Notices)
            moments.emplace_back(r.First, "<li>" + TimeOfDay(r.First) +  " &#9711; " + LimitWords[i] + " limit reached, count " +
                     Size(r.FirstCount) + (r.Notices > 1 ? ", " + Number(r.Notices) + " notices" : "") + "</li>");
        const NoticeTally &f = day.Refusals[i];
        if (f.Notices)
            moments.emplace_back(f.First, "<li>" + TimeOfDay(f.First) + " &#10006; first of " + Number(f.Notices) + " command" +
                     (f.Notices == 1 ? "" : "s") + " refused by the " + LimitWords[i] + " limit</li>");
    }
    std::stable_sort(moments.begin(), moments.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string items;
    for (const auto &moment : moments)
        items += moment.second;
    if (day.Resets)
        items += "<li>" + Number(day.Resets) + " counter reset" + (day.Resets == 1 ? "" : "s") +
                 " (dashed grey line)</li>";
    if (day.CounterErrors)
        items += "<li class=\"warn\">" + Number(day.CounterErrors) +
                 " counter errors: the hook could not read or write its counters</li>";
    return items.empty() ? "<p class=\"note\">No limit was warned of, reached or refusing commands.</p>"
                         : "<ul class=\"moments\">" + items + "</ul>";
}

std::string Day(const DayTotals &d, const ReportContext &context)
{
    std::string date = DateText(d.Year, d.Month, d.Day);
    std::string html = "<section class=\"day\" id=\"d" + date + "\"><h2>" + date + "</h2><div class=\"cards\">";
    auto exceptedNote = [](std::uint64_t bytes) {
        return bytes ? "<br>excepted, not counted: " + Size(bytes) : std::string();
    };
    html += Card("uploaded", Size(d.Uploaded), ExactBytes(d.Uploaded) + ", " + Number(d.FilesUploaded) + " files" +
                                                  exceptedNote(d.ExceptedUploaded));
    html += Card("downloaded", Size(d.Downloaded), ExactBytes(d.Downloaded) + ", " + Number(d.FilesDownloaded) +
                                                      " files" + exceptedNote(d.ExceptedDownloaded));
    html += Card("total counted", Size(d.Uploaded + d.Downloaded), ExactBytes(d.Uploaded + d.Downloaded));
    html += Card("sessions", Number(d.Sessions),
                 Number(d.Logins) + " logins" + (d.UnclosedSessions ? ", " + Number(d.UnclosedSessions) + " unclosed" : ""));
    std::uint64_t refused = d.Refusals[0].Notices + d.Refusals[1].Notices + d.Refusals[2].Notices;
    html += Card("refused commands", Number(refused),
                 "total " + Number(d.Refusals[0].Notices) + ", upload " + Number(d.Refusals[1].Notices) + ", download " +
                     Number(d.Refusals[2].Notices));
    html += "</div><div class=\"charts\"><div class=\"chart\"><h3>Counted volume through the day</h3>";
    html += "<div class=\"legend\"><span><i class=\"swatch\" style=\"background:" + std::string(UploadColour) +
            "\"></i>upload</span><span><i class=\"swatch\" style=\"background:" + DownloadColour +
            "\"></i>download</span><span><i class=\"swatch\" style=\"background:" + TotalColour +
            "\"></i>total</span><span>- - - limit</span><span><b style=\"color:#f59f00\">&#9650;</b> warning</span>"
            "<span><b style=\"color:#7048e8\">&#9711;</b> reached</span><span><b style=\"color:#e03131\">&#10006;</b> "
            "refused</span></div>";
    html += VolumeChart(d, context);
    html += "</div><div class=\"chart\"><h3>Hour by hour</h3><div class=\"legend\"><span><i class=\"swatch\" "
            "style=\"background:" + std::string(UploadColour) + "\"></i>upload</span><span><i class=\"swatch\" style=\"background:" +
            DownloadColour + "\"></i>download</span><span><i class=\"swatch\" style=\"background:#adb5bd\"></i>excepted</span></div>";
    html += HourChart(d) + "</div></div>";
    html += "<h3>Limits</h3>" + Moments(d);
    html += "<div class=\"tables\">" + PartyTable("Users by volume", "user", d.Users, d.OtherUsers, "no login") +
            PartyTable("Client addresses by volume", "address", d.Addresses, d.OtherAddresses, "no connect line") +
            "</div></section>";
    return html;
}

}  // namespace

std::string HtmlEscape(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Control characters, as the symbols that stand for them.
                char picture[16];
                std::snprintf(picture, sizeof picture, "&#x%X;", c == 0x7F ? 0x2421 : 0x2400 + c);
                out += picture;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string ReportHtml(const LogReport &report, const ReportContext &context)
{
    std::string title = "TavikHook report";
    const auto &days = report.Days();
    if (days.size() == 1)
        title += " of " + DateText(days.begin()->second.Year, days.begin()->second.Month, days.begin()->second.Day);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"windows-1252\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>" + title + "</title><style>" + Style + "</style></head><body><header><h1>" + title + "</h1>";
    html += "<p class=\"meta\">Activity log: " + HtmlEscape(context.LogFile) + "</p>";
    if (context.LimitsKnown) {
        std::string limits;
        for (int i = 0; i < 3; i++)
            limits += std::string(i ? ", " : "") + LimitWords[i] + " " +
                      (context.Limits[i] > 0 ? Size(static_cast<std::uint64_t>(context.Limits[i])) +
                                                   " (" + ExactBytes(static_cast<std::uint64_t>(context.Limits[i])) + ")"
                                             : std::string("none"));
        html += "<p class=\"meta\">Limits per day, from " + HtmlEscape(context.SettingsFile) + " as it is now: " + limits + "</p>";
    } else {
        html += "<p class=\"meta warn\">The limits are not known: no settings file was found (name it with --ini).</p>";
    }
    if (report.SkippedLines())
        html += "<p class=\"meta\">" + Number(report.SkippedLines()) +
                " lines of the log were skipped: not lines of the hook, cut short, or unfinished at the end.</p>";
    html += "</header><main>";
    if (days.empty())
        html += "<section class=\"day\"><p>No day in the log" +
                std::string(context.FromDate ? " within the dates asked for" : "") + ".</p></section>";
    for (auto day = days.rbegin(); day != days.rend(); ++day)
        html += Day(day->second, context);
    html += "<p class=\"note\">Sizes in decimal units: 1 MB = 1,000,000 bytes. The lines show the bytes the hook "
            "counted since the day began or its counters were last reset; excepted clients are not counted.</p>";
    return html + "</main></body></html>\n";
}
