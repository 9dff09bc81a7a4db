#include "tools/report/day_totals.h"

namespace {

void Tally(NoticeTally &tally, const LogClock &time, std::uint64_t count)
{
    if (tally.Notices++ == 0) {
        tally.First = SecondOfDay(time);
        tally.FirstCount = count;
    }
}

}  // namespace

bool DayAggregator::InRange(const LogClock &time) const
{
    int key = DateKey(time.Year, time.Month, time.Day);
    return (from_ == 0 || key >= from_) && (to_ == 0 || key <= to_);
}

DayTotals &DayAggregator::DayOf(const LogClock &time)
{
    DayTotals &day = days_[DateKey(time.Year, time.Month, time.Day)];
    if (day.Year == 0) {
        day.Year = time.Year;
        day.Month = time.Month;
        day.Day = time.Day;
        day.MinuteUploaded.assign(24 * 60, 0);
        day.MinuteDownloaded.assign(24 * 60, 0);
    }
    return day;
}

PartyTotals &DayAggregator::Party(std::map<std::string, PartyTotals> &parties, PartyTotals &other,
                                  const std::string &name)
{
    auto found = parties.find(name);
    if (found != parties.end())
        return found->second;
    if (parties.size() >= MaximumParties)
        return other;
    return parties[name];
}

void DayAggregator::Mark(DayTotals &day, const LogClock &time, MarkKind kind, LimitKind limit)
{
    bool &marked = day.MarkedSinceReset[static_cast<int>(kind)][static_cast<int>(limit)];
    if (kind != MarkKind::Reset && marked)
        return;
    if (kind == MarkKind::Reset) {
        for (auto &row : day.MarkedSinceReset)
            for (bool &flag : row)
                flag = false;
    } else {
        marked = true;
    }
    if (day.Marks.size() < MaximumMarks)
        day.Marks.push_back(ChartMark{SecondOfDay(time), kind, limit});
}

void DayAggregator::Add(const LogLine &line, const Session &session)
{
    if (!InRange(line.Time))
        return;
    DayTotals &day = DayOf(line.Time);
    int limit = static_cast<int>(line.Limit);
    switch (line.Kind) {
    case LineKind::Connect:
        day.Sessions++;
        Party(day.Addresses, day.OtherAddresses, session.Address).Sessions++;
        break;
    case LineKind::Login:
        day.Logins++;
        Party(day.Users, day.OtherUsers, session.User).Sessions++;
        break;
    case LineKind::Received:
    case LineKind::Sent: {
        bool up = line.Kind == LineKind::Received;
        Volume &hour = day.Hours[line.Time.Hour];
        PartyTotals &user = Party(day.Users, day.OtherUsers, session.User);
        PartyTotals &address = Party(day.Addresses, day.OtherAddresses, session.Address);
        for (Volume *volume : {static_cast<Volume *>(&day), &hour, static_cast<Volume *>(&user),
                               static_cast<Volume *>(&address)}) {
            std::uint64_t &bytes = line.Excepted ? (up ? volume->ExceptedUploaded : volume->ExceptedDownloaded)
                                                 : (up ? volume->Uploaded : volume->Downloaded);
            bytes += line.Bytes;
        }
        if (line.Excepted) {
            (up ? day.ExceptedFilesUploaded : day.ExceptedFilesDownloaded)++;
        } else {
            (up ? day.FilesUploaded : day.FilesDownloaded)++;
            int minute = line.Time.Hour * 60 + line.Time.Minute;
            (up ? day.MinuteUploaded : day.MinuteDownloaded)[minute] += line.Bytes;
        }
        break;
    }
    case LineKind::Refused:
        Tally(day.Refusals[limit], line.Time, 0);
        Mark(day, line.Time, MarkKind::Refused, line.Limit);
        break;
    case LineKind::Reached:
        Tally(day.Reached[limit], line.Time, line.Bytes);
        Mark(day, line.Time, MarkKind::Reached, line.Limit);
        break;
    case LineKind::Warning:
        if (day.Warnings[limit].Notices == 0) {
            day.Warnings[limit].Percent = line.Percent;
            day.Warnings[limit].Limit = line.LimitValue;
        }
        Tally(day.Warnings[limit], line.Time, line.Bytes);
        Mark(day, line.Time, MarkKind::Warning, line.Limit);
        break;
    case LineKind::CountersReset:
        day.Resets++;
        Mark(day, line.Time, MarkKind::Reset, LimitKind::Total);
        break;
    case LineKind::CountersCreated:
        day.CountersCreated++;
        break;
    case LineKind::CounterError:
        day.CounterErrors++;
        break;
    case LineKind::Close:
        break;
    }
}

void DayAggregator::SessionEnded(const Session &session)
{
    if (session.End != SessionEnd::Closed && session.HasConnect && InRange(session.Started))
        DayOf(session.Started).UnclosedSessions++;
}
