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
#include "tools/counter_access.h"
#include "win32/file_version.h"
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
    warn.Set = GetPrivateProfileStringA(GlobalSection, WarnPercentKey, "", text, sizeof text, path.c_str()) > 0;
    warn.Text = warn.Set ? text : "";
    warn.Value = settings.WarnLevels.Count ? settings.WarnLevels.Levels[0]
                                           : (int)GetPrivateProfileIntA(GlobalSection, WarnPercentKey, 0, path.c_str());
    return warn;
}

int UsedWarnPercent(const Status &status)
{
    return WarnPercentUsable(status.Warn.Value) ? status.Warn.Value : 0;
}

struct LimitRow {
    const FlowLimitKeys *Keys;
    std::string Label;  // as the table has it: "Total"
    long long Limit;
    long long Count;
    LimitUsage Usage;
};

struct CommandState {
    FlowDecision Decision;
    const char *Reply;
};

const char *RefusalName(FlowRefusal by)
{
    const FlowLimitKeys *keys = by == RefuseNone ? nullptr : FlowLimitKeysOf((FlowLimitId)by);
    return keys ? keys->Name : "";
}

// Each limit on its own, and the hook's own decision with all of them, as a
// request of each kind would meet it now.
void Decide(const Status &status, LimitRow rows[3], CommandState *upload, CommandState *download)
{
    const HookSettingsData &s = status.Settings;
    int u = status.UploadCount;
    int d = status.DownloadCount;
    int warn = UsedWarnPercent(status);
    FlowLimits limits = FlowLimitsOf(&s);
    for (int i = 0; i < 3; i++) {
        const FlowLimitKeys &keys = FlowLimitTable[i];
        long long count = keys.Id == UploadLimit ? u : keys.Id == DownloadLimit ? d : (long long)u + d;
        long long limit = FlowLimitOf(&s, keys.Id);
        std::string label = keys.Name;
        label[0] = (char)(label[0] - 'a' + 'A');
        rows[i] = {&keys, label, limit, count, DescribeLimit(count, limit, warn)};
    }
    for (CommandState *command : {upload, download}) {
        command->Decision = DecideFlow(command == download, u, d, &limits);
        FlowRefusal by = command->Decision.By;
        command->Reply = by == RefuseNone ? nullptr : RefusalReplyOf(&s, (FlowLimitId)by);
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

// The limit on its own.
std::string StateText(const LimitRow &row, int warn)
{
    const LimitUsage &usage = row.Usage;
    if (!usage.Limited)
        return "no limit";
    std::string refuses = std::string("refuses ") + row.Keys->Covers + " commands";
    if (row.Limit < 0)
        return "below any count: " + refuses;
    if (usage.Passed)
        return "passed: " + refuses;
    if (usage.AtLimit)
        return "at the limit: allowed until a count passes it";
    if (usage.Warned)
        return "past the " + std::to_string(warn) + "% warning";
    return "under";
}

// What happens now to the commands of a row: the total covers both, and is
// tried first, so a direction's commands may be refused by it while their
// own limit is not passed.
std::string NowText(const LimitRow &row, const CommandState &upload, const CommandState &download, int warn)
{
    std::string own = StateText(row, warn);
    if (row.Keys->Id == TotalLimit)
        return own;
    const CommandState &command = row.Keys->Id == UploadLimit ? upload : download;
    if (command.Decision.By != RefuseByTotal)
        return own;
    if (row.Usage.Passed)
        return "passed, and refused by the total limit, which is tried first";
    return (own == "under" ? std::string() : own + "; ") + "refused by the total limit";
}

const int BarWidth = 10;

void PrintLimitTable(const LimitRow rows[3], const CommandState &upload, const CommandState &download, int warn)
{
    std::vector<std::vector<std::string>> table = {
        {"", "used", "bytes", "limit", "bytes", "remaining", "bytes", "share", "", "now"}};
    for (int i = 0; i < 3; i++) {
        const LimitRow &row = rows[i];
        std::vector<std::string> cells = {row.Label, DecimalSize(row.Count), std::to_string(row.Count)};
        if (row.Usage.Limited)
            cells.insert(cells.end(), {DecimalSize(row.Limit), std::to_string(row.Limit),
                                       DecimalSize(row.Usage.Remaining), std::to_string(row.Usage.Remaining),
                                       row.Limit < 0 ? "-" : Percent(row.Usage.Percent),
                                       ShareBar(row.Count, row.Limit, BarWidth)});
        else
            cells.insert(cells.end(), {"none", "", "", "", "", ""});
        cells.push_back(NowText(row, upload, download, warn));
        table.push_back(cells);
    }
    PrintTable(table, {false, true, true, true, true, true, true, true, false, false});
}

std::string WarnText(const Status &status, const LimitRow rows[3])
{
    const WarnSetting &warn = status.Warn;
    if (!warn.Set)
        return std::string("none (") + WarnPercentKey + " is not set)";
    std::string shown = std::string(WarnPercentKey) + " = " + Quoted(warn.Text);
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
        thresholds += std::string(thresholds.empty() ? "" : ", ") + rows[i].Keys->Name + " " +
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
    PrintLimitTable(rows, upload, download, UsedWarnPercent(status));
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
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c >= 0x80) {
            // JSON is Unicode; the hook's texts are in the ANSI code page.
            wchar_t wide = 0;
            MultiByteToWideChar(CP_ACP, 0, (const char *)&c, 1, &wide, 1);
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", (unsigned)wide);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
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

// A field under its name, and under the name the first release gave it,
// which scripts may still read; those go in the release after this one.
struct JsonField {
    std::string Name;
    std::string Value;
    const char *OldName = nullptr;
};

std::string JsonObjectLine(const std::vector<JsonField> &fields)
{
    std::string text;
    for (const JsonField &field : fields)
        text += (text.empty() ? "{" : ", ") + JsonText(field.Name) + ": " + field.Value;
    for (const JsonField &field : fields)
        if (field.OldName)
            text += ", " + JsonText(field.OldName) + ": " + field.Value;
    return text + "}";
}

std::string JsonBool(bool value)
{
    return value ? "true" : "false";
}

std::string JsonHookDll(const CommandLine &line)
{
    std::string dll = HookDllPath(line);
    bool found = !dll.empty() && FileExists(dll);
    std::string version = found ? ReadFileVersion(dll) : "";
    return JsonObjectLine({{"path", dll.empty() ? "null" : JsonText(dll)},
                           {"found", JsonBool(found)},
                           {"version", version.empty() ? "null" : JsonText(version)}});
}

std::string JsonLimit(const LimitRow &row)
{
    const LimitUsage &usage = row.Usage;
    bool share = row.Limit > 0;
    return JsonObjectLine({
        {"limit", std::to_string(row.Limit)},
        {"count", std::to_string(row.Count)},
        {"share", share ? JsonNumber(usage.Percent / 100) : "null"},
        {"exceeded", JsonBool(usage.Passed)},
        {"remaining", usage.Limited ? std::to_string(usage.Remaining) : "null"},
        {"percent", share ? JsonNumber(usage.Percent) : "null"},
        {"at_limit", JsonBool(usage.AtLimit), "atLimit"},
        {"warn_above", usage.WarnAbove >= 0 ? std::to_string(usage.WarnAbove) : "null", "warnAbove"},
        {"warned", JsonBool(usage.Warned)},
    });
}

std::string JsonCommands(const CommandState &command)
{
    bool refused = command.Decision.By != RefuseNone;
    return JsonObjectLine({{"refused", JsonBool(refused)},
                           {"by", refused ? JsonText(RefusalName(command.Decision.By)) : "null"},
                           {"reply", refused ? JsonText(command.Reply) : "null"}});
}

void PrintJson(const Status &status, const CommandLine &line)
{
    LimitRow rows[3];
    CommandState upload;
    CommandState download;
    Decide(status, rows, &upload, &download);

    std::string limits = "{\n";
    for (int i = 0; i < 3; i++)
        limits += "    " + JsonText(rows[i].Keys->Name) + ": " + JsonLimit(rows[i]) + (i < 2 ? ",\n" : "\n");
    limits += "  }";
    const WarnSetting &warn = status.Warn;
    std::vector<JsonField> fields = {
        {"hook_dll", JsonHookDll(line)},
        {"settings_file", JsonText(status.SettingsPath), "settingsFile"},
        {"settings_file_found", JsonBool(status.SettingsFound), "settingsFileFound"},
        {"upload", JsonCounter(status.UploadCount, status.Upload)},
        {"download", JsonCounter(status.DownloadCount, status.Download)},
        {"sum", std::to_string((long long)status.UploadCount + status.DownloadCount)},
        {"last_reset",
         status.LastReset.Valid ? JsonObjectLine({{"unix", std::to_string(status.LastReset.Value)},
                                                  {"local", JsonText(LocalDateTime(status.LastReset.Value))}})
                                : "null",
         "lastReset"},
        {"next_login_resets", JsonBool(status.NextLogin != ResetNothing), "nextLoginResets"},
        {"next_reset_after",
         status.NextLogin == ResetNothing ? JsonText(NextMidnight(status.LastReset.Value) + ":00") : "null",
         "nextResetAfter"},
        {"warn_percent",
         JsonObjectLine({{"value", std::to_string(warn.Value)},
                         {"text", warn.Set ? JsonText(warn.Text) : "null"},
                         {"usable", JsonBool(WarnPercentUsable(warn.Value))}}),
         "warnPercent"},
        {"limits", limits},
        {"upload_commands", JsonCommands(upload), "uploadCommands"},
        {"download_commands", JsonCommands(download), "downloadCommands"},
    };
    std::string text;
    for (const JsonField &field : fields)
        text += (text.empty() ? "{\n  " : ",\n  ") + JsonText(field.Name) + ": " + field.Value;
    for (const JsonField &field : fields)
        if (field.OldName)
            text += ",\n  " + JsonText(field.OldName) + ": " + field.Value;
    std::printf("%s\n}\n", text.c_str());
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
        PrintJson(status, line);
    } else {
        PrintHookDllVersion(line);
        PrintText(status);
    }
    return 0;
}
