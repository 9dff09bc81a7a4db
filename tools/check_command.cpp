// tavikctl check: every setting as the hook will use it, then what in the
// file will not do what it seems to say. The values come from the hook's own
// read of the file; the line numbers and the warnings from the file's lines,
// checked against what the platform's profile read makes of them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "accounting/warning_rules.h"
#include "settings/settings_file.h"
#include "settings/settings_rules.h"
#include "tools/check/shared_keys.h"
#include "tools/ini_lines.h"
#include "tools/inline_comments.h"
#include "tools/size_text.h"
#include "tools/tavikctl.h"

namespace {

const size_t TextLimit = TextBufferSize - 1;
const char ExceptPrefix[] = "ExceptIp";

struct Setting {
    const char *Section;
    const char *Key;
    bool Number;
};

const Setting Settings[] = {
    {"GLOBAL", "LogFile", false},           {"GLOBAL", "Logging", false},
    {"GLOBAL", "TotalFlowLimit", true},     {"GLOBAL", "ServerBlockMsg", false},
    {"Upload", "UploadFlowLimit", true},    {"Upload", "UploadBlockMsg", false},
    {"Download", "DownloadFlowLimit", true}, {"Download", "DownloadBlockMsg", false},
    {"GLOBAL", "WarnPercent", true},
    {"Shared", "Connection", false},        {"Shared", "Farm", false},
};

const char *const Sections[] = {"GLOBAL", "Upload", "Download", "Shared"};

struct Limit {
    const char *Section;
    const char *Key;
    const char *MessageKey;
    const char *Covers;  // the commands it refuses
    int Value;
    const char *Message;
};

struct Finding {
    int Line;  // 0: the file as a whole
    bool Warning;
    std::string Text;
};

std::string Lowered(const std::string &text)
{
    std::string lowered = text;
    for (char &c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return lowered;
}

bool AllDigits(const std::string &text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string KnownSection(const std::string &name)
{
    for (const char *section : Sections)
        if (SameName(name, section))
            return section;
    return "";
}

const Setting *KnownKey(const std::string &name)
{
    for (const Setting &setting : Settings)
        if (SameName(name, setting.Key))
            return &setting;
    return nullptr;
}

// The platform's read of a value, however long, to find the line it came
// from. A result of size - 1 means the buffer cut it.
std::string ReadWhole(const char *section, const std::string &key, const std::string &path)
{
    for (DWORD size = 4096;; size *= 4) {
        std::vector<char> buffer(size);
        DWORD length = GetPrivateProfileStringA(section, key.c_str(), "", buffer.data(), size, path.c_str());
        if (length < size - 1 || size >= (1u << 26))
            return std::string(buffer.data(), length);
    }
}

int Distance(const std::string &a, const std::string &b)
{
    std::string x = Lowered(a);
    std::string y = Lowered(b);
    std::vector<int> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); j++)
        row[j] = (int)j;
    for (size_t i = 1; i <= x.size(); i++) {
        int diagonal = row[0];
        row[0] = (int)i;
        for (size_t j = 1; j <= y.size(); j++) {
            int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// The known name that an unknown one was most likely meant to be: a typo or
// two away, or one of them the start of the other ("LogFileName").
std::string ClosestName(const std::string &name, const std::vector<std::string> &known)
{
    std::string best;
    int bestDistance = 1 << 30;
    for (const std::string &candidate : known) {
        int distance = Distance(name, candidate);
        size_t shorter = std::min(name.size(), candidate.size());
        bool starts = shorter >= 4 && SameName(name.substr(0, shorter), candidate.substr(0, shorter));
        bool close = distance <= 2 || (size_t)distance * 3 <= candidate.size();
        if ((close || starts) && distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

// Whether a client address, written as the server writes one (four numbers
// 0 to 255, no leading zeros, dots between), can equal the text or, for a
// prefix, begin with it.
bool FitsIpv4(const std::string &text, bool whole)
{
    auto octet = [](const std::string &digits) {
        return !digits.empty() && digits.size() <= 3 && (digits.size() == 1 || digits[0] != '0') &&
               std::stoi(digits) <= 255;
    };
    int dots = 0;
    std::string digits;
    for (char c : text) {
        if (c == '.') {
            if (!octet(digits) || ++dots > 3)
                return false;
            digits.clear();
        } else if (c >= '0' && c <= '9') {
            digits += c;
            if (digits.size() > 3)
                return false;
        } else {
            return false;
        }
    }
    if (whole)
        return dots == 3 && octet(digits);
    return digits.empty() || octet(digits);
}

class Check {
public:
    Check(const std::string &path, const std::vector<IniLine> &lines) : path_(path), lines_(lines) {}

    void run();
    int print() const;

private:
    void warn(int line, const std::string &text) { findings_.push_back({line, true, text}); }
    void note(int line, const std::string &text) { findings_.push_back({line, false, text}); }

    // Sorts the lines into the keys the hook reads and warns of the rest.
    void sortLines();
    void sortEntry(const IniLine &line);
    void sortExceptKey(const IniLine &line, const std::string &section);
    // The line that the platform's read of the key takes its value from;
    // warns of every other line that sets the same key.
    const IniLine *resolve(const char *section, const std::string &key);

    void checkLogging();
    void checkLogFile();
    std::vector<Limit> limits() const;
    void checkLimit(const Limit &limit);
    void checkExceptEntries();
    void checkWarnPercent();
    void checkLength(const char *key, const IniLine *line);
    void checkInlineComments();

    std::string lineOf(const IniLine *line) const;
    void printText(const char *key, const char *value) const;
    void printLimit(const Limit &limit) const;

    std::string path_;
    const std::vector<IniLine> &lines_;
    HookSettingsData settings_ = {};
    std::vector<std::string> excepted_;  // as the hook reads them, from ExceptIp1 on
    // Lines by lowered section and key name, for the sections the hook reads.
    std::map<std::pair<std::string, std::string>, std::vector<const IniLine *>> keys_;
    std::map<int, std::vector<const IniLine *>> exceptKeys_;  // by entry number
    std::map<std::string, int> firstHeader_;                  // lowered section name: its first header line
    std::map<std::string, const IniLine *> resolved_;         // lowered key: the line read
    std::vector<Finding> findings_;
};

void Check::sortLines()
{
    std::map<int, int> keysInSection;  // header line: entries under it
    for (const IniLine &line : lines_)
        if (line.Kind == EntryLine || line.Kind == NoEqualsLine)
            keysInSection[line.SectionStart]++;

    for (const IniLine &line : lines_) {
        switch (line.Kind) {
        case SectionLine: {
            std::string known = KnownSection(line.Section);
            if (!known.empty()) {
                firstHeader_.emplace(Lowered(known), line.Number);
                break;
            }
            int entries = keysInSection[line.Number];
            std::string text = "[" + line.Section + "] is not a section the hook reads, so " +
                               (entries == 1 ? std::string("the entry in it has") :
                                               "the " + std::to_string(entries) + " entries in it have") +
                               " no effect";
            std::string closest = ClosestName(line.Section, {std::begin(Sections), std::end(Sections)});
            warn(line.Number, text + (closest.empty() ? "" : ": did you mean [" + closest + "]?"));
            break;
        }
        case UnclosedSectionLine:
            warn(line.Number,
                 line.Name + " has no closing ], so the line is ignored and what follows still belongs to " +
                     (line.Section.empty() ? std::string("no section") : "[" + line.Section + "]"));
            break;
        case NoEqualsLine:
            warn(line.Number, Quoted(line.Name) + " has no =, so it sets nothing");
            break;
        case EntryLine:
            sortEntry(line);
            break;
        default:
            break;
        }
    }
}

void Check::sortEntry(const IniLine &line)
{
    if (line.Name.empty()) {
        warn(line.Number, "an entry without a key name sets nothing");
        return;
    }
    if (line.Section.empty()) {
        const Setting *known = KnownKey(line.Name);
        warn(line.Number, line.Name + " stands above the first [section], where the hook never reads" +
                              (known ? std::string(": it belongs in [") + known->Section + "]" : std::string()));
        return;
    }
    std::string section = KnownSection(line.Section);
    if (section.empty())
        return;  // the section's own warning covers its entries
    std::string where = " in [" + line.Section + "]";

    if (line.Name.size() >= strlen(ExceptPrefix) && SameName(line.Name.substr(0, strlen(ExceptPrefix)), ExceptPrefix)) {
        sortExceptKey(line, section);
        return;
    }
    const Setting *known = KnownKey(line.Name);
    if (known && section == known->Section) {
        keys_[{Lowered(section), Lowered(line.Name)}].push_back(&line);
        return;
    }
    if (known) {
        warn(line.Number, line.Name + where + " is never read: it belongs in [" + known->Section + "]");
        return;
    }

    // An exception key with a typo keeps its number: ExeptIp2 means ExceptIp2.
    size_t digits = line.Name.find_last_not_of("0123456789") + 1;
    std::vector<std::string> candidates;
    for (const Setting &setting : Settings)
        candidates.push_back(setting.Key);
    candidates.push_back(ExceptPrefix + (digits < line.Name.size() ? line.Name.substr(digits) : std::string("1")));
    std::string closest = ClosestName(line.Name, candidates);
    std::string text = line.Name + where + " is not a key the hook reads";
    if (line.Name[0] == '#')
        text += " (only ; starts a comment)";
    if (closest.empty()) {
        warn(line.Number, text + ", so it has no effect");
        return;
    }
    const Setting *meant = KnownKey(closest);
    std::string meantSection = meant ? meant->Section : "GLOBAL";
    warn(line.Number, text + ": did you mean " + closest +
                          (meantSection == section ? std::string() : ", in [" + meantSection + "]") + "?");
}

void Check::sortExceptKey(const IniLine &line, const std::string &section)
{
    std::string number = line.Name.substr(strlen(ExceptPrefix));
    std::string where = " in [" + line.Section + "]";
    if (section != "GLOBAL")
        warn(line.Number, line.Name + where + " is never read: exception entries belong in [GLOBAL]");
    else if (!AllDigits(number))
        warn(line.Number, line.Name + " is never read: an exception key is ExceptIp followed by a number, as in "
                                      "ExceptIp1");
    else if (number.find_first_not_of('0') == std::string::npos)
        warn(line.Number, line.Name + " is never read: the list starts at ExceptIp1");
    else if (number[0] == '0')
        warn(line.Number, line.Name + " is never read: the hook asks for ExceptIp" +
                              number.substr(number.find_first_not_of('0')) + ", without leading zeros");
    else
        exceptKeys_[number.size() > 9 ? 1 << 30 : std::stoi(number)].push_back(&line);
}

const IniLine *Check::resolve(const char *section, const std::string &key)
{
    resolved_[Lowered(key)] = nullptr;
    std::vector<const IniLine *> candidates;
    if (strncmp(key.c_str(), ExceptPrefix, strlen(ExceptPrefix)) == 0) {
        auto found = exceptKeys_.find(std::stoi(key.substr(strlen(ExceptPrefix))));
        if (found != exceptKeys_.end())
            candidates = found->second;
    } else {
        auto found = keys_.find({Lowered(section), Lowered(key)});
        if (found != keys_.end())
            candidates = found->second;
    }
    if (candidates.empty())
        return nullptr;

    std::string read = ReadWhole(section, key, path_);
    const IniLine *winner = nullptr;
    for (const IniLine *line : candidates)
        if (!winner && line->Value == read)
            winner = line;
    if (!winner && !read.empty())
        winner = candidates[0];  // the platform unquotes some value otherwise; the first one still wins

    int firstHeader = firstHeader_[Lowered(section)];
    for (const IniLine *line : candidates) {
        if (line == winner)
            continue;
        if (winner)
            warn(line->Number, key + " is set again here, and the hook uses the one on line " +
                                   std::to_string(winner->Number));
        else if (line->SectionStart != firstHeader)
            warn(line->Number, key + " is never read: it is in a second [" + section + "] (the first is on line " +
                                   std::to_string(firstHeader) + "), and the profile read looks only in the first");
        else
            warn(line->Number, key + " is never read: the platform's profile read does not find it");
    }
    resolved_[Lowered(key)] = winner;
    return winner;
}

void Check::checkLength(const char *key, const IniLine *line)
{
    if (line && line->Value.size() > TextLimit)
        warn(line->Number, std::string(key) + " is " + std::to_string(line->Value.size()) +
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

void Check::checkLogging()
{
    const IniLine *logging = resolved_["logging"];
    std::string value = ReadWhole("GLOBAL", "Logging", path_);
    int line = logging ? logging->Number : 0;
    if (value.empty() && settings_.LogFile[0] != '\0') {
        const IniLine *logFile = resolved_["logfile"];
        note(logFile ? logFile->Number : 0,
             "LogFile is set but Logging is missing or empty, so no log is written; Logging=ON turns it on");
    }
    if (value.empty() || SaysOff(value))
        return;
    if (settings_.LogFile[0] == '\0')
        warn(line, "Logging = " + Quoted(value) + " has no effect: LogFile is missing or empty, so no log is written");
    else if (!settings_.Logging)
        warn(line, "Logging = " + Quoted(value) + " leaves logging off: only ON, in any mix of case, turns it on");
}

bool IsRelative(const std::string &path)
{
    bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return !drive && (path.empty() || (path[0] != '\\' && path[0] != '/'));
}

void Check::checkLogFile()
{
    std::string logFile = settings_.LogFile;
    if (logFile.empty())
        return;
    const IniLine *source = resolved_["logfile"];
    int line = source ? source->Number : 0;
    std::string shown = "LogFile " + Quoted(logFile);
    if (logFile.find('%') != std::string::npos) {
        warn(line, shown + " is taken as it stands: the hook does not expand environment variables");
        return;
    }
    if (IsRelative(logFile)) {
        note(line, shown + " is a relative path: the hook opens it from the server's current folder");
        return;
    }
    DWORD attributes = GetFileAttributesA(logFile.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        warn(line, shown + " is a folder, so no log can be written");
        return;
    }
    std::string folder = logFile.substr(0, logFile.find_last_of("\\/") + 1);
    DWORD folderAttributes = GetFileAttributesA(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        warn(line, "the folder of LogFile, " + Quoted(folder) + ", does not exist, so no log is written");
}

std::string Consequence(int value, const char *covers)
{
    if (value == 0)
        return "0, which means no limit";
    if (value < 0)
        return std::to_string(value) + ", which refuses every " + covers + " command";
    return std::to_string(value) + ", a limit of " + SizeWithBytes(value);
}

std::vector<Limit> Check::limits() const
{
    return {
        {"GLOBAL", "TotalFlowLimit", "ServerBlockMsg", "upload and download", settings_.TotalFlowLimit,
         settings_.ServerBlockMsg},
        {"Upload", "UploadFlowLimit", "UploadBlockMsg", "upload", settings_.UploadFlowLimit, settings_.UploadBlockMsg},
        {"Download", "DownloadFlowLimit", "DownloadBlockMsg", "download", settings_.DownloadFlowLimit,
         settings_.DownloadBlockMsg},
    };
}

void Check::checkLimit(const Limit &limit)
{
    const IniLine *source = resolved_[Lowered(limit.Key)];
    int line = source ? source->Number : 0;
    int value = limit.Value;
    const char *covers = limit.Covers;
    std::string text = ReadWhole(limit.Section, limit.Key, path_);
    std::string shown = std::string(limit.Key) + " = " + Quoted(text);
    bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
    std::string digits = text.substr(sign ? 1 : 0);
    // "1000 ; a comment" reads as the 1000 it seems to say, but profile files
    // know no comments after a value: the text is part of it.
    size_t numberEnd = text.find_first_not_of("0123456789", sign ? 1 : 0);
    size_t rest = numberEnd == std::string::npos ? numberEnd : text.find_first_not_of(" \t", numberEnd);
    if (numberEnd > (sign ? 1u : 0u) && rest != std::string::npos && rest > numberEnd && text[rest] == ';') {
        note(line, shown + ": the integer read stops at the blank; what follows is part of the value, not a comment");
        text = text.substr(0, numberEnd);
        digits = text.substr(sign ? 1 : 0);
    }

    if (!text.empty() && !AllDigits(digits)) {
        warn(line, shown + " is not a plain decimal number; the platform's integer read makes it " +
                       Consequence(value, covers));
    } else if (!text.empty()) {
        size_t significant = digits.find_first_not_of('0');
        std::string magnitude = significant == std::string::npos ? "0" : digits.substr(significant);
        long long written = magnitude.size() > 12 ? 1LL << 40 : std::stoll(magnitude);
        if (text[0] == '-')
            written = -written;
        if (written > 2147483647LL || written < -2147483648LL)
            warn(line, shown + " does not fit in 32 bits (the largest limit is 2147483647); the platform's integer "
                               "read makes it " + Consequence(value, covers));
        else if (written < 0 && value == 0)
            warn(line, shown + " is negative, and this platform's integer read makes it 0, which means no limit; "
                               "where negative numbers pass through, it refuses every " + covers + " command");
        else if (written != value)
            warn(line, shown + ": the platform's integer read makes it " + Consequence(value, covers));
        else if (value < 0)
            warn(line, shown + " is negative: it refuses every " + covers +
                           " command (where the platform's integer read makes negative numbers 0, there is no limit)");
    }
    if (value != 0 && limit.Message[0] == '\0')
        warn(line, std::string(limit.Key) + " is set but " + limit.MessageKey +
                       " is missing or empty, so refused clients get an empty reply");
}

void Check::checkExceptEntries()
{
    for (size_t i = 0; i < excepted_.size(); i++) {
        std::string key = ExceptPrefix + std::to_string(i + 1);
        const IniLine *source = resolved_[Lowered(key)];
        int line = source ? source->Number : 0;
        const std::string &entry = excepted_[i];
        std::string shown = key + " = " + Quoted(entry);
        size_t last = entry.rfind('*');
        if (last == std::string::npos) {
            if (!FitsIpv4(entry, true))
                warn(line, shown + " can never match: an entry without * must equal a client address in full, and "
                                   "those are four numbers 0 to 255 with dots between and no leading zeros");
            continue;
        }
        std::string prefix = entry.substr(0, last);
        if (prefix.find('*') != std::string::npos)
            warn(line, shown + ": only the last * makes a prefix, and the ones before it stand for themselves, so "
                               "it matches only addresses that begin with " + Quoted(prefix) + ", and no client "
                               "address does");
        else if (!FitsIpv4(prefix, false))
            warn(line, shown + " can never match: no client address (four numbers 0 to 255 with dots between and "
                               "no leading zeros) begins with " + Quoted(prefix));
        else if (last + 1 < entry.size())
            warn(line, shown + ": what follows the * is ignored, so it excepts " +
                           (prefix.empty() ? std::string("every client") :
                                             "every address that begins with " + Quoted(prefix)));
        else if (prefix.empty())
            note(line, shown + " excepts every client: nothing is counted and nothing is refused");
    }

    // Entries past the one that ends the list are never asked for.
    int end = (int)excepted_.size() + 1;
    const IniLine *ending = resolved_[Lowered(ExceptPrefix + std::to_string(end))];
    std::string why = "the list ends at ExceptIp" + std::to_string(end) + ", which is " +
                      (ending ? "empty (line " + std::to_string(ending->Number) + ")" : std::string("missing"));
    for (const auto &entry : exceptKeys_)
        if (entry.first > end)
            for (const IniLine *line : entry.second)
                warn(line->Number, line->Name + " is never read: " + why);
}

// What seems a comment after a text value is part of it for the hook.
void Check::checkInlineComments()
{
    const struct {
        const char *Key;
        const char *Value;
        ValueKind Kind;
    } texts[] = {
        {"LogFile", settings_.LogFile, FilePath},
        {"ServerBlockMsg", settings_.ServerBlockMsg, ReplyText},
        {"UploadBlockMsg", settings_.UploadBlockMsg, ReplyText},
        {"DownloadBlockMsg", settings_.DownloadBlockMsg, ReplyText},
    };
    for (const auto &text : texts) {
        std::string value = text.Value;
        size_t start = InlineCommentStart(value, text.Kind);
        if (start == std::string::npos)
            continue;
        const IniLine *source = resolved_[Lowered(text.Key)];
        std::string shown = std::string(text.Key) + " = " + Quoted(value) + ": profile files know no comments after "
                            "a value, so " + Quoted(value.substr(start)) + " is part of it";
        if (text.Kind == FilePath)
            warn(source ? source->Number : 0, shown + ", and the log goes to a file named " + Quoted(value) +
                                                  "; put the comment on a line of its own, starting with ;");
        else
            warn(source ? source->Number : 0, shown + ", and clients see all of it in the reply to a refused "
                                                  "command; put the comment on a line of its own, starting with ;");
    }
}

void Check::checkWarnPercent()
{
    std::string text = ReadWhole("GLOBAL", "WarnPercent", path_);
    if (text.empty())
        return;
    const IniLine *source = resolved_["warnpercent"];
    int line = source ? source->Number : 0;
    // The platform's read, to say what a value that gives no level reads as.
    int value = (int)GetPrivateProfileIntA(GlobalSection, WarnPercentKey, 0, path_.c_str());
    std::string shown = "WarnPercent = " + Quoted(text);
    std::string effect = WarnPercentUsable(value) ? "the hook warns once a count passes " + std::to_string(value) +
                                                        "% of its limit"
                                                  : "the warning is off";
    bool sign = text[0] == '-' || text[0] == '+';
    std::string digits = text.substr(sign ? 1 : 0);
    if (!AllDigits(digits)) {
        warn(line, shown + " is not a whole number; the platform's integer read makes it " + std::to_string(value) +
                       ", so " + effect);
        return;
    }
    size_t significant = digits.find_first_not_of('0');
    std::string magnitude = significant == std::string::npos ? "0" : digits.substr(significant);
    long long written = magnitude.size() > 12 ? 1LL << 40 : std::stoll(magnitude);
    if (text[0] == '-')
        written = -written;
    if (written != value)
        warn(line, shown + ": the platform's integer read makes it " + std::to_string(value) + ", so " + effect);
    else if (value < 0)
        warn(line, shown + " is negative, so the warning is off; a warning wants a whole number from 1 to 99");
    else if (value == 0)
        warn(line, shown + " is 0, so the warning is off; a warning wants a whole number from 1 to 99");
    else if (value >= 100)
        warn(line, shown + " is 100 or more, so the warning is off; a warning wants a whole number from 1 to 99");
}

void Check::run()
{
    ReadSettingsFile(path_.c_str(), &settings_);
    char entry[TextBufferSize];
    while (ReadExceptEntry(path_.c_str(), (int)excepted_.size() + 1, entry))
        excepted_.push_back(entry);

    sortLines();
    for (const Setting &setting : Settings)
        checkLength(setting.Key, resolve(setting.Section, setting.Key));
    for (size_t number = 1; number <= excepted_.size() + 1; number++) {
        std::string key = ExceptPrefix + std::to_string(number);
        const IniLine *line = resolve("GLOBAL", key);
        if (number <= excepted_.size())
            checkLength(key.c_str(), line);
    }

    checkLogFile();
    checkLogging();
    for (const Limit &limit : limits())
        checkLimit(limit);
    checkExceptEntries();
    checkWarnPercent();
    checkInlineComments();
    for (const SharedKeyFinding &finding : CheckSharedKeys(settings_)) {
        const IniLine *source = resolved_[Lowered(finding.Key)];
        if (finding.Warning)
            warn(source ? source->Number : 0, finding.Text);
        else
            note(source ? source->Number : 0, finding.Text);
    }
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const Finding &a, const Finding &b) { return a.Line < b.Line; });
}

std::string Check::lineOf(const IniLine *line) const
{
    return line ? "  (line " + std::to_string(line->Number) + ")" : "  (not set)";
}

void Check::printText(const char *key, const char *value) const
{
    std::printf("  %s = %s%s\n", key, Quoted(value).c_str(), lineOf(resolved_.at(Lowered(key))).c_str());
}

void Check::printLimit(const Limit &limit) const
{
    std::string shown = limit.Value == 0 ? "0, no limit"
                        : limit.Value < 0
                            ? std::to_string(limit.Value) + ", which refuses every " + limit.Covers + " command"
                            : SizeWithBytes(limit.Value);
    std::printf("  %s = %s%s\n", limit.Key, shown.c_str(), lineOf(resolved_.at(Lowered(limit.Key))).c_str());
}

int Check::print() const
{
    std::vector<Limit> all = limits();
    std::printf("Settings file: %s\n\n[GLOBAL]\n", path_.c_str());
    printText("LogFile", settings_.LogFile);
    const IniLine *logging = resolved_.at("logging");
    if (settings_.LogFile[0] == '\0')
        std::printf("  Logging = off, not read since LogFile is empty%s\n", lineOf(logging).c_str());
    else
        std::printf("  Logging = %s%s\n", settings_.Logging ? "on" : "off", lineOf(logging).c_str());
    printLimit(all[0]);
    printText("ServerBlockMsg", settings_.ServerBlockMsg);
    if (WarnPercentUsable((settings_.WarnLevels.Count ? settings_.WarnLevels.Levels[0] : 0)))
        std::printf("  WarnPercent = %d, a warning once a count passes %d%% of its limit%s\n", (settings_.WarnLevels.Count ? settings_.WarnLevels.Levels[0] : 0),
                    (settings_.WarnLevels.Count ? settings_.WarnLevels.Levels[0] : 0), lineOf(resolved_.at("warnpercent")).c_str());
    else
        std::printf("  WarnPercent = off%s\n", lineOf(resolved_.at("warnpercent")).c_str());
    for (size_t i = 0; i < excepted_.size(); i++)
        printText((ExceptPrefix + std::to_string(i + 1)).c_str(), excepted_[i].c_str());
    std::string end = ExceptPrefix + std::to_string(excepted_.size() + 1);
    const char *ends = excepted_.empty() ? "nobody is excepted" : "the list of excepted clients ends here";
    if (const IniLine *ending = resolved_.at(Lowered(end)))
        std::printf("  %s = \"\"%s: %s\n", end.c_str(), lineOf(ending).c_str(), ends);
    else
        std::printf("  %s is missing: %s\n", end.c_str(), ends);
    std::printf("[Upload]\n");
    printLimit(all[1]);
    printText("UploadBlockMsg", settings_.UploadBlockMsg);
    std::printf("[Download]\n");
    printLimit(all[2]);
    printText("DownloadBlockMsg", settings_.DownloadBlockMsg);
    PrintSharedKeys(settings_, [this](const char *key) { return lineOf(resolved_.at(Lowered(key))); });
    std::printf("\n");

    int warnings = 0;
    for (const Finding &finding : findings_) {
        std::string where = finding.Line ? "line " + std::to_string(finding.Line) + ": " : std::string();
        std::printf("%s%s: %s\n", where.c_str(), finding.Warning ? "warning" : "note", finding.Text.c_str());
        warnings += finding.Warning ? 1 : 0;
    }
    if (warnings == 0)
        std::printf("No warnings.\n");
    else
        std::printf("%d warning%s.\n", warnings, warnings == 1 ? "" : "s");
    return warnings == 0 ? 0 : 1;
}

// The file's bytes as the ANSI functions see them: a UTF-16 file is read
// through the system code page.
bool ReadSettingsBytes(const std::string &path, std::string *bytes, std::string *why)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        char text[512] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                       sizeof text, nullptr);
        std::string reason = text;
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.'))
            reason.pop_back();
        *why = reason.empty() ? "error " + std::to_string(error) : reason;
        return false;
    }
    char buffer[65536];
    DWORD got = 0;
    bytes->clear();
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes->append(buffer, got);
    CloseHandle(file);

    if (bytes->size() >= 2 && (unsigned char)(*bytes)[0] == 0xFF && (unsigned char)(*bytes)[1] == 0xFE) {
        std::wstring wide((bytes->size() - 2) / 2, L'\0');
        memcpy(&wide[0], bytes->data() + 2, wide.size() * 2);
        int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
        std::string ansi(size, '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), (int)wide.size(), &ansi[0], size, nullptr, nullptr);
        *bytes = ansi;
    }
    return true;
}

}  // namespace

int RunCheck(const CommandLine &line)
{
    if (line.Arguments.size() > 1)
        return UsageError("check takes one settings file or folder");
    if (line.Arguments.size() == 1 && !line.IniPath.empty())
        return UsageError("name the settings file once");
    CommandLine located = line;
    if (!line.Arguments.empty())
        located.IniPath = line.Arguments[0];

    std::string path;
    std::string why;
    if (!LocateSettingsFile(located, &path, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 2;
    }
    std::string bytes;
    if (!ReadSettingsBytes(path, &bytes, &why)) {
        std::fprintf(stderr,
                     "tavikctl: cannot read %s: %s\n"
                     "The hook would then run as without a settings file: no limits, no log and no exceptions.\n",
                     path.c_str(), why.c_str());
        return 2;
    }
    std::vector<IniLine> lines = SplitIniLines(bytes);
    Check check(path, lines);
    check.run();
    return check.print();
}
