#include "tools/report/report_text.h"

#include "tools/report/report_format.h"

namespace {

const char *const LimitWords[] = {"total", "upload", "download"};

std::string Files(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

std::string Direction(std::uint64_t counted, std::uint64_t files, std::uint64_t excepted, std::uint64_t exceptedFiles)
{
    std::string text = SizeWithBytes(counted) + " in " + Files(files);
    if (excepted || exceptedFiles)
        text += "; excepted clients " + SizeWithBytes(excepted) + " in " + Files(exceptedFiles) + ", not counted";
    return text;
}

std::string NoticeLine(const char *title, const NoticeTally (&t)[3], bool warnings)
{
    std::string text;
    for (int i = 0; i < 3; i++) {
        if (!t[i].Notices)
            continue;
        text += text.empty() ? "" : "; ";
        text += std::string(LimitWords[i]) + " first at " + TimeOfDay(t[i].First);
        if (warnings)
            text += ", past " + std::to_string(t[i].Percent) + "% of " + DecimalSize(static_cast<std::uint64_t>(t[i].Limit)) +
                    ", count " + SizeWithBytes(t[i].FirstCount);
        else
            text += ", count " + SizeWithBytes(t[i].FirstCount);
        if (t[i].Notices > 1)
            text += ", " + std::to_string(t[i].Notices) + " notices";
    }
    return text.empty() ? "" : std::string("  ") + title + text + "\n";
}

std::string Top(const char *title, const std::map<std::string, PartyTotals> &parties, const char *empty)
{
    auto ranked = Ranked(parties);
    if (ranked.empty())
        return "";
    std::string text = std::string("  ") + title + "\n";
    std::size_t shown = 0;
    for (const auto &entry : ranked) {
        if (shown++ == 5) {
            text += "    ... and " + std::to_string(ranked.size() - 5) + " more (--json, --html)\n";
            break;
        }
        const PartyTotals &p = entry.second;
        text += "    " + (entry.first.empty() ? std::string(empty) : entry.first) + ": up " +
                SizeWithBytes(p.Uploaded + p.ExceptedUploaded) + ", down " +
                SizeWithBytes(p.Downloaded + p.ExceptedDownloaded) +
                (p.ExceptedUploaded || p.ExceptedDownloaded
                     ? ", excepted " + DecimalSize(p.ExceptedUploaded + p.ExceptedDownloaded)
                     : "") +
                ", " + std::to_string(p.Sessions) + (p.Sessions == 1 ? " session\n" : " sessions\n");
    }
    return text;
}

}  // namespace

std::string ReportText(const LogReport &report, const ReportContext &context)
{
    std::string out = "Activity log: " + context.LogFile + "\n";
    if (report.Days().empty())
        out += "No day in the log" + std::string(context.FromDate ? " within the dates asked for" : "") + ".\n";
    for (const auto &entry : report.Days()) {
        const DayTotals &d = entry.second;
        out += "\n" + DateText(d.Year, d.Month, d.Day) + "\n";
        out += "  uploaded:    " + Direction(d.Uploaded, d.FilesUploaded, d.ExceptedUploaded, d.ExceptedFilesUploaded) + "\n";
        out += "  downloaded:  " +
               Direction(d.Downloaded, d.FilesDownloaded, d.ExceptedDownloaded, d.ExceptedFilesDownloaded) + "\n";
        out += "  sessions:    " + std::to_string(d.Sessions) + ", logins " + std::to_string(d.Logins);
        if (d.UnclosedSessions)
            out += ", " + std::to_string(d.UnclosedSessions) + " without a close line";
        out += "\n";
        std::uint64_t refusals = d.Refusals[0].Notices + d.Refusals[1].Notices + d.Refusals[2].Notices;
        if (refusals) {
            out += "  refused:     " + std::to_string(refusals) + (refusals == 1 ? " command" : " commands");
            const char *separator = ": ";
            for (int i = 0; i < 3; i++)
                if (d.Refusals[i].Notices) {
                    out += std::string(separator) + std::to_string(d.Refusals[i].Notices) + " by the " + LimitWords[i] +
                           " limit, first at " + TimeOfDay(d.Refusals[i].First);
                    separator = "; ";
                }
            out += "\n";
        }
        out += NoticeLine("reached:     ", d.Reached, false);
        out += NoticeLine("warned:      ", d.Warnings, true);
        if (d.Resets || d.CountersCreated)
            out += "  resets:      " + std::to_string(d.Resets) +
                   (d.CountersCreated ? "; counters created: " + std::to_string(d.CountersCreated) : "") + "\n";
        if (d.CounterErrors)
            out += "  counter errors: " + std::to_string(d.CounterErrors) + " (the hook could not read or write its counters)\n";
        int busiest = -1;
        for (int h = 0; h < 24; h++)
            if (AllBytes(d.Hours[h]) && (busiest < 0 || AllBytes(d.Hours[h]) > AllBytes(d.Hours[busiest])))
                busiest = h;
        if (busiest >= 0)
            out += "  busiest hour: " + TimeOfDay(busiest * 3600).substr(0, 5) + "-" +
                   (busiest == 23 ? std::string("24:00") : TimeOfDay((busiest + 1) * 3600).substr(0, 5)) + ", " +
                   DecimalSize(AllBytes(d.Hours[busiest])) + "\n";
        out += Top("users by volume:", d.Users, "(no login)");
        out += Top("addresses by volume:", d.Addresses, "(no connect line)");
    }
    if (report.SkippedLines())
        out += "\n" + std::to_string(report.SkippedLines()) +
               " lines skipped: not lines of the hook, cut short, or unfinished at the end\n";
    return out;
}
