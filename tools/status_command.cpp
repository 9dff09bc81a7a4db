// tavikctl status: the day's counts against the limits at a glance, the
// warning threshold, what is refused now and when the counters reset. The
// counts come from the hook's own counter store under its lock, and the
// refusals from its own limit decision.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/warning_rules.h"
#include "base/civil_time.h"
#include "base/event_clock.h"
#include "settings/settings_file.h"
#include "tools/ansi_json.h"
#include "tools/counter_access.h"
#include "tools/farm_status.h"
#include "tools/size_text.h"
#include "tools/tavikctl.h"
#include "tools/usage_figures.h"

namespace {

struct WarnSetting {
    int Value = 0;     // as the hook reads it
    bool Set = false;  // the key has a value
    std::string Text;  // that value as written
};

struct Status {
    std::string SettingsPath;
    bool SettingsFound = false;
    HookSettingsData Settings = {};
    WarnSetting Warn;
    int UploadCount = 0;  // as the hook counts them
    int DownloadCount = 0;
    StoredValue Upload;  // what is stored, for the notes
    StoredValue Download;
    StoredValue LastReset;
    ResetAction NextLogin = ResetNothing;
};

// The value the hook uses, and the text it came from, to say why it is not
// used.
WarnSetting ReadWarnSetting(const std::string &path, const HookSettingsData &settings)
{
    WarnSetting warn;
    char text[TextBufferSize];
    warn.Set = GetPrivateProfileStringA("GLOBAL", "WarnPercent", "", text, sizeof text, path.c_str()) > 0;
    warn.Text = warn.Set ? text : "";
    warn.Value = settings.WarnLevels.Count ? settings.WarnLevels.Levels[0] : (int)GetPrivateProfileIntA(GlobalSection, WarnPercentKey, 0, path.c_str());
    return warn;
}

int UsedWarnPercent(const Status &status)
{
    return WarnPercentUsable(status.Warn.Value) ? status.Warn.Value : 0;
}

struct LimitRow {
    const char *Name;   // as the JSON has it
    const char *Label;  // as the table has it
    const char *Refuses;
    int Limit;
    long long Count;
    LimitUsage Usage;
};

struct CommandState {
    FlowDecision Decision;
    const char *Reply;
};

const char *RefusalName(FlowRefusal by)
{
    return by == RefuseByTotal ? "total" : by == RefuseByDownload ? "download" : by == RefuseByUpload ? "upload" : "";
}

// Each limit on its own, and the hook's own decision with all of them, as a
// request of each kind would meet it now.
void Decide(const Status &status, LimitRow rows[3], CommandState *upload, CommandState *download)
{
    const HookSettingsData &s = status.Settings;
    int u = status.UploadCount;
    int d = status.DownloadCount;
    int warn = UsedWarnPercent(status);
    long long sum = (long long)u + d;
    rows[0] = {"total", "Total", "refuses uploads and downloads", s.TotalFlowLimit, sum,
               DescribeLimit(sum, s.TotalFlowLimit, warn)};
    rows[1] = {"upload", "Upload", "refuses uploads", s.UploadFlowLimit, u, DescribeLimit(u, s.UploadFlowLimit, warn)};
    rows[2] = {"download", "Download", "refuses downloads", s.DownloadFlowLimit, d,
               DescribeLimit(d, s.DownloadFlowLimit, warn)};
    FlowLimits all = {s.TotalFlowLimit, s.DownloadFlowLimit, s.UploadFlowLimit};
    for (CommandState *command : {upload, download}) {
        command->Decision = DecideFlow(command == download, u, d, &all);
        FlowRefusal by = command->Decision.By;
        command->Reply = by == RefuseByTotal      ? s.ServerBlockMsg
                         : by == RefuseByDownload ? s.DownloadBlockMsg
                         : by == RefuseByUpload   ? s.UploadBlockMsg
                                                  : nullptr;
    }
}

// Why a counter reads as it does, from what is stored; empty when it is a
// plain count.
std::string CounterReason(const StoredValue &stored, int count)
{
    if (stored.Status == ERROR_FILE_NOT_FOUND)
        return "missing: counts as " + std::to_string(count);
    if (stored.Status != ERROR_SUCCESS)
        return "cannot be read (error " + std::to_string(stored.Status) + "): counts as " + std::to_string(count);
    std::string shown = std::string(RegistryTypeName(stored.Type)) + " " + StoredDataText(stored) + " (" +
                        std::to_string(stored.Data.size()) + (stored.Data.size() == 1 ? " byte)" : " bytes)");
    if (stored.Data.size() != sizeof(DWORD))
        return "stored as " + shown + ", not 4 bytes: counts as " + std::to_string(count);
    if (stored.Type != REG_DWORD)
        return "stored as " + shown + ", not a REG_DWORD: counts as " + std::to_string(count);
    DWORD raw;
    memcpy(&raw, stored.Data.data(), 4);
    if (raw & 0x80000000u)
        return "stored as " + std::to_string(raw) +
               ", with its top bit set: a count wrapped past the ceiling, read as " + std::to_string(count);
    return "";
}

std::string Percent(double percent)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", percent);
    return text;
}

// Columns padded to their widest cell, numbers to the right, and no blanks
// at the line ends.
void PrintTable(const std::vector<std::vector<std::string>> &rows, const std::vector<bool> &right)
{
    std::vector<size_t> widths(right.size(), 0);
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); i++)
            widths[i] = std::max(widths[i], row[i].size());
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); i++) {
            std::string pad(widths[i] - row[i].size(), ' ');
            line += (i ? "  " : "") + (right[i] ? pad + row[i] : row[i] + pad);
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

std::string StateText(const LimitRow &row, int warn)
{
    const LimitUsage &usage = row.Usage;
    if (!usage.Limited)
        return "";
    if (row.Limit < 0)
        return std::string("below any count: ") + row.Refuses;
    if (usage.Passed)
        return std::string("passed: ") + row.Refuses;
    if (usage.AtLimit)
        return "at the limit: allowed until a count passes it";
    if (usage.Warned)
        return "past the " + std::to_string(warn) + "% warning";
    return "under";
}

void PrintLimitTable(const LimitRow rows[3], int warn)
{
    std::vector<std::vector<std::string>> table = {
        {"", "used", "bytes", "limit", "bytes", "remaining", "bytes", "share", "now"}};
    for (int i = 0; i < 3; i++) {
        const LimitRow &row = rows[i];
        std::vector<std::string> cells = {row.Label, DecimalSize(row.Count), std::to_string(row.Count)};
        if (row.Usage.Limited)
            cells.insert(cells.end(), {DecimalSize(row.Limit), std::to_string(row.Limit),
                                       DecimalSize(row.Usage.Remaining), std::to_string(row.Usage.Remaining),
                                       row.Limit < 0 ? "-" : Percent(row.Usage.Percent), StateText(row, warn)});
        else
            cells.insert(cells.end(), {"none", "", "", "", "", "no limit"});
        table.push_back(cells);
    }
    PrintTable(table, {false, true, true, true, true, true, true, true, false});
}

std::string WarnText(const Status &status, const LimitRow rows[3])
{
    const WarnSetting &warn = status.Warn;
    if (!warn.Set)
        return "none (WarnPercent is not set)";
    std::string shown = "WarnPercent = " + Quoted(warn.Text);
    if (!WarnPercentUsable(warn.Value))
        return "none: " + shown + " reads as " + std::to_string(warn.Value) +
               ", and only a whole number from 1 to 99 turns the warning on";
    std::string text = std::to_string(warn.Value) + "% of each limit (" + shown +
                       (warn.Text == std::to_string(warn.Value) ? "" : ", read as " + std::to_string(warn.Value)) +
                       "): one notice when a count passes";
    std::string thresholds;
    for (int i = 0; i < 3; i++) {
        if (rows[i].Usage.WarnAbove < 0)
            continue;
        thresholds += std::string(thresholds.empty() ? "" : ", ") + rows[i].Name + " " +
                      DecimalSize(rows[i].Usage.WarnAbove) + " (" + std::to_string(rows[i].Usage.WarnAbove) + ")";
    }
    if (thresholds.empty())
        return std::to_string(warn.Value) + "% of each limit (" + shown + "), but no limit is set";
    return text + "\n" + std::string(19, ' ') + thresholds;
}

// The day after LastReset's local date, at midnight: the first login from
// then on resets.
std::string NextMidnight(unsigned int lastReset)
{
    LocalTime local;
    ToLocalTime(lastReset, &local);
    NextDate(&local.Year, &local.Month, &local.Day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d 00:00", local.Year, local.Month, local.Day);
    return text;
}

void PrintText(const Status &status)
{
    LimitRow rows[3];
    CommandState upload;
    CommandState download;
    Decide(status, rows, &upload, &download);

    std::printf("%-18s %s%s\n", "Settings file:", status.SettingsPath.c_str(),
                status.SettingsFound ? "" : "  (missing: no limits)");
    std::printf("%-18s %s\n\n", "Counters:", CounterKeyText);
    PrintLimitTable(rows, UsedWarnPercent(status));
    std::printf("\n");

    const struct {
        const char *Name;
        const StoredValue &Stored;
        int Count;
    } counters[] = {{UploadValueName, status.Upload, status.UploadCount},
                    {DownloadValueName, status.Download, status.DownloadCount}};
    for (const auto &counter : counters) {
        std::string reason = CounterReason(counter.Stored, counter.Count);
        if (!reason.empty())
            std::printf("%-18s %s\n", (std::string(counter.Name) + ":").c_str(), reason.c_str());
    }
    std::printf("%-18s %s\n", "Warning:", WarnText(status, rows).c_str());
    for (const CommandState *command : {&upload, &download}) {
        std::string shown = "allowed";
        if (command->Decision.By != RefuseNone)
            shown = std::string("refused by the ") + RefusalName(command->Decision.By) + " limit, with the reply " +
                    Quoted(command->Reply);
        std::printf("%-18s %s\n", command == &upload ? "Upload commands:" : "Download commands:", shown.c_str());
    }

    const StoredValue &lastReset = status.LastReset;
    std::string reset = "none  (LastReset " + lastReset.Note + ")";
    if (lastReset.Valid) {
        LocalTime utc;
        CivilFromUnix(lastReset.Value, &utc);
        reset = LocalDateTime(lastReset.Value) + " local  (LastReset = " + std::to_string(lastReset.Value) + ", " +
                DateTime(utc) + " UTC)";
    }
    if (lastReset.Valid && !lastReset.Note.empty())
        reset += "  (" + lastReset.Note + ")";
    std::printf("%-18s %s\n", "Last reset:", reset.c_str());
    std::string next;
    if (status.NextLogin == ResetCreate)
        next = "at the next login, which creates the counters anew (no LastReset)";
    else if (status.NextLogin == ResetNewPeriod)
        next = "at the next login: the local date has changed since the last reset; until then commands are "
               "decided on these counts";
    else
        next = "at the first login after local midnight (" + NextMidnight(lastReset.Value) + ")";
    std::printf("%-18s %s\n", "Next reset:", next.c_str());
}

std::string JsonText(const std::string &text)
{
    return AnsiJson().String(text);
}

std::string JsonStored(const StoredValue &stored)
{
    if (stored.Status != ERROR_SUCCESS)
        return "null";
    std::string data = StoredDataText(stored);
    if (stored.Type == REG_DWORD && stored.Data.size() == 4)
        ;  // a number as it is
    else if (!data.empty() && data[0] == '"')
        data = JsonText(data.substr(1, data.size() - 2));
    else
        data = JsonText(data);
    return "{\"type\": " + JsonText(RegistryTypeName(stored.Type)) + ", \"size\": " +
           std::to_string(stored.Data.size()) + ", \"data\": " + data + "}";
}

std::string JsonCounter(int count, const StoredValue &stored)
{
    std::string note = stored.Note;
    DWORD raw = 0;
    if (note.empty() && stored.Data.size() == 4) {
        memcpy(&raw, stored.Data.data(), 4);
        if (raw & 0x80000000u)
            note = "top bit set: past the ceiling";
    }
    return "{\"value\": " + std::to_string(count) + ", \"note\": " + (note.empty() ? "null" : JsonText(note)) +
           ", \"stored\": " + JsonStored(stored) + "}";
}

std::string JsonNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

void PrintJson(const Status &status, const LocalTime &now)
{
    LimitRow rows[3];
    CommandState upload;
    CommandState download;
    Decide(status, rows, &upload, &download);

    std::printf("{\n  \"settingsFile\": %s,\n  \"settingsFileFound\": %s,\n", JsonText(status.SettingsPath).c_str(),
                status.SettingsFound ? "true" : "false");
    std::printf("  \"upload\": %s,\n  \"download\": %s,\n", JsonCounter(status.UploadCount, status.Upload).c_str(),
                JsonCounter(status.DownloadCount, status.Download).c_str());
    std::printf("  \"sum\": %lld,\n", (long long)status.UploadCount + status.DownloadCount);
    if (status.LastReset.Valid)
        std::printf("  \"lastReset\": {\"unix\": %lu, \"local\": %s},\n", (unsigned long)status.LastReset.Value,
                    JsonText(LocalDateTime(status.LastReset.Value)).c_str());
    else
        std::printf("  \"lastReset\": null,\n");
    std::printf("  \"nextLoginResets\": %s,\n", status.NextLogin == ResetNothing ? "false" : "true");
    std::string midnight = status.NextLogin == ResetNothing ? JsonText(NextMidnight(status.LastReset.Value) + ":00")
                                                            : "null";
    std::printf("  \"nextResetAfter\": %s,\n", midnight.c_str());
    const WarnSetting &warn = status.Warn;
    std::printf("  \"warnPercent\": {\"value\": %d, \"text\": %s, \"usable\": %s},\n", warn.Value,
                warn.Set ? JsonText(warn.Text).c_str() : "null", WarnPercentUsable(warn.Value) ? "true" : "false");
    std::printf("  \"limits\": {\n");
    for (int i = 0; i < 3; i++) {
        const LimitRow &row = rows[i];
        const LimitUsage &usage = row.Usage;
        bool share = row.Limit > 0;
        std::printf("    \"%s\": {\"limit\": %d, \"count\": %lld, \"share\": %s, \"exceeded\": %s, "
                    "\"remaining\": %s, \"percent\": %s, \"atLimit\": %s, \"warnAbove\": %s, \"warned\": %s}%s\n",
                    row.Name, row.Limit, row.Count, share ? JsonNumber(usage.Percent / 100).c_str() : "null",
                    usage.Passed ? "true" : "false",
                    usage.Limited ? std::to_string(usage.Remaining).c_str() : "null",
                    share ? JsonNumber(usage.Percent).c_str() : "null", usage.AtLimit ? "true" : "false",
                    usage.WarnAbove >= 0 ? std::to_string(usage.WarnAbove).c_str() : "null",
                    usage.Warned ? "true" : "false", i < 2 ? "," : "");
    }
    std::printf("  },\n");
    for (const CommandState *command : {&upload, &download}) {
        bool refused = command->Decision.By != RefuseNone;
        std::printf("  \"%s\": {\"refused\": %s, \"by\": %s, \"reply\": %s}%s\n",
                    command == &upload ? "uploadCommands" : "downloadCommands", refused ? "true" : "false",
                    refused ? JsonText(RefusalName(command->Decision.By)).c_str() : "null",
                    refused ? JsonText(command->Reply).c_str() : "null", ",");
    }
    std::printf("  \"farm\": ");
    PrintFarmStatusJson(status.Settings, now);
    std::printf("\n}\n");
}

}  // namespace

int RunStatus(const CommandLine &line)
{
    if (!line.Arguments.empty())
        return UsageError("status takes no arguments");
    static Status status;  // three settings texts of 1 KiB each
    std::string why;
    if (!LocateSettingsFile(line, &status.SettingsPath, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 2;
    }
    status.SettingsFound = FileExists(status.SettingsPath);
    ReadSettingsFile(status.SettingsPath.c_str(), &status.Settings);
    status.Warn = ReadWarnSetting(status.SettingsPath, status.Settings);

    // One zone for now and the stored LastReset, as a login of the hook reads them.
    EventZone zone;
    TakeEventZone(&zone);
    LocalTime now;
    ToLocalTime(TakeEventTime(), &zone, &now);
    {
        CounterSession session;
        if (!session.open())
            return 1;
        status.UploadCount = ReadCount(session.key(), UploadValueName);
        status.DownloadCount = ReadCount(session.key(), DownloadValueName);
        status.Upload = Examine(session.key(), UploadValueName);
        status.Download = Examine(session.key(), DownloadValueName);
        status.LastReset = Examine(session.key(), LastResetValueName);
        status.NextLogin = DecideStoredReset(session.key(), &now, &zone);
    }
    if (line.Json) {
        PrintJson(status, now);
    } else {
        PrintHookDllVersion(line);
        PrintText(status);
        PrintFarmStatus(status.Settings, now);
    }
    return 0;
}
