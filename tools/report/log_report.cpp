#include "tools/report/log_report.h"

#include "tools/report/visible_text.h"

LogReport::LogReport(int fromDate, int toDate, SessionSink sessions)
    : LogReport(fromDate, toDate, CountingPeriod{}, std::move(sessions))
{
}

LogReport::LogReport(int fromDate, int toDate, CountingPeriod period, SessionSink sessions)
    : sessions_(std::move(sessions)),
      period_(period),
      days_(fromDate, toDate, period),
      tracker_([this](const Session &session) {
          days_.SessionEnded(session);
          if (sessions_ && days_.InRange(session.Started))
              sessions_(session);
      }),
      splitter_([this](std::string_view text) { return Line(text); })
{
}

void LogReport::Feed(const char *data, std::size_t size)
{
    splitter_.Feed(data, size);
}

void LogReport::Finish()
{
    splitter_.Finish();
    tracker_.Finish();
}

bool LogReport::Line(std::string_view text)
{
    LogLine line;
    if (!ParseLogLine(text, &line))
        return false;
    read_++;
    bool notice = line.Level >= 7;
    // A notice needs no session of its own; a refusal is its session's.
    static const Session Unattributed;
    Session *found = tracker_.Find(line.Connection);
    if (notice && !found && line.Kind != LineKind::Refused) {
        days_.Add(line, Unattributed);
        return true;
    }
    Session &session = notice && found ? *found : tracker_.Apply(line);
    // "User X Upload & Download Command Is Blocked" is also the download's
    // refusal of a user named "X Upload &": the session's user tells.
    if (line.ByUser && line.Kind == LineKind::Refused && line.Limit == LimitKind::Total &&
        VisibleText(session.User) == std::string(line.Name) + " Upload &")
        line.Limit = LimitKind::Download;
    switch (line.Kind) {
    case LineKind::Received:
    case LineKind::Sent:
        if (line.Kind == LineKind::Received) {
            session.FilesUploaded++;
            session.BytesUploaded += line.Bytes;
        } else {
            session.FilesDownloaded++;
            session.BytesDownloaded += line.Bytes;
        }
        break;
    case LineKind::Refused:
        if (line.ByUser) {
            session.UserRefusalsBy[static_cast<int>(line.Limit)]++;
        } else {
            session.Refusals++;
            session.RefusalsBy[static_cast<int>(line.Limit)]++;
        }
        break;
    default:
        break;
    }
    days_.Add(line, session);
    if (line.Kind == LineKind::Close)
        tracker_.Closed(line);
    return true;
}
