/*
 * Writes the report as plain text with a column of labels: a head with the files and limits, then
 * the days, with each period's block ahead of its first day listed. The helpers for optional parts
 * return complete lines, or an empty string when there is nothing to tell, so ReportText can join
 * them without asking and a quiet day stays short. Long lists are cut after a fixed number of
 * entries, with a count of what was left out. As in the JSON, index 0 is the total limit, 1 upload
 * and 2 download.
 */
#include "tools/report/report_text.h"

#include <algorithm>

#include "tools/report/period_totals.h"
#include "tools/report/report_format.h"
#include "tools/report/running_counts.h"

namespace {

// Applies to users and addresses separately, so a day shows at most five of each.
const std::size_t PartiesShown = 5;
// Counted anew in each call of RefusalRuns, so the server's limits and the users' own each get up
// to ten lines a day.
const std::size_t RefusalRunsShown = 10;
// Fifteen spaces, the width of the label column. The labels of lines that continue below
// themselves are padded to the same width, so the two must change together.
const char Indent[] = "               ";  // under the text after "  uploaded:    "

std::string Direction(std::uint64_t counted, std::uint64_t files, std::uint64_t excepted, std::uint64_t exceptedFiles)
{
    std::string text = SizeWithBytes(counted) + " in " + Counted(files, "file", "files");
    // Either number is enough to show the excepted part: an excepted transfer of an empty file has
    // 0 bytes but still 1 file.
    if (excepted || exceptedFiles)
        text += "; excepted clients " + SizeWithBytes(excepted) + " in " + Counted(exceptedFiles, "file", "files") +
                ", not counted";
    return text;
}

// The count a notice carried; at the counter's ceiling it is no longer the
// bytes that moved, and the log's own count stands beside it.
std::string NoticeCount(const NoticeTally &t)
{
    std::string text = "count " + SizeWithBytes(t.FirstCount);
    if (t.FirstCount == CounterCeiling)
        text += ", the counter's ceiling; the log's lines count " + SizeWithBytes(t.LogCount);
    return text;
}

// Puts all three limits on one line, with semicolons between limits and commas within one. Time,
// count and percentage are those of the limit's first notice; further notices only raise the
// number at the end. With no notice at all the title is dropped too.
std::string NoticeLine(const char *title, const NoticeTally (&t)[3], bool warnings)
{
    std::string text;
    for (int i = 0; i < 3; i++) {
        if (!t[i].Notices)
            continue;
        text += text.empty() ? "" : "; ";
        text += std::string(LimitWord(i)) + " first at " + TimeOfDay(t[i].First);
        if (warnings)
            text += ", past " + std::to_string(t[i].Percent) + "% of " + DecimalSize(t[i].Limit);
        text += ", " + NoticeCount(t[i]);
        if (t[i].Notices > 1)
            text += ", " + Counted(t[i].Notices, "notice", "notices");
    }
    return text.empty() ? "" : std::string("  ") + title + text + "\n";
}

// An empty user or address is named as such instead of leaving a gap. The connection number is
// always given, so the session can still be told from others.
std::string Who(const std::string &user, const std::string &address, long long connection)
{
    return (user.empty() ? std::string("(no login)") : VisibleText(user)) + " at " +
           (address.empty() ? std::string("(no connect line)") : VisibleText(address)) + ", connection " +
           std::to_string(connection);
}

// The sessions' refusals of the server's limits, or of the users' own.
std::string RefusalRuns(const DayTotals &d, bool byUser)
{
    std::string text;
    std::size_t shown = 0, more = 0;
    for (const RefusalRun &run : d.RefusalRuns) {
        // The filter comes before the cap, so runs of the other kind use up none of the ten places
        // and are not in the "more" count.
        if (run.ByUser != byUser)
            continue;
        // Goes on counting instead of leaving the loop, because the closing line says how many
        // sessions were left out: 13 matching runs give ten lines and 3 more sessions.
        if (shown == RefusalRunsShown) {
            more++;
            continue;
        }
        shown++;
        text += Indent + TimeOfDay(run.First) + " " + (byUser ? "own " : "") + LimitWord(static_cast<int>(run.Limit)) +
                " limit: " + Who(run.User, run.Address, run.Connection);
        if (run.Count > 1)
            text += ", " + Counted(run.Count, "command", "commands") + " to " + TimeOfDay(run.Last);
        text += "\n";
    }
    // Two kinds of remainder share this line: runs held back by the cap above, counted as
    // sessions, and refusals the day's totals hold only as a number, counted as commands. Either
    // may be absent, and the comma appears only between both.
    if (more || d.RefusalsNotListed)
        text += std::string(Indent) + "... and " + (more ? Counted(more, "more session", "more sessions") : std::string("")) +
                (more && d.RefusalsNotListed ? ", " : "") +
                (d.RefusalsNotListed ? Counted(d.RefusalsNotListed, "command", "commands") + " not listed" : "") +
                " (--csv, --html)\n";
    return text;
}

std::string Refusals(const DayTotals &d)
{
    std::uint64_t refused = d.Refusals[0].Notices + d.Refusals[1].Notices + d.Refusals[2].Notices;
    if (!refused)
        return "";
    std::string text = "  refused:     " + Counted(refused, "command", "commands");
    // Once the line is shown, all three limits are named, also those with 0, so the parts can be
    // added up to the number in front.
    for (int i = 0; i < 3; i++)
        text += std::string(i ? ", " : ": ") + "by the " + LimitWord(i) + " limit " + std::to_string(d.Refusals[i].Notices);
    return text + "\n" + RefusalRuns(d, false);
}

// The notices of the users' own limits that day, and who they refused.
std::string UserLimitNotices(const DayTotals &d)
{
    std::uint64_t refused = d.UserRefusals[0] + d.UserRefusals[1] + d.UserRefusals[2];
    std::uint64_t reached = d.UserReached[0] + d.UserReached[1] + d.UserReached[2];
    std::uint64_t warned = d.UserWarnings[0] + d.UserWarnings[1] + d.UserWarnings[2];
    // Any one of the four counts brings the line out, so a day with only two warnings still begins
    // with a refused count of 0.
    if (!refused && !reached && !warned && !d.UserTableFull)
        return "";
    std::string text = "  user limits: " + Counted(refused, "command", "commands") + " refused";
    for (int i = 0; i < 3; i++)
        text += std::string(i ? ", " : ": ") + "by a user's " + LimitWord(i) + " limit " + std::to_string(d.UserRefusals[i]);
    text += "; " + Counted(reached, "reached notice", "reached notices") + ", " + Counted(warned, "warning", "warnings");
    if (d.UserTableFull)
        text += "; " + Counted(d.UserTableFull, "login", "logins") +
                " found the connection table full, and each transfer of it was refused";
    return text + "\n" + RefusalRuns(d, true);
}

// Each limit: the highest count of the day against it, and when it passed
// (and when the hook said it was reached, if later).
std::string Limits(const DayTotals &d, const ReportContext &context)
{
    if (!context.LimitsKnown)
        return "";
    // Worked out once for the day and used for all three limits below. Its Exact flag goes along
    // to the wording of each moment.
    RunningCounts counts = RunningCountsOf(d);
    std::string text;
    if (context.Farm) {
        // The farm's counts decide; this log has this server's part of them.
        text += "  limits:      decided on the farm's counts ([Shared]); this log holds this server's lines only\n";
        // The farm's counts are a single snapshot belonging to one period. For a day outside it
        // they would be wrong, so the other branch says they are not known.
        if (FarmCountsNow(d, context)) {
            // The order must match context.Limits, since one index reads both. The total is not
            // stored but added up from the two directions.
            const std::uint64_t farm[] = {context.FarmUploaded + context.FarmDownloaded, context.FarmUploaded,
                                          context.FarmDownloaded};
            for (int i = 0; i < 3; i++) {
                std::string word = LimitWord(i);
                // Pads the limit's word to nine characters, so a five-letter word gets four
                // spaces. The subtraction is unsigned, so a word longer than nine would wrap to a
                // huge length.
                text += (i ? std::string(Indent) : "  farm now:    ") + word + std::string(9 - word.size(), ' ');
                long long limit = context.Limits[i];
                // A limit of 0 or less is not enforced as a number, and its effect text is shown
                // if there is one. Past this test the cast to unsigned cannot wrap. A limit counts
                // as passed only above it: with a limit of 1000, a count of 1000 is not passed and
                // 1001 is.
                text += limit <= 0 ? (context.LimitEffect[i].empty() ? std::string("none") : context.LimitEffect[i])
                                   : DecimalSize(farm[i]) + " of " + DecimalSize(limit) + ", " + Share(farm[i], limit) +
                                         (farm[i] > static_cast<std::uint64_t>(limit) ? ", passed" : ", not passed");
                text += "\n";
            }
            if (FarmCountsBehind(d, context))
                text += std::string(Indent) + "below this server's own counts, so not what decided: the database did "
                                              "not answer, and the last known total is older (tavikctl status)\n";
        } else {
            text += "  farm now:    not known for this day: the farm's counts of its period are in the database\n";
        }
    }
    // This server's own counts, shown with or without a farm. Only the label changes, so that with
    // a farm they are not taken for the counts that decide.
    for (int i = 0; i < 3; i++) {
        std::string word = LimitWord(i);
        text += (i ? std::string(Indent) : context.Farm ? "  this server: " : "  limits:      ") + word +
                std::string(9 - word.size(), ' ');
        long long limit = context.Limits[i];
        if (limit <= 0) {
            text += (context.LimitEffect[i].empty() ? std::string("none") : context.LimitEffect[i]) + "\n";
            continue;
        }
        LimitUse use = UseOf(counts, static_cast<LimitKind>(i), limit);
        text += DecimalSize(use.Highest) + " of " + DecimalSize(limit) + ", " + Share(use.Highest, limit);
        // The order of the cases matters. A limit passed on an earlier day comes first, because no
        // time of this day would then be the right one. PassedAt is negative when there was no
        // such moment. With a farm, staying below the limit here says nothing about the farm's
        // count, so the wording is narrower.
        text += use.PassedBefore    ? std::string(", passed on an earlier day of the ") + PeriodWord(context.Period.Kind)
                : use.PassedAt >= 0 ? ", passed at " + MomentText(use.PassedAt, counts.Exact)
                : context.Farm      ? std::string(", not passed by this server alone")
                                    : ", not passed";
        text += ReachedLater(use, d.Reached[i], counts.Exact) + "\n";
    }
    return text;
}

// What a day of a week or month starts from: the counts of its period's earlier days.
std::string Carried(const DayTotals &d, const ReportContext &context)
{
    // Nothing carried means no line, so a day that starts from 0 has none.
    if (!d.CarriedUploaded && !d.CarriedDownloaded)
        return "";
    return "  carried:     " + SizeWithBytes(d.CarriedUploaded + d.CarriedDownloaded) + " from the " +
           PeriodWord(context.Period.Kind) + "'s earlier days: upload " + DecimalSize(d.CarriedUploaded) +
           ", download " + DecimalSize(d.CarriedDownloaded) + "\n";
}

std::string PeriodBlock(const PeriodTotals &p, const ReportContext &context)
{
    std::string word = PeriodWord(p.Period.Kind);
    // Relies on the period holding at least one day; front and back are undefined on an empty
    // vector.
    const DayTotals &first = *p.Days.front(), &last = *p.Days.back();
    // Turns the first letter into a capital by its distance from 'a', so 'w' becomes 'W'. This
    // holds only while the period's word begins with a lower-case letter.
    std::string text = "\n" + std::string(1, static_cast<char>(word[0] - 'a' + 'A')) + word.substr(1) + " " +
                       DateText(p.Start) + " to " + DateText(p.End) + ": the log's days " +
                       DateText(first.Year, first.Month, first.Day) + " to " + DateText(last.Year, last.Month, last.Day) +
                       "\n";
    text += "  uploaded:    " + SizeWithBytes(p.Uploaded) + " in " + Counted(p.FilesUploaded, "file", "files") + "\n";
    text += "  downloaded:  " + SizeWithBytes(p.Downloaded) + " in " + Counted(p.FilesDownloaded, "file", "files") + "\n";
    text += "  total:       " + SizeWithBytes(p.Uploaded + p.Downloaded) + "\n";
    if (context.LimitsKnown)
        for (int i = 0; i < 3; i++) {
            // Kept apart from word, which still names the period in the lines after this loop.
            std::string limitWord = LimitWord(i);
            text += (i ? std::string(Indent) : "  limits:      ") + limitWord + std::string(9 - limitWord.size(), ' ');
            long long limit = context.Limits[i];
            if (limit <= 0) {
                text += (context.LimitEffect[i].empty() ? std::string("none") : context.LimitEffect[i]) + "\n";
                continue;
            }
            const PeriodLimitUse &use = p.Limits[i];
            // The share is taken from the highest count the period reached, not from the total
            // printed above it.
            text += DecimalSize(use.Highest) + " of " + DecimalSize(limit) + ", " + Share(use.Highest, limit);
            text += use.PassedDate ? ", passed " + DateKeyText(use.PassedDate) + " " +
                                         MomentText(use.PassedSecond, use.PassedExact)
                                   : ", not passed";
            text += "\n";
        }
    if (p.StartsBeforeLog)
        text += "  not known:   the log begins on " + DateKeyText(p.LogBegins) + ", after the " + word +
                " began: what the hook counted before is not in it, and the counts here start from 0 there\n";
    // The earlier days stand at the front of Days. With 3 of them, the first is Days[0] and the
    // last Days[2]. The test for 0 also keeps the index from wrapping.
    if (p.EarlierDays) {
        const DayTotals &lastEarlier = *p.Days[p.EarlierDays - 1];
        text += "  earlier:     " + Counted(p.EarlierDays, "day", "days") + " of the " + word +
                " before the dates asked for, " + DateText(first.Year, first.Month, first.Day) + " to " +
                DateText(lastEarlier.Year, lastEarlier.Month, lastEarlier.Day) + ": counted here, not listed\n";
    }
    return text;
}

// What a user or address had of each limit, and what it was refused.
std::string PartyLimits(const PartyTotals &p, const ReportContext &context)
{
    // Both lists are filled in one pass and joined at the end, with a semicolon only if neither is
    // empty. Refusals come from the log, so they are shown even when the limits are not known.
    std::string shares, refusals;
    const std::uint64_t counted[] = {p.Uploaded + p.Downloaded, p.Uploaded, p.Downloaded};
    for (int i = 0; i < 3; i++) {
        // An excepted client's shares are all 0: not worth a line.
        if (context.LimitsKnown && context.Limits[i] > 0 && counted[0])
            shares += std::string(shares.empty() ? "share of the limits: " : ", ") + LimitWord(i) + " " +
                      Share(counted[i], context.Limits[i]);
        if (p.Refusals[i])
            refusals += std::string(refusals.empty() ? "refused " : ", ") + "by the " + LimitWord(i) + " limit " +
                        std::to_string(p.Refusals[i]);
    }
    if (shares.empty() && refusals.empty())
        return "";
    return "      " + shares + (shares.empty() || refusals.empty() ? "" : "; ") + refusals + "\n";
}

// A user against the user's own limits: the period's counts by the day's
// end, and what those limits refused.
std::string OwnLimits(const DayTotals &d, const std::string &user, const PartyTotals &p, const ReportContext &context)
{
    OwnLimitUse use = OwnLimitsOf(d, user, context);
    std::string shares, refusals;
    // Without limits of the user's own the loop ends at once and no shares are shown. The refusals
    // below are still gathered: they come from the log, while the limits are those of the users
    // file as it is now.
    for (int i = 0; i < 3 && use.Source != UserLimitSource::None; i++) {
        long long limit = OwnLimit(use.Usage, i);
        if (limit > 0)
            shares += std::string(shares.empty() ? "" : "; ") + LimitWord(i) + " " +
                      DecimalSize(OwnCount(use.Usage, i)) + " of " + DecimalSize(limit) + ", " +
                      Share(OwnCount(use.Usage, i), limit);
    }
    for (int i = 0; i < 3; i++)
        if (p.UserRefusals[i])
            refusals += std::string(refusals.empty() ? "refused " : ", ") + "by the own " + LimitWord(i) + " limit " +
                        std::to_string(p.UserRefusals[i]);
    if (p.TableFull)
        refusals += std::string(refusals.empty() ? "" : ", ") + Counted(p.TableFull, "login", "logins") +
                    " not in the full connection table";
    if (shares.empty() && refusals.empty())
        return "";
    std::string text = "      ";
    // The heading belongs to the shares only, so a user with nothing but refusals gets a line
    // without it. It names whether the user's own key or the "*" entry supplied the limits.
    if (!shares.empty())
        text += "own limits (" + std::string(use.Source == UserLimitSource::AnyKey ? "*" : "own key") + "), the " +
                PeriodWord(context.Period.Kind) + "'s counts" + (context.Farm ? " on this server" : "") + ": " + shares;
    return text + (shares.empty() || refusals.empty() ? "" : "; ") + refusals + "\n";
}

// The empty argument is the label for an entry without a name. usersOf is given for users only,
// and adds the line on their own limits.
std::string Top(const char *title, const std::map<std::string, PartyTotals> &parties, const char *empty,
                const ReportContext &context, const DayTotals *usersOf = nullptr)
{
    auto ranked = Ranked(parties);
    if (ranked.empty())
        return "";
    std::string text = std::string("  ") + title + "\n";
    std::size_t shown = 0;
    for (const auto &entry : ranked) {
        // Compares before it counts up, so the first five entries see 0 to 4 and the sixth sees 5
        // and becomes the closing line. With 8 parties that says 3 more; the subtraction cannot
        // wrap, because a sixth entry must exist to get here.
        if (shown++ == PartiesShown) {
            text += "    ... and " + std::to_string(ranked.size() - PartiesShown) + " more (--json, --html)\n";
            break;
        }
        const PartyTotals &p = entry.second;
        // Counted and excepted apart, as the page's columns have them.
        text += "    " + (entry.first.empty() ? std::string(empty) : VisibleText(entry.first)) + ": up " +
                SizeWithBytes(p.Uploaded) + ", down " + SizeWithBytes(p.Downloaded) +
                (p.ExceptedUploaded || p.ExceptedDownloaded
                     ? ", excepted " + SizeWithBytes(p.ExceptedUploaded + p.ExceptedDownloaded) + ", not counted"
                     : "") +
                ", " + Counted(p.Sessions, "session", "sessions") + "\n" + PartyLimits(p, context) +
                (usersOf ? OwnLimits(*usersOf, entry.first, p, context) : "");
    }
    return text;
}

}  // namespace

std::string ReportText(const LogReport &report, const ReportContext &context)
{
    std::string out = "Activity log: " + VisibleText(context.LogFile) + "\n";
    if (context.LimitsKnown) {
        std::string limits;
        for (int i = 0; i < 3; i++)
            limits += std::string(i ? ", " : "") + LimitWord(i) + " " +
                      (context.Limits[i] > 0           ? SizeWithBytes(context.Limits[i])
                       : context.LimitEffect[i].empty() ? std::string("none")
                                                        : context.LimitEffect[i]);
        CalendarPeriod kind = context.Period.Kind;
        // Any kind other than week or month reads as daily. The title's length is used again below
        // to indent the lines under it, so they line up whichever title was chosen.
        std::string title = kind == CalendarWeek ? "Weekly limits: " : kind == CalendarMonth ? "Monthly limits: " : "Daily limits: ";
        std::string rule = PeriodRule(context.Period);
        // The rule may be empty, and its comma then goes with it.
        out += title + limits + "\n" + std::string(title.size(), ' ') + (rule.empty() ? "" : rule + ", ") + "of " +
               VisibleText(context.SettingsFile) + " as it is now\n";
        for (int i = 0; i < 3; i++)
            if (!context.LimitWhy[i].empty())
                out += std::string(title.size(), ' ') + LimitWord(i) + ": " + VisibleText(context.LimitWhy[i]) + "\n";
        out += context.UsersKnown ? "Users' own limits: of " + VisibleText(context.UsersFile) + " as it is now\n"
                                  : "Users' own limits: none (no " + std::string(UsersFileName) +
                                        " beside the settings file)\n";
    } else {
        out += "Daily limits: not known: no settings file was found (name it with --ini)\n";
    }
    if (report.Days().empty())
        out += "\nNo day in the log" + std::string(context.FromDate ? " within the dates asked for" : "") + ".\n";
    std::vector<PeriodTotals> periods = PeriodsOf(report, context);
    // Walks the periods alongside the days and moves on only when a day's key matches the period's
    // start. This needs both in the same date order. The other days of a period do not match the
    // next one's start, so each block is printed once.
    auto period = periods.begin();
    for (const auto &entry : report.Days()) {
        const DayTotals &d = entry.second;
        // Each period before its first day reported.
        if (period != periods.end() && KeyOfDate(period->Start) == d.PeriodKey)
            out += PeriodBlock(*period++, context);
        out += "\n" + DateText(d.Year, d.Month, d.Day) + "\n";
        out += "  uploaded:    " + Direction(d.Uploaded, d.FilesUploaded, d.ExceptedUploaded, d.ExceptedFilesUploaded) + "\n";
        out += "  downloaded:  " +
               Direction(d.Downloaded, d.FilesDownloaded, d.ExceptedDownloaded, d.ExceptedFilesDownloaded) + "\n";
        out += "  sessions:    " + std::to_string(d.Sessions) + ", logins " + std::to_string(d.Logins);
        if (d.UnclosedSessions)
            out += ", " + std::to_string(d.UnclosedSessions) + " without a close line";
        out += "\n";
        out += Carried(d, context);
        out += Limits(d, context);
        out += Refusals(d);
        out += UserLimitNotices(d);
        out += NoticeLine("reached:     ", d.Reached, false);
        out += NoticeLine("warned:      ", d.Warnings, true);
        // Either count is enough for the line, so a day with only new counters shows 0 resets in
        // front of them.
        if (d.Resets || d.CountersCreated)
            out += "  resets:      " + std::to_string(d.Resets) +
                   (d.CountersCreated ? "; counters created: " + std::to_string(d.CountersCreated) : "") + "\n";
        if (d.CounterErrors)
            out += "  counter errors: " + std::to_string(d.CounterErrors) + " (the hook could not read or write its counters)\n";
        // -1 means no hour had traffic, and then there is no line. The comparison is strict, so of
        // two equal hours the earlier one stays: a tie between 9 and 14 gives 9.
        int busiest = -1;
        for (int h = 0; h < 24; h++)
            if (AllBytes(d.Hours[h]) && (busiest < 0 || AllBytes(d.Hours[h]) > AllBytes(d.Hours[busiest])))
                busiest = h;
        // The first five characters of the time are its hours and minutes, so hour 14 reads
        // 14:00-15:00. Hour 23 needs its end written out, since 24 * 3600 lies past the last
        // second of the day.
        if (busiest >= 0)
            out += "  busiest hour: " + TimeOfDay(busiest * 3600).substr(0, 5) + "-" +
                   (busiest == 23 ? std::string("24:00") : TimeOfDay((busiest + 1) * 3600).substr(0, 5)) + ", " +
                   DecimalSize(AllBytes(d.Hours[busiest])) + "\n";
        // Only the users get the day passed along, since own limits belong to users and not to
        // addresses.
        out += Top("users by volume:", d.Users, "(no login)", context, &d);
        out += Top("addresses by volume:", d.Addresses, "(no connect line)", context);
    }
    if (report.SkippedLines())
        out += "\n" + Counted(report.SkippedLines(), "line", "lines") +
               " skipped: not lines of the hook, cut short, or unfinished at the end\n";
    return out;
}
