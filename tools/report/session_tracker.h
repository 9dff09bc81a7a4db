// Joins each line to its session through the connection number. Numbers
// start again when the server restarts, and several servers may write one
// log, so a connect line for a number whose session is still open starts a
// new session there: the older one ends, unclosed, at its last line.
#ifndef TAVIKCTL_REPORT_SESSION_TRACKER_H
#define TAVIKCTL_REPORT_SESSION_TRACKER_H

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "tools/report/activity_log_line.h"

enum class SessionEnd {
    Closed,       // its close line
    Replaced,     // a new connect line for its number came first
    OpenAtEnd,    // still open where the log ends
};

struct Session {
    std::uint64_t Order = 0;  // in the order of the first lines
    long long Connection = 0;
    bool HasConnect = false;  // false: the log holds no connect line for it
    bool Excepted = false;    // the marker of its connect line
    std::string Address;
    std::string Local;
    std::string User;
    LogClock Started = {};  // its connect line, else its first line
    LogClock LastSeen = {};
    LogClock Closed = {};
    SessionEnd End = SessionEnd::OpenAtEnd;
    std::uint64_t FilesUploaded = 0, BytesUploaded = 0;
    std::uint64_t FilesDownloaded = 0, BytesDownloaded = 0;
    std::uint64_t Refusals = 0;
    std::uint64_t RefusalsBy[3] = {};  // by LimitKind
    std::uint64_t UserRefusalsBy[3] = {};  // by the user's own limits, by LimitKind
};

class SessionTracker {
public:
    using EndSink = std::function<void(const Session &)>;

    // Past this many open sessions (a log of servers that died often), the
    // oldest half end as replaced, so memory stays bounded.
    static constexpr std::size_t MaximumOpen = 65536;

    explicit SessionTracker(EndSink sink, std::size_t maximumOpen = MaximumOpen)
        : sink_(std::move(sink)), maximumOpen_(maximumOpen)
    {
    }

    // The session of the line, after the line has been applied to its
    // identity (a connect starts one, a login names its user). A close
    // line's session is handed to the sink once the caller is done with it:
    // call Closed() then.
    Session &Apply(const LogLine &line);
    void Closed(const LogLine &line);
    // The open session of a number, or none.
    Session *Find(long long connection);
    // The end of the log: every open session ends.
    void Finish();

    std::uint64_t Unclosed() const { return unclosed_; }

private:
    Session &Open(const LogLine &line);
    void End(Session &session, SessionEnd how);
    void Evict();

    EndSink sink_;
    std::size_t maximumOpen_;
    std::unordered_map<long long, Session> open_;
    std::uint64_t next_ = 0;
    std::uint64_t unclosed_ = 0;
};

#endif
