/*
 * Reads the soak's log files into one tally per connection number, then judges each tally against
 * the event recorded under that number. Whatever can be judged from a line alone is settled in the
 * reading pass; counts such as "exactly one line" or "no reset" must wait until the last file is
 * read, since an event's lines may lie in several files. The second pass also sums the bytes of
 * the counted transfers per phase, and a last loop compares these sums with the registry's
 * figures. Findings go into a single CheckResult and do not stop the check.
 */
#include "bench/soak_log_check.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace soak {

const char UserName[] = "soakuser";
const char LocalAddress[] = "192.0.2.1";

const char *ClientAddress(Client client)
{
    switch (client) {
    case Client::Never:
        return "192.0.2.10";
    case Client::Always:
        return "198.51.100.7";
    default:
        return "203.0.113.99";
    }
}

// The connection number makes each path unique, so a transfer line that carries another event's
// file does not match: connection 7 expects D:\ftp\soak\file-7.bin.
std::string FileNameFor(std::uint32_t connection)
{
    return "D:\\ftp\\soak\\file-" + std::to_string(connection) + ".bin";
}

namespace {

// One for each event, at the same index as its EventNote: connection n is tallied at n - 1. An
// event without any line keeps the zeros, which the second pass relies on.
struct Tally {
    std::uint8_t Main = 0, Blocked = 0, Reached = 0, Reset = 0, Other = 0;
    std::uint8_t UploadWarnings = 0, DownloadWarnings = 0, TotalWarnings = 0;
    char Marker = 0;  // 0 before the first line, 'x' when lines disagree
    // The verdict on the latest main line only. It is read together with Main == 1, where the
    // latest is also the sole one.
    bool MainRight = false;
};

// A text that ends too early compares unequal, so no length check is needed. The position may be
// at most the text's length, as compare throws beyond it.
bool StartsWith(const std::string &text, size_t at, const char *prefix)
{
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// Checks letters, digits and separators only, so "Xyz 99Abc99 99:99:99" passes as well. The twenty
// characters from the given position must exist; the caller tests the line's length first.
bool TimestampShape(const std::string &line, size_t at)
{
    // "Tue 05Mar02 09:05:07"
    static const char shape[] = "aaa ddaaadd dd:dd:dd";
    for (size_t i = 0; i < 20; i++) {
        char c = line[at + i];
        char want = shape[i];
        bool ok = want == 'a'   ? (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')
                  : want == 'd' ? c >= '0' && c <= '9'
                                : c == want;
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

CheckResult CheckLogs(const std::vector<std::string> &files, const std::vector<EventNote> &events,
                      const std::vector<Phase> &phases)
{
    CheckResult result;
    std::vector<Tally> tallies(events.size());
    // Every problem is counted, but only the first twelve keep their text, so that a broken run
    // cannot fill memory with examples.
    auto problem = [&](const std::string &what) {
        result.Problems++;
        if (result.Examples.size() < 12)
            result.Examples.push_back(what);
    };

    for (const std::string &path : files) {
        // Binary mode keeps the CR LF pairs as written. Text mode on Windows would turn them into
        // LF, and no line end would be found below.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            problem("cannot read " + path);
            continue;
        }
        std::stringstream buffer;
        buffer << in.rdbuf();
        std::string text = buffer.str();
        result.Files++;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            // What follows the last CR LF is a torn line: it is reported, not counted in Lines,
            // and ends this file. The other files are still read.
            if (end == std::string::npos) {
                problem(path + ": a line without its CR LF at the end of the file: " + text.substr(at, 80));
                break;
            }
            std::string line = text.substr(at, end - at);
            at = end + 2;
            result.Lines++;
            // "[d] M<timestamp> - (NNNNNN) text"
            bool shaped = line.size() > 33 && line[0] == '[' && line[1] >= '4' && line[1] <= '9' && line[2] == ']' &&
                          line[3] == ' ' && (line[4] == ' ' || line[4] == '*') && TimestampShape(line, 5) &&
                          line.compare(25, 4, " - (") == 0 && line.find('\r') == std::string::npos &&
                          line.find('\n') == std::string::npos;
            // The marker stands at 4, the timestamp at 5 to 24 and the number from 29. With six
            // digits the closing bracket is at 35, so a smaller position means a number too short,
            // while seven digits are accepted.
            size_t close = shaped ? line.find(") ", 29) : std::string::npos;
            if (!shaped || close == std::string::npos || close < 35) {
                problem("a line not whole or not in the line format: " + line.substr(0, 120));
                continue;
            }
            // Text without digits gives 0, which the range check below rejects together with
            // numbers beyond the events. Past that check, connection - 1 is a valid index for both
            // vectors.
            long connection = std::strtol(line.c_str() + 29, nullptr, 10);
            if (connection < 1 || static_cast<size_t>(connection) > events.size()) {
                problem("a line of no event the soak made: " + line.substr(0, 120));
                continue;
            }
            const EventNote &event = events[connection - 1];
            Tally &tally = tallies[connection - 1];
            char marker = line[4];
            // The first line sets the marker and equal ones keep it. A blank followed by a star
            // gives 'x', which equals neither, so it stays 'x' for the rest of the event.
            tally.Marker = tally.Marker == 0 || tally.Marker == marker ? marker : 'x';
            size_t body = close + 2;
            std::string client = ClientAddress(event.From);
            if (StartsWith(line, body, "[TavikHook] ")) {
                if (line.find("Command Is Blocked", body) != std::string::npos)
                    tally.Blocked++;
                else if (line.find("Flow Reach", body) != std::string::npos)
                    tally.Reached++;
                else if (StartsWith(line, body, "[TavikHook] Upload Flow Warning: "))
                    tally.UploadWarnings++;
                else if (StartsWith(line, body, "[TavikHook] Download Flow Warning: "))
                    tally.DownloadWarnings++;
                else if (StartsWith(line, body, "[TavikHook] Total Flow Warning: "))
                    tally.TotalWarnings++;
                else if (StartsWith(line, body, "[TavikHook] Rest All Counters") ||
                         StartsWith(line, body, "[TavikHook] Create New Counters"))
                    tally.Reset++;
                else
                    tally.Other++;
                // A notice never counts as the event's main line, so an event may have notices
                // beside its one line.
                continue;
            }
            // Counted before the text is compared, so that a wrong line and a missing line are
            // reported differently below.
            tally.Main++;
            std::string rest = line.substr(body);
            std::string size = std::to_string(event.Size);
            switch (event.EventKind) {
            case Kind::Connect:
                tally.MainRight = rest == "Connected to " + client + " (Local address " + LocalAddress + ")";
                break;
            case Kind::Close:
                tally.MainRight = rest == std::string("Closing connection for user ") + UserName;
                break;
            case Kind::Login:
                tally.MainRight = rest == std::string("User ") + UserName + " logged in ";
                break;
            case Kind::UploadDone:
                tally.MainRight = rest == "Received file " + FileNameFor(connection) + " ( " + size + " bytes )" &&
                                  line[1] == '4';
                break;
            case Kind::DownloadDone:
                tally.MainRight = rest == "Sent file " + FileNameFor(connection) + " ( " + size + " bytes )" &&
                                  line[1] == '5';
                break;
            // The request kinds end up here. They must have no main line at all, which the second
            // pass reports from Main.
            default:
                tally.MainRight = false;
                break;
            }
        }
    }

    std::vector<long long> uploads(phases.size()), downloads(phases.size());
    std::vector<int> upWarned(phases.size()), downWarned(phases.size()), totalWarned(phases.size());
    for (size_t i = 0; i < events.size(); i++) {
        const EventNote &event = events[i];
        const Tally &tally = tallies[i];
        // Indexed by the numeric value of Kind, so the names must stay in the order of that enum.
        static const char *const kinds[] = {"connect",       "close",           "login",         "upload done",
                                            "download done", "download request", "upload request"};
        std::string name = "connection " + std::to_string(i + 1) + " (" + kinds[static_cast<int>(event.EventKind)] +
                           "): ";
        bool request = event.EventKind == Kind::DownloadRequest || event.EventKind == Kind::UploadRequest;
        if (request) {
            if (tally.Main != 0)
                problem(name + "a request with a line of its own");
            if (tally.Blocked != (event.Refused ? 1 : 0))
                problem(name + (event.Refused ? "refused without its blocked notice" : "a blocked notice, but let through"));
            // A refusal may come with one reached notice or with none, unlike the blocked notice,
            // which is required exactly once.
            if (tally.Reached > (event.Refused ? 1 : 0))
                problem(name + "a reached notice too many");
        } else {
            if (tally.Main != 1 || !tally.MainRight)
                problem(name + "expected its one line, found " + std::to_string(tally.Main) +
                        (tally.Main && !tally.MainRight ? " with other text" : ""));
            if (tally.Blocked || tally.Reached)
                problem(name + "a limit notice on an event that is no request");
        }
        if (tally.Reset != (event.Probe == Expect::Reset ? 1 : 0))
            problem(name + (tally.Reset ? "a reset where the day had not changed" : "no reset on a new day"));
        if (tally.Other)
            problem(name + "a notice that should not happen (a counter error?)");
        // A warning must match the direction of a finished transfer, the total one either
        // direction, and the line must carry the blank marker, since an excepted transfer is not
        // counted.
        if ((tally.UploadWarnings && event.EventKind != Kind::UploadDone) ||
            (tally.DownloadWarnings && event.EventKind != Kind::DownloadDone) ||
            (tally.TotalWarnings && event.EventKind != Kind::UploadDone && event.EventKind != Kind::DownloadDone) ||
            ((tally.UploadWarnings || tally.DownloadWarnings || tally.TotalWarnings) && tally.Marker != ' '))
            problem(name + "a warning on an event that counts nothing");
        for (size_t p = 0; p < phases.size(); p++)
            if (i + 1 >= phases[p].FirstConnection && i + 1 < phases[p].EndConnection) {
                upWarned[p] += tally.UploadWarnings;
                downWarned[p] += tally.DownloadWarnings;
                totalWarned[p] += tally.TotalWarnings;
            }
        if (tally.Marker == 'x')
            problem(name + "lines of one event with different markers");
        // An event without lines has marker 0, as an allowed request does. The test is therefore
        // for a blank, not for the lack of a star.
        if (event.From == Client::Always && (tally.Marker == ' ' || event.Refused))
            problem(name + "an always excepted client treated as not excepted");
        if (event.From == Client::Never && (tally.Marker == '*'))
            problem(name + "a never excepted client treated as excepted");
        if (event.Refused && tally.Marker == '*')
            problem(name + "an excepted client refused");
        if ((event.Probe == Expect::Allowed && event.Refused) || (event.Probe == Expect::Refused && !event.Refused))
            problem(name + "a request decided against the counters of a quiet moment");
        // Here a marker is required: an event that left no line fails both Blank and Star.
        if ((event.Probe == Expect::Blank && tally.Marker != ' ') || (event.Probe == Expect::Star && tally.Marker != '*'))
            problem(name + "the changing exception entry not in force at a quiet moment");

        result.Refusals += event.Refused;
        result.ReachedNotices += tally.Reached;
        result.Resets += tally.Reset;
        bool done = event.EventKind == Kind::UploadDone || event.EventKind == Kind::DownloadDone;
        // A transfer whose line is missing or doubled adds no bytes, so it can show up twice:
        // above, and as a counter mismatch of its phase.
        if (!done || tally.Main != 1)
            continue;
        if (tally.Marker == '*') {
            result.ExceptedTransfers++;
            continue;
        }
        result.Counted++;
        // The cast adds a negative Size as its unsigned value, -1 as 4294967295. The sums are 64
        // bits wide and so have room for many of these.
        for (size_t p = 0; p < phases.size(); p++)
            if (i + 1 >= phases[p].FirstConnection && i + 1 < phases[p].EndConnection)
                (event.EventKind == Kind::UploadDone ? uploads : downloads)[p] +=
                    static_cast<std::uint32_t>(event.Size);
    }
    for (size_t p = 0; p < phases.size(); p++) {
        result.Warnings += upWarned[p] + downWarned[p] + totalWarned[p];
        // A direction's limit holds all phase and every phase passes it, so
        // exactly one transfer crosses its warning share; the total limit
        // comes and goes with the settings, so at most one warns of it.
        if (upWarned[p] != 1 || downWarned[p] != 1 || totalWarned[p] > 1) {
            char text[160];
            std::snprintf(text, sizeof text, "phase %zu: %d upload, %d download and %d total warnings", p + 1,
                          upWarned[p], downWarned[p], totalWarned[p]);
            problem(text);
        }
        // The sums are held at the ceiling before the comparison: 3000000000 counted bytes must
        // stand as 2147483647 in the phase's figure.
        long long up = std::min<long long>(uploads[p], INT_MAX), down = std::min<long long>(downloads[p], INT_MAX);
        if (up != phases[p].UploadCounter || down != phases[p].DownloadCounter) {
            char text[200];
            std::snprintf(text, sizeof text, "phase %zu: counters up %u, down %u; the counted lines sum to %lld, %lld",
                          p + 1, phases[p].UploadCounter, phases[p].DownloadCounter, up, down);
            problem(text);
        }
    }
    return result;
}

}  // namespace soak
