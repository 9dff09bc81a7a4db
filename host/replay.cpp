/*
 * Turns scenario text into calls on the hook and a printed account of them. Each line is split
 * into words, and the first word picks either a command, such as setting the clock or waiting, or
 * a server event. An event becomes a record that is passed to the hook; its answer is printed,
 * followed by the text the log window gained since the last look. One Replay object serves the
 * whole run, because connections, the window position and the stopwatch carry over from line to
 * line. The first line that fails ends the run.
 */
#include "host/replay.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <istream>
#include <map>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>
#include "host/event_record.h"
#include "host/event_threads.h"
#include "host/platform_faults.h"

namespace {

// What event lines have said so far about one connection number; a field stays empty until a line
// gives it.
struct Connection {
    std::string User;
    std::string Client;
    std::string Local;
};

// Verbs that bring their own event code. The plain verb "event" is not here and takes its code
// from a code= pair.
const std::map<std::string, DWORD> EventNames = {
    {"connect", EventConnect},
    {"close", EventClose},
    {"login", EventLogin},
    {"upload-done", EventUploadDone},
    {"download-done", EventDownloadDone},
    {"download-request", EventDownloadRequest},
    {"upload-request", EventUploadRequest},
};

// Splits a line into words; a word may hold key="value with blanks" and
// the escapes \" \\ and \n inside the quotes.
bool SplitWords(const std::string &line, std::vector<std::string> *words, std::string *why)
{
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
        // A # opens a comment only where a word would start, so file=a#b keeps it. A blank or
        // comment-only line yields no words and still succeeds.
        if (i >= line.size() || line[i] == '#')
            break;
        std::string word;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            // Quotes may open anywhere in a word and are dropped from it: file="a b".txt becomes
            // file=a b.txt. Outside quotes a backslash is an ordinary character.
            if (line[i] != '"') {
                word += line[i++];
                continue;
            }
            i++;
            while (i < line.size() && line[i] != '"') {
                // Inside quotes, \n becomes a line break and a backslash before another character
                // yields that character. So "C:\new" would hold a line break, and needs "C:\\new".
                if (line[i] == '\\' && i + 1 < line.size()) {
                    char next = line[++i];
                    word += next == 'n' ? '\n' : next;
                } else {
                    word += line[i];
                }
                i++;
            }
            if (i >= line.size()) {
                *why = "unterminated quote";
                return false;
            }
            i++;
        }
        words->push_back(word);
    }
    return true;
}

// Base 0 lets the prefix choose the notation: 0x10 is 16, 010 is octal 8. Anything left after the
// digits fails the parse.
bool ParseNumber(const std::string &text, long long *value)
{
    // With empty text, strtoll would leave end at the NUL, and the last test would accept it as 0.
    if (text.empty())
        return false;
    char *end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 0);
    return *end == '\0';
}

// "YYYY-MM-DD HH:MM:SS" in UTC, to Unix seconds.
bool ParseUtc(const std::string &date, const std::string &time, unsigned int *seconds)
{
    std::tm calendar = {};
    if (std::sscanf(date.c_str(), "%d-%d-%d", &calendar.tm_year, &calendar.tm_mon, &calendar.tm_mday) != 3 ||
        std::sscanf(time.c_str(), "%d:%d:%d", &calendar.tm_hour, &calendar.tm_min, &calendar.tm_sec) != 3)
        return false;
    // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
    calendar.tm_year -= 1900;
    calendar.tm_mon -= 1;
    // Reads the fields as UTC, whatever zone the machine is in. The range test below turns away
    // the -1 of a failed conversion, dates before 1970 and those past 32 bits.
    long long value = _mkgmtime64(&calendar);
    if (value < 0 || value > 0xFFFFFFFFLL)
        return false;
    *seconds = static_cast<unsigned int>(value);
    return true;
}

// Minutes east of UTC; the minutes part may be left out. "+01:00" gives 60, "-03:30" gives -(3 *
// 60 + 30) = -210, and "-5" gives -300. The sign is required.
bool ParseOffset(const std::string &text, int *minutes)
{
    int hours = 0, mins = 0;
    char sign = 0;
    if (std::sscanf(text.c_str(), "%c%d:%d", &sign, &hours, &mins) < 2 || (sign != '+' && sign != '-'))
        return false;
    *minutes = (sign == '-' ? -1 : 1) * (hours * 60 + mins);
    return true;
}

// Spells out line breaks so that one event or window line stays on one line of output.
std::string Visible(const std::string &text)
{
    std::string shown;
    for (char c : text) {
        if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else
            shown += c;
    }
    return shown;
}

// An event line as the output shows it.
std::string Shown(const std::vector<std::string> &words, size_t first)
{
    // Needs words[first] to exist. Quotes are not put back, so a value with blanks is shown
    // without them.
    std::string shown = words[first];
    for (size_t i = first + 1; i < words.size(); i++)
        shown += ' ' + Visible(words[i]);
    return shown;
}

// The state of one scenario run. It keeps references only, so the hook, the window and the stream
// must outlive it.
class Replay {
public:
    Replay(HookLibrary &hook, ServerWindow &window, std::ostream &out) : hook_(hook), window_(window), out_(out) {}

    bool runLine(const std::vector<std::string> &words, std::string *why);

private:
    bool parseEvent(const std::vector<std::string> &words, EventFields *fields, std::string *why);
    bool runEvent(const std::vector<std::string> &words, std::string *why);
    bool runParallel(const std::vector<std::string> &words, std::string *why);
    void printNewWindowLines();

    HookLibrary &hook_;
    ServerWindow &window_;
    std::ostream &out_;
    // Keyed by the conn= number; events without one share the entry 0.
    std::map<long long, Connection> connections_;
    // How many characters of the window's text have been printed already.
    size_t windowSeen_ = 0;
    LONGLONG stopwatch_ = StartCount();

    static LONGLONG StartCount()
    {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }
};

// Needs at least one word; RunScenario skips lines that have none. On false, why holds the reason.
bool Replay::runLine(const std::vector<std::string> &words, std::string *why)
{
    const std::string &verb = words[0];
    if (verb == "clock") {
        unsigned int seconds = 0;
        if (words.size() != 3 || !ParseUtc(words[1], words[2], &seconds)) {
            *why = "clock wants YYYY-MM-DD HH:MM:SS (UTC)";
            return false;
        }
        platform_faults::SetClock(seconds);
        out_ << "clock " << words[1] << ' ' << words[2] << " UTC\n";
        return true;
    }
    if (verb == "zone") {
        int minutes = 0;
        if (words.size() != 2 || !ParseOffset(words[1], &minutes)) {
            *why = "zone wants an offset such as +01:00";
            return false;
        }
        platform_faults::SetFixedOffset(minutes);
        out_ << "zone " << words[1] << '\n';
        return true;
    }
    // The thread's body is empty: its start alone is what loaded DLLs are told of, and the join
    // lets it finish before the next line runs.
    if (verb == "thread") {
        // A new thread of the server: the hook reloads TavikHook.ini.
        std::thread([] {}).join();
        out_ << "thread started: settings reloaded\n";
        return true;
    }
    if (verb == "sleep") {
        // Time for the world outside to change: a database that goes away
        // and comes back, the retry interval of the shared counters.
        long long milliseconds = 0;
        if (words.size() != 2 || !ParseNumber(words[1], &milliseconds) || milliseconds < 0 ||
            milliseconds > 600000) {
            *why = "sleep wants MILLISECONDS (0 to 600000)";
            return false;
        }
        // Whoever follows the output sees everything up to this point before the pause begins.
        out_.flush();
        Sleep(static_cast<DWORD>(milliseconds));
        out_ << "slept " << milliseconds << " ms\n";
        return true;
    }
    if (verb == "await") {
        // Holds the scenario at a point until a test outside has changed
        // the world (a database made slow, stopped or paused) and says so
        // by making the file: no guessed sleep on either side.
        if (words.size() != 2) {
            *why = "await wants a FILE";
            return false;
        }
        out_.flush();
        ULONGLONG until = GetTickCount64() + 600000;
        // Only the existence of the path counts, not its content. It is looked up about every 20
        // ms, and the deadline is tested only after a look that found nothing.
        while (GetFileAttributesA(words[1].c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (GetTickCount64() > until) {
                *why = "await: " + words[1] + " did not appear within 10 minutes";
                return false;
            }
            Sleep(20);
        }
        out_ << "awaited " << words[1] << '\n';
        return true;
    }
    if (verb == "stopwatch") {
        // Real time since the previous stopwatch line (or the start): what
        // the events between two of them waited, whatever the set clock says.
        LARGE_INTEGER now, frequency;
        QueryPerformanceCounter(&now);
        QueryPerformanceFrequency(&frequency);
        // Multiplying before dividing keeps the milliseconds: 25,000,000 ticks at 10,000,000 a
        // second give 2500, where dividing first would give 2000.
        out_ << "stopwatch " << (now.QuadPart - stopwatch_) * 1000 / frequency.QuadPart << " ms\n";
        stopwatch_ = now.QuadPart;
        return true;
    }
    if (verb == "parallel")
        return runParallel(words, why);
    // Every other verb is taken for an event; parseEvent rejects those it does not know.
    return runEvent(words, why);
}

// Builds the event in a local copy and hands it out only on success. The connection's entry,
// however, is updated as soon as conn= has been read.
bool Replay::parseEvent(const std::vector<std::string> &words, EventFields *out, std::string *why)
{
    EventFields fields;
    auto named = EventNames.find(words[0]);
    if (named != EventNames.end()) {
        fields.Code = named->second;
    } else if (words[0] != "event") {
        *why = "unknown verb '" + words[0] + "'";
        return false;
    }
    std::map<std::string, std::string> values;
    for (size_t i = 1; i < words.size(); i++) {
        // The first = separates key from value, so file=a=b names the file a=b. When a key is
        // repeated, the last value stands.
        size_t equals = words[i].find('=');
        if (equals == std::string::npos) {
            *why = "expected key=value, got '" + words[i] + "'";
            return false;
        }
        values[words[i].substr(0, equals)] = words[i].substr(equals + 1);
    }
    long long number = 0;
    if (values.count("code")) {
        if (!ParseNumber(values["code"], &number)) {
            *why = "code is not a number";
            return false;
        }
        // Applied after the verb's own code, so code= overrides it even on a named event.
        fields.Code = static_cast<DWORD>(number);
    }
    long long connectionNumber = 0;
    if (values.count("conn") && !ParseNumber(values["conn"], &connectionNumber)) {
        *why = "conn is not a number";
        return false;
    }
    // A connection remembers its client, server address and user, so later
    // lines need only name the connection.
    Connection &connection = connections_[connectionNumber];
    // Presence is tested, not content: client= with nothing after it clears the remembered client.
    if (values.count("client"))
        connection.Client = values["client"];
    if (values.count("local"))
        connection.Local = values["local"];
    if (values.count("user"))
        connection.User = values["user"];
    fields.Connection = static_cast<LONG>(connectionNumber);
    fields.Client = connection.Client;
    fields.Local = connection.Local;
    fields.User = connection.User;
    if (values.count("size")) {
        if (!ParseNumber(values["size"], &number)) {
            *why = "size is not a number";
            return false;
        }
        // The record's field holds 32 bits: a size up to 4294967295 reaches
        // the hook with its top bit set, and a negative one as it is.
        if (number < -2147483648LL || number > 4294967295LL) {
            *why = "size is past the 32 bits of the field: -2147483648 to 4294967295";
            return false;
        }
        // Going through DWORD keeps the bit pattern: 4294967295 arrives as -1, and 2147483648 as
        // -2147483648.
        fields.Size = static_cast<LONG>(static_cast<DWORD>(number));
    }
    // Unlike client, local and user, the file name is not remembered and must be given on each
    // line that needs it.
    fields.FileName = values.count("file") ? values["file"] : "";
    fields.Window = window_.handle();
    *out = fields;
    return true;
}

bool Replay::runEvent(const std::vector<std::string> &words, std::string *why)
{
    EventFields fields;
    if (!parseEvent(words, &fields, why))
        return false;
    EventRecord record(fields);
    WORD result = hook_.call(record.get());
    out_ << Shown(words, 0) << " -> " << result << (result == HookRefuse ? " refuse" : " continue");
    if (result == HookRefuse)
        out_ << " reply=\"" << (record.get()->ReplyText ? record.get()->ReplyText : "") << '"';
    out_ << '\n';
    // Printed after the result, so window lines stand below the event they came with.
    printNewWindowLines();
    return true;
}

// "parallel THREADS TIMES EVENT...": each of THREADS new server threads
// fires the event TIMES times, all at once, as a busy server does.
bool Replay::runParallel(const std::vector<std::string> &words, std::string *why)
{
    long long threads = 0, times = 0;
    if (words.size() < 4 || !ParseNumber(words[1], &threads) || !ParseNumber(words[2], &times) || threads < 1 ||
        threads > 256 || times < 1) {
        *why = "parallel wants THREADS (1 to 256), TIMES and an event";
        return false;
    }
    std::vector<std::string> event(words.begin() + 3, words.end());
    EventFields fields;
    // Parsed once, before the threads start: parseEvent changes connections_, which has no lock.
    // The threads only read fields.
    if (!parseEvent(event, &fields, why))
        return false;
    std::atomic<long> continued{0}, refused{0};
    RunOnThreads(static_cast<int>(threads), [&](int) {
        for (long long i = 0; i < times; i++) {
            // A record for each call, so no two threads share the one the hook is working on.
            EventRecord record(fields);
            (hook_.call(record.get()) == HookRefuse ? refused : continued)++;
        }
    });
    out_ << "parallel " << threads << 'x' << times << ' ' << Shown(event, 0) << " -> " << continued
         << " continue, " << refused << " refuse\n";
    // The window's lines come as one block after the totals, not next to single calls.
    printNewWindowLines();
    return true;
}

void Replay::printNewWindowLines()
{
    std::string text = window_.logText();
    // Text shorter than what was seen means the log was cleared or cut, so printing starts again
    // from its beginning. Otherwise, with 120 seen and 150 there, the last 30 characters are
    // printed.
    if (text.size() < windowSeen_)
        windowSeen_ = 0;
    std::istringstream fresh(text.substr(windowSeen_));
    windowSeen_ = text.size();
    std::string line;
    while (std::getline(fresh, line)) {
        // The control ends lines with \r\n and getline removes only the \n.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out_ << "  window: " << Visible(line) << '\n';
    }
}

}  // namespace

// Output written before a failing line stays in out, and error is set only on failure.
bool RunScenario(std::istream &scenario, HookLibrary &hook, ServerWindow &window, std::ostream &out,
                 ReplayError *error)
{
    Replay replay(hook, window, out);
    std::string line;
    int number = 0;
    while (std::getline(scenario, line)) {
        // Blank and comment lines count too, so the reported number matches the one an editor
        // shows.
        number++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> words;
        std::string why;
        if (!SplitWords(line, &words, &why) || (!words.empty() && !replay.runLine(words, &why))) {
            *error = ReplayError{number, why};
            return false;
        }
    }
    return true;
}
