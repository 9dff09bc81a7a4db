// tavikctl metrics: what status shows, in the Prometheus text format, for a
// scrape or for windows_exporter's textfile collector. Every figure comes
// from status's own reading and decision, so the two never disagree.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tools/command_support.h"
#include "tools/commands.h"
#include "tools/metrics_text.h"
#include "tools/report/visible_text.h"
#include "tools/status_reading.h"
#include "tools/user_counts.h"

namespace {

// The name is fixed, so each run replaces the file of the run before instead of adding series
// twice.
const char TextfileName[] = "tavikhook.prom";

// The refusal, farm and user samples write the same two words out themselves; a change here must
// be made there too, or the series no longer join on the label.
const char *DirectionName(TransferDirection direction)
{
    return direction == UploadDirection ? "upload" : "download";
}

// Local midnight of a date as Unix time, in the zone the counters were read
// in; UTC when that zone is unknown, as the hook then reads times.
unsigned int LocalMidnight(const CivilDate &date, const EventZone &zone)
{
    // The hour and all below it stay zero, which is midnight: 18 December in a zone one hour ahead
    // of UTC becomes 23:00 UTC on the 17th.
    SYSTEMTIME local = {};
    local.wYear = (WORD)date.Year;
    local.wMonth = (WORD)date.Month;
    local.wDay = (WORD)date.Day;
    SYSTEMTIME utc = local;
    // A failed conversion puts the local time back, so the result is then midnight taken as UTC,
    // the same as for an unknown zone.
    if (zone.Known && !TzSpecificLocalTimeToSystemTime(&zone.Info, &local, &utc))
        utc = local;
    FILETIME file;
    SystemTimeToFileTime(&utc, &file);
    return UnixFromFileTimeTicks(((unsigned long long)file.dwHighDateTime << 32) | file.dwLowDateTime);
}

// Writes this server's own counts; the farm's come from AddFarm under names of their own. Sample
// takes no metric name, so each sample belongs to the Begin before it, and that order must be kept
// in all the functions that add metrics.
void AddCounts(MetricsText *out, const Status &status)
{
    out->Begin("tavikhook_settings_file_found", "gauge",
               "1 when the settings file is there; without it the hook sets no limit.");
    out->Sample((long long)status.SettingsFound);
    out->Begin("tavikhook_transferred_bytes", "gauge",
               "This server's count of the period by direction, as the hook reads it from the registry.");
    for (const DirectionCount *count : {&status.Upload, &status.Download})
        out->Sample({{"direction", DirectionName(count->Direction)}}, count->Count);
    out->Begin("tavikhook_transferred_all_bytes", "gauge",
               "This server's count of the period, both directions together, as the total limit adds them.");
    out->Sample(FlowSum(status.Upload.Count, status.Download.Count));
}

// Goes through the rows once for each metric, not once for each limit, because the text format
// wants all samples of a metric in one group. The rows must have been filled by Decide before.
void AddLimits(MetricsText *out, const LimitRow rows[3])
{
    // Opens one metric and hands the three rows to `sample` in turn, each with its limit's name as
    // label. The callback may write nothing for a row, as those for the remaining bytes and the
    // ratio do.
    auto each = [&](const char *name, const char *help, auto sample) {
        out->Begin(name, "gauge", help);
        for (int i = 0; i < 3; i++)
            sample(rows[i], MetricLabels{{"limit", rows[i].Keys->Name}});
    };
    each("tavikhook_limit_bytes", "The limit in bytes as the hook reads it; 0 is no limit.",
         [&](const LimitRow &row, const MetricLabels &labels) { out->Sample(labels, row.Limit); });
    each("tavikhook_limit_used_bytes",
         "The count the limit is decided on: the farm's when [Shared] counts are used, else this server's.",
         [&](const LimitRow &row, const MetricLabels &labels) { out->Sample(labels, row.Count); });
    each("tavikhook_limit_remaining_bytes", "The limit less the count; negative once passed. None without a limit.",
         [&](const LimitRow &row, const MetricLabels &labels) {
             // This test is not the one of the ratio below, which asks for a limit above 0, so a
             // row may have a sample in one metric and none in the other.
             if (row.Usage.Limited)
                 out->Sample(labels, row.Usage.Remaining);
         });
    // A share of no limit, or of one below 0, is no number anyone can alert
    // on: no sample, rather than NaN.
    each("tavikhook_limit_used_ratio", "The count as a share of the limit, 1 at the limit. None without a limit.",
         [&](const LimitRow &row, const MetricLabels &labels) {
             // Percent counts to 100 and the metric to 1, so 100 percent goes out as 1.
             if (row.Limit > 0)
                 out->Sample(labels, row.Usage.Percent / 100);
         });
    each("tavikhook_limit_passed", "1 when the count is past the limit, which then refuses the commands it covers.",
         [&](const LimitRow &row, const MetricLabels &labels) { out->Sample(labels, (long long)row.Usage.Passed); });

    out->Begin("tavikhook_warning_threshold_bytes", "gauge",
               "The count past which a warning level of a limit warns, for each level of WarnPercent.");
    // Levels and Thresholds run side by side, one index for both. A limit with a LevelCount of 0
    // gets no sample.
    for (int i = 0; i < 3; i++)
        for (int level = 0; level < rows[i].Usage.LevelCount; level++)
            out->Sample({{"limit", rows[i].Keys->Name}, {"level", std::to_string(rows[i].Usage.Levels[level])}},
                        rows[i].Usage.Thresholds[level]);
    out->Begin("tavikhook_warning_passed", "gauge", "1 when the count is past the warning level of the limit.");
    // The same levels and labels as above, so each flag can be set beside its threshold. The
    // comparison is strict: with a threshold of 800 a count of 800 gives 0 and 801 gives 1.
    for (int i = 0; i < 3; i++)
        for (int level = 0; level < rows[i].Usage.LevelCount; level++)
            out->Sample({{"limit", rows[i].Keys->Name}, {"level", std::to_string(rows[i].Usage.Levels[level])}},
                        (long long)(rows[i].Count > rows[i].Usage.Thresholds[level]));
}

void AddRefusals(MetricsText *out, const CommandState &upload, const CommandState &download)
{
    // By tells which limit refuses; the sample keeps only whether one does, so an alert need not
    // know the kinds.
    out->Begin("tavikhook_commands_refused", "gauge",
               "1 when the server's commands of the direction are refused now, by their own limit or the total.");
    out->Sample({{"direction", "upload"}}, (long long)(upload.Decision.By != RefuseNone));
    out->Sample({{"direction", "download"}}, (long long)(download.Decision.By != RefuseNone));
}

void AddPeriod(MetricsText *out, const Status &status)
{
    // Where a date or LastReset is not known, its metric gets no sample; a 0 would read as a time
    // in 1970.
    PeriodDates dates = PeriodOf(status);
    out->Begin("tavikhook_last_reset_timestamp_seconds", "gauge", "LastReset: when the counters were last reset.");
    if (status.LastReset.Valid)
        out->Sample((long long)status.LastReset.Value);
    out->Begin("tavikhook_period_start_timestamp_seconds", "gauge",
               "Local midnight of the first day of the period the counts belong to.");
    if (dates.Known)
        out->Sample((long long)LocalMidnight(dates.Start, status.Zone));
    out->Begin("tavikhook_next_reset_timestamp_seconds", "gauge",
               "Local midnight of the first day of the next period: the first login from then on resets the counters.");
    if (dates.Known)
        out->Sample((long long)LocalMidnight(dates.Next, status.Zone));
    out->Begin("tavikhook_reset_due", "gauge",
               "1 when the next login resets the counters: a new period has begun, or there are none yet.");
    // Every value but ResetNothing counts as due, so the metric does not tell a new period from
    // counters that do not exist yet.
    out->Sample((long long)(status.NextLogin != ResetNothing));
}

// Writes nothing without [Shared], and for a farm that is not usable only the 0 of
// tavikhook_farm_decides. Missing farm series can so be told from a farm that has counted nothing.
void AddFarm(MetricsText *out, const FarmHealth &farm)
{
    if (!farm.Shared)
        return;
    out->Begin("tavikhook_farm_decides", "gauge",
               "1 when the farm's counts decide the limits; 0 when the farm's name is not usable.");
    out->Sample((long long)farm.Usable);
    if (!farm.Usable)
        return;
    out->Begin("tavikhook_farm_info", "gauge", "The farm the counts are shared in, as its label.");
    // The value is a constant 1; the name is carried by the label, the usual form of an info
    // metric.
    out->Sample({{"farm", farm.Farm}}, 1LL);
    out->Begin("tavikhook_farm_database_up", "gauge", "1 when the shared database answered now.");
    out->Sample((long long)farm.Answered);
    out->Begin("tavikhook_farm_last_answer_timestamp_seconds", "gauge",
               "When the shared database last answered; none when that is not known.");
    if (farm.LastAnswerKnown)
        out->Sample((long long)farm.LastAnswer);
    out->Begin("tavikhook_farm_transferred_bytes", "gauge",
               "The farm's count of the period by direction: the database's, or the last known and this server's since.");
    // These counts go out in an outage too, when they rest on the last known total;
    // tavikhook_farm_database_up tells which case it is.
    out->Sample({{"direction", "upload"}}, farm.Upload);
    out->Sample({{"direction", "download"}}, farm.Download);
    out->Begin("tavikhook_farm_transferred_all_bytes", "gauge",
               "The farm's count of the period, both directions together.");
    out->Sample(FlowSum(farm.Upload, farm.Download));
}

// Holds when --users-top is not given. A 0 given there drops all tavikhook_user_ series and leaves
// only the number of users.
const int DefaultUsersTop = 100;

// A name of the server's code page as the UTF-8 that the format's label
// values are; each byte as itself where the code page cannot say.
std::string Utf8Of(const std::string &ansi)
{
    // The conversion takes a length of 0 as an error, so an empty name does not reach it.
    if (ansi.empty())
        return ansi;
    // Each conversion runs twice: without a buffer for the size, then into a string of that size.
    // The length is passed along, so no terminator is counted in.
    int wide = MultiByteToWideChar(CP_ACP, 0, ansi.data(), (int)ansi.size(), nullptr, 0);
    std::wstring text(wide, L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), (int)ansi.size(), &text[0], wide);
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, &utf8[0], size, nullptr, nullptr);
    return utf8;
}

// The users nearest their limits first, at most `top` of them, so that a
// server of 10,000 users does not flood the monitoring; the count of all
// says how many were left out.
void AddUsers(MetricsText *out, const Status &status, const UsersFile &file, const UsersList &list, int top)
{
    out->Begin("tavikhook_users_counted", "gauge",
               "Users with a count this period, of their own limits from TavikUsers.ini; at most --users-top of them "
               "have tavikhook_user_ series, those nearest their limits.");
    // Taken from the whole list, before the cut to `top` below.
    out->Sample((long long)list.Current.size());
    std::vector<UserUsage> usages;
    for (const UserReading &user : list.Current)
        usages.push_back(UsageOf(user));
    // The sort must come before the cut, since resize drops the end of the list. With 300 users
    // and a top of 100 the 100 nearest their limits stay, and only for those is a decision worked
    // out.
    SortByNearestLimit(&usages);
    if ((int)usages.size() > top)
        usages.resize(top);
    // Each metric below is a loop of its own over the users, so labels and decision are worked out
    // once and kept here.
    struct Shown {
        MetricLabels Labels;
        UserDecision Decision;
    };
    std::vector<Shown> shown;
    // The outer loop follows the sorted usages, which keeps the nearest users first; the inner one
    // finds the reading of the same identity. The cost is users shown times users counted: 100 of
    // 10,000 take a million comparisons.
    for (const UserUsage &usage : usages)
        for (const UserReading &user : list.Current)
            if (user.Identity == usage.Identity) {
                Shown one;
                // The name is converted for the format, while the identity goes out as read, so
                // that it still matches the user's registry key.
                one.Labels = {{"user", Utf8Of(user.Name)}, {"identity", user.Identity}};
                DecideForUser(status, file, user, &one.Decision);
                shown.push_back(one);
            }
    // Takes the labels by value, so the one added stays out of the user's own and the next metric
    // starts again from name and identity.
    auto with = [](MetricLabels labels, const char *name, const char *value) {
        labels.push_back({name, value});
        return labels;
    };
    out->Begin("tavikhook_user_transferred_bytes", "gauge",
               "The user's count of the period by direction, from HKCU\\TavikHook\\Users\\IDENTITY.");
    for (const Shown &user : shown) {
        // Rows has upload at 1 and download at 2, while Own further down has them at 0 and 1; the
        // indexes are not interchangeable.
        out->Sample(with(user.Labels, "direction", "upload"), user.Decision.Rows[1].Count);
        out->Sample(with(user.Labels, "direction", "download"), user.Decision.Rows[2].Count);
    }
    out->Begin("tavikhook_user_limit_bytes", "gauge", "The user's own limit in bytes; only the limits the user has.");
    for (const Shown &user : shown)
        for (const LimitRow &row : user.Decision.Rows)
            if (row.Limit > 0)
                out->Sample(with(user.Labels, "limit", row.Keys->Name), row.Limit);
    out->Begin("tavikhook_user_limit_used_ratio", "gauge",
               "The user's count as a share of the user's own limit, 1 at the limit.");
    // The same condition as for the limit itself, so each ratio has a limit sample with the same
    // labels, and there is no share of a limit of 0.
    for (const Shown &user : shown)
        for (const LimitRow &row : user.Decision.Rows)
            if (row.Limit > 0)
                out->Sample(with(user.Labels, "limit", row.Keys->Name), row.Usage.Percent / 100);
    out->Begin("tavikhook_user_commands_refused", "gauge",
               "1 when the user's commands of the direction are refused now by the user's own limits.");
    for (const Shown &user : shown) {
        out->Sample(with(user.Labels, "direction", "upload"), (long long)(user.Decision.Own[0].By != RefuseNone));
        out->Sample(with(user.Labels, "direction", "download"), (long long)(user.Decision.Own[1].By != RefuseNone));
    }
}

std::string LastErrorText()
{
    return SystemMessage(GetLastError());
}

// Writes pieces of at most 1 MiB and goes on where the last one stopped, also after a short write.
// A call that succeeds but writes nothing counts as a failure, or the loop would not end. Empty
// text is written at once, with no call.
bool WriteAll(HANDLE file, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        DWORD part = (DWORD)std::min<size_t>(text.size() - done, 1 << 20);
        if (!WriteFile(file, text.data() + done, part, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// A temporary file in the same folder, then one replace: the collector
// reads either the last file whole or this one whole, never a part. Its
// name does not end in .prom, which the collector would read.
bool WriteTextfile(const std::string &folder, const std::string &text, std::string *path, std::string *why)
{
    std::string full = FullPath(folder);
    if (full.empty() || !IsFolder(full)) {
        *why = "no such folder: " + Quoted(VisibleText(folder));
        return false;
    }
    // The path is not empty here, so its last character may be asked for. "C:\" keeps its one
    // separator, "D:\metrics" gets one.
    if (full.back() != '\\' && full.back() != '/')
        full += '\\';
    *path = full + TextfileName;
    // The process id keeps two runs at the same time from writing into one temporary file.
    std::string temporary = *path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "cannot write " + Quoted(VisibleText(temporary)) + ": " + LastErrorText();
        return false;
    }
    // The flush brings the content to the disk before the replace; without it a power cut could
    // leave the final name on a file whose content never arrived.
    bool written = WriteAll(file, text) && FlushFileBuffers(file);
    if (!written)
        *why = "cannot write " + Quoted(VisibleText(temporary)) + ": " + LastErrorText();
    // The close comes after the reason is taken, as it may change the last error, and before the
    // move, as a file opened without sharing cannot be renamed while its handle is open.
    CloseHandle(file);
    // A reader that holds the old file open without FILE_SHARE_DELETE
    // stops the replace for as long as it reads: tried again for 5 s.
    bool moved = false;
    // Not entered after a failed write, so the last good file stays. Otherwise up to 101 tries
    // with 100 sleeps of 50 ms between them make the 5 s.
    for (int attempt = 0; written && !moved; attempt++) {
        moved = MoveFileExA(temporary.c_str(), path->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        // Taken right after the move, before building the message can change it.
        DWORD error = moved ? 0 : GetLastError();
        // Only these two errors are waited on, since a reader that closes the file may clear them;
        // any other ends the loop at the first try.
        if (!moved && (attempt >= 100 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))) {
            *why = "cannot replace " + Quoted(VisibleText(*path)) + ": " + SystemMessage(error);
            break;
        }
        if (!moved)
            Sleep(50);
    }
    // After a move the temporary name is gone by itself. After a failure it is removed here, or
    // leftovers would gather under the ids of many processes.
    if (!moved)
        DeleteFileA(temporary.c_str());
    return moved;
}

}  // namespace

// Reads and decides first, builds the whole text in memory and puts it out last. A reading that
// fails therefore ends the run before any metric is written, and an earlier textfile stays as it
// was.
int RunMetrics(const CommandLine &line)
{
    if (!line.Arguments.empty())
        return UsageError("metrics takes no arguments");
    int top = DefaultUsersTop;
    if (line.Values.count("--users-top")) {
        std::string text = line.Value("--users-top");
        // Digits alone, six at most, also keep std::stoi from throwing or overflowing; a sign or a
        // blank is refused.
        if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
            return UsageError("--users-top takes a number of users, 0 to 999999, not " + Quoted(text));
        top = std::stoi(text);
    }
    static Status status;  // several settings texts of 1 KiB each
    LocalTime now;
    int exitCode;
    FarmHealth farm;
    if (!ReadStatus(line, &status, &now, &exitCode, &farm))
        return exitCode;
    LimitRow rows[3];
    CommandState upload;
    CommandState download;
    // Must run before the functions that add limits and refusals, which only write out what it
    // fills in.
    Decide(status, rows, &upload, &download);

    MetricsText out;
    AddCounts(&out, status);
    AddLimits(&out, rows);
    AddRefusals(&out, upload, download);
    AddPeriod(&out, status);
    AddFarm(&out, farm);
    UsersFile users = LocateUsersFile(status.SettingsPath);
    // Without the file there are no user metrics, not even a count of 0. A file whose users cannot
    // be read ends the run instead, since leaving them out would look as if they were gone.
    if (users.Exists) {
        std::vector<UserReading> all;
        if (!ReadAllUsers(status, users, &all))
            return 1;
        AddUsers(&out, status, users, CurrentUsers(all), top);
    }
    // A fault does not stop the run or change its exit code; the rest of the metrics still go out.
    for (const std::string &fault : out.Faults())
        Note("left out of the metrics, a fault of tavikctl: " + fault);

    std::string folder = line.Value("--textfile");
    if (folder.empty()) {
        // Line feeds alone, as the format has them, also when piped.
        std::fflush(stdout);
        // The flush before this matters: text still in the buffer would otherwise go out in the
        // new mode.
        _setmode(_fileno(stdout), _O_BINARY);
        std::fwrite(out.Text().data(), 1, out.Text().size(), stdout);
        return 0;
    }
    std::string path, why;
    if (!WriteTextfile(folder, out.Text(), &path, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 1;
    }
    std::printf("wrote %s\n", VisibleText(path).c_str());
    return 0;
}
