// tavikctl status: the period's counts against the limits at a glance, the
// warning thresholds, what is refused now and when the counters reset. The
// counts come from the hook's own counter store under its lock, the
// refusals from its own limit decision and the resets from its own period
// rule.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "accounting/warning_rules.h"
#include "base/civil_time.h"
#include "base/event_clock.h"
#include "settings/settings_file.h"
#include "settings/settings_rules.h"
#include "tools/ansi_json.h"
#include "tools/check/effect_summary.h"
#include "tools/check/log_access.h"
#include "tools/check/value_findings.h"
#include "tools/counter_access.h"
#include "tools/farm_status.h"
#include "tools/report/visible_text.h"
#include "tools/size_text.h"
#include "tools/command_support.h"
#include "tools/commands.h"
#include "tools/status_reading.h"
#include "tools/user_counts.h"
#include "tools/usage_figures.h"
#include "win32/file_version.h"

namespace {

// A value of the settings file, quoted, its control bytes as \xHH.
std::string Shown(const std::string &text)
{
    return Quoted(VisibleText(text));
}

// The key a limit comes from; none when no limit is set.
const char *LimitKey(const HookSettingsData &settings, const FlowLimitKeys &keys)
{
    // A limit of 0 means none is set. A negative one is set, so its key is named like that of any
    // other limit.
    return FlowLimitOf(&settings, keys.Id) != 0 ? RulingLimitKey(&settings, keys.Id) : nullptr;
}

// Why a 32-bit counter reads as it does, from what is stored; empty when it
// is a plain count.
std::string CounterReason(const StoredValue &stored, long long count)
{
    // Status is tested before Type and Data, since a failed read leaves nothing stored to
    // describe. Each reason ends with the count the hook's rule gives, so the reader sees both
    // what is stored and what it is taken for.
    if (stored.Status == ERROR_FILE_NOT_FOUND)
        return "missing: counts as " + std::to_string(count);
    if (stored.Status != ERROR_SUCCESS)
        return "cannot be read (error " + std::to_string(stored.Status) + "): counts as " + std::to_string(count);
    std::string shown = std::string(RegistryTypeName(stored.Type)) + " " + StoredDataText(stored) + " (" +
                        std::to_string(stored.Data.size()) + (stored.Data.size() == 1 ? " byte)" : " bytes)");
    // The size is tested before the type. This keeps the four-byte copy below from reading past
    // the data, and a value of the wrong size is reported by its size even when its type is wrong
    // too.
    if (stored.Data.size() != sizeof(DWORD))
        return "stored as " + shown + ", not 4 bytes: counts as " + std::to_string(count);
    if (stored.Type != REG_DWORD)
        return "stored as " + shown + ", not a REG_DWORD: counts as " + std::to_string(count);
    DWORD raw;
    // Data holds raw bytes, so they are copied into a DWORD instead of being read through a cast
    // pointer, which would assume an alignment.
    memcpy(&raw, stored.Data.data(), 4);
    // The mask tests bit 31 alone: 2147483647 is still a plain count, while 2147483648
    // (0x80000000) is the first value explained here.
    if (raw & 0x80000000u)
        return "stored as " + std::to_string(raw) +
               ", with its top bit set: a count wrapped past the ceiling, read as " + std::to_string(count);
    // Empty tells PrintText to leave the counter's line out, so only counters that need an
    // explanation show one.
    return "";
}

// One decimal is kept, so 31.66 becomes "31.7%". The rounding is for display alone; whether a
// limit is passed is told by the flags in LimitUsage, never by this text.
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
    // The size of right sets the number of columns. A row may have fewer cells but never more, or
    // the index into widths and right would run past their ends.
    std::vector<size_t> widths(right.size(), 0);
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); i++)
            widths[i] = std::max(widths[i], row[i].size());
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); i++) {
            // The widest cell of a column gets an empty pad, and the subtraction cannot go below
            // zero because widths holds the maximum over these same rows. With width 6, a
            // right-aligned "42" gets four blanks before it, a left-aligned one four after it.
            std::string pad(widths[i] - row[i].size(), ' ');
            line += (i ? "  " : "") + (right[i] ? pad + row[i] : row[i] + pad);
        }
        // A left-aligned last column is padded like the others, and a row may end in empty cells,
        // so the blanks are taken off only once the line is whole.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

// The limit on its own.
std::string StateText(const LimitRow &row)
{
    const LimitUsage &usage = row.Usage;
    // The states are tried from the most specific down, and the first that holds is the answer. A
    // new state must go in by rank: a count at its limit may have passed a warning level too, and
    // only the limit is told then.
    if (!usage.Limited)
        return "no limit";
    std::string refuses = std::string("refuses ") + row.Keys->Covers + " commands";
    // Zero is already past a negative limit, so this is said before the plain "passed", which
    // would suggest that traffic had used the limit up.
    if (row.Limit < 0)
        return "below any count: " + refuses;
    if (usage.Passed)
        return "passed: " + refuses;
    if (usage.AtLimit)
        return "at the limit: allowed until a count passes it";
    if (usage.HighestPassed)
        return "past the " + std::to_string(usage.HighestPassed) + "% warning";
    // PrintLimitTable shows this word as it is, but NowText compares against it to drop it before
    // a refusal, so the two places must change together.
    return "under";
}

// What happens now to the commands of a row: the total covers both, and is
// tried first, so a direction's commands may be refused by it while their
// own limit is not passed.
std::string NowText(const LimitRow &row, const CommandState &upload, const CommandState &download)
{
    std::string own = StateText(row);
    // Nothing is tried ahead of the total limit, so its row needs no second opinion from the
    // commands.
    if (row.Keys->Id == TotalLimit)
        return own;
    // Past the total row only the two directions are left, so a row that is not the upload's is
    // the download's.
    const CommandState &command = row.Keys->Id == UploadLimit ? upload : download;
    // When the refusal comes from the direction's own limit, or there is none, the row's own state
    // already says all there is.
    if (command.Decision.By != RefuseByTotal)
        return own;
    // Both limits are passed here. The own one is told as well, because raising the total limit
    // alone would not let the commands through.
    if (row.Usage.Passed)
        return "passed, and refused by the total limit, which is tried first";
    // "under" would read as a contradiction beside a refusal, so it is dropped. Other states stay
    // in front, as in "past the 80% warning; refused by the total limit".
    return (own == "under" ? std::string() : own + "; ") + "refused by the total limit";
}

const int BarWidth = 10;

// Prints the three limits, each size both rounded for reading and exact in bytes. The server's
// status and a single user's share this table, so the rows and command states may belong to
// either.
void PrintLimitTable(const LimitRow rows[3], const CommandState &upload, const CommandState &download)
{
    // The header has ten cells, two of them empty: one over the row labels and one over the bar.
    // The list of alignments at the end must keep the same ten in the same order.
    std::vector<std::vector<std::string>> table = {
        {"", "used", "bytes", "limit", "bytes", "remaining", "bytes", "share", "", "now"}};
    for (int i = 0; i < 3; i++) {
        const LimitRow &row = rows[i];
        std::vector<std::string> cells = {row.Label, DecimalSize(row.Count), std::to_string(row.Count)};
        // Both branches add six cells, so that the "now" cell lands in the tenth column with or
        // without a limit. A negative limit gets "-" for its share, because a percentage of it
        // would mean nothing.
        if (row.Usage.Limited)
            cells.insert(cells.end(), {DecimalSize(row.Limit), std::to_string(row.Limit),
                                       DecimalSize(row.Usage.Remaining), std::to_string(row.Usage.Remaining),
                                       row.Limit < 0 ? "-" : Percent(row.Usage.Percent),
                                       ShareBar(row.Count, row.Limit, BarWidth)});
        else
            cells.insert(cells.end(), {"none", "", "", "", "", ""});
        cells.push_back(NowText(row, upload, download));
        table.push_back(cells);
    }
    PrintTable(table, {false, true, true, true, true, true, true, true, false, false});
}

// "80%", "50%, 80% and 95%"
std::string LevelList(const int *levels, int count, const char *unit)
{
    std::string text;
    // The first member is tested before the last, so a single level gets no " and ". For 50, 80,
    // 95 the prefixes are none, ", " and " and ", which gives "50%, 80% and 95%".
    for (int i = 0; i < count; i++)
        text += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + std::to_string(levels[i]) + unit;
    return text;
}

// The members of WarnPercent as written, one comma between them: what the
// text says, to tell it from what the hook reads.
std::string WrittenLevels(const std::string &text)
{
    std::string members;
    // Starting as if after a separator keeps leading blanks and commas from adding a comma. In
    // "50, 80" the comma is copied, the blank after it finds separator already true and is
    // skipped, and the result is "50,80".
    bool separator = true;
    for (char c : text) {
        bool between = c == ',' || c == ' ' || c == '\t';
        if (between && !separator && !members.empty())
            members += ',';
        else if (!between)
            members += c;
        separator = between;
    }
    // A text that ends in a separator, such as "50,80,", has had one comma added with no member
    // after it, and it would spoil the comparison with the levels read.
    while (!members.empty() && members.back() == ',')
        members.pop_back();
    return members;
}

// Builds the warning text in stages: no setting, a setting without a usable level, levels without
// a limit to apply to, and last the levels with their thresholds in bytes. The rows supply the
// thresholds, so a user's rows give that user's figures under the same setting.
std::string WarnText(const Status &status, const LimitRow rows[3])
{
    const WarnSetting &warn = status.Warn;
    const WarnLevelSet &levels = warn.Read.Set;
    if (!warn.Set)
        return std::string("none (") + WarnPercentKey + " is not set)";
    std::string shown = std::string(WarnPercentKey) + " = " + Shown(warn.Text);
    // The setting is there but turned nothing on, so its text is shown to let the reader see why.
    if (levels.Count == 0)
        return "none: " + shown + " holds no whole number from 1 to 99, and only those turn a warning on";
    std::string read;
    for (int i = 0; i < levels.Count; i++)
        read += (i ? "," : "") + std::to_string(levels.Levels[i]);
    // The levels read are joined with bare commas to match the form of WrittenLevels. "50, 80"
    // read as 50 and 80 compares equal and adds nothing; if "80,50" is read as 50 and 80, the
    // texts differ and the reading is spelled out.
    if (WrittenLevels(warn.Text) != read)
        shown += ", read as " + LevelList(levels.Levels, levels.Count, "");
    if (warn.Read.Dropped)
        shown += "; " + std::to_string(warn.Read.Dropped) + (warn.Read.Dropped == 1 ? " member" : " members") +
                 " dropped, which tavikctl check names";
    std::string each = levels.Count > 1 ? " each" : "";
    std::string text = LevelList(levels.Levels, levels.Count, "%") + " of each limit (" + shown +
                       "): one notice when a count passes" + each;
    std::string thresholds;
    for (int i = 0; i < 3; i++) {
        const LimitUsage &usage = rows[i].Usage;
        // A row without thresholds is skipped, so thresholds stays empty when this holds for all
        // three, which is the test for "no limit is set" below.
        if (usage.LevelCount == 0)
            continue;
        std::string sizes;
        for (int level = 0; level < usage.LevelCount; level++)
            sizes += std::string(level == 0 ? "" : level + 1 == usage.LevelCount ? " and " : ", ") +
                     DecimalSize(usage.Thresholds[level]) + " (" + std::to_string(usage.Thresholds[level]) + ")";
        // Several levels: a line for each limit.
        std::string between = levels.Count > 1 ? "\n" + std::string(19, ' ') : ", ";
        // The first limit follows the lead-in directly. Later ones go on the same line after a
        // comma when there is one level, or on a line of their own when there are several, as each
        // then lists several sizes.
        thresholds += (thresholds.empty() ? "" : between) + rows[i].Keys->Name + " " + sizes;
    }
    if (thresholds.empty())
        return LevelList(levels.Levels, levels.Count, "%") + " of each limit (" + shown + "), but no limit is set";
    // Nineteen blanks are the 18 columns of a label and the space after it, as the callers print
    // them, so continued lines start under the first one's text. A change to the label width must
    // change this too.
    return text + "\n" + std::string(19, ' ') + thresholds;
}

std::string DateText(const CivilDate &date)
{
    char text[DateTextSize];
    FormatDate(date, text, sizeof text);
    return text;
}

std::string DayText(const CivilDate &date)
{
    return std::string(WeekdayName(WeekdayFromDate(date.Year, date.Month, date.Day))) + " " + DateText(date);
}

// The period that LastReset's counts belong to, and the first date of the next.

const char *PeriodName(CalendarPeriod period)
{
    // The word goes into the JSON "kind" as well as into sentences, so changing it changes what
    // scripts read. A period that is neither week nor month is called a day.
    return period == CalendarWeek ? "week" : period == CalendarMonth ? "month" : "day";
}

std::string PeriodText(const Status &status, const PeriodDates &dates)
{
    std::string kind;
    // Months differ in length, so a start day past 28 needs a word on the short ones: 31 is told
    // as each month's last day, 29 and 30 are named with the last day as fallback, and 1 to 28
    // stand alone.
    if (dates.Period == CalendarWeek)
        kind = std::string("a week from ") + WeekdayName(dates.StartDay);
    else if (dates.Period == CalendarMonth)
        kind = "a month from " + (dates.StartDay == 31 ? std::string("each month's last day")
                                                       : "the " + Ordinal(dates.StartDay) +
                                                             (dates.StartDay > 28 ? " (or the month's last day)" : ""));
    else
        kind = "a day";
    // The setting is shown as written next to the period it was taken for, so that a text the hook
    // reads differently from what was meant can be noticed.
    std::string written = status.PeriodText.empty() ? std::string(ResetPeriodKey) + " is not set"
                                                    : std::string(ResetPeriodKey) + " = " + Shown(status.PeriodText);
    // The start date is used only past this test, since without a LastReset the period has a kind
    // but no place in the calendar.
    if (!dates.Known)
        return kind + " (" + written + "); no LastReset yet to place it";
    return kind + " (" + written + "); the counts are of the one that began " + DayText(dates.Start);
}

// Resets happen at a login, not by the clock, so the text tells which login brings the next one
// and, when it is overdue, what is decided in the meantime.
std::string NextResetText(const Status &status, const PeriodDates &dates)
{
    // This case comes first because it has no LastReset, and so no dates; the sentences below use
    // dates.Next.
    if (status.NextLogin == ResetCreate)
        return "at the next login, which creates the counters anew (no LastReset)";
    const char *period = PeriodName(dates.Period);
    // The new period has begun but no login has come since. The old counts still stand and still
    // refuse commands, which is why both sentences say so.
    if (status.NextLogin == ResetNewPeriod) {
        if (dates.Period == CalendarDay)
            return "at the next login: the local date has changed since the last reset; until then commands are "
                   "decided on these counts";
        return std::string("at the next login: a new ") + period + " began on " + DayText(dates.Next) +
               "; until then commands are decided on these counts";
    }
    // Only the case with no reset due is left, so dates.Next lies ahead here.
    if (dates.Period == CalendarDay)
        return "at the first login after local midnight (" + DateText(dates.Next) + " 00:00)";
    return "at the first login from " + DayText(dates.Next) + " 00:00 on, when the next " + period + " begins";
}

// Where the log goes and whether it can be written there, as check says it.
std::string LogText(const Status &status)
{
    const std::string logFile = status.Settings.LogFile;
    if (logFile.empty())
        return std::string("none (") + LogFileKey + " is not set)";
    // The path is told even with logging off, and its access is judged all the same, so a bad path
    // shows before logging is turned on.
    std::string text = logFile + (status.Settings.Logging ? "" : ", logging off");
    // A known problem outranks the rest: it is returned before the text could go on to say that
    // the log can be written.
    std::string problem = LogAccessProblem(status.Log, logFile);
    if (!problem.empty())
        return text + "; " + problem;
    // NotTried means no access test was made. A relative path is told by its form; any other path
    // that gets here is explained by the variables the hook would leave unexpanded.
    if (status.Log.State == LogAccessState::NotTried)
        return text + (IsRelativePath(logFile.c_str()) ? ", from the server's current folder, which tavikctl cannot know"
                                                  : ", taken as it stands: the hook expands no %VARIABLE%");
    return text + (status.Log.Exists ? ", can be written" : ", can be made: not there yet");
}

void PrintText(const Status &status)
{
    LimitRow rows[3];
    CommandState upload;
    CommandState download;
    // Decide fills the three rows and both command states, so it must run before anything below
    // reads them. PrintJson starts the same way, which keeps the two forms of the answer in step.
    Decide(status, rows, &upload, &download);

    std::printf("%-18s %s%s\n", "Settings file:", VisibleText(status.SettingsPath).c_str(),
                status.SettingsFound ? "" : "  (missing: no limits)");
    // VisibleText goes over the finished text, because the path in it comes from the settings file
    // and might otherwise send control bytes to the console.
    std::printf("%-18s %s\n", "Activity log:", VisibleText(LogText(status)).c_str());
    std::printf("%-18s %s\n\n", "Counters:", CounterKeyText);
    if (status.FarmDecides)
        std::printf("The farm's counts of the period, which the limits are decided on ([Shared] below):\n");
    PrintLimitTable(rows, upload, download);
    std::printf("\n");

    // The loop takes pointers to the status's own members, not copies, and the loops below tell
    // upload from download by comparing those addresses.
    for (const DirectionCount *count : {&status.Upload, &status.Download}) {
        std::string reason = CounterReason(count->Narrow, count->Count);
        if (!reason.empty())
            std::printf("%-18s %s\n", (std::string(NameOf(NarrowOf(count->Direction))) + ":").c_str(),
                        reason.c_str());
    }
    for (const DirectionCount *count : {&status.Upload, &status.Download})
        std::printf("%-18s from %s\n", count == &status.Upload ? "Upload count:" : "Download count:",
                    count->Source.Text.c_str());
    std::printf("%-18s %s\n", "Warning:", WarnText(status, rows).c_str());
    for (const CommandState *command : {&upload, &download}) {
        std::string shown = "allowed";
        // The reply is read only when a limit refuses; for allowed commands the word alone is
        // printed.
        if (command->Decision.By != RefuseNone)
            shown = std::string("refused by the ") + RefusalName(command->Decision.By) + " limit, with the reply " +
                    Shown(command->Reply);
        std::printf("%-18s %s\n", command == &upload ? "Upload commands:" : "Download commands:", shown.c_str());
    }

    PeriodDates dates = PeriodOf(status);
    std::printf("%-18s %s\n", "Period:", PeriodText(status, dates).c_str());
    const StoredValue &lastReset = status.LastReset;
    // This text stands when LastReset is not valid, and already holds the note that says why. A
    // valid value replaces it below and gets its note, if any, at the end instead.
    std::string reset = "none  (LastReset " + lastReset.Note + ")";
    if (lastReset.Valid) {
        // The stored value is a Unix time. It is shown as local time, which the periods follow, as
        // the raw number, and as UTC, so that it can be compared with other records.
        LocalTime utc;
        CivilFromUnix(lastReset.Value, &utc);
        reset = LocalDateTime(lastReset.Value) + " local  (LastReset = " + std::to_string(lastReset.Value) + ", " +
                DateTime(utc) + " UTC)";
    }
    if (lastReset.Valid && !lastReset.Note.empty())
        reset += "  (" + lastReset.Note + ")";
    std::printf("%-18s %s\n", "Last reset:", reset.c_str());
    std::printf("%-18s %s\n", "Next reset:", NextResetText(status, dates).c_str());
}

std::string JsonText(const std::string &text)
{
    return AnsiJson().String(text);
}

// Turns a registry value into an object of type, size and data, or null when it could not be read.
// Only numbers go out bare; any other data becomes a JSON string.
std::string JsonStored(const StoredValue &stored)
{
    if (stored.Status != ERROR_SUCCESS)
        return "null";
    // The text is reshaped by kind below. A DWORD's is a number already and stays as it is. One
    // that begins with a quote loses its outer pair before JsonText adds JSON's own, or the quotes
    // would appear twice.
    std::string data = StoredDataText(stored);
    if (stored.Type == REG_DWORD && stored.Data.size() == 4)
        ;  // a number as it is
    else if (IsQword(stored)) {
        // The number is taken from the bytes again instead of from the display text, so that data
        // is a plain decimal number. Eight bytes are copied, so IsQword must hold only for data at
        // least that long.
        unsigned long long value;
        memcpy(&value, stored.Data.data(), 8);
        data = std::to_string(value);
    } else if (!data.empty() && data[0] == '"')
        data = JsonText(data.substr(1, data.size() - 2));
    else
        data = JsonText(data);
    return JsonObject({{"type", JsonText(RegistryTypeName(stored.Type))},
                       {"size", std::to_string(stored.Data.size())},
                       {"data", data}});
}

// Six decimals are always written, so 0.5 becomes "0.500000". The callers pass only shares of
// limits above 0, since JSON has no way to write an infinity or a NaN.
std::string JsonNumber(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// A field under its name, and under the name the first release gave it,
// which scripts may still read; those go in the release after this one. A
// field without a name of its own is one of the first release's alone.
struct JsonField {
    // The constructor lets a field be written as a brace list of two or three members. Value must
    // be finished JSON: it is put out as it stands, so a text has to go through JsonText first and
    // a number or null must not.
    JsonField(std::string name, std::string value, const char *oldName = nullptr)
        : Name(std::move(name)), Value(std::move(value)), OldName(oldName)
    {
    }
    std::string Name;
    std::string Value;
    // The pointer is kept, not the characters, so it must outlive the field; the string literals
    // passed here do. Null means there is no second name.
    const char *OldName;
};

// Writes the fields in order and then the second names in a group at the end: a field at_limit
// with the old name atLimit appears twice with one value. An empty Name would be written as it is,
// unlike in PrintJson, which skips it.
std::string JsonObjectLine(const std::vector<JsonField> &fields)
{
    std::vector<JsonMember> members;
    for (const JsonField &field : fields)
        members.push_back({field.Name, field.Value});
    for (const JsonField &field : fields)
        if (field.OldName)
            members.push_back({field.OldName, field.Value});
    return JsonObject(members);
}

std::string JsonBool(bool value)
{
    return value ? "true" : "false";
}

// Gives the count as decided on together with the raw values behind it, narrow, wide and stamp, so
// that a script can see which of them the count was read from.
std::string JsonCounter(const DirectionCount &count)
{
    std::string note = count.Narrow.Note;
    // The value's own note comes first. Only a valid value without one is checked for bit 31,
    // which gives 2147483648 a note and leaves 2147483647 with null.
    if (note.empty() && count.Narrow.Valid && (count.Narrow.Value & 0x80000000u))
        note = "top bit set: past the ceiling";
    TransferDirection direction = count.Direction;
    return JsonObjectLine({
        {"value", std::to_string(count.Count)},
        {"note", note.empty() ? "null" : JsonText(note)},
        {"stored", JsonStored(count.Narrow)},
        {"read_from", JsonText(NameOf(count.Source.FromWide ? WideOf(direction) : NarrowOf(direction)))},
        {"wide", JsonObjectLine({{"stored", JsonStored(count.Wide)},
                                 {"stamp", JsonStored(count.Stamp)},
                                 {"used", JsonBool(count.Source.FromWide)}})},
        {"source", JsonText(count.Source.Text)},
    });
}

// An empty path and an empty problem both become null, so a script can test for them without
// comparing texts.
std::string JsonLog(const Status &status)
{
    const std::string logFile = status.Settings.LogFile;
    std::string problem = LogAccessProblem(status.Log, logFile);
    return JsonObjectLine({{"path", logFile.empty() ? "null" : JsonText(logFile)},
                           {"logging", JsonBool(status.Settings.Logging)},
                           {"access", JsonText(LogAccessName(status.Log.State))},
                           {"exists", JsonBool(status.Log.Exists)},
                           {"problem", problem.empty() ? "null" : JsonText(problem)}});
}

std::string JsonHookDll(const CommandLine &line)
{
    std::string dll = HookDllPath(line);
    // The version is read only from a file that is there. The three fields thus tell three cases
    // apart: no path known, a path with no file, and a file without a readable version.
    bool found = !dll.empty() && FileExists(dll);
    std::string version = found ? ReadFileVersion(dll) : "";
    return JsonObjectLine({{"path", dll.empty() ? "null" : JsonText(dll)},
                           {"found", JsonBool(found)},
                           {"version", version.empty() ? "null" : JsonText(version)}});
}

// key: the key the limit comes from, nullptr for none.
std::string JsonLimit(const LimitRow &row, const char *key)
{
    const LimitUsage &usage = row.Usage;
    // A share needs a limit above 0. A negative limit gives null for share and percent, though
    // "remaining", which goes by Limited, may still hold a number; a limit of 0 has no share
    // either.
    bool share = row.Limit > 0;
    // A level counts as passed only above its threshold: with a threshold of 800 bytes, a count of
    // 800 gives false and 801 gives true.
    std::string levels;
    for (int i = 0; i < usage.LevelCount; i++)
        levels += (i ? ", " : "") + JsonObjectLine({{"percent", std::to_string(usage.Levels[i])},
                                                    {"above", std::to_string(usage.Thresholds[i])},
                                                    {"passed", JsonBool(row.Count > usage.Thresholds[i])}});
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
        {"limit_key", key ? JsonText(key) : "null"},
        {"warn_levels", "[" + levels + "]"},
    });
}

std::string JsonCommands(const CommandState &command)
{
    // The reason and the reply are looked up only for a refusal, so an allowed command has null
    // for both.
    bool refused = command.Decision.By != RefuseNone;
    return JsonObjectLine({{"refused", JsonBool(refused)},
                           {"by", refused ? JsonText(RefusalName(command.Decision.By)) : "null"},
                           {"reply", refused ? JsonText(command.Reply) : "null"}});
}

// A day has no start day to choose, so it is null there. Both dates are null until a LastReset
// places the period.
std::string JsonPeriod(const PeriodDates &dates)
{
    return JsonObjectLine({
        {"kind", JsonText(PeriodName(dates.Period))},
        {"start_day", dates.Period == CalendarDay ? "null" : std::to_string(dates.StartDay)},
        {"start", dates.Known ? JsonText(DateText(dates.Start)) : "null"},
        {"next_start", dates.Known ? JsonText(DateText(dates.Next)) : "null"},
    });
}

void PrintJson(const Status &status, const CommandLine &line, const LocalTime &now)
{
    LimitRow rows[3];
    CommandState upload;
    CommandState download;
    Decide(status, rows, &upload, &download);
    PeriodDates dates = PeriodOf(status);

    // The limits are joined by hand, not by JsonObjectLine, to put each on its own line. The comma
    // depends on the index, so the last of the three goes without.
    std::string limits = "{\n";
    for (int i = 0; i < 3; i++)
        limits += "    " + JsonText(rows[i].Keys->Name) + ": " + JsonLimit(rows[i], LimitKey(status.Settings, *rows[i].Keys)) +
                  (i < 2 ? ",\n" : "\n");
    limits += "  }";
    const WarnSetting &warn = status.Warn;
    const WarnLevelSet &levels = warn.Read.Set;
    std::string levelList;
    for (int i = 0; i < levels.Count; i++)
        levelList += (i ? ", " : "") + std::to_string(levels.Levels[i]);
    // The order here is the order of the output. A field's third member repeats it under a second
    // name further down. The next reset's time is null when a reset is already due, because
    // next_login_resets then gives the answer.
    std::vector<JsonField> fields = {
        {"hook_dll", JsonHookDll(line)},
        {"settings_file", JsonText(status.SettingsPath), "settingsFile"},
        {"settings_file_found", JsonBool(status.SettingsFound), "settingsFileFound"},
        {"activity_log", JsonLog(status)},
        {"upload", JsonCounter(status.Upload)},
        {"download", JsonCounter(status.Download)},
        {"sum", std::to_string(FlowSum(status.Upload.Count, status.Download.Count))},
        {"last_reset",
         status.LastReset.Valid ? JsonObjectLine({{"unix", std::to_string(status.LastReset.Value)},
                                                  {"local", JsonText(LocalDateTime(status.LastReset.Value))}})
                                : "null",
         "lastReset"},
        {"period", JsonPeriod(dates)},
        {"next_login_resets", JsonBool(status.NextLogin != ResetNothing), "nextLoginResets"},
        {"next_reset_after",
         status.NextLogin == ResetNothing && dates.Known ? JsonText(DateText(dates.Next) + " 00:00:00") : "null",
         "nextResetAfter"},
        {"warn_percent",
         JsonObjectLine({{"value", std::to_string(levels.Count ? levels.Levels[0] : 0)},
                         {"text", warn.Set ? JsonText(warn.Text) : "null"},
                         {"usable", JsonBool(levels.Count > 0)},
                         {"levels", "[" + levelList + "]"},
                         {"dropped", std::to_string(warn.Read.Dropped)}})},
        // The first release's object, as it was: scripts may match it whole.
        {"", JsonObjectLine({{"value", std::to_string(levels.Count ? levels.Levels[0] : 0)},
                             {"text", warn.Set ? JsonText(warn.Text) : "null"},
                             {"usable", JsonBool(levels.Count > 0)}}),
         "warnPercent"},
        {"limits", limits},
        {"upload_commands", JsonCommands(upload), "uploadCommands"},
        {"download_commands", JsonCommands(download), "downloadCommands"},
    };
    // The first field written opens the object, the others begin with a comma. The field with an
    // empty name is passed over here and appears only in the next loop, under its old name.
    std::string text;
    for (const JsonField &field : fields)
        if (!field.Name.empty())
            text += (text.empty() ? "{\n  " : ",\n  ") + JsonText(field.Name) + ": " + field.Value;
    // These lines begin with a comma without a test, which holds because the loop above has
    // already written named fields and the opening brace.
    for (const JsonField &field : fields)
        if (field.OldName)
            text += ",\n  " + JsonText(field.OldName) + ": " + field.Value;
    // The farm's part is printed by its own function, so the object goes out up to the "farm" key
    // first, and its closing brace has to wait until that call is done.
    std::printf("%s,\n  \"farm\": ", text.c_str());
    PrintFarmStatusJson(status.Settings, now);
    std::printf("\n}\n");
}

// ------------------------------------------------------------ one user, all users

// Where the user's limits come from, as a login of the hook finds them.
std::string UserLimitsLine(const UsersFile &file, const UserReading &user)
{
    const ResolvedUserLimits &limits = user.Limits;
    // Without the file no user has a limit, so this is said before any key is looked at.
    if (!file.Exists)
        return std::string("none: there is no ") + UsersFileName + ", so the hook keeps no count of any user";
    std::string written = limits.Key.empty() ? "" : "[Users] " + VisibleText(limits.Key) + " = " + Shown(limits.Text);
    // Two cases end without a limit and are told apart by the key: none matched the name, or one
    // matched but its text sets nothing. In the second the key is quoted, to show where to change
    // it.
    if (limits.Source == UserLimitSource::None) {
        if (limits.Key.empty())
            return "none: [Users] has no key for this name and no *, so the hook keeps no count of this user";
        return "none: " + written + " sets no limit, so the hook keeps no count of this user";
    }
    // Only limits above 0 are listed, joined as "upload ..., total ...", under the names the limit
    // table uses.
    std::string sizes;
    for (const FlowLimitKeys &keys : FlowLimitTable) {
        long long limit = UserLimitOf(limits.Read.Limits, keys.Id);
        if (limit > 0)
            sizes += (sizes.empty() ? "" : ", ") + std::string(keys.Name) + " " + SizeWithBytes(limit);
    }
    // When the key for any user applies, the reader is told why: the user has no key, or has a
    // name that the file could not hold as one, so that adding a key would not help.
    std::string why = limits.Source == UserLimitSource::AnyKey
                          ? (UserNameCanBeKey(user.Name.c_str(), user.Name.size())
                                 ? " (no key of the user's own)"
                                 : " (the name cannot be a key of the file)")
                          : "";
    return written + why + ": " + sizes;
}

// A view of the server's status with the user's counts in it, for the
// period and reset texts, which read the same values by the same rules.
Status UserView(const Status &status, const UserReading &user)
{
    // The server's settings and warning levels stay in the copy, and only the counts and reset
    // state are the user's. FarmDecides is cleared because the counts put in are those kept on
    // this server. The status passed in is not changed.
    Status view = status;
    view.Upload = user.Counts.Upload;
    view.Download = user.Counts.Download;
    view.LastReset = user.Counts.LastReset;
    view.NextLogin = user.Counts.NextLogin;
    view.FarmDecides = false;
    return view;
}

// "upload 600 kB (600000 bytes), download 0 B, total 600 kB (600000 bytes)"
std::string FlowsText(long long upload, long long download)
{
    return "upload " + SizeWithBytes(upload) + ", download " + SizeWithBytes(download) + ", total " +
           SizeWithBytes(FlowSum(upload, download));
}

// The user's part of [Shared]: what the farm holds of the user, as a request
// of the user decides on it, and what this server has not sent yet.
void PrintUserFarmText(const FarmHealth &farm, const UserReading &user)
{
    // Each early return ends the part where there is nothing more to tell: no shared database, a
    // farm name that cannot be used, or a user without a limit, who is not counted in the farm.
    if (!farm.Shared)
        return;
    std::printf("\n%-18s %s\n", "Shared database:", VisibleText(farm.Connection).c_str());
    if (!farm.Usable) {
        std::printf("%-18s %s is no usable farm name: the hook counts this server alone\n", "Farm:",
                    Quoted(VisibleText(farm.Farm)).c_str());
        return;
    }
    std::printf("%-18s \"%s\", the period from %s\n", "Farm:", farm.Farm.c_str(), farm.Period.c_str());
    std::printf("%-18s %s\n", "Database:",
                farm.Answered ? "reached" : ("not reached: " + VisibleText(farm.Problem)).c_str());
    // The note is added to both sets of counts when the database did not answer, so that older
    // figures are not taken for current ones.
    const char *since = " (the last known, and what this server counted since: the hook decides on these until the "
                        "database answers)";
    std::printf("%-18s %s%s; the server's limits are decided on them, first\n", "Farm's counts:",
                FlowsText(farm.Upload, farm.Download).c_str(), farm.Answered ? "" : since);
    if (!user.FarmDecides) {
        std::printf("%-18s none: the user has no limit, so no server counts the user into the farm\n", "User's counts:");
        return;
    }
    const FarmUserCounts &counts = user.Farm;
    std::printf("%-18s %s%s\n", "User's counts:", FlowsText(counts.Upload, counts.Download).c_str(),
                counts.Answered ? " (the database's total, and this server's bytes not yet in it)" : since);
    // The bytes not yet sent are a part of what was counted here, not an addition to it, which is
    // why the line says "of them".
    std::printf("%-18s %s, counted the user's upload %s and download %s here; upload %s and download %s of them "
                "not yet in the database\n",
                "This server:", farm.ServerId.empty() ? "(no id yet)" : VisibleText(farm.ServerId).c_str(),
                DecimalSize(user.Counts.Upload.Count).c_str(), DecimalSize(user.Counts.Download.Count).c_str(),
                DecimalSize(counts.UnsentUpload).c_str(), DecimalSize(counts.UnsentDownload).c_str());
}

void PrintUserText(const Status &status, const UsersFile &file, const UserReading &user, const FarmHealth &farm)
{
    UserDecision decision;
    // The decision holds the user's rows, the user's own refusals and the server's. It is made
    // once and used for every line below, so the table and the command lines cannot disagree.
    DecideForUser(status, file, user, &decision);
    std::printf("%-18s %s%s\n", "Settings file:", VisibleText(status.SettingsPath).c_str(),
                status.SettingsFound ? "" : "  (missing: no limits)");
    std::printf("%-18s %s%s\n", "Users file:", VisibleText(file.Path).c_str(), file.Exists ? "" : "  (missing)");
    std::printf("%-18s %s  (counted as %s)\n", "User:", VisibleText(user.Name).c_str(), user.Identity.c_str());
    std::printf("%-18s %s\n", "Limits:", UserLimitsLine(file, user).c_str());
    std::printf("%-18s %s\\%s%s\n\n", "Counters:", UsersKeyText, user.Identity.c_str(),
                user.Stored ? "" : "  (none yet: the user's next login makes them)");
    // PrintLimitTable takes CommandState, while the user's own refusals are bare decisions. They
    // are wrapped with no reply, which the table never reads, and leave the server's limits out,
    // so the table speaks of the user's limits alone.
    CommandState own[2];
    for (int i = 0; i < 2; i++)
        own[i] = {decision.Own[i], nullptr};
    if (user.FarmDecides)
        std::printf("The user's counts across the farm, which the user's limits are decided on ([Shared] below):\n");
    PrintLimitTable(decision.Rows, own[0], own[1]);
    std::printf("\n");
    Status view = UserView(status, user);
    // Before the user's first counted login nothing is stored, so there is no source to name; the
    // period lines further down are left out for the same reason.
    if (user.Stored)
        for (const DirectionCount *count : {&view.Upload, &view.Download})
            std::printf("%-18s from %s\n", count == &view.Upload ? "Upload count:" : "Download count:",
                        count->Source.Text.c_str());
    std::printf("%-18s %s\n", "Warning:", WarnText(view, decision.Rows).c_str());
    std::printf("%-18s %s\n", "Upload commands:", UserCommandText(decision, 0, user.Name).c_str());
    std::printf("%-18s %s\n", "Download commands:", UserCommandText(decision, 1, user.Name).c_str());
    if (user.Stored) {
        PeriodDates dates = PeriodOf(view);
        std::printf("%-18s %s\n", "Period:", PeriodText(view, dates).c_str());
        if (view.LastReset.Valid)
            std::printf("%-18s %s local  (LastReset = %u)\n", "Last reset:",
                        LocalDateTime(view.LastReset.Value).c_str(), (unsigned)view.LastReset.Value);
        std::printf("%-18s %s\n", "Next reset:", NextResetText(view, dates).c_str());
    }
    PrintUserFarmText(farm, user);
}

// The index is 0 for upload and 1 for download. The field "limits_of" tells whose limit refuses,
// since "by" names only the kind and both the server and the user can have each kind.
std::string JsonUserCommands(const UserDecision &decision, int i)
{
    // The server's refusal is looked at first and hides one by the user's own limit, so only one
    // reason is given even when both would refuse.
    bool server = decision.Server[i].Decision.By != RefuseNone;
    FlowRefusal by = server ? decision.Server[i].Decision.By : decision.Own[i].By;
    bool refused = by != RefuseNone;
    return JsonObjectLine({{"refused", JsonBool(refused)},
                           {"limits_of", refused ? JsonText(server ? "server" : "user") : "null"},
                           {"by", refused ? JsonText(RefusalName(by)) : "null"},
                           {"reply", refused ? JsonText(decision.Reply[i]) : "null"}});
}

std::string JsonUserLimits(const UserDecision &decision, const UserReading &user)
{
    std::vector<JsonMember> members;
    // All three limits are listed, set or not, so the object has the same members for every user.
    // The key is named only for a limit above 0, as one key of [Users] gives all of a user's
    // limits.
    for (int i = 0; i < 3; i++)
        members.push_back({decision.Rows[i].Keys->Name,
                           JsonLimit(decision.Rows[i], decision.Rows[i].Limit > 0 ? user.Limits.Key.c_str() : nullptr)});
    return JsonObject(members);
}

// The total can be left out, as it is for the bytes not yet sent, which are given by direction
// only.
std::string JsonFlows(long long upload, long long download, bool total = true)
{
    std::vector<JsonMember> members = {{"upload", std::to_string(upload)}, {"download", std::to_string(download)}};
    if (total)
        members.push_back({"total", std::to_string(FlowSum(upload, download))});
    return JsonObject(members);
}

// The user's counts across the farm, as one user of status --users has them.
std::vector<JsonField> JsonUserFarmCounts(const UserReading &user)
{
    // Null in all three says that the farm does not decide for this user, which differs from
    // counts of 0. "last_known" marks counts used while the database did not answer.
    const FarmUserCounts &counts = user.Farm;
    return {{"counts_from", user.FarmDecides ? JsonText(counts.Answered ? "database" : "last_known") : "null"},
            {"counts", user.FarmDecides ? JsonFlows(counts.Upload, counts.Download) : "null"},
            {"pending", user.FarmDecides ? JsonFlows(counts.UnsentUpload, counts.UnsentDownload, false) : "null"}};
}

// status --user --json's "farm": null without [Shared] Connection.
std::string JsonUserFarm(const FarmHealth &farm, const UserReading &user)
{
    if (!farm.Shared)
        return "null";
    std::vector<JsonField> fields = {{"connection", JsonText(farm.Connection)},
                                     {"farm", JsonText(farm.Farm)},
                                     {"farm_usable", JsonBool(farm.Usable)}};
    // The fields about the period, the database and the counts are added only for a usable farm
    // name. A script must therefore look at farm_usable before it expects them.
    if (farm.Usable) {
        std::vector<JsonField> more = {
            {"period", JsonText(farm.Period)},
            {"reached", JsonBool(farm.Answered)},
            {"problem", farm.Answered ? "null" : JsonText(farm.Problem)},
            {"server_id", farm.ServerId.empty() ? "null" : JsonText(farm.ServerId)},
            {"farm_counts", JsonFlows(farm.Upload, farm.Download)},
        };
        for (const std::vector<JsonField> &part : {more, JsonUserFarmCounts(user)})
            fields.insert(fields.end(), part.begin(), part.end());
    }
    return JsonObjectLine(fields);
}

// The JSON form of one user's status. The counts in "upload" and "download" are this server's,
// while "limits" follows the decision's rows; what the farm holds is under "farm".
void PrintUserJson(const Status &status, const UsersFile &file, const UserReading &user, const FarmHealth &farm)
{
    UserDecision decision;
    DecideForUser(status, file, user, &decision);
    Status view = UserView(status, user);
    PeriodDates dates = PeriodOf(view);
    const ResolvedUserLimits &limits = user.Limits;
    // None of these fields has a second name. A user with nothing stored gets false for
    // next_login_resets, because there are no counters yet that a reset could clear.
    std::vector<JsonField> fields = {
        {"settings_file", JsonText(status.SettingsPath)},
        {"users_file", JsonObjectLine({{"path", JsonText(file.Path)}, {"found", JsonBool(file.Exists)}})},
        {"user", JsonText(user.Name)},
        {"identity", JsonText(user.Identity)},
        {"limited", JsonBool(limits.Source != UserLimitSource::None)},
        {"limits_from", limits.Key.empty() ? "null"
                                           : JsonObjectLine({{"key", JsonText(limits.Key)},
                                                             {"value", JsonText(limits.Text)},
                                                             {"any_user", JsonBool(limits.Key == AnyUserKey)}})},
        {"counters_key", JsonText(std::string(UsersKeyText) + "\\" + user.Identity)},
        {"stored", JsonBool(user.Stored)},
        {"upload", JsonCounter(view.Upload)},
        {"download", JsonCounter(view.Download)},
        {"sum", std::to_string(FlowSum(view.Upload.Count, view.Download.Count))},
        {"last_reset", view.LastReset.Valid ? JsonObjectLine({{"unix", std::to_string(view.LastReset.Value)},
                                                              {"local", JsonText(LocalDateTime(view.LastReset.Value))}})
                                            : "null"},
        {"period", JsonPeriod(dates)},
        {"next_login_resets", JsonBool(user.Stored && view.NextLogin != ResetNothing)},
        {"limits", JsonUserLimits(decision, user)},
        {"upload_commands", JsonUserCommands(decision, 0)},
        {"download_commands", JsonUserCommands(decision, 1)},
        {"farm", JsonUserFarm(farm, user)},
    };
    std::string text;
    // This loop writes Name alone, so a second name given to a field above would be left out
    // without a word.
    for (const JsonField &field : fields)
        text += (text.empty() ? "{\n  " : ",\n  ") + JsonText(field.Name) + ": " + field.Value;
    std::printf("%s\n}\n", text.c_str());
}

// The share of each of the user's limits: "total 31.7%, download 95.0%".
std::string SharesText(const LimitRow rows[3])
{
    std::string text;
    for (int i = 0; i < 3; i++)
        if (rows[i].Limit > 0)
            text += (text.empty() ? "" : ", ") + std::string(rows[i].Keys->Name) + " " + Percent(rows[i].Usage.Percent);
    return text.empty() ? "no limit" : text;
}

// Puts the user's state into one table cell: refusals first, then a limit reached, then the
// highest warning level passed. Only the user's own limits are looked at, not the server's.
std::string UserNowText(const LimitRow rows[3], const FlowDecision own[2])
{
    // With both directions refused, the limit is named once when it is the same for both, as with
    // the total, and otherwise the upload's is followed by the download's.
    if (own[0].By != RefuseNone && own[1].By != RefuseNone)
        return std::string("refuses upload and download commands (") + RefusalName(own[0].By) +
               (own[0].By == own[1].By ? "" : std::string(", ") + RefusalName(own[1].By)) + ")";
    for (int i = 0; i < 2; i++)
        if (own[i].By != RefuseNone)
            return std::string("refuses ") + (i ? "download" : "upload") + " commands (" + RefusalName(own[i].By) + ")";
    int highest = 0;
    for (int i = 0; i < 3; i++)
        highest = std::max(highest, rows[i].Usage.HighestPassed);
    // A limit that is reached is told before a passed warning, since the next bytes will pass it.
    // The highest level is taken over all three rows, so 50 on one and 80 on another give 80.
    for (int i = 0; i < 3; i++)
        if (rows[i].Usage.AtLimit)
            return "at a limit";
    return highest ? "past the " + std::to_string(highest) + "% warning" : "under";
}

// Where a listed user's counts come from: "farm", "farm, last known", or
// "this server" past the users the farm was asked for.
std::string CountsFromText(const UserReading &user)
{
    return user.FarmDecides ? (user.Farm.Answered ? "farm" : "farm, last known") : "this server";
}

void PrintUsersText(const Status &status, const UsersFile &file, const UsersList &list, const FarmHealth &farm)
{
    bool shared = farm.Usable;
    std::printf("%-18s %s%s\n", "Users file:", VisibleText(file.Path).c_str(), file.Exists ? "" : "  (missing)");
    std::printf("%-18s %s\n\n", "Counters:", UsersKeyText);
    // Counts the users who have a limit but whose counts are not the farm's, for the closing note.
    // Users without a limit are not in it, as the farm is never asked for them.
    int local = 0;
    if (!list.Current.empty()) {
        std::vector<std::vector<std::string>> table = {
            {"user", "used", "bytes", "upload", "download", "limits", "share", "now"}};
        if (shared)
            table[0].push_back("counts");
        for (const UserReading &user : list.Current) {
            UserDecision decision;
            DecideForUser(status, file, user, &decision);
            // The sum is of the counts that decide, so with a farm it is the farm's total and may
            // be larger than what this server counted.
            long long sum = FlowSum(user.DecidedUpload(), user.DecidedDownload());
            table.push_back({VisibleText(user.Name), DecimalSize(sum), std::to_string(sum),
                             DecimalSize(user.DecidedUpload()), DecimalSize(user.DecidedDownload()),
                             UserLimitsText(user.Limits.Read.Limits), SharesText(decision.Rows),
                             UserNowText(decision.Rows, decision.Own)});
            if (shared)
                table.back().push_back(CountsFromText(user));
            // The condition adds 1 or 0, and it stays 0 for all users when no farm is in use.
            local += shared && !user.FarmDecides && user.Limits.Source != UserLimitSource::None;
        }
        // One entry for each column: eight, and a ninth when the farm adds "counts" to the header
        // and to each row. PrintTable sizes its columns by this list, so all three have to grow
        // together.
        std::vector<bool> right = {false, true, true, true, true, false, false, false};
        if (shared)
            right.push_back(false);
        PrintTable(table, right);
        std::printf("\n");
    }
    std::printf("%zu %s with a count this period", list.Current.size(), list.Current.size() == 1 ? "user" : "users");
    if (list.Earlier)
        std::printf("; %d with counts of an earlier period, which the next login of each resets", list.Earlier);
    std::printf(". tavikctl status --user NAME shows one.\n");
    if (shared) {
        std::printf("With [Shared] the users listed are those with a count on this server, by this server's volume; "
                    "their counts and what happens now are the farm's%s.\n",
                    farm.Answered ? "" : ", as last known: the database did not answer");
        if (local)
            std::printf("%d %s past the first %d show this server's counts alone; tavikctl status --user NAME asks "
                        "the farm for one.\n",
                        local, local == 1 ? "user" : "users", (int)FarmListedUsers);
    }
}

// Here "upload", "download" and "sum" are this server's counts with or without a farm; the farm's
// are added as fields of their own. The text table differs, showing the counts that decide.
void PrintUsersJson(const Status &status, const UsersFile &file, const UsersList &list, const FarmHealth &farm)
{
    std::string users;
    for (const UserReading &user : list.Current) {
        UserDecision decision;
        DecideForUser(status, file, user, &decision);
        std::vector<JsonField> fields = {
            {"user", JsonText(user.Name)},
            {"identity", JsonText(user.Identity)},
            {"upload", std::to_string(user.Counts.Upload.Count)},
            {"download", std::to_string(user.Counts.Download.Count)},
            {"sum", std::to_string(FlowSum(user.Counts.Upload.Count, user.Counts.Download.Count))},
            {"limits", JsonUserLimits(decision, user)},
            {"upload_commands", JsonUserCommands(decision, 0)},
            {"download_commands", JsonUserCommands(decision, 1)}};
        if (farm.Usable)
            for (const JsonField &field : JsonUserFarmCounts(user))
                fields.push_back(field);
        users += std::string(users.empty() ? "\n    " : ",\n    ") + JsonObjectLine(fields);
    }
    // The line break before the closing bracket is printed only after users, so an empty list
    // comes out as [].
    std::printf("{\n  \"users_file\": %s,\n  \"users\": [%s%s],\n  \"earlier_period\": %d,\n  \"farm\": %s\n}\n",
                JsonObjectLine({{"path", JsonText(file.Path)}, {"found", JsonBool(file.Exists)}}).c_str(),
                users.c_str(), users.empty() ? "" : "\n  ", list.Earlier,
                farm.Shared ? JsonObjectLine({{"farm", JsonText(farm.Farm)},
                                              {"farm_usable", JsonBool(farm.Usable)},
                                              {"reached", JsonBool(farm.Answered)}})
                                  .c_str()
                            : "null");
}

// Every user with a count this period; with [Shared] the farm's counts of
// the largest FarmListedUsers of them with a limit, asked FarmBatchUsers a
// question, so that a server of thousands of users asks a bounded number.
int RunUsersStatus(const CommandLine &line, const Status &status, const LocalTime &now)
{
    UsersFile file = LocateUsersFile(status.SettingsPath);
    std::vector<UserReading> all;
    if (!ReadAllUsers(status, file, &all))
        return 1;
    // From here on only the users in Current are shown one by one; those whose counts are of an
    // earlier period remain as the number in Earlier.
    UsersList list = CurrentUsers(all);
    FarmHealth farm;
    // Without a connection farm keeps its initial state, and the printing below gives this
    // server's counts alone.
    if (status.Settings.SharedConnection[0]) {
        std::vector<std::string> asked;
        // The list is walked in its own order, and users without a limit take up no place, so the
        // bound is spent only on users the farm has counts to decide for.
        for (const UserReading &user : list.Current)
            if (user.Limits.Source != UserLimitSource::None && asked.size() < (size_t)FarmListedUsers)
                asked.push_back(user.Identity);
        farm = ReadFarmHealth(status.Settings, now, status.Now, asked);
        // The farm's answer is offered to every listed user, including those not asked for; a user
        // it does not decide for is shown with this server's counts.
        for (UserReading &user : list.Current)
            TakeFarmCounts(farm, &user);
    }
    if (line.Json)
        PrintUsersJson(status, file, list, farm);
    else
        PrintUsersText(status, file, list, farm);
    return 0;
}

int RunOneUserStatus(const CommandLine &line)
{
    static Status status;  // several settings texts of 1 KiB each
    LocalTime now;
    UsersFile file;
    UserReading user;
    FarmHealth farm;
    int exitCode = 0;
    // ReadUserStatus does all the reading in one call. When it fails it has set the exit code, and
    // none of the filled values may be used.
    if (!ReadUserStatus(line, line.Value("--user"), &status, &now, &file, &user, &farm, &exitCode))
        return exitCode;
    if (line.Json)
        PrintUserJson(status, file, user, farm);
    else
        PrintUserText(status, file, user, farm);
    return 0;
}

}  // namespace

int RunStatus(const CommandLine &line)
{
    // The arguments and options are checked before anything is read, so a wrong command line is
    // reported as such even where the status could not be read.
    if (!line.Arguments.empty())
        return UsageError("status takes no arguments");
    static Status status;  // several settings texts of 1 KiB each
    LocalTime now;
    int exitCode;
    if (line.Values.count("--user") && line.Values.count("--users"))
        return UsageError("name one user with --user NAME, or all with --users, not both");
    // One user's status does its own reading and so branches off before ReadStatus, whereas the
    // list of all users takes the status read there and comes after it.
    if (line.Values.count("--user"))
        return RunOneUserStatus(line);
    if (!ReadStatus(line, &status, &now, &exitCode))
        return exitCode;
    if (line.Values.count("--users"))
        return RunUsersStatus(line, status, now);
    // The JSON must be the only thing on standard output, so the line with the DLL's version is
    // printed for the text form alone; the JSON carries it in "hook_dll".
    if (line.Json) {
        PrintJson(status, line, now);
    } else {
        PrintHookDllVersion(line);
        PrintText(status);
        PrintFarmStatus(status.Settings, now);
    }
    return 0;
}
