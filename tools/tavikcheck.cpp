// tavikcheck: shows a TavikHook.ini as the hook will load it, and warns of
// the entries that do not do what they seem to. The effective values come
// from the same profile calls, buffer sizes and order as the hook's load;
// the warnings come from extra reads of the whole file.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "settings/settings_rules.h"

namespace {

const int TextSize = 1024;  // every text buffer of the hook
const char SettingsFileName[] = "TavikHook.ini";

const char UsageText[] =
    "usage: tavikcheck [--address A] [PATH]\n"
    "  PATH         a TavikHook.ini, or the folder that holds it (default: this folder)\n"
    "  --address A  also tell whether client address A is excepted, and by which entry\n"
    "exit code: 0 no warnings, 1 warnings, 2 usage error\n";

int UsageError(const std::string &why)
{
    std::fprintf(stderr, "tavikcheck: %s\n%s", why.c_str(), UsageText);
    return 2;
}

// The Windows comparison serves section and key names here and file names in ResolvePath, so
// "uploadflowlimit" matches UploadFlowLimit and is not reported as a typo.
bool SameName(const std::string &a, const std::string &b)
{
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;  // profile names ignore case
}

// Empty text is not a number here. CheckNames relies on that for a bare "ExceptIp", whose number
// part is empty, and CheckLimit for a lone "-", which leaves nothing once the sign is gone.
bool AllDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// What the hook gets for a text: at most 1023 characters.
std::string ReadAsHook(const char *section, const char *key, const std::string &path)
{
    char buffer[TextSize];
    // The empty default makes a missing file, section or key look the same as an empty value. The
    // exception loop in main ends on exactly that answer.
    GetPrivateProfileStringA(section, key, "", buffer, TextSize, path.c_str());
    return buffer;
}

// The whole value, however long. A result of size - 1 means it was cut.
std::string ReadWhole(const char *section, const char *key, const std::string &path)
{
    // The sizes run 4096, 16384 and so on, four times larger each round. At 1u << 26, which is
    // 67108864, the result is taken even if it may be cut, so the loop always ends.
    for (DWORD size = 4096;; size *= 4) {
        std::vector<char> buffer(size);
        DWORD length = GetPrivateProfileStringA(section, key, "", buffer.data(), size, path.c_str());
        if (length < size - 1 || size >= (1u << 26))
            return std::string(buffer.data(), length);
    }
}

// Section names (section == nullptr) or the key names of a section. Such a
// list is cut at size - 2.
std::vector<std::string> ListNames(const char *section, const std::string &path)
{
    for (DWORD size = 4096;; size *= 4) {
        std::vector<char> buffer(size);
        DWORD length = GetPrivateProfileStringA(section, nullptr, "", buffer.data(), size, path.c_str());
        if (length < size - 2 || size >= (1u << 26)) {
            std::vector<std::string> names;
            // The list is a run of names, each closed by a null, with one more null after the
            // last. Stepping by strlen + 1 lands on the next name, and an empty name or the
            // returned length ends the walk.
            for (const char *name = buffer.data(); name < buffer.data() + length && *name; name += strlen(name) + 1)
                names.push_back(name);
            return names;
        }
    }
}

// Shared by all the checks: ResolvePath sets the path before anything is read, and each check adds
// its warnings in the order found. Main prints them after the values and takes the exit code from
// whether there are any.
struct Check {
    std::string path;
    std::vector<std::string> warnings;

    void warn(const std::string &text) { warnings.push_back(text); }
};

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// A value of 1023 characters passes and one of 1024 is reported, because the hook's buffer of 1024
// also holds the closing null.
void WarnIfCut(Check &check, const char *section, const char *key)
{
    std::string whole = ReadWhole(section, key, check.path);
    if (whole.size() > TextSize - 1)
        check.warn(std::string(key) + " is " + std::to_string(whole.size()) +
                   " characters long; the hook uses only its first 1023");
}

struct KnownKey {
    const char *section;
    const char *key;
};

// Each key with the one section it counts in, so that CheckNames can tell a misplaced key from an
// unknown one. ExceptIp keys are not in the table because their numbers are open-ended; CheckNames
// handles them first.
const KnownKey KnownKeys[] = {
    {"GLOBAL", "LogFile"},          {"GLOBAL", "Logging"},          {"GLOBAL", "TotalFlowLimit"},
    {"GLOBAL", "ServerBlockMsg"},   {"Upload", "UploadFlowLimit"},  {"Upload", "UploadBlockMsg"},
    {"Download", "DownloadFlowLimit"}, {"Download", "DownloadBlockMsg"},
};

const char ExceptPrefix[] = "ExceptIp";

// Looks at the prefix only, so "exceptip7" and "ExceptIpX" both match. What follows the prefix is
// judged in CheckNames, which can then give the exact reason why an entry is not read.
bool IsExceptKeyLike(const std::string &key)
{
    return key.size() >= strlen(ExceptPrefix) && SameName(key.substr(0, strlen(ExceptPrefix)), ExceptPrefix);
}

// Keys and sections that the hook never reads: typos, keys in the wrong
// section, and exception entries it cannot reach.
void CheckNames(Check &check, size_t exceptCount)
{
    // The parameter exceptCount is the length of the unbroken run of entries that main has read,
    // so this check has to come after that loop.
    for (const std::string &section : ListNames(nullptr, check.path)) {
        bool known = SameName(section, "GLOBAL") || SameName(section, "Upload") || SameName(section, "Download");
        // An unknown section gets one warning for the whole of it; its keys are not listed one by
        // one.
        if (!known) {
            check.warn("section [" + section + "] is never read");
            continue;
        }
        for (const std::string &key : ListNames(section.c_str(), check.path)) {
            if (IsExceptKeyLike(key)) {
                std::string number = key.substr(strlen(ExceptPrefix));
                // The order of these tests matters. AllDigits refuses an empty number, which makes
                // number[0] valid, and the limit of nine digits keeps std::stoul in range. With
                // two entries read, ExceptIp3 is the gap that ends the list, so ExceptIp4 and
                // above are reported.
                if (!SameName(section, "GLOBAL"))
                    check.warn(key + " in [" + section + "] is never read: exception entries belong in [GLOBAL]");
                else if (!AllDigits(number))
                    check.warn(key + " is never read: exception keys are ExceptIp followed by a number");
                else if (number[0] == '0')
                    check.warn(key + " is never read: exception keys are numbered without leading zeros");
                else if (number.size() > 9 || std::stoul(number) > exceptCount + 1)
                    check.warn(key + " is never read: the list ends at ExceptIp" + std::to_string(exceptCount + 1) +
                               ", which is missing or empty");
                continue;
            }
            const KnownKey *match = nullptr;
            for (const KnownKey &known : KnownKeys)
                if (SameName(key, known.key))
                    match = &known;
            if (!match)
                check.warn(key + " in [" + section + "] is not a setting the hook reads");
            else if (!SameName(section, match->section))
                check.warn(key + " in [" + section + "] is never read: it belongs in [" + match->section + "]");
        }
    }
}

// The first four fields are fixed text from the table in main. The value and the message are
// filled in there by the same reads as the hook's, before CheckLimit looks at them.
struct Limit {
    const char *section;
    const char *key;
    const char *label;
    const char *messageKey;
    int value;
    std::string message;
};

void CheckLimit(Check &check, const Limit &limit)
{
    std::string raw = ReadWhole(limit.section, limit.key, check.path);
    // Only one leading minus is taken off, so "-5" is tested as "5" while "--5" still fails as not
    // plain digits.
    std::string digits = !raw.empty() && raw[0] == '-' ? raw.substr(1) : raw;
    std::string readAs = "; the hook reads it as " + std::to_string(limit.value);
    // A missing or empty limit draws no warning here. The test for more than ten digits comes
    // before std::stoll so that the conversion cannot overflow; 3000000000 has ten digits,
    // converts, and is then found to be above 2147483647.
    if (!raw.empty() && !AllDigits(digits))
        check.warn(std::string(limit.key) + " = " + Quoted(raw) + " is not plain decimal digits" + readAs);
    else if (!raw.empty() && (digits.size() > 10 || std::stoll(digits) > 2147483647LL))
        check.warn(std::string(limit.key) + " = " + raw + " is beyond 2147483647" + readAs);
    // This tests the number the hook ends up with, not the text in the file, as the number is what
    // decides about a command.
    if (limit.value < 0)
        check.warn(std::string(limit.key) + " is negative (" + std::to_string(limit.value) +
                   "): every command it covers is refused");
    // A limit of 0 means no limit, so nobody is refused by it and its message may be empty.
    if (limit.value != 0 && limit.message.empty())
        check.warn(std::string(limit.key) + " is set but " + limit.messageKey +
                   " is empty: refused clients get an empty reply");
}

// "C:\logs\a.log", "C:/logs/a.log" and any path that starts with a slash or backslash count as
// absolute. "C:a.log" does not, since Windows takes it from the current folder of that drive.
bool IsAbsolute(const std::string &path)
{
    bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

void CheckLogFile(Check &check, const std::string &logFile)
{
    if (!IsAbsolute(logFile)) {
        check.warn("LogFile " + Quoted(logFile) +
                   " is a relative path: it is taken from the server's working folder, not the DLL's");
        return;
    }
    DWORD attributes = GetFileAttributesA(logFile.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        check.warn("LogFile " + Quoted(logFile) + " is a folder, not a file: no log can be written");
        return;
    }
    // An absolute path has at least one separator, so the search always finds one. Keeping it in
    // the folder matters for "C:\a.log": the result is "C:\", the root, and not "C:", which means
    // the drive's current folder.
    size_t separator = logFile.find_last_of("\\/");
    std::string folder = logFile.substr(0, separator + 1);
    DWORD folderAttributes = GetFileAttributesA(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        check.warn("the folder of LogFile, " + Quoted(folder) + ", does not exist: no log can be written");
}

// The path as the hook would name it: TavikHook.ini in a folder.
bool ResolvePath(const std::string &argument, Check &check)
{
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(argument.empty() ? "." : argument.c_str(), sizeof full, full, nullptr);
    // GetFullPathNameA returns 0 on failure and the size it needs when the buffer is too small, so
    // both cases are caught here.
    if (length == 0 || length >= sizeof full)
        return false;
    std::string path = full;
    DWORD attributes = GetFileAttributesA(path.c_str());
    // A path that ends in a backslash counts as a folder even when nothing exists there. A missing
    // folder is then reported by the name of the settings file it would hold.
    bool folder = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) || path.back() == '\\';
    if (folder && path.back() != '\\')
        path += '\\';

    char asHook[TextSize];
    // For a folder, asHook becomes the path to check. For a file the call matters only for its
    // answer, whether the hook could hold such a path, and the path stays as given. A failure
    // still returns true, so the rest of the report is made.
    if (!BuildSettingsPath(path.c_str(), asHook, sizeof asHook)) {
        check.path = folder ? path + SettingsFileName : path;
        check.warn("the path is too long for the hook, which then reads no settings file at all");
        return true;
    }
    check.path = folder ? std::string(asHook) : path;
    if (!folder && !SameName(path.substr(path.find_last_of('\\') + 1), SettingsFileName))
        check.warn("the hook reads only TavikHook.ini beside the DLL; this file is checked as if it were that one");
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string argument;
    bool haveArgument = false;
    bool haveAddress = false;
    std::string address;
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        if (word == "--help" || word == "-h" || word == "/?") {
            std::printf("%s", UsageText);
            return 0;
        }
        if (word == "--address") {
            if (i + 1 >= argc)
                return UsageError("--address needs a client address");
            haveAddress = true;
            // Taking the next word here keeps the address from being read as PATH on the next
            // round.
            address = argv[++i];
        } else if (word.size() > 1 && word[0] == '-' && word[1] == '-') {
            return UsageError("unknown option " + word);
        } else if (haveArgument) {
            return UsageError("only one settings file or folder");
        } else {
            argument = word;
            haveArgument = true;
        }
    }

    Check check;
    if (!ResolvePath(argument, check))
        return UsageError("cannot make a full path of " + Quoted(argument));
    const std::string &path = check.path;
    const char *file = path.c_str();
    // A missing file is a warning and not an error. The profile calls then return their defaults,
    // and the report shows what the hook runs with; only CheckNames is left out.
    DWORD attributes = GetFileAttributesA(file);
    bool exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!exists)
        check.warn("there is no settings file " + Quoted(path) +
                   ": the hook runs with no limits, no log and no exceptions");

    // The hook's load, in its order.
    std::string logFile = ReadAsHook("GLOBAL", "LogFile", path);
    std::string logging = ReadAsHook("GLOBAL", "Logging", path);  // the hook skips this when LogFile is empty
    Limit limits[] = {
        {"GLOBAL", "TotalFlowLimit", "Total limit", "ServerBlockMsg", 0, {}},
        {"Upload", "UploadFlowLimit", "Upload limit", "UploadBlockMsg", 0, {}},
        {"Download", "DownloadFlowLimit", "Download limit", "DownloadBlockMsg", 0, {}},
    };
    for (Limit &limit : limits) {
        // The call returns an unsigned number. The cast brings back the sign: "-5" arrives as
        // 4294967291 and becomes -5, which CheckLimit then reports as negative.
        limit.value = (int)GetPrivateProfileIntA(limit.section, limit.key, 0, file);
        limit.message = ReadAsHook(limit.section, limit.messageKey, path);
    }

    // The exception list as each event reads it: up to the first key that
    // is missing or empty.
    std::vector<std::string> excepted;
    // With ExceptIp1, ExceptIp2 and ExceptIp4 in the file, the loop stops at 3 and keeps two
    // entries; CheckNames later reports ExceptIp4.
    for (int number = 1; number > 0; number++) {
        std::string key = ExceptPrefix + std::to_string(number);
        std::string entry = ReadAsHook("GLOBAL", key.c_str(), path);
        if (entry.empty())
            break;
        WarnIfCut(check, "GLOBAL", key.c_str());
        excepted.push_back(entry);
    }

    bool loggingOn = !logFile.empty() && LoggingValueIsOn(logging.c_str());
    std::string why;
    // The reason is printed only when logging is off. A missing Logging key beside a LogFile gives
    // a reason but no warning, while a value other than ON gives both.
    if (logFile.empty()) {
        why = "LogFile is missing or empty";
        if (LoggingValueIsOn(logging.c_str()))
            check.warn("Logging is ON but LogFile is missing or empty: no log is written");
    } else if (logging.empty()) {
        why = "Logging is missing or empty";
    } else if (!loggingOn) {
        why = "Logging is " + Quoted(logging) + ", and only ON, in any case, turns it on";
        check.warn("Logging = " + Quoted(logging) + " leaves logging off: only ON, in any case, turns it on");
    }
    if (!logFile.empty())
        CheckLogFile(check, logFile);
    WarnIfCut(check, "GLOBAL", "LogFile");
    for (const Limit &limit : limits) {
        CheckLimit(check, limit);
        WarnIfCut(check, limit.section, limit.messageKey);
    }
    if (exists)
        CheckNames(check, excepted.size());

    std::printf("Settings file:    %s%s\n", file, exists ? "" : "  (missing)");
    std::printf("Log file:         %s\n", logFile.empty() ? "(none)" : logFile.c_str());
    std::printf("Logging:          %s\n", loggingOn ? "on" : ("off (" + why + ")").c_str());
    for (const Limit &limit : limits) {
        std::string label = std::string(limit.label) + ":";
        if (limit.value == 0)
            std::printf("%-17s 0 (none)\n", label.c_str());
        else
            std::printf("%-17s %d bytes\n", label.c_str(), limit.value);
    }
    for (const Limit &limit : limits)
        std::printf("%-17s %s\n", (std::string(limit.messageKey) + ":").c_str(), Quoted(limit.message).c_str());
    std::printf("Excepted clients: %s\n", excepted.empty() ? "none" : std::to_string(excepted.size()).c_str());
    for (size_t i = 0; i < excepted.size(); i++)
        std::printf("  ExceptIp%u = %s\n", (unsigned)(i + 1), excepted[i].c_str());

    if (haveAddress) {
        // The first matching entry wins, and its index plus one is the number of its ExceptIp key,
        // because the list has no gaps.
        size_t match = 0;
        while (match < excepted.size() && !MatchesExceptEntry(excepted[match].c_str(), address.c_str()))
            match++;
        if (match < excepted.size())
            std::printf("Address %s: excepted by ExceptIp%u = %s\n", Quoted(address).c_str(), (unsigned)(match + 1),
                        excepted[match].c_str());
        else
            std::printf("Address %s: not excepted\n", Quoted(address).c_str());
    }

    // Only the warnings decide between 0 and 1. Whether the address is excepted is printed but
    // does not change the exit code.
    if (check.warnings.empty()) {
        std::printf("No warnings.\n");
        return 0;
    }
    for (const std::string &warning : check.warnings)
        std::printf("warning: %s\n", warning.c_str());
    return 1;
}
