// tavikctl check: every setting as the hook will use it, then what in the
// file will not do what it seems to say. The values come from the hook's own
// read of the file; the line numbers and the warnings from the file's lines,
// checked against what the platform's profile read makes of them. What is
// decided about a value lives in tools/check/; here are the reads and the
// printing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "accounting/warning_rules.h"
#include "settings/settings_file.h"
#include "settings/settings_rules.h"
#include "tools/check/effect_summary.h"
#include "tools/check/findings.h"
#include "tools/check/line_sorting.h"
#include "tools/check/log_access.h"
#include "tools/check/shared_keys.h"
#include "tools/check/value_findings.h"
#include "tools/check_file.h"
#include "tools/event_source.h"
#include "tools/ini_lines.h"
#include "tools/inline_comments.h"
#include "tools/report/visible_text.h"
#include "tools/size_text.h"
#include "tools/command_support.h"
#include "tools/commands.h"
#include "tools/user_quota.h"

namespace {

// One byte of the buffer goes to the closing zero. checkLength writes this number out as 1023 in
// its message, so the two have to change together.
const size_t TextLimit = TextBufferSize - 1;

// The platform's read of a value, however long, to find the line it came
// from. A result of size - 1 means the buffer cut it.
std::string ReadWhole(const char *section, const std::string &key, const std::string &path)
{
    // A length of 4095 from the first buffer may be a cut value, so the read is repeated with
    // 16384 bytes, and so on. At 1 << 26 bytes the loop ends with whatever was read. A missing key
    // and an empty value both give "".
    for (DWORD size = 4096;; size *= 4) {
        std::vector<char> buffer(size);
        DWORD length = GetPrivateProfileStringA(section, key.c_str(), "", buffer.data(), size, path.c_str());
        if (length < size - 1 || size >= (1u << 26))
            return std::string(buffer.data(), length);
    }
}

// Whose integer read the tool's own is: Wine passes negative numbers
// through where Windows documents 0.
const char *PlatformName()
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports wine_get_version and that of Windows does not, so the export tells them
    // apart without a version check.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") ? "Wine" : "Windows";
}

int ReadInteger(const char *section, const char *key, const std::string &path)
{
    // The call returns an unsigned number; the cast brings back a negative value that Wine lets
    // through, so 4294967295 becomes -1. A missing key gives 0.
    return (int)GetPrivateProfileIntA(section, key, 0, path.c_str());
}

// Reads a field by the offset the schema tables give. Nothing checks that T is the field's type,
// so the caller must pick it by the key's kind. For a text field, T is char: the reference is its
// first character, and its address the whole string.
template <typename T> const T &FieldOf(const HookSettingsData &settings, size_t offset)
{
    return *(const T *)((const char *)&settings + offset);
}

// Gathers everything in run() and writes it out in print(), which changes nothing and shows only
// defaults if run() was not called first. The lines are held by reference, and sorted_ and
// resolved_ keep pointers to lines, so the caller's vector must outlive the object and stay
// unchanged. resolved_ is the link between the two halves: resolve() fills it, and every line
// number shown for a key of the schema comes from it through lineNumber().
class Check {
public:
    Check(const std::string &path, const std::vector<IniLine> &lines) : path_(path), lines_(lines) {}

    void run();
    int print() const;

private:
    // The line that the platform's read of the key takes its value from;
    // warns of every other line that sets the same key.
    const IniLine *resolve(const char *section, const std::string &key, const std::vector<const IniLine *> &candidates);
    int lineNumber(const char *key) const;

    void checkLogging();
    void checkEventLog();
    void checkLogFile();
    void checkLength(const std::string &key, const IniLine *line);
    void checkInlineComments();
    void checkUsersFile();
    void printUsersFile() const;

    std::string lineOf(const char *key) const;
    void printKey(const SettingKey &key) const;
    std::string startDayText(int value) const;
    void printExceptList() const;

    std::string path_;
    const std::vector<IniLine> &lines_;
    HookSettingsData settings_ = {};
    std::vector<std::string> excepted_;  // as the hook reads them, from ExceptIp1 on
    SortedLines sorted_;
    std::map<std::string, const IniLine *> resolved_;  // key name as the schema spells it: the line read
    Findings findings_;
    std::string usersPath_;
    bool usersFound_ = false;
    std::vector<UsersFileEntry> users_;
    Findings usersFindings_;  // their lines are of TavikUsers.ini
};

// The callback that CheckUsersFile is given to read a user's key. path must point to a
// std::string, as the &usersPath_ in checkUsersFile does.
std::string ReadUsersKey(void *path, const std::string &key)
{
    return ReadWhole(UsersSection, key, *(const std::string *)path);
}

// TavikUsers.ini beside the file, as the hook finds it, and UserBlockMsg,
// which only its users' refusals send.
void Check::checkUsersFile()
{
    char path[TextBufferSize];
    // When no path can be built usersFound_ stays false, and printUsersFile then prints nothing.
    if (!BuildUsersPath(path_.c_str(), path, sizeof path))
        return;
    usersPath_ = path;
    std::string bytes, why;
    usersFound_ = ReadSettingsBytes(usersPath_, &bytes, &why);
    std::string blockMsg = ReadWhole(GlobalSection, UserBlockMsgKey, path_);
    int blockLine = 0;
    // Takes the number of the first matching line straight from the file's lines; 0 stays when
    // there is none.
    for (const IniLine &line : lines_)
        if (!blockLine && line.Kind == EntryLine && SameName(line.Section, GlobalSection) &&
            SameName(line.Name, UserBlockMsgKey))
            blockLine = line.Number;
    if (!usersFound_) {
        if (!blockMsg.empty())
            findings_.note(blockLine, std::string(UserBlockMsgKey) + " is set, but there is no " + UsersFileName +
                                          " beside this file, so no user has a limit and it is never sent");
        return;
    }
    std::vector<IniLine> lines = SplitIniLines(bytes);
    users_ = UsersFileEntries(lines);
    // These findings go into a list of their own, because their line numbers belong to the users
    // file and would be mistaken for lines of the settings file.
    CheckUsersFile({lines, ReadUsersKey, &usersPath_}, &usersFindings_);
    bool anyLimit = false;
    for (const UsersFileEntry &entry : users_) {
        UserLimitsRead read;
        ReadUserLimits(entry.Value.c_str(), &read);
        anyLimit = anyLimit || read.Any;
    }
    // The rest is about what a refused user is sent. It matters only if some user has a limit and
    // no reply for users is set.
    if (!anyLimit || !blockMsg.empty())
        return;
    std::string server;
    bool emptyReply = false;
    for (const FlowLimitKeys &limit : FlowLimitTable) {
        server += (server.empty() ? "" : ", ") + std::string(limit.MessageKey);
        // One empty reply among the limits is enough to turn the note below into a warning, since
        // a user's refusal by that limit would then send nothing.
        emptyReply = emptyReply || FieldOf<char>(settings_, limit.MessageField) == '\0';
    }
    std::string text = std::string(UserBlockMsgKey) + " is not set: a refusal by a user's limit sends the server's "
                       "reply of that limit (" + server + ")";
    if (emptyReply)
        findings_.warn(blockLine, text + ", and at least one of them is empty, so some refused users get an empty "
                                         "reply; set " + UserBlockMsgKey + " in [GLOBAL]");
    else
        findings_.note(blockLine, text);
}

void Check::printUsersFile() const
{
    if (!usersFound_)
        return;
    int own = 0;
    std::string any;
    for (const UsersFileEntry &entry : users_) {
        UserLimitsRead read;
        // An entry counts only if ReadUserLimits finds a limit in it. The entry for any user is
        // kept apart from the count of users with a limit of their own.
        ReadUserLimits(entry.Value.c_str(), &read);
        if (entry.Key == AnyUserKey)
            any = read.Any ? UserLimitsText(read.Limits) : "";
        else
            own += read.Any;
    }
    std::printf("Users file: %s\n%d %s with a limit of their own; %s\n", VisibleText(usersPath_).c_str(), own,
                own == 1 ? "user" : "users",
                any.empty() ? "no * limit: other users have none"
                            : ("every other user " + any + " (*), each counted apart").c_str());
    // Works on a copy of each finding, so making its text printable does not touch the stored one.
    for (Finding finding : usersFindings_.sorted()) {
        finding.Text = VisibleText(finding.Text);
        finding.Cure = VisibleText(finding.Cure);
        std::printf("%s\n", FormatFinding(finding).c_str());
    }
    std::printf("\n");
}

const IniLine *Check::resolve(const char *section, const std::string &key,
                              const std::vector<const IniLine *> &candidates)
{
    // Recorded before any return, so that a key without a line is known as not set and lineNumber
    // gives 0 for it.
    resolved_[key] = nullptr;
    if (candidates.empty())
        return nullptr;

    std::string read = ReadWhole(section, key, path_);
    const IniLine *winner = nullptr;
    // The first equal value wins, also when two lines carry the same one. An empty read can match
    // only a line whose value is empty; if there is none, winner stays null.
    for (const IniLine *line : candidates)
        if (!winner && line->Value == read)
            winner = line;
    if (!winner && !read.empty())
        winner = candidates[0];  // the platform unquotes some value otherwise; the first one still wins

    // Without a winner the reason depends on where the line stands: in a later section of the same
    // name, which the profile read does not reach, or in the first one, where the read still did
    // not find it.
    int firstHeader = sorted_.FirstHeader[section];
    for (const IniLine *line : candidates) {
        if (line == winner)
            continue;
        if (winner)
            findings_.warn(line->Number, key + " is set again here, and the hook uses the one on line " +
                                             std::to_string(winner->Number));
        else if (line->SectionStart != firstHeader)
            findings_.warn(line->Number, key + " is never read: it is in a second [" + section +
                                             "] (the first is on line " + std::to_string(firstHeader) +
                                             "), and the profile read looks only in the first");
        else
            findings_.warn(line->Number, key + " is never read: the platform's profile read does not find it");
    }
    resolved_[key] = winner;
    return winner;
}

// Gives 0 for a key that was not passed to resolve, has no line, or has lines that the platform
// does not read. Callers take 0 as "not set", so resolve must have run for the key before.
int Check::lineNumber(const char *key) const
{
    auto found = resolved_.find(key);
    return found != resolved_.end() && found->second ? found->second->Number : 0;
}

void Check::checkLength(const std::string &key, const IniLine *line)
{
    // The length is that of the value in the file, because the copy in settings_ is already cut
    // and could not show it. A key without a line is left alone.
    if (line && line->Value.size() > TextLimit)
        findings_.warn(line->Number, key + " is " + std::to_string(line->Value.size()) +
                                         " characters long, and the hook uses only its first 1023");
}

// Words that say "off" and do so; anything else but ON seems meant to turn
// logging on and does not.
bool SaysOff(const std::string &value)
{
    for (const char *off : {"OFF", "NO", "0", "FALSE"})
        if (SameName(value, off))
            return true;
    return false;
}

// Reads the key's text again, because settings_.Logging is false both for a plain OFF and for a
// word such as "yes" that was meant to turn logging on.
void Check::checkLogging()
{
    std::string value = ReadWhole(GlobalSection, LoggingKey, path_);
    int line = lineNumber(LoggingKey);
    if (value.empty() && settings_.LogFile[0] != '\0')
        findings_.note(lineNumber(LogFileKey), std::string(LogFileKey) + " is set but " + LoggingKey +
                                                   " is missing or empty, so no log is written; " + LoggingKey +
                                                   "=ON turns it on");
    if (value.empty() || SaysOff(value))
        return;
    std::string shown = std::string(LoggingKey) + " = " + Quoted(value);
    // The empty log file is tested first: without it even a correct ON writes nothing, so a
    // complaint about the word would miss the cause.
    if (settings_.LogFile[0] == '\0')
        findings_.warn(line, shown + " has no effect: " + LogFileKey + " is missing or empty, so no log is written");
    else if (!settings_.Logging)
        findings_.warn(line, shown + " leaves logging off: only ON, in any mix of case, turns it on");
}

// Events are written with or without the source registered; without it
// Event Viewer cannot show their text.
void Check::checkEventLog()
{
    std::string value = ReadWhole(GlobalSection, EventLogKey, path_);
    int line = lineNumber(EventLogKey);
    // When the switch is off, only a value that does not say so is reported. The event source is
    // examined just when events are in use.
    if (!settings_.EventLog) {
        if (!value.empty() && !SaysOff(value))
            findings_.warn(line, std::string(EventLogKey) + " = " + Quoted(value) +
                                     " leaves the Event Log off: only ON, in any mix of case, turns it on");
        return;
    }
    EventSourceState source = ReadEventSource();
    std::string install = "run tavikctl eventlog install as an administrator";
    if (!source.Registered)
        findings_.note(line, std::string(EventLogKey) +
                                 " is on, but the event source TavikHook is not registered on this machine, so Event "
                                 "Viewer shows its events without their text; " + install);
    else if (!FileExists(source.MessageFile))
        findings_.note(line, "the event source TavikHook names " + Quoted(source.MessageFile) +
                                 ", which does not exist, so Event Viewer shows its events without their text; " +
                                 install + " for the DLL where it is now");
}

void Check::checkLogFile()
{
    std::string logFile = settings_.LogFile;
    if (logFile.empty())
        return;
    int line = lineNumber(LogFileKey);
    std::string shown = std::string(LogFileKey) + " " + Quoted(logFile);
    // Both this case and the relative path below return before ExamineLogAccess, because a try
    // made from here would not show what the hook meets: the name is taken literally, or depends
    // on the server's current folder.
    if (logFile.find('%') != std::string::npos) {
        findings_.warn(line, shown + " is taken as it stands: the hook does not expand environment variables");
        return;
    }
    if (IsRelativePath(logFile.c_str())) {
        findings_.note(line, shown + " is a relative path: the hook opens it from the server's current folder");
        return;
    }
    std::string problem = LogAccessProblem(ExamineLogAccess(logFile), logFile);
    if (!problem.empty())
        findings_.warn(line, problem);
}

// What seems a comment after a text value is part of it for the hook.
void Check::checkInlineComments()
{
    for (int i = 0; i < SettingKeyCount; i++) {
        const SettingKey &key = SettingKeys[i];
        if (key.Kind != TextSetting)
            continue;
        // This compares addresses, not text, so the schema's table has to use the constant
        // LogFileKey itself. The kind tells InlineCommentStart how to judge the text, and chooses
        // the effect described below.
        ValueKind kind = key.Key == LogFileKey ? FilePath : ReplyText;
        std::string value = &FieldOf<char>(settings_, key.Field);
        // npos means that nothing in the value looks like a comment; otherwise start is where the
        // supposed comment begins, and the message quotes from there.
        size_t start = InlineCommentStart(value, kind);
        if (start == std::string::npos)
            continue;
        std::string shown = std::string(key.Key) + " = " + Quoted(value) +
                            ": profile files know no comments after a value, so " + Quoted(value.substr(start)) +
                            " is part of it";
        const char *effect = kind == FilePath ? ", and the log goes to a file named " : nullptr;
        findings_.warn(lineNumber(key.Key),
                       shown +
                           (effect ? effect + Quoted(value)
                                   : std::string(", and clients see all of it in the reply to a refused command")) +
                           "; put the comment on a line of its own, starting with ;");
    }
}

// The order matters. The settings and the list of exceptions are read first, then every line is
// matched to its key by resolve, and only then do the checks run, since they ask lineNumber where
// to point.
void Check::run()
{
    ReadSettingsFile(path_.c_str(), &settings_);
    char entry[TextBufferSize];
    // Entries are asked for by number from 1, and the first one that fails ends the list, so
    // excepted_ holds the unbroken run from the start.
    while (ReadExceptEntry(path_.c_str(), (int)excepted_.size() + 1, entry))
        excepted_.push_back(entry);

    sorted_ = SortIniLines(lines_, &findings_);
    for (int i = 0; i < SettingKeyCount; i++) {
        const SettingKey &key = SettingKeys[i];
        // Indexing adds an empty list for a key without lines, and resolve then records it as not
        // set.
        checkLength(key.Key, resolve(key.Section, key.Key, sorted_.Keys[&key]));
    }
    // Goes one past the last entry read, so that an empty entry which ends the list also gets its
    // line number. Its length is not checked, as it is not in use.
    for (int number = 1; number <= (int)excepted_.size() + 1; number++) {
        std::string key = ExceptKey(number);
        const IniLine *line = resolve(GlobalSection, key, sorted_.ExceptKeys[number]);
        if (number <= (int)excepted_.size())
            checkLength(key, line);
    }

    checkLogFile();
    checkLogging();
    checkEventLog();
    for (const FlowLimitKeys &limit : FlowLimitTable) {
        bool messageEmpty = FieldOf<char>(settings_, limit.MessageField) == '\0';
        std::string byteText = ReadWhole(limit.Section, limit.ByteKey, path_);
        // The megabyte key is checked before the byte key of the same limit, and is handed the
        // byte key's text so that it can say which of the two decides. CheckByteLimit then learns
        // through MegabyteKeyRules whether to stay silent.
        CheckMegabyteLimit({&limit, ReadWhole(limit.Section, limit.MegabyteKey, path_), lineNumber(limit.MegabyteKey),
                            byteText, lineNumber(limit.ByteKey), messageEmpty},
                           &findings_);
        CheckByteLimit({&limit, byteText, FieldOf<int>(settings_, limit.ByteField), lineNumber(limit.ByteKey),
                        messageEmpty, PlatformName(), MegabyteKeyRules(&settings_, limit.Id)},
                       &findings_);
    }
    for (size_t i = 0; i < excepted_.size(); i++) {
        std::string key = ExceptKey((int)i + 1);
        CheckExceptEntry(key, excepted_[i], lineNumber(key.c_str()), &findings_);
    }
    // Entries past the one that ends the list are never asked for.
    int end = (int)excepted_.size() + 1;
    std::string endKey = ExceptKey(end);
    std::string why = "the list ends at " + endKey + ", which is " +
                      (lineNumber(endKey.c_str()) ? "empty (line " + std::to_string(lineNumber(endKey.c_str())) + ")"
                                                  : std::string("missing"));
    for (const auto &numbered : sorted_.ExceptKeys)
        if (numbered.first > end)
            for (const IniLine *line : numbered.second)
                findings_.warn(line->Number, line->Name + " is never read: " + why);
    CheckWarnLevels(ReadWhole(GlobalSection, WarnPercentKey, path_), lineNumber(WarnPercentKey), &findings_);
    CheckResetPeriod(ReadWhole(GlobalSection, ResetPeriodKey, path_), lineNumber(ResetPeriodKey), &findings_);
    // Passes the text and the integer read from it, so that the check can tell a word read as 0
    // from a written 0.
    CheckPeriodStartDay(ReadWhole(GlobalSection, PeriodStartDayKey, path_),
                        ReadInteger(GlobalSection, PeriodStartDayKey, path_), settings_.ResetPeriod,
                        lineNumber(PeriodStartDayKey), &findings_);
    for (const SharedKeyFinding &finding : CheckSharedKeys(settings_)) {
        if (finding.Warning)
            findings_.warn(lineNumber(finding.Key), finding.Text);
        else
            findings_.note(lineNumber(finding.Key), finding.Text);
    }
    checkInlineComments();
    checkUsersFile();
}

std::string Check::lineOf(const char *key) const
{
    // A key whose lines the platform does not read also shows as not set, as its value has no
    // effect.
    int line = lineNumber(key);
    return line ? "  (line " + std::to_string(line) + ")" : "  (not set)";
}

// PeriodStartDay as the hook uses it.
std::string Check::startDayText(int value) const
{
    ResetPeriodKind period = settings_.ResetPeriod;
    int used = EffectiveStartDay(period, value);
    bool set = lineNumber(PeriodStartDayKey) != 0;
    // A daily reset is settled first, since the start day then plays no part; the written number
    // is still shown if there is one.
    if (period == PeriodDay)
        return set ? std::to_string(value) + ", not used for a daily reset" : "not used for a daily reset";
    std::string day = period == PeriodWeek ? WeekdayName(used)
                      : used == 31        ? std::string("each month's last day")
                                          : "the " + Ordinal(used);
    if (!set)
        return std::to_string(used) + " (" + day + "), the default";
    // Shows the written number beside the one in use, so that a correction made by
    // EffectiveStartDay does not pass unseen.
    if (used != value)
        return std::to_string(value) + ", out of range: " + std::to_string(used) + " (" + day + ") is used";
    return std::to_string(value) + " (" + day + ")";
}

// Builds the text by the key's kind, from settings_ alone, so it shows what the hook uses and not
// what the file says. Each kind decides which type FieldOf reads.
void Check::printKey(const SettingKey &key) const
{
    std::string shown;
    switch (key.Kind) {
    case TextSetting:
        shown = Quoted(&FieldOf<char>(settings_, key.Field));
        break;
    case LoggingSetting:
        if (settings_.LogFile[0] == '\0')
            shown = std::string("off, not read since ") + LogFileKey + " is empty";
        else
            shown = settings_.Logging ? "on" : "off";
        break;
    case IntegerSetting: {
        int value = FieldOf<int>(settings_, key.Field);
        const FlowLimitKeys *limit = nullptr;
        // The limit is found by the address of its key name, so both tables must share the same
        // constant. An integer key that belongs to no limit is shown as the start day; a new
        // integer key of another sort needs a branch of its own here.
        for (const FlowLimitKeys &candidate : FlowLimitTable)
            if (candidate.ByteKey == key.Key)
                limit = &candidate;
        if (!limit)
            shown = startDayText(value);
        else if (MegabyteKeyRules(&settings_, limit->Id))
            shown = std::to_string(value) + ", not used: " + limit->MegabyteKey + " rules";
        else if (value == 0)
            shown = "0, no limit";
        else if (value < 0)
            shown = std::to_string(value) + (RefusesBelowZero()
                                                 ? ", which refuses every " + std::string(limit->Covers) + " command"
                                                 : ", which means no limit");
        else
            shown = SizeWithBytes(value);
        break;
    }
    case MegabyteSetting: {
        long long megabytes = FieldOf<long long>(settings_, key.Field);
        const FlowLimitKeys *limit = nullptr;
        // If no entry of the table matched, limit would stay null and the lines below would read
        // through it. Each megabyte key of the schema therefore has to stand in FlowLimitTable
        // too.
        for (const FlowLimitKeys &candidate : FlowLimitTable)
            if (candidate.MegabyteKey == key.Key)
                limit = &candidate;
        shown = megabytes > 0 ? std::to_string(megabytes) + " MB, " + SizeWithBytes(megabytes * BytesPerMegabyte) +
                                    ": rules the " + limit->Name + " limit"
                              : std::string("0, not used: ") + limit->ByteKey + " decides";
        break;
    }
    case WarnLevelSetting: {
        const WarnLevelSet &levels = FieldOf<WarnLevelSet>(settings_, key.Field);
        std::string list, percents;
        // Builds two lists in one pass. The levels 50, 80 and 95 give "50, 80, 95" for the value
        // and "50%, 80% and 95%" for the sentence.
        for (int i = 0; i < levels.Count; i++) {
            list += (i ? ", " : "") + std::to_string(levels.Levels[i]);
            percents += std::string(i == 0 ? "" : i + 1 == levels.Count ? " and " : ", ") +
                        std::to_string(levels.Levels[i]) + "%";
        }
        if (levels.Count == 1)
            shown = list + ", a warning once a count passes " + percents + " of its limit";
        else if (levels.Count > 1)
            shown = list + ", a warning once a count passes each of " + percents + " of its limit";
        else
            shown = "off";
        break;
    }
    case PeriodSetting: {
        ResetPeriodKind period = FieldOf<ResetPeriodKind>(settings_, key.Field);
        shown = period == PeriodWeek ? "Week" : period == PeriodMonth ? "Month" : "Day";
        break;
    }
    case SwitchSetting:
        shown = FieldOf<bool>(settings_, key.Field) ? "on" : "off";
        break;
    }
    // A text value may hold control bytes, so it passes through VisibleText before it reaches the
    // console.
    std::printf("  %s = %s%s\n", key.Key, VisibleText(shown).c_str(), lineOf(key.Key).c_str());
}

void Check::printExceptList() const
{
    for (size_t i = 0; i < excepted_.size(); i++) {
        std::string key = ExceptKey((int)i + 1);
        std::printf("  %s = %s%s\n", key.c_str(), VisibleText(Quoted(excepted_[i])).c_str(), lineOf(key.c_str()).c_str());
    }
    std::string end = ExceptKey((int)excepted_.size() + 1);
    const char *ends = excepted_.empty() ? "nobody is excepted" : "the list of excepted clients ends here";
    // The entry that ends the list is shown either way: with its line if it stands there empty, or
    // as missing. That tells the user which number to fill in next.
    if (lineNumber(end.c_str()))
        std::printf("  %s = \"\"%s: %s\n", end.c_str(), lineOf(end.c_str()).c_str(), ends);
    else
        std::printf("  %s is missing: %s\n", end.c_str(), ends);
}

// Prints the summary, the sections, the findings and then the users file. The result is the exit
// code: 0 without warnings, 1 with at least one. Notes do not count towards it.
int Check::print() const
{
    std::printf("Settings file: %s\n%s\n\n", VisibleText(path_).c_str(), EffectSummary(settings_, excepted_).c_str());
    for (const char *section : SettingsSections) {
        // Its connection string may hold a password: shown with it hidden.
        if (section == SharedSection) {
            PrintSharedKeys(settings_, [this](const char *key) { return lineOf(key); });
            continue;
        }
        std::printf("[%s]\n", section);
        // Sections are matched by the address of their name, so a key appears only if its table
        // entry uses the same constant as SettingsSections. The order within a section is that of
        // SettingKeys.
        for (int i = 0; i < SettingKeyCount; i++)
            if (SettingKeys[i].Section == section)
                printKey(SettingKeys[i]);
        if (section == GlobalSection)
            printExceptList();
    }
    std::printf("\n");

    // A finding quotes values of the file, which may hold any byte.
    for (Finding finding : findings_.sorted()) {
        finding.Text = VisibleText(finding.Text);
        finding.Cure = VisibleText(finding.Cure);
        std::printf("%s\n", FormatFinding(finding).c_str());
    }
    printUsersFile();
    // Warnings about the users file count as well, so a fault there alone is enough for an exit
    // code of 1.
    int warnings = findings_.warnings() + usersFindings_.warnings();
    std::printf("%s\n", WarningCount(warnings).c_str());
    return warnings == 0 ? 0 : 1;
}

}  // namespace

// Finds the file, reads its bytes and hands the lines to Check. The exit code is 2 when the file
// cannot be located or read, so a script can tell that from the 1 for warnings.
int RunCheck(const CommandLine &line)
{
    if (line.Arguments.size() > 1)
        return UsageError("check takes one settings file or folder");
    if (line.Arguments.size() == 1 && !line.IniPath.empty())
        return UsageError("name the settings file once");
    // line is const, so a copy takes the path given as an argument. The test above has made sure
    // that no other path is overwritten by it.
    CommandLine located = line;
    if (!line.Arguments.empty())
        located.IniPath = line.Arguments[0];

    std::string path;
    std::string why;
    if (!LocateSettingsFile(located, &path, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", VisibleText(why).c_str());
        return 2;
    }
    std::string bytes;
    if (!ReadSettingsBytes(path, &bytes, &why)) {
        std::fprintf(stderr,
                     "tavikctl: cannot read %s: %s\n"
                     "Without it the hook runs with no limits, no log and no exceptions: every command is allowed and "
                     "nothing is written. Put the settings in TavikHook.ini beside the DLL, or name the file to "
                     "check.\n",
                     VisibleText(path).c_str(), why.c_str());
        return 2;
    }
    // Declared before check and so destroyed after it, which the reference and the line pointers
    // inside Check depend on.
    std::vector<IniLine> lines = SplitIniLines(bytes);
    Check check(path, lines);
    check.run();
    return check.print();
}
