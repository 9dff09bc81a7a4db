/*
 * Builds the whole report as one HTML page in a string, with its style sheet and charts inline.
 * ReportHtml writes the head and the limits in force, then walks the days from the newest back,
 * putting a week or month ahead of its newest day. A day's section is assembled from cards,
 * charts, the list of limit moments and the party tables, by helpers that return finished pieces
 * of markup. They share no mutable state; a limit index of 0, 1 or 2 means total, upload or
 * download throughout. Names, addresses and paths pass through HtmlEscape before they are joined
 * in.
 */
#include "tools/report/report_html.h"

#include <algorithm>
#include <cstdio>

#include "tools/report/period_totals.h"
#include "tools/report/report_chart.h"
#include "tools/report/report_format.h"
#include "tools/report/running_counts.h"

namespace {

// Indexed like the limits of the ReportContext, with 0 for total, 1 for upload and 2 for download,
// the order LimitWord uses too; a change of order here would give a bar the colour of another
// limit.
const char *const LimitColours[] = {TotalColour, UploadColour, DownloadColour};
// Shown in the list of limit moments; more go to --csv.
const std::size_t RefusalRunsListed = 50;

// The chart's texts are at least 11 px wherever it is drawn: in a narrow
// window the chart shrinks with it, so its texts grow in its own units.
// A table scrolls sideways below the width it needs, and says so there.
const char Style[] = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.45 system-ui, "Segoe UI", "DejaVu Sans", sans-serif; color: #212529; background: #f1f3f5; }
header, main { max-width: 1100px; margin: 0 auto; padding: 16px; }
header { padding-bottom: 0; }
h1 { font-size: 1.5em; margin: 0 0 4px; }
h2 { font-size: 1.3em; margin: 0 0 12px; }
h3 { font-size: 1.05em; margin: 18px 0 8px; }
.date { white-space: nowrap; }
.meta { color: #495057; margin: 2px 0; overflow-wrap: anywhere; }
.warn { color: #c92a2a; }
section.day { background: #fff; border-radius: 8px; box-shadow: 0 1px 3px rgba(0,0,0,.12); padding: 16px; margin: 0 0 20px; }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(150px, 1fr)); gap: 10px; margin-bottom: 10px; }
.limits { display: grid; grid-template-columns: repeat(auto-fit, minmax(230px, 1fr)); gap: 10px; margin-bottom: 12px; }
.card { border: 1px solid #dee2e6; border-radius: 6px; padding: 8px 10px; }
.card .label { color: #495057; font-size: .85em; }
.card .value { font-size: 1.35em; font-weight: 600; }
.limits .value { font-size: 1.15em; }
.card .exact, .exact { color: #6c757d; font-size: .8em; }
.bar { position: relative; height: 8px; border-radius: 4px; background: #e9ecef; margin: 6px 0 4px; overflow: hidden; }
.bar i { position: absolute; left: 0; top: 0; bottom: 0; border-radius: 4px; }
.bar b { position: absolute; top: 0; bottom: 0; border-left: 2px solid #212529; }
.over { color: #c92a2a; font-weight: 600; }
.charts { display: grid; grid-template-columns: minmax(0, 3fr) minmax(0, 2fr); gap: 16px; }
@media (max-width: 820px) { .charts { grid-template-columns: minmax(0, 1fr); } }
@media (max-width: 520px) { header, main { padding: 8px; } section.day { padding: 10px; } .cards { grid-template-columns: repeat(2, minmax(0, 1fr)); } }
.chart svg { width: 100%; height: auto; display: block; }
.chart svg text { font-family: system-ui, "Segoe UI", "DejaVu Sans", sans-serif; }
@media (max-width: 520px) { svg.volume text { font-size: 19px; } svg.volume .minor { display: none; } }
@media (max-width: 420px) { svg.volume text { font-size: 22px; } }
@media (max-width: 360px) { svg.volume text { font-size: 25px; } }
.zoom { color: #495057; font-size: .85em; margin: 2px 0 4px; }
details.whole { margin-top: 6px; }
details.whole summary { cursor: pointer; color: #1864ab; font-size: .9em; }
.legend { display: flex; flex-wrap: wrap; gap: 4px 14px; font-size: .85em; color: #495057; margin: 4px 0; }
.legend span { white-space: nowrap; }
.swatch { display: inline-block; width: 18px; height: 4px; vertical-align: middle; margin-right: 4px; }
.tables { display: grid; grid-template-columns: minmax(0, 1fr); gap: 8px; }
.scroll { overflow-x: auto;
  background: linear-gradient(to left, #fff 30%, rgba(255,255,255,0)) right / 40px 100% no-repeat local,
              linear-gradient(to left, rgba(0,0,0,.14), rgba(0,0,0,0)) right / 14px 100% no-repeat scroll; }
.hint { display: none; color: #495057; font-size: .85em; margin: 0 0 4px; }
@media (max-width: 923px) { .hint { display: block; } }
table { border-collapse: collapse; width: 100%; min-width: 860px; font-size: .9em; }
th, td { padding: 4px 6px; border-bottom: 1px solid #e9ecef; text-align: right; vertical-align: top; white-space: nowrap; }
th { color: #495057; font-weight: 600; }
td.name, th.name { text-align: left; white-space: normal; overflow-wrap: anywhere; min-width: 8em; }
td.own, th.own { text-align: left; white-space: normal; min-width: 11em; width: 13em; }
td.own .bar { margin: 2px 0 6px; }
ul.moments { margin: 0; padding-left: 20px; }
ul.moments li { margin: 2px 0; }
.note { color: #495057; font-size: .9em; }
)";

// A date in a title: a narrow window breaks the line before or after it,
// never at its hyphens.
std::string DateSpan(const std::string &date)
{
    return "<span class=\"date\">" + date + "</span>";
}

std::string Number(std::uint64_t value)
{
    return std::to_string(value);
}

// "12 500 000 bytes": groups of three, so the exact figure reads at a glance.
std::string ExactBytes(std::uint64_t bytes)
{
    // A separator goes in wherever a multiple of three digits is still to come, except in front of
    // the first one: for 12500000, with eight digits, that is before index 2 (six left) and index
    // 5 (three left). The result holds an entity, so it must not go through HtmlEscape.
    std::string digits = std::to_string(bytes), grouped;
    for (std::size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0)
            grouped += "&#8239;";  // narrow and unbreakable
        grouped += digits[i];
    }
    return grouped + (bytes == 1 ? " byte" : " bytes");
}

// The three texts are joined in as markup, since callers pass entities, swatches and line breaks
// in them; whoever passes text from the settings has to escape it first, as UseCard does.
std::string Card(const std::string &label, const std::string &value, const std::string &exact)
{
    return "<div class=\"card\"><div class=\"label\">" + label + "</div><div class=\"value\">" + value +
           "</div><div class=\"exact\">" + exact + "</div></div>";
}

// A count against a limit above 0 as a bar of the limit's colour.
std::string Bar(int i, std::uint64_t count, long long limit)
{
    // The limit is the divisor, so callers sort out a limit of 0 or less first. A count of 150
    // against 100 gives a share of 1.5: the bar is full and the stroke stands at 100 / 1.5, or
    // 66.7%. At 80 of 100 the bar is 80.0% wide and no stroke is drawn.
    double share = static_cast<double>(count) / static_cast<double>(limit);
    bool over = count > static_cast<std::uint64_t>(limit);
    char width[32], mark[32];
    // Past the limit the bar is the whole count, and a stroke stands at the limit.
    std::snprintf(width, sizeof width, "%.1f%%", over ? 100.0 : 100.0 * share);
    std::snprintf(mark, sizeof mark, "%.1f%%", over ? 100.0 / share : 100.0);
    return "<div class=\"bar\"><i style=\"width:" + std::string(width) + ";background:" + LimitColours[i] + "\"></i>" +
           (over ? "<b style=\"left:" + std::string(mark) + "\"></b>" : "") + "</div>";
}

// One limit at a glance: the highest count against it, its share and a
// bar, and when it was passed.
std::string UseCard(int i, long long limit, std::uint64_t highest, const std::string &when, const ReportContext &context)
{
    std::string label = "<i class=\"swatch\" style=\"background:" + std::string(LimitColours[i]) + "\"></i>" +
                        LimitWord(i) + " limit";
    // A limit whose value does not read as written can be 0 or less too, so its effect is tested
    // before the plain "none"; in the other order the card would say that no limit is set while
    // the hook acts on it. Both returns leave the text in when unused.
    if (limit <= 0 && !context.LimitEffect[i].empty())
        return Card(label, HtmlEscape(context.LimitEffect[i]), HtmlEscape(context.LimitWhy[i]));
    if (limit <= 0)
        return Card(label, "none", "no limit is set");
    // A count exactly at the limit is not over it: the comparison is on whole bytes, so it agrees
    // with Share, which gives 100 % there and at least 101 % one byte later.
    bool over = highest > static_cast<std::uint64_t>(limit);
    std::string bar = Bar(i, highest, limit);
    std::string value = DecimalSize(highest) + " of " + DecimalSize(limit) + " &middot; " +
                        (over ? "<span class=\"over\">" + Share(highest, limit) + "</span>" : Share(highest, limit));
    return "<div class=\"card\"><div class=\"label\">" + label + "</div><div class=\"value\">" + value + "</div>" + bar +
           "<div class=\"exact\">" + when + "; highest count " + ExactBytes(highest) + "</div></div>";
}

std::string LimitCard(const DayTotals &d, const RunningCounts &counts, int i, const ReportContext &context)
{
    long long limit = context.Limits[i];
    LimitUse use = UseOf(counts, static_cast<LimitKind>(i), limit);
    // The first case that holds gives the words, so their order matters: on a farm server, for
    // example, a limit the log does not show as passed is left to the farm's counts, even when the
    // day has refusals. With no limit set the words are still made, but UseCard does not show
    // them.
    std::string when = use.PassedBefore ? std::string("passed on an earlier day of the ") + PeriodWord(context.Period.Kind)
                       : use.PassedAt >= 0 ? "passed at " + MomentText(use.PassedAt, counts.Exact) +
                                                 ReachedLater(use, d.Reached[i], counts.Exact)
                       : context.Farm ? std::string("not passed by this server alone: the farm's counts decide")
                       : d.Refusals[i].Notices ? std::string("not passed by the log's lines (the hook's counter held more)")
                                               : std::string("not passed");
    return UseCard(i, limit, use.Highest, when, context);
}

std::string PeriodLimitCard(const PeriodTotals &p, int i, long long limit, const ReportContext &context)
{
    const PeriodLimitUse &use = p.Limits[i];
    std::string when = use.PassedDate ? "passed " + DateKeyText(use.PassedDate) + " " +
                                            MomentText(use.PassedSecond, use.PassedExact)
                                      : std::string("not passed");
    return UseCard(i, limit, use.Highest, when, context);
}

std::string SizeCell(std::uint64_t bytes)
{
    return "<td>" + DecimalSize(bytes) + (bytes >= 1000 ? "<br><span class=\"exact\">" + ExactBytes(bytes) + "</span>" : "") +
           "</td>";
}

// A user's or address's share of a limit and the commands it refused.
std::string LimitCell(const PartyTotals &p, int i, const ReportContext &context)
{
    // In the order of the limit index, so that counted[i], Limits[i] and Refusals[i] speak of the
    // same limit.
    const std::uint64_t counted[] = {p.Uploaded + p.Downloaded, p.Uploaded, p.Downloaded};
    // An excepted client's bytes are not counted against any limit, as the text says.
    bool excepted = !counted[0] && (p.ExceptedUploaded || p.ExceptedDownloaded);
    // Without known limits the share stays empty and the cell holds refusals alone. A party is
    // treated as excepted only when it has no counted byte at all, so one with both kinds shows
    // the share of its counted bytes, and one with neither shows 0 % of a limit that is set.
    std::string share = !context.LimitsKnown         ? ""
                        : excepted                    ? "not counted"
                        : context.Limits[i] > 0       ? Share(counted[i], context.Limits[i])
                                                      : "&ndash;";
    std::string refused = p.Refusals[i] ? Number(p.Refusals[i]) + " refused" : "";
    return "<td>" + share + (!share.empty() && !refused.empty() ? "<br>" : "") +
           (refused.empty() ? "" : "<span class=\"over\">" + refused + "</span>") + "</td>";
}

// A user against the user's own limits: each limit's share of the
// period's counts with its bar, where the limits come from, and what they
// refused.
std::string OwnLimitsCell(const OwnLimitUse &use, const PartyTotals &p)
{
    std::string cell;
    // A user without own limits skips this loop through the Source test, and a limit of 0 or less
    // is left out, which also keeps Share and Bar from dividing by it. Each bar is scaled to its
    // own limit: 300 of 400 fills 75.0% whatever the other two hold.
    for (int i = 0; i < 3 && use.Source != UserLimitSource::None; i++) {
        long long limit = OwnLimit(use.Usage, i);
        if (limit <= 0)
            continue;
        std::uint64_t count = OwnCount(use.Usage, i);
        std::string share = Share(count, limit);
        cell += "<div class=\"own\">" + std::string(LimitWord(i)) + " " +
                (count > static_cast<std::uint64_t>(limit) ? "<span class=\"over\">" + share + "</span>" : share) +
                " <span class=\"exact\">" + DecimalSize(count) + " of " + DecimalSize(limit) + "</span>" +
                Bar(i, count, limit) + "</div>";
    }
    if (use.Source != UserLimitSource::None)
        cell += "<span class=\"exact\">" +
                std::string(use.Source == UserLimitSource::AnyKey ? "from the * key" : "from the user's own key") +
                "</span>";
    // Refusals are collected whatever the Source is, since they come from the log while the limits
    // come from the file as it is now: a user whose limits are gone from the file can still have
    // refusals in the day.
    std::string refused;
    for (int i = 0; i < 3; i++)
        if (p.UserRefusals[i])
            refused += (refused.empty() ? "" : "<br>") + Number(p.UserRefusals[i]) + " refused by the own " +
                       LimitWord(i) + " limit";
    if (p.TableFull)
        refused += (refused.empty() ? "" : "<br>") + Counted(p.TableFull, "login", "logins") +
                   " not in the full connection table";
    if (!refused.empty())
        cell += (cell.empty() ? "" : "<br>") + std::string("<span class=\"over\">") + refused + "</span>";
    return "<td class=\"own\">" + (cell.empty() ? std::string("none") : cell) + "</td>";
}

std::string PartyRow(const std::string &name, const PartyTotals &p, const ReportContext &context,
                     const std::string &ownCell = "")
{
    // The name and ownCell are joined in as finished markup, so the caller escapes the name, and
    // ownCell must be a whole table cell or empty. The order of the cells follows the heading rows
    // of PartyTable and UserTable: a cell moved here has to move in both.
    std::string row = "<tr><td class=\"name\">" + name + "</td>" + ownCell + SizeCell(p.Uploaded) + SizeCell(p.Downloaded) +
                      SizeCell(p.ExceptedUploaded + p.ExceptedDownloaded) + "<td>" + Number(p.Sessions) + "</td>";
    for (int i = 0; i < 3; i++)
        row += LimitCell(p, i, context);
    return row + "</tr>";
}

std::string PartyTable(const char *title, const char *column, const std::map<std::string, PartyTotals> &parties,
                       const PartyTotals &other, const char *empty, const ReportContext &context)
{
    std::string html = std::string("<div><h3>") + title + "</h3>";
    auto ranked = Ranked(parties);
    if (ranked.empty())
        return html + "<p class=\"note\">None.</p></div>";
    std::string limits = context.LimitsKnown ? "share, refused" : "refused";
    html += std::string("<p class=\"hint\">&#8596; The table scrolls sideways, to the sessions and to each limit's ") +
            (context.LimitsKnown ? "share and refusals" : "refusals") + ".</p>";
    html += std::string("<div class=\"scroll\"><table><thead><tr><th class=\"name\">") + column +
            "</th><th>uploaded</th><th>downloaded</th><th>excepted</th><th>sessions</th>";
    for (int i = 0; i < 3; i++)
        html += std::string("<th>") + LimitWord(i) + " limit<br><span class=\"exact\">" + limits + "</span></th>";
    html += "</tr></thead><tbody>";
    for (const auto &entry : ranked)
        html += PartyRow(entry.first.empty() ? std::string("<i>") + empty + "</i>" : HtmlEscape(entry.first),
                         entry.second, context);
    // The rest gets one row, below the ranked ones even when its sum is larger than theirs. The
    // row is left out when it holds neither sessions nor bytes.
    if (other.Sessions || AllBytes(other))
        html += PartyRow("<i>the rest, past " + Number(MaximumParties) + " names</i>", other, context);
    return html + "</tbody></table></div></div>";
}

// The users of a day when TavikUsers.ini is known: nearest their own
// limits first, with those limits beside the server's.
std::string UserTable(const DayTotals &d, const ReportContext &context)
{
    // Without TavikUsers.ini there are no own limits to show, so the plain table by volume is
    // used. Both ways fill their rows through PartyRow, but only the table below hands it the
    // extra cell for the own limits column.
    if (!context.UsersKnown)
        return PartyTable("Users by volume", "user", d.Users, d.OtherUsers, "no login", context);
    std::string html = "<div><h3>Users nearest their own limits</h3>";
    if (d.Users.empty())
        return html + "<p class=\"note\">None.</p></div>";
    std::string limits = context.LimitsKnown ? "share, refused" : "refused";
    html += "<p class=\"note\">Each user's own limits beside the server's total, upload and download limits.</p>"
            "<p class=\"hint\">&#8596; The table scrolls sideways, to the volumes, the sessions and the server's "
            "limits.</p>";
    html += std::string("<div class=\"scroll\"><table><thead><tr><th class=\"name\">user</th><th class=\"own\">own "
                        "limits<br><span class=\"exact\">the ") +
            PeriodWord(context.Period.Kind) + "'s share" + (context.Farm ? " on this server" : "") +
            "</span></th><th>uploaded</th><th>downloaded</th><th>excepted</th><th>sessions</th>";
    for (int i = 0; i < 3; i++)
        html += std::string("<th>") + LimitWord(i) + " limit<br><span class=\"exact\">" + limits + "</span></th>";
    html += "</tr></thead><tbody>";
    for (const auto &entry : NearestOwnLimits(d, context)) {
        // NearestOwnLimits takes its names from the keys of d.Users, so at finds each one and does
        // not throw.
        const PartyTotals &p = d.Users.at(entry.first);
        html += PartyRow(entry.first.empty() ? std::string("<i>no login</i>") : HtmlEscape(entry.first), p, context,
                         OwnLimitsCell(entry.second, p));
    }
    const PartyTotals &other = d.OtherUsers;
    // The rest is many users in one row, so no own limits fit it: a default OwnLimitUse has Source
    // None, and the cell then shows just the refusals and full-table logins held in other.
    if (other.Sessions || AllBytes(other))
        html += PartyRow("<i>the rest, past " + Number(MaximumParties) + " names</i>", other, context,
                         OwnLimitsCell(OwnLimitUse(), other));
    return html + "</tbody></table></div></div>";
}

// The count a notice carried; at the counter's ceiling, the log's own count beside it.
std::string NoticeCount(const NoticeTally &t)
{
    std::string text = "count " + DecimalSize(t.FirstCount);
    if (t.FirstCount == CounterCeiling)
        text += " (" + ExactBytes(t.FirstCount) + ", the counter's ceiling; the log's lines count " +
                DecimalSize(t.LogCount) + ", " + ExactBytes(t.LogCount) + ")";
    return text;
}

// Returns markup with the log's texts already escaped. An empty user and an empty address get
// words of their own, so that the sentence in Moments still reads; the connection number tells
// apart sessions of the same user.
std::string Who(const RefusalRun &run)
{
    return (run.User.empty() ? std::string("<i>no login</i>") : "<b>" + HtmlEscape(run.User) + "</b>") + " at " +
           (run.Address.empty() ? std::string("<i>no connect line</i>") : HtmlEscape(run.Address)) + ", connection " +
           std::to_string(run.Connection);
}

std::string Moments(const DayTotals &day)
{
    // Each entry pairs a second of the day with its finished list item, which lets warnings,
    // reached notices and refusals be gathered kind by kind and put in time order afterwards.
    std::vector<std::pair<int, std::string>> moments;
    for (int i = 0; i < 3; i++) {
        const NoticeTally &w = day.Warnings[i];
        if (w.Notices)
            moments.emplace_back(w.First, "<li>" + TimeOfDay(w.First) + " &#9650; " + LimitWord(i) + " count passed " +
                                              std::to_string(w.Percent) + "% of its limit of " + DecimalSize(w.Limit) +
                                              " (" + NoticeCount(w) + ")</li>");
        const NoticeTally &r = day.Reached[i];
        if (r.Notices)
            moments.emplace_back(r.First, "<li>" + TimeOfDay(r.First) + " &#9711; " + LimitWord(i) +
                                              " limit reached, " + NoticeCount(r) +
                                              (r.Notices > 1 ? ", " + Counted(r.Notices, "notice", "notices") : "") +
                                              "</li>");
    }
    std::size_t listed = 0;
    for (const RefusalRun &run : day.RefusalRuns) {
        // The comparison uses the value before the increment, so 50 runs pass and the 51st ends
        // the loop. The cut comes before the sort by time, which means that the order of
        // RefusalRuns decides which runs are listed.
        if (listed++ == RefusalRunsListed)
            break;
        std::string text = "<li>" + TimeOfDay(run.First) + " &#10006; refused by the " +
                           (run.ByUser ? "user's own " : "") + LimitWord(static_cast<int>(run.Limit)) + " limit: " + Who(run);
        if (run.Count > 1)
            text += ", " + Counted(run.Count, "command", "commands") + " to " + TimeOfDay(run.Last);
        moments.emplace_back(run.First, text + "</li>");
    }
    // The sort must be stable: at the same second the entries stay as they were added, with a
    // limit's warning before its reached notice and both before the refusals. If one of each falls
    // at second 52900, they are listed in that order.
    std::stable_sort(moments.begin(), moments.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string items;
    for (const auto &moment : moments)
        items += moment.second;
    // Taking the smaller of the two sizes keeps the unsigned subtraction from wrapping: 53 runs
    // leave 53 - 50 = 3, and 20 runs leave 20 - 20 = 0.
    std::size_t more = day.RefusalRuns.size() - std::min(day.RefusalRuns.size(), RefusalRunsListed);
    // The two remainders have different units: more counts runs cut from the list above,
    // RefusalsNotListed counts refused commands. Either can be 0, and the comma is written only
    // when both are there.
    if (more || day.RefusalsNotListed)
        items += "<li>&#10006; and " + (more ? Counted(more, "more session", "more sessions") + " with refusals" : "") +
                 (more && day.RefusalsNotListed ? ", " : "") +
                 (day.RefusalsNotListed ? Counted(day.RefusalsNotListed, "refused command", "refused commands") +
                                              " of sessions not listed"
                                        : "") +
                 ": each session's refusals are in --csv</li>";
    // Resets and counter errors have only a number here and no moment, so they follow the sorted
    // entries.
    if (day.Resets)
        items += "<li>" + Counted(day.Resets, "counter reset", "counter resets") + " (dashed grey line)</li>";
    if (day.CounterErrors)
        items += "<li class=\"warn\">" + Counted(day.CounterErrors, "counter error", "counter errors") +
                 ": the hook could not read or write its counters</li>";
    return items.empty() ? "<p class=\"note\">No limit was warned of, reached or refusing commands.</p>"
                         : "<ul class=\"moments\">" + items + "</ul>";
}

std::string Legend()
{
    // The colours are character arrays, so the first one is made a std::string to let + join the
    // pieces. The marks are the same symbols that Moments puts in its list and have to change
    // together with them.
    return "<div class=\"legend\"><span><i class=\"swatch\" style=\"background:" + std::string(UploadColour) +
           "\"></i>upload</span><span><i class=\"swatch\" style=\"background:" + DownloadColour +
           "\"></i>download</span><span><i class=\"swatch\" style=\"background:" + TotalColour +
           "\"></i>total</span><span>- - - limit</span><span><b style=\"color:" + WarningColour +
           "\">&#9650;</b> warning</span><span><b style=\"color:" + ReachedColour +
           "\">&#9711;</b> reached</span><span><b style=\"color:" + RefusedColour + "\">&#10006;</b> refused</span></div>";
}

std::string Day(const DayTotals &d, const ReportContext &context)
{
    std::string date = DateText(d.Year, d.Month, d.Day);
    // The date also makes the section's id, with a d in front, which lets a link reach the day;
    // Period puts a p there instead, so a week and a day that start on the same date do not share
    // an id.
    std::string html = "<section class=\"day\" id=\"d" + date + "\"><h2>" + DateSpan(date) + "</h2><div class=\"cards\">";
    auto exceptedNote = [](std::uint64_t bytes) {
        return bytes ? "<br>excepted, not counted: " + DecimalSize(bytes) : std::string();
    };
    html += Card("uploaded", DecimalSize(d.Uploaded),
                 ExactBytes(d.Uploaded) + ", " + Counted(d.FilesUploaded, "file", "files") + exceptedNote(d.ExceptedUploaded));
    html += Card("downloaded", DecimalSize(d.Downloaded),
                 ExactBytes(d.Downloaded) + ", " + Counted(d.FilesDownloaded, "file", "files") +
                     exceptedNote(d.ExceptedDownloaded));
    html += Card("total counted", DecimalSize(d.Uploaded + d.Downloaded), ExactBytes(d.Uploaded + d.Downloaded));
    html += Card("sessions", Number(d.Sessions),
                 Counted(d.Logins, "login", "logins") +
                     (d.UnclosedSessions ? ", " + Number(d.UnclosedSessions) + " unclosed" : ""));
    // These are refusals by the server's limits. The ones by users' own limits are summed apart
    // below and get a card of their own, shown only when there was such a refusal or a login
    // missing from the full connection table.
    std::uint64_t refused = d.Refusals[0].Notices + d.Refusals[1].Notices + d.Refusals[2].Notices;
    std::string by;
    for (int i = 0; i < 3; i++)
        by += std::string(i ? ", " : "") + "by the " + LimitWord(i) + " limit " + Number(d.Refusals[i].Notices);
    html += Card("refused commands", Number(refused), by);
    std::uint64_t ownRefused = d.UserRefusals[0] + d.UserRefusals[1] + d.UserRefusals[2];
    if (ownRefused || d.UserTableFull) {
        std::string ownBy;
        for (int i = 0; i < 3; i++)
            ownBy += std::string(i ? ", " : "") + LimitWord(i) + " " + Number(d.UserRefusals[i]);
        if (d.UserTableFull)
            ownBy += "; " + Counted(d.UserTableFull, "login", "logins") + " not in the full connection table";
        html += Card("refused by users' own limits", Number(ownRefused), ownBy);
    }
    html += "</div>";
    RunningCounts counts = RunningCountsOf(d);
    // Nonzero when earlier days of the same counting period are in the log. Without this note the
    // limit cards, whose counts go on from the carried ones, would seem to contradict the day's
    // own volume in the cards above.
    if (d.CarriedUploaded || d.CarriedDownloaded)
        html += "<p class=\"note\">The counts of this day go on from the " + std::string(PeriodWord(context.Period.Kind)) +
                "'s earlier days in the log: " + DecimalSize(d.CarriedUploaded + d.CarriedDownloaded) + " (" +
                ExactBytes(d.CarriedUploaded + d.CarriedDownloaded) + "), upload " + DecimalSize(d.CarriedUploaded) +
                ", download " + DecimalSize(d.CarriedDownloaded) + ", at its start.</p>";
    if (context.LimitsKnown && context.Farm) {
        html += "<p class=\"note\">This server is one of a farm ([Shared]): the hook decides the limits on the "
                "farm's counts, of which this log holds this server's lines only.</p>";
        // The farm's counts are those of the period being counted now, so they are shown only on
        // days of that very period; a day of another one, or counts that are not known, gets the
        // sentence in the other branch.
        if (FarmCountsNow(d, context)) {
            const std::uint64_t farm[] = {context.FarmUploaded + context.FarmDownloaded, context.FarmUploaded,
                                          context.FarmDownloaded};
            html += "<h3>The farm's counts now, which decide</h3><div class=\"limits\">";
            for (int i = 0; i < 3; i++) {
                // The sign is tested before the cast, which would turn a limit of -1 into a huge
                // unsigned number; against a limit of 0, a single byte would count as passed.
                bool over = context.Limits[i] > 0 && farm[i] > static_cast<std::uint64_t>(context.Limits[i]);
                html += UseCard(i, context.Limits[i], farm[i],
                                std::string(over ? "passed" : "not passed") + " by the farm's count", context);
            }
            html += "</div>";
            if (FarmCountsBehind(d, context))
                html += "<p class=\"meta warn\">These are below this server's own counts, so not what decided: the "
                        "database did not answer, and the last known total is older (tavikctl status).</p>";
        } else {
            html += "<p class=\"note\">The farm's counts of this day's " + std::string(PeriodWord(context.Period.Kind)) +
                    " are in its database, not here.</p>";
        }
        html += "<h3>This server's own counts</h3>";
    }
    if (context.LimitsKnown) {
        html += "<div class=\"limits\">";
        for (int i = 0; i < 3; i++)
            html += LimitCard(d, counts, i, context);
        html += "</div>";
    }

    TimeWindow window = ChartWindow(d, context.FullDay);
    html += "<div class=\"charts\"><div class=\"chart\"><h3>Counted volume through the day</h3>" + Legend();
    if (window.Zoomed)
        html += "<p class=\"zoom\">Zoomed in on the day's activity, " + WindowClock(window.Start, window) + " to " +
                WindowClock(window.End, window) + ".</p>";
    html += VolumeChart(d, context, window);
    // The chart is drawn a second time over the full day only if the first one is zoomed;
    // otherwise the same picture would appear twice. The true passed to ChartWindow asks for the
    // whole day whatever the context says.
    if (window.Zoomed)
        html += "<details class=\"whole\"><summary>The whole day, 00:00 to 24:00</summary>" +
                VolumeChart(d, context, ChartWindow(d, true)) + "</details>";
    html += "</div><div class=\"chart\"><h3>Hour by hour</h3><div class=\"legend\"><span><i class=\"swatch\" "
            "style=\"background:" + std::string(UploadColour) + "\"></i>upload</span><span><i class=\"swatch\" style=\"background:" +
            DownloadColour + "\"></i>download</span><span><i class=\"swatch\" style=\"background:" + ExceptedColour +
            "\"></i>excepted</span></div>";
    html += HourChart(d) + "</div></div>";
    html += "<h3>Limits</h3>" + Moments(d);
    html += "<div class=\"tables\">" +
            UserTable(d, context) +
            PartyTable("Client addresses by volume", "address", d.Addresses, d.OtherAddresses, "no connect line", context) +
            "</div></section>";
    return html;
}

std::string Capitalised(std::string word)
{
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// A week or month: what the log counted in it against the limits, before its days.
std::string Period(const PeriodTotals &p, const ReportContext &context)
{
    std::string word = PeriodWord(p.Period.Kind), start = DateText(p.Start);
    // Needs at least one day in the period, since front and back of an empty container are
    // undefined. The days stand oldest first: first and last frame what the log has, while Start
    // and End frame the whole period.
    const DayTotals &first = *p.Days.front(), &last = *p.Days.back();
    std::string html = "<section class=\"day period\" id=\"p" + start + "\"><h2>" + Capitalised(word) + " " +
                       DateSpan(start) + " to " + DateSpan(DateText(p.End)) + "</h2>";
    html += "<p class=\"meta\">" + Capitalised(PeriodRule(p.Period)) + "; the log's days " +
            DateSpan(DateText(first.Year, first.Month, first.Day)) + " to " +
            DateSpan(DateText(last.Year, last.Month, last.Day)) +
            " of it" + (p.EarlierDays ? ", " + Counted(p.EarlierDays, "day", "days") + " of them before the dates asked for" : "") +
            ".</p>";
    if (p.StartsBeforeLog)
        html += "<p class=\"meta warn\">The log begins on " + DateKeyText(p.LogBegins) + ", after this " + word +
                " began on " + start + ": what the hook counted before is not in it (shaded grey), so the counts "
                "here start from 0 there and may be lower than the hook's.</p>";
    html += "<div class=\"cards\">";
    html += Card("uploaded", DecimalSize(p.Uploaded), ExactBytes(p.Uploaded) + ", " + Counted(p.FilesUploaded, "file", "files"));
    html += Card("downloaded", DecimalSize(p.Downloaded),
                 ExactBytes(p.Downloaded) + ", " + Counted(p.FilesDownloaded, "file", "files"));
    html += Card("total counted", DecimalSize(p.Uploaded + p.Downloaded), ExactBytes(p.Uploaded + p.Downloaded));
    // The first number is how many days the log has, the second how long the period is: a week
    // with lines on 5 days reads 5, of 7 days.
    html += Card("days in the log", Number(p.Days.size()), "of " + Counted(static_cast<std::uint64_t>(p.Length), "day", "days"));
    html += "</div>";
    if (context.LimitsKnown) {
        html += "<div class=\"limits\">";
        for (int i = 0; i < 3; i++)
            html += PeriodLimitCard(p, i, context.Limits[i], context);
        html += "</div>";
    }
    html += "<div class=\"charts\"><div class=\"chart\"><h3>Counted volume through the " + word + "</h3>" + Legend() +
            PeriodChart(p, context) + "</div><div class=\"chart\"><h3>Day by day</h3><div class=\"legend\"><span><i "
            "class=\"swatch\" style=\"background:" + std::string(UploadColour) + "\"></i>upload</span><span><i "
            "class=\"swatch\" style=\"background:" + DownloadColour + "\"></i>download</span><span><i class=\"swatch\" "
            "style=\"background:" + ExceptedColour + "\"></i>excepted</span></div>" + PeriodDayChart(p) + "</div></div>";
    return html + "</section>";
}

}  // namespace

std::string HtmlEscape(const std::string &text)
{
    std::string out;
    // The byte must be unsigned. With a signed char, a byte from 0x80 up would be negative, fall
    // under the test for control characters and be replaced; as it is, it reaches the page
    // unchanged and is read in the character set the page declares.
    for (unsigned char c : text) {
        switch (c) {
        // The ampersand and the angle brackets matter in text, the two quotes in attribute values,
        // so the result fits both places.
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // Control characters, as the symbols that stand for them.
                char picture[16];
                // The symbols lie in the same order as the control codes: a tab, 0x09, becomes
                // 0x2400 + 9, or 0x2409. Delete lies outside that row and has 0x2421. Such an
                // entity takes 8 characters, which fits the buffer with its final zero.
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
    // Two versions of one text: the title element shows tags as plain characters, so it gets the
    // bare date, while the heading gets the date in its span. A date is named only when the report
    // has a single day.
    std::string title = "TavikHook report", heading = title;
    const auto &days = report.Days();
    if (days.size() == 1) {
        std::string date = DateText(days.begin()->second.Year, days.begin()->second.Month, days.begin()->second.Day);
        title += " of " + date;
        heading += " of " + DateSpan(date);
    }
    // The declared character set decides how the bytes above 0x7F that HtmlEscape lets through are
    // read. The page's own special signs are written as entities, which do not depend on that
    // declaration; one typed in directly would.
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"windows-1252\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>" + title + "</title><style>" + Style + "</style></head><body><header><h1>" + heading + "</h1>";
    html += "<p class=\"meta\">Activity log: " + HtmlEscape(context.LogFile) + "</p>";
    if (context.LimitsKnown) {
        std::string limits;
        // A limit above 0 is shown with its size, then comes the effect of one that does not read
        // as written, and "none" is left for the rest. The cast to unsigned happens only in the
        // first case, where the value is positive.
        for (int i = 0; i < 3; i++)
            limits += std::string(i ? ", " : "") + LimitWord(i) + " " +
                      (context.Limits[i] > 0 ? DecimalSize(context.Limits[i]) + " (" +
                                                   ExactBytes(static_cast<std::uint64_t>(context.Limits[i])) + ")"
                       : context.LimitEffect[i].empty() ? std::string("none")
                                                        : HtmlEscape(context.LimitEffect[i]));
        std::string rule = PeriodRule(context.Period);
        html += "<p class=\"meta\">Limits per " + std::string(PeriodWord(context.Period.Kind)) +
                (rule.empty() ? "" : " (" + rule + ")") + ", from " + HtmlEscape(context.SettingsFile) +
                " as it is now: " + limits + "</p>";
        for (int i = 0; i < 3; i++)
            if (!context.LimitWhy[i].empty())
                html += "<p class=\"meta warn\">" + std::string(LimitWord(i)) + ": " + HtmlEscape(context.LimitWhy[i]) +
                        "</p>";
        html += "<p class=\"meta\">" +
                (context.UsersKnown ? "Users' own limits from " + HtmlEscape(context.UsersFile) + " as it is now."
                                    : "Users' own limits: none (no " + std::string(UsersFileName) +
                                          " beside the settings file).") +
                "</p>";
    } else {
        html += "<p class=\"meta warn\">The limits are not known: no settings file was found (name it with --ini).</p>";
    }
    if (report.SkippedLines())
        html += "<p class=\"meta\">" + Counted(report.SkippedLines(), "line", "lines") +
                " of the log skipped: not lines of the hook, cut short, or unfinished at the end.</p>";
    html += "</header><main>";
    if (days.empty())
        html += "<section class=\"day\"><p>No day in the log" +
                std::string(context.FromDate ? " within the dates asked for" : "") + ".</p></section>";
    std::vector<PeriodTotals> periods = PeriodsOf(report, context);
    // Both walks run from the back, so the periods have to come oldest first, in the order of the
    // days. A period whose start matches no day would hold up the older ones behind it, since the
    // iterator moves on only at a match.
    auto period = periods.rbegin();
    // A period is written when the first of its days comes up, and the iterator moves on at once,
    // so its remaining days find no match and it is not repeated. If a month holds days 3, 9 and
    // 20, its section comes before day 20, and 9 and 3 follow without one. The test against rend
    // comes first because there may be no period left to look at.
    for (auto day = days.rbegin(); day != days.rend(); ++day) {
        // Newest first: each period before its newest day.
        if (period != periods.rend() && KeyOfDate(period->Start) == day->second.PeriodKey)
            html += Period(*period++, context);
        html += Day(day->second, context);
    }
    html += "<p class=\"note\">Sizes in decimal units: 1 MB = 1,000,000 bytes. The lines show the bytes the hook "
            "counted since the " + std::string(PeriodWord(context.Period.Kind)) +
            " began or its counters were last reset, as the log's lines give them; a limit's highest count is the top "
            "of its line. Excepted clients are not counted.</p>";
    return html + "</main></body></html>\n";
}
