// One line of the activity log as the hook writes it, taken apart: level,
// marker, local time, connection number and what the text says.
#ifndef TAVIKCTL_REPORT_ACTIVITY_LOG_LINE_H
#define TAVIKCTL_REPORT_ACTIVITY_LOG_LINE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class LineKind {
    Connect,
    Close,
    Login,
    Received,
    Sent,
    Reached,   // "... Flow Reach N, Subsequence ... Will Be Blocked"
    Refused,   // "... Command Is Blocked"
    Warning,   // "... Flow Warning: Count C Passed P% Of Limit L"
    CountersCreated,
    CountersReset,
    CounterError,
    // A login of a user with a limit that found the hook's connection table
    // full: each transfer of that connection is refused.
    UserTableFull,
};

// Which limit a notice speaks of.
enum class LimitKind { Total = 0, Upload = 1, Download = 2 };

struct LogClock {
    int Year;  // the timestamp's two digits read as 2000 to 2099
    int Month;
    int Day;
    int Hour;
    int Minute;
    int Second;
};

struct LogLine {
    LineKind Kind;
    int Level;
    bool Excepted;  // the asterisk marker
    LogClock Time;
    long long Connection;
    // Reached, Refused and Warning: by the user's own limit, not the server's.
    bool ByUser;
    std::string_view Name;   // client address, user name (escaped, in a notice) or file name
    std::string_view Local;  // the server address of a connect line
    // A transfer's size as the hook counts it: the printed 32-bit number
    // read as unsigned. For notices, the count they carry: 64 bits wide,
    // up to 2^63-1, and 0 for a reached notice's count below 0.
    std::uint64_t Bytes;
    LimitKind Limit;
    long long Percent;     // warnings
    long long LimitValue;  // warnings: the limit in bytes, 1 to 2^63-1
};

// Characters of "[5]  Tue 05Mar02 09:05:07 - (000042) ", at the least.
constexpr std::size_t MinimumPrefixLength = 37;

// True when text begins with the common prefix up to and including ") ";
// the end of the prefix goes to *textStart.
bool ParseLinePrefix(std::string_view text, LogLine *line, std::size_t *textStart);

// True when the whole line (without its line end) is one the hook writes.
bool ParseLogLine(std::string_view text, LogLine *line);

#endif
