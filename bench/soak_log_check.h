// Accounts for every line of the soak's activity logs: each event's lines
// are found by its connection number (the soak gives every event its own),
// checked whole and against what the event was, and the bytes of the
// counted transfers are summed per phase for the comparison with the
// registry counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

enum class Kind : std::uint8_t { Connect, Close, Login, UploadDone, DownloadDone, DownloadRequest, UploadRequest };
enum class Client : std::uint8_t { Never, Always, Flip };  // never, always or sometimes excepted

// What a probe made at a quiet moment, with the state known, must show.
enum class Expect : std::uint8_t { Nothing, Reset, Allowed, Refused, Blank, Star };

struct EventNote {
    Kind EventKind;
    Client From;
    Expect Probe;
    bool Refused;  // the hook's answer to a request
    std::int32_t Size;
};

extern const char UserName[];
extern const char LocalAddress[];
const char *ClientAddress(Client client);
std::string FileNameFor(std::uint32_t connection);  // the FileName of a finished transfer

struct Phase {
    std::uint32_t FirstConnection;  // events of the phase: [FirstConnection, EndConnection)
    std::uint32_t EndConnection;
    std::uint32_t UploadCounter;    // the registry's figures at the quiet end of the phase
    std::uint32_t DownloadCounter;
};

struct CheckResult {
    std::uint64_t Lines = 0, Files = 0, Problems = 0;
    std::uint64_t Counted = 0, ExceptedTransfers = 0, Refusals = 0, ReachedNotices = 0, Resets = 0, Warnings = 0;
    std::vector<std::string> Examples;  // the first few problems, as text
};

// Connection numbers start at 1; events[n - 1] is connection n.
CheckResult CheckLogs(const std::vector<std::string> &files, const std::vector<EventNote> &events,
                      const std::vector<Phase> &phases);

}  // namespace soak
