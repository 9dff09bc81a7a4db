// tavikctl status, reset and set: the counters of the current account, read
// and written with the hook's counter store, under the hook's own lock, so
// that a server counting at the same moment loses nothing.
#include <windows.h>

#include <cstdio>
#include <string>

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "hook/civil_time.h"
#include "hook/event_clock.h"
#include "settings/settings_file.h"
#include "tools/tavikctl.h"

namespace {

const char CounterKeyText[] = "HKEY_CURRENT_USER\\TavikHook";

// The lock is normally held for a moment only; say why nothing happens when
// some other process keeps it. The probe lets go at once: the real wait is
// the one in LockCounters.
void AnnounceBusyLock()
{
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, CounterMutexName);
    if (!mutex)
        return;
    DWORD wait = WaitForSingleObject(mutex, 200);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        ReleaseMutex(mutex);
    else if (wait == WAIT_TIMEOUT)
        std::fprintf(stderr, "tavikctl: waiting for the counter lock, which another process holds...\n");
    CloseHandle(mutex);
}

// Holds the counter lock and the open key for one command.
class CounterSession {
public:
    CounterSession()
    {
        AnnounceBusyLock();
        LockCounters();
        open_ = OpenCounterStore(&key_);
        if (!open_)
            std::fprintf(stderr, "tavikctl: cannot open %s\n", CounterKeyText);
    }
    ~CounterSession()
    {
        if (open_)
            CloseCounterStore(key_);
        UnlockCounters();
    }
    CounterSession(const CounterSession &) = delete;
    CounterSession &operator=(const CounterSession &) = delete;

    bool open() const { return open_; }
    HKEY key() const { return key_; }

private:
    HKEY key_ = nullptr;
    bool open_ = false;
};

struct StoredValue {
    bool Valid = false;  // as the hook reads it: exactly 4 bytes
    DWORD Value = 0;
    std::string Note;  // why it counts as 0, or an oddity the hook ignores
};

StoredValue Examine(HKEY key, const char *name)
{
    StoredValue stored;
    stored.Valid = ReadCounterValue(key, name, &stored.Value);
    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        stored.Note = "missing";
    else if (status != ERROR_SUCCESS)
        stored.Note = "cannot be read, error " + std::to_string(status);
    else if (size != sizeof(DWORD))
        stored.Note = std::to_string(size) + " bytes, not 4";
    else if (type != REG_DWORD)
        stored.Note = "not a REG_DWORD";
    return stored;
}

// The hook reads a count with its top bit set as the ceiling; say so, since
// the number shown is then not the one stored.
void NoteCeiling(StoredValue *count)
{
    if (count->Valid && count->Value > (DWORD)CounterCeiling)
        count->Note = "stored as " + std::to_string(count->Value) +
                      ", top bit set: past the ceiling, so refusals go on";
}

std::string DateTime(const LocalTime &t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);
    return text;
}

std::string LocalDateTime(unsigned int seconds)
{
    LocalTime local;
    ToLocalTime(seconds, &local);
    return DateTime(local);
}

std::string DescribeTime(unsigned int seconds)
{
    LocalTime utc;
    CivilFromUnix(seconds, &utc);
    return std::to_string(seconds) + " = " + DateTime(utc) + " UTC = " + LocalDateTime(seconds) + " local";
}

const char NoLastResetNote[] = "the next login sets both counters to 0";

// ------------------------------------------------------------------ status

struct Status {
    std::string SettingsPath;
    bool SettingsFound = false;
    HookSettingsData Settings = {};
    int UploadCount = 0;  // as the hook counts them
    int DownloadCount = 0;
    StoredValue Upload;  // what is stored, for the notes
    StoredValue Download;
    StoredValue LastReset;
    ResetAction NextLogin = ResetNothing;
};

struct LimitState {
    const char *Name;  // as the JSON has it
    const char *Label;
    int Limit;
    long long Count;
    bool Exceeded;  // this limit alone refuses the commands it covers
};

struct CommandState {
    FlowDecision Decision;
    const char *Reply;
};

const char *RefusalName(FlowRefusal by)
{
    return by == RefuseByTotal ? "total" : by == RefuseByDownload ? "download" : by == RefuseByUpload ? "upload" : "";
}

// The hook's own decision, once with each limit alone and once with all of
// them, as a request of each kind would meet it now.
void Decide(const Status &status, LimitState limits[3], CommandState *upload, CommandState *download)
{
    const HookSettingsData &s = status.Settings;
    int u = status.UploadCount;
    int d = status.DownloadCount;
    FlowLimits all = {s.TotalFlowLimit, s.DownloadFlowLimit, s.UploadFlowLimit};
    FlowLimits totalOnly = {s.TotalFlowLimit, 0, 0};
    FlowLimits uploadOnly = {0, 0, s.UploadFlowLimit};
    FlowLimits downloadOnly = {0, s.DownloadFlowLimit, 0};
    limits[0] = {"total", "Total limit:", s.TotalFlowLimit, (long long)u + d,
                 DecideFlow(false, u, d, &totalOnly).By != RefuseNone};
    limits[1] = {"upload", "Upload limit:", s.UploadFlowLimit, u,
                 DecideFlow(false, u, d, &uploadOnly).By != RefuseNone};
    limits[2] = {"download", "Download limit:", s.DownloadFlowLimit, d,
                 DecideFlow(true, u, d, &downloadOnly).By != RefuseNone};
    for (CommandState *command : {upload, download}) {
        command->Decision = DecideFlow(command == download, u, d, &all);
        FlowRefusal by = command->Decision.By;
        command->Reply = by == RefuseByTotal      ? s.ServerBlockMsg
                         : by == RefuseByDownload ? s.DownloadBlockMsg
                         : by == RefuseByUpload   ? s.UploadBlockMsg
                                                  : nullptr;
    }
}

std::string Share(const LimitState &limit)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * (double)limit.Count / limit.Limit);
    return text;
}

void PrintCount(const char *name, int count, const StoredValue &stored)
{
    std::printf("%-18s %d", (std::string(name) + ":").c_str(), count);
    if (!stored.Valid)
        std::printf("  (%s: counts as 0)", stored.Note.c_str());
    else if (!stored.Note.empty())
        std::printf("  (%s)", stored.Note.c_str());
    std::printf("\n");
}

void PrintText(const Status &status)
{
    std::printf("%-18s %s%s\n", "Settings file:", status.SettingsPath.c_str(),
                status.SettingsFound ? "" : "  (missing: no limits)");
    PrintCount(UploadValueName, status.UploadCount, status.Upload);
    PrintCount(DownloadValueName, status.DownloadCount, status.Download);
    long long sum = (long long)status.UploadCount + status.DownloadCount;
    std::printf("%-18s %lld\n", "Sum:", sum);

    std::string reset = status.LastReset.Valid ? DescribeTime(status.LastReset.Value)
                                               : "none  (" + status.LastReset.Note + ")";
    if (status.LastReset.Valid && !status.LastReset.Note.empty())
        reset += "  (" + status.LastReset.Note + ")";
    std::printf("%-18s %s\n", "LastReset:", reset.c_str());
    const char *next = status.NextLogin == ResetNothing ? "leaves the counters as they are (same local date)"
                       : status.NextLogin == ResetCreate
                           ? "sets both counters to 0 (no LastReset: it creates the counters anew)"
                           : "resets both counters to 0 (the local date has changed)";
    std::printf("%-18s %s\n", "Next login:", next);

    LimitState limits[3];
    CommandState upload;
    CommandState download;
    Decide(status, limits, &upload, &download);
    for (const LimitState &limit : limits) {
        std::string shown = limit.Limit == 0 ? "none"
                            : limit.Limit < 0 ? std::to_string(limit.Limit) + " bytes, below any count"
                                              : std::to_string(limit.Limit) + " bytes, " + Share(limit) + " used";
        std::printf("%-18s %s%s\n", limit.Label, shown.c_str(), limit.Exceeded ? ", exceeded" : "");
    }
    for (const CommandState *command : {&upload, &download}) {
        std::string shown = "allowed";
        if (command->Decision.By != RefuseNone)
            shown = std::string("refused by the ") + RefusalName(command->Decision.By) + " limit, with the reply " +
                    Quoted(command->Reply);
        std::printf("%-18s %s\n", command == &upload ? "Upload commands:" : "Download commands:", shown.c_str());
    }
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

std::string JsonCounter(int count, const StoredValue &stored)
{
    std::string note = stored.Note.empty() ? "null" : JsonText(stored.Note);
    return "{\"value\": " + std::to_string(count) + ", \"note\": " + note + "}";
}

void PrintJson(const Status &status)
{
    LimitState limits[3];
    CommandState upload;
    CommandState download;
    Decide(status, limits, &upload, &download);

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
    std::printf("  \"limits\": {\n");
    for (int i = 0; i < 3; i++) {
        const LimitState &limit = limits[i];
        std::string share = "null";
        if (limit.Limit > 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", (double)limit.Count / limit.Limit);
            share = text;
        }
        std::printf("    \"%s\": {\"limit\": %d, \"count\": %lld, \"share\": %s, \"exceeded\": %s}%s\n", limit.Name,
                    limit.Limit, limit.Count, share.c_str(), limit.Exceeded ? "true" : "false", i < 2 ? "," : "");
    }
    std::printf("  },\n");
    for (const CommandState *command : {&upload, &download}) {
        bool refused = command->Decision.By != RefuseNone;
        std::printf("  \"%s\": {\"refused\": %s, \"by\": %s, \"reply\": %s}%s\n",
                    command == &upload ? "uploadCommands" : "downloadCommands", refused ? "true" : "false",
                    refused ? JsonText(RefusalName(command->Decision.By)).c_str() : "null",
                    refused ? JsonText(command->Reply).c_str() : "null", command == &upload ? "," : "");
    }
    std::printf("}\n");
}

// Plain decimal digits within the counter range; anything else is refused
// rather than guessed at.
bool ParseCount(const std::string &text, int *out)
{
    if (text.empty() || text.size() > 10)
        return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > CounterCeiling)
        return false;
    *out = (int)value;
    return true;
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
        NoteCeiling(&status.Upload);
        NoteCeiling(&status.Download);
        status.LastReset = Examine(session.key(), LastResetValueName);
        status.NextLogin = DecideStoredReset(session.key(), &now, &zone);
    }
    if (!line.Json)
        PrintHookDllVersion(line);
    if (line.Json)
        PrintJson(status);
    else
        PrintText(status);
    return 0;
}

int RunReset(const CommandLine &line)
{
    if (!line.Arguments.empty())
        return UsageError("reset takes no arguments");
    unsigned int now = TakeEventTime();
    bool written;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        written = WriteResetCounters(session.key(), now);
    }
    if (!written) {
        std::fprintf(stderr, "tavikctl: a counter could not be written; run status to see what is stored\n");
        return 1;
    }
    std::printf("Counters reset: %s = 0, %s = 0, %s = %s\n", DownloadValueName, UploadValueName, LastResetValueName,
                DescribeTime(now).c_str());
    return 0;
}

int RunSet(const CommandLine &line)
{
    if (line.Arguments.size() != 2)
        return UsageError("set takes a counter and a number");
    const std::string &which = line.Arguments[0];
    const char *name = which == "upload" ? UploadValueName : which == "download" ? DownloadValueName : nullptr;
    if (!name)
        return UsageError("the counter is upload or download");
    int value = 0;
    if (!ParseCount(line.Arguments[1], &value))
        return UsageError("the number is plain decimal digits, 0 to 2147483647");

    StoredValue lastReset;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        if (!WriteCounterValue(session.key(), name, (DWORD)value)) {
            std::fprintf(stderr, "tavikctl: %s could not be written\n", name);
            return 1;
        }
        lastReset = Examine(session.key(), LastResetValueName);
    }
    std::printf("%s = %d\n", name, value);
    if (!lastReset.Valid)
        std::printf("note: LastReset is %s, so %s\n", lastReset.Note.c_str(), NoLastResetNote);
    return 0;
}
