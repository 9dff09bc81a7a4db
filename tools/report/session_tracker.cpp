/*
 * Keeps the open sessions by connection number and hands each one to the sink once, when it ends.
 * Apply finds or opens the session of a line, and the caller adds its own counts to it before
 * calling Closed for a close line. Finish ends what is left. Closed, Finish, Evict and a repeated
 * connect all go through End, which does not remove the session from the map; its callers do.
 */
#include "tools/report/session_tracker.h"

#include <algorithm>
#include <vector>

Session &SessionTracker::Open(const LogLine &line)
{
    // Makes room before the insert, so the new session cannot be among those evicted.
    if (open_.size() >= maximumOpen_)
        Evict();
    Session &session = open_[line.Connection];
    session = Session{};
    session.Order = next_++;
    session.Connection = line.Connection;
    session.Started = line.Time;
    return session;
}

Session &SessionTracker::Apply(const LogLine &line)
{
    auto found = open_.find(line.Connection);
    if (line.Kind == LineKind::Connect && found != open_.end()) {
        End(found->second, SessionEnd::Replaced);
        open_.erase(found);
        found = open_.end();
    }
    Session &session = found != open_.end() ? found->second : Open(line);
    session.LastSeen = line.Time;
    if (line.Kind == LineKind::Connect) {
        session.HasConnect = true;
        session.Excepted = line.Excepted;
        session.Address.assign(line.Name.data(), line.Name.size());
        session.Local.assign(line.Local.data(), line.Local.size());
    } else if (line.Kind == LineKind::Login) {
        session.User.assign(line.Name.data(), line.Name.size());
    } else if (line.Kind == LineKind::Close && session.User.empty()) {
        // A close line names the user only where no login line did.
        session.User.assign(line.Name.data(), line.Name.size());
    }
    return session;
}

Session *SessionTracker::Find(long long connection)
{
    auto found = open_.find(connection);
    return found == open_.end() ? nullptr : &found->second;
}

void SessionTracker::Closed(const LogLine &line)
{
    auto found = open_.find(line.Connection);
    if (found == open_.end())
        return;
    // Set before End, because the sink sees the session as it is at that moment.
    found->second.Closed = line.Time;
    End(found->second, SessionEnd::Closed);
    open_.erase(found);
}

void SessionTracker::End(Session &session, SessionEnd how)
{
    session.End = how;
    if (how != SessionEnd::Closed)
        unclosed_++;
    sink_(session);
}

void SessionTracker::Evict()
{
    // Ages and numbers are copied out first, so the map can be erased from during the walk. With
    // 65536 open, the 32768 lowest orders end.
    std::vector<std::pair<std::uint64_t, long long>> byAge;
    byAge.reserve(open_.size());
    for (const auto &entry : open_)
        byAge.emplace_back(entry.second.Order, entry.first);
    std::sort(byAge.begin(), byAge.end());
    for (std::size_t i = 0; i < byAge.size() / 2; i++) {
        auto found = open_.find(byAge[i].second);
        End(found->second, SessionEnd::Replaced);
        open_.erase(found);
    }
}

void SessionTracker::Finish()
{
    std::vector<Session *> left;
    left.reserve(open_.size());
    for (auto &entry : open_)
        left.push_back(&entry.second);
    // The map has no useful order; sorting hands the sessions over by their first lines.
    std::sort(left.begin(), left.end(), [](const Session *a, const Session *b) { return a->Order < b->Order; });
    for (Session *session : left)
        End(*session, SessionEnd::OpenAtEnd);
    open_.clear();
}
