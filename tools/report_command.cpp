// tavikctl report: the activity log read as it stands, in fixed chunks with
// shared access, so a server writing to it meanwhile is neither stopped nor
// disturbed, and memory does not grow with the file.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/event_clock.h"
#include "settings/settings_file.h"
#include "tools/farm_status.h"
#include "settings/settings_rules.h"
#include "tools/ansi_json.h"
#include "tools/report/log_report.h"
#include "tools/report/report_csv.h"
#include "tools/report/report_format.h"
#include "tools/report/report_html.h"
#include "tools/report/report_json.h"
#include "tools/report/report_text.h"
#include "tools/command_support.h"
#include "tools/limit_reading.h"
#include "tools/commands.h"
#include "tools/user_counts.h"

namespace {

// The options as given, with an empty string for one that was not. Dates checks the days, and
// Settings fills in LogFile when it is empty.
struct ReportOptions {
    std::string LogFile;
    bool Json = false;
    bool FullDay = false;
    std::string CsvFile, HtmlFile;
    std::string Day, From, To;
};

// Copies the command line into the options; the date texts are not checked here. Two logs are an
// error, but none is accepted, since Settings can still take the log from the settings file.
bool ParseOptions(const CommandLine &line, ReportOptions *options, std::string *why)
{
    if (line.Arguments.size() > 1) {
        *why = "report reads one log; " + Quoted(line.Arguments[1]) + " is one too many";
        return false;
    }
    if (!line.Arguments.empty())
        options->LogFile = line.Arguments[0];
    options->Json = line.Json;
    options->CsvFile = line.Value("--csv");
    options->HtmlFile = line.Value("--html");
    options->Day = line.Value("--day");
    options->From = line.Value("--from");
    options->To = line.Value("--to");
    // Only the presence of this option matters; no value is read for it.
    options->FullDay = line.Values.count("--full-day") > 0;
    return true;
}

// Turns the date texts into the range of the report, as integer keys with 0 where no date was
// given. A range of one day, with --from equal to --to, is accepted.
bool Dates(const ReportOptions &options, ReportContext *context, std::string *why)
{
    if (!options.Day.empty() && (!options.From.empty() || !options.To.empty())) {
        *why = "--day is one day; for several, give --from and --to";
        return false;
    }
    const std::string *texts[] = {&options.Day, &options.From, &options.To};
    int keys[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        if (!texts[i]->empty() && !ParseDate(*texts[i], &keys[i])) {
            *why = Quoted(*texts[i]) + " is not a date: write YYYY-MM-DD, e.g. 2026-12-18";
            return false;
        }
    }
    // The keys stand in the order day, from, to. A --day sets both ends to the same key. With
    // --from alone ToDate stays 0, so the order check below does not apply.
    context->FromDate = keys[0] ? keys[0] : keys[1];
    context->ToDate = keys[0] ? keys[0] : keys[2];
    if (context->FromDate && context->ToDate && context->FromDate > context->ToDate) {
        *why = "--from " + options.From + " comes after --to " + options.To;
        return false;
    }
    return true;
}

// The log as the report names it: a path relative to the current folder
// says little once the report is read elsewhere.
std::string FullPathOf(const std::string &path)
{
    // If no full path comes back, the path stays as it was given, so the report still names its
    // log.
    std::string full = FullPath(path);
    return full.empty() ? path : full;
}

// What the hook does with a limit whose value does not read as written,
// from the key's text beside the platform's integer read of it.
void ReadingsOfLimits(const std::string &path, const HookSettingsData &settings, ReportContext *context)
{
    // Ties each limit's key to the numbers already read for it and to its LimitKind, which is the
    // index Settings uses for Limits too.
    const struct {
        FlowLimitId Id;
        LimitKind Kind;
        int Read;
        long long Megabytes;
    } limits[] = {{TotalLimit, LimitKind::Total, settings.TotalFlowLimit, settings.TotalFlowLimitMB},
                  {UploadLimit, LimitKind::Upload, settings.UploadFlowLimit, settings.UploadFlowLimitMB},
                  {DownloadLimit, LimitKind::Download, settings.DownloadFlowLimit, settings.DownloadFlowLimitMB}};
    for (const auto &limit : limits) {
        const FlowLimitKeys &keys = *FlowLimitKeysOf(limit.Id);
        char written[TextBufferSize];
        // A missing key gives an empty string, and a value too long for the buffer is cut. The
        // path has to include its folder, as Windows looks for a bare file name in its own folder.
        GetPrivateProfileStringA(keys.Section, keys.ByteKey, "", written, sizeof written, path.c_str());
        LimitReading reading = ReadingOfLimit(keys, written, limit.Read, limit.Megabytes);
        context->LimitEffect[static_cast<int>(limit.Kind)] = reading.Effect;
        context->LimitWhy[static_cast<int>(limit.Kind)] = reading.Why;
    }
}

// The settings file for the limits, the counting period and, without
// LOGFILE, the log's path.
bool Settings(const CommandLine &line, ReportOptions *options, ReportContext *context, std::string *why)
{
    // The settings file is optional when the command line names a log: LimitsKnown is then left
    // alone and the report still runs. This fails only when it ends without a log path it can use.
    std::string path, locateWhy;
    bool located = LocateSettingsFile(line, &path, &locateWhy);
    if (located && FileExists(path)) {
        static HookSettingsData settings;
        ReadSettingsFile(path.c_str(), &settings);
        context->SettingsFile = path;
        context->LimitsKnown = true;
        FlowLimits limits = FlowLimitsOf(&settings);
        context->Limits[static_cast<int>(LimitKind::Total)] = limits.Total;
        context->Limits[static_cast<int>(LimitKind::Upload)] = limits.Upload;
        context->Limits[static_cast<int>(LimitKind::Download)] = limits.Download;
        ReadingsOfLimits(path, settings, context);
        context->Period.Kind = CalendarPeriodOfReset(settings.ResetPeriod);
        context->Period.StartDay = EffectiveStartDay(settings.ResetPeriod, settings.PeriodStartDay);
        // The farm's counts are asked for as of now, whatever days the report covers.
        if (settings.SharedConnection[0]) {
            context->Farm = true;
            EventZone zone;
            TakeEventZone(&zone);
            LocalTime now;
            ToLocalTime(TakeEventTime(), &zone, &now);
            long long up = 0, down = 0;
            context->FarmCountsKnown = FarmCountsForLimits(settings, now, &up, &down);
            // A negative count becomes 0; cast directly, -1 would become 18446744073709551615.
            context->FarmUploaded = static_cast<std::uint64_t>(up < 0 ? 0 : up);
            context->FarmDownloaded = static_cast<std::uint64_t>(down < 0 ? 0 : down);
            // The first day of the period that holds today. It uses Kind and StartDay, so both
            // must be set before this.
            context->FarmPeriodKey = KeyOfDate(PeriodStart(CivilDate{now.Year, now.Month, now.Day}, context->Period.Kind,
                                                           context->Period.StartDay));
        }
        // A log named on the command line wins over the one in the settings file.
        if (options->LogFile.empty()) {
            if (!settings.LogFile[0]) {
                *why = "the settings file " + Quoted(path) + " names no LogFile; name the log: tavikctl report LOGFILE";
                return false;
            }
            if (IsRelativePath(settings.LogFile)) {
                *why = "LogFile = " + Quoted(settings.LogFile) + " in " + Quoted(path) +
                       " is relative: the hook takes it from the server's current folder, which tavikctl cannot "
                       "know; name the log: tavikctl report LOGFILE";
                return false;
            }
            options->LogFile = settings.LogFile;
        }
    } else if (options->LogFile.empty()) {
        *why = (located ? "there is no settings file at " + Quoted(path) : locateWhy) +
               " to name the log; name it: tavikctl report LOGFILE";
        return false;
    }
    return true;
}

// Each user of the days reported against the user's own limits, read as
// the hook's login reads them; nothing without TavikUsers.ini.
void ReadUsersLimits(const LogReport &report, ReportContext *context)
{
    // The users file is located from the path of the settings file, so without that path there is
    // nothing to look up.
    if (context->SettingsFile.empty())
        return;
    UsersFile file = LocateUsersFile(context->SettingsFile);
    if (!file.Exists)
        return;
    context->UsersKnown = true;
    context->UsersFile = file.Path;
    // A user seen on three days is read from the file once; the later days find the name already
    // in UserLimits.
    for (const auto &day : report.Days())
        for (const auto &user : day.second.Users)
            if (!context->UserLimits.count(user.first))
                context->UserLimits.emplace(user.first, ReadLimitsOfUser(file, user.first));
}

// Replaces what the file held with the text. Binary mode keeps the line ends as the text has them.
bool WriteOutputFile(const std::string &path, const std::string &text, const char *what)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk may show only here. The test has to follow it,
    // and it also catches a file that never opened.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tavikctl: cannot write the %s to %s\n", what, Quoted(path).c_str());
        return false;
    }
    return true;
}

}  // namespace

// Settings come before the log because they may name it and because they give the period LogReport
// counts by. Users' limits come after it, since the log tells which users to look up. Returns 0
// when all was written, 1 when a file cannot be read or written and 2 when Settings fails; wrong
// options return what UsageError gives.
int RunReport(const CommandLine &line)
{
    ReportOptions options;
    ReportContext context;
    std::string why;
    if (!ParseOptions(line, &options, &why) || !Dates(options, &context, &why))
        return UsageError(why);
    if (!Settings(line, &options, &context, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 2;
    }
    context.LogFile = FullPathOf(options.LogFile);
    context.FullDay = options.FullDay;

    // Without FILE_SHARE_WRITE this open would fail while a server holds the log open for writing.
    // FILE_SHARE_DELETE lets the log be renamed or deleted during the read.
    HANDLE file = CreateFileA(options.LogFile.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "tavikctl: cannot read the activity log %s: %s\n", Quoted(options.LogFile).c_str(),
                     SystemMessage(GetLastError()).c_str());
        return 1;
    }

    std::ofstream csv;
    // Opened before the log is read, because rows are written while the report is being built. A
    // path that cannot be written thus ends the command before any reading, and the log's handle
    // must be closed by hand on that way out.
    if (!options.CsvFile.empty()) {
        csv.open(options.CsvFile, std::ios::binary | std::ios::trunc);
        if (!csv) {
            CloseHandle(file);
            std::fprintf(stderr, "tavikctl: cannot write the CSV file %s\n", Quoted(options.CsvFile).c_str());
            return 1;
        }
        csv << CsvHeader();
    }
    // The callback holds csv by reference, so csv is declared before the report and outlives it.
    // Without --csv the sessions handed over here are dropped.
    LogReport report(context.FromDate, context.ToDate, context.Period, [&](const Session &session) {
        if (csv.is_open())
            csv << CsvRow(session);
    });

    static char chunk[64 * 1024];
    DWORD got = 0;
    bool readOk = true;
    // At the end of the file ReadFile succeeds with 0 bytes, which ends the loop with readOk still
    // true; a failed read ends it with false. A log of 150000 bytes arrives as 65536, 65536 and
    // 18928.
    while ((readOk = ReadFile(file, chunk, sizeof chunk, &got, nullptr)) && got > 0)
        report.Feed(chunk, got);
    // Taken before CloseHandle, which may change the thread's last error.
    DWORD readError = readOk ? 0 : GetLastError();
    CloseHandle(file);
    report.Finish();
    // After a failed read no report is printed and no page written, but a CSV file asked for
    // already exists by then.
    if (!readOk) {
        std::fprintf(stderr, "tavikctl: reading %s stopped: %s\n", Quoted(options.LogFile).c_str(),
                     SystemMessage(readError).c_str());
        return 1;
    }

    ReadUsersLimits(report, &context);
    bool written = true;
    // A failed CSV does not stop the command: the page and the report still follow, and the exit
    // code tells of it.
    if (csv.is_open()) {
        csv.close();
        if (!csv) {
            std::fprintf(stderr, "tavikctl: cannot write the CSV file %s\n", Quoted(options.CsvFile).c_str());
            written = false;
        }
    }
    // The call stands left of the && so that the page is tried even when the CSV has failed.
    if (!options.HtmlFile.empty())
        written = WriteOutputFile(options.HtmlFile, ReportHtml(report, context), "page") && written;

    std::string out = options.Json ? ReportJson(report, context, AnsiJson()) : ReportText(report, context);
    // Written by length and not as a format string, so percent signs in names or paths come out as
    // they are.
    std::fwrite(out.data(), 1, out.size(), stdout);
    // With --json these closing lines are left out, so that stdout holds the JSON alone.
    if (!options.Json) {
        if (!options.CsvFile.empty() && written)
            std::printf("Sessions written to %s\n", Quoted(options.CsvFile).c_str());
        if (!options.HtmlFile.empty() && written)
            std::printf("Page written to %s\n", Quoted(options.HtmlFile).c_str());
    }
    std::fflush(stdout);
    return written ? 0 : 1;
}
