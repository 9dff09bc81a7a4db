/*
 * Folds parsed log lines into one record per day. Add finds or creates the day, offers the line to
 * UserNotice for the users' own limits, and otherwise updates volumes, running counts, tallies and
 * chart marks by the line's kind. Days before the range that share the counting period of its
 * start are kept apart in earlier_, so that their counts can be carried into the range. Lines must
 * come in time order, because a new day copies the previous day's counts once, when it is created.
 */
#include "tools/report/day_totals.h"

#include <algorithm>
#include <iterator>

#include "tools/user_quota.h"

namespace {

// Takes the limit as an int so that loops over the three limits can pass their index; whatever is
// neither upload nor download gives the sum of both.
std::uint64_t RunningCount(const DayTotals &day, int limit)
{
    return limit == static_cast<int>(LimitKind::Upload)     ? day.RunningUploaded
           : limit == static_cast<int>(LimitKind::Download) ? day.RunningDownloaded
                                                            : day.RunningUploaded + day.RunningDownloaded;
}

// True for the first notice of the tally.
bool Tally(NoticeTally &tally, const LogClock &time, std::uint64_t count, const DayTotals &day, LimitKind limit)
{
    // The time and both counts are fixed by the first notice; later ones only raise Notices.
    if (tally.Notices++ != 0)
        return false;
    tally.First = SecondOfDay(time);
    tally.FirstCount = count;
    tally.LogCount = RunningCount(day, static_cast<int>(limit));
    return true;
}

void Shown(DayTotals &day, int second)
{
    // A negative ChartFirst means that nothing has been shown on this day yet.
    if (day.ChartFirst < 0 || second < day.ChartFirst)
        day.ChartFirst = second;
    day.ChartLast = std::max(day.ChartLast, second);
}

void Step(DayTotals &day, const CountStep &step)
{
    // The steps are kept whole or not at all: the first one past the maximum drops the list, and
    // the flag then refuses all later ones.
    if (!day.StepsComplete)
        return;
    if (day.Steps.size() < MaximumSteps) {
        day.Steps.push_back(step);
        return;
    }
    day.StepsComplete = false;
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<CountStep>().swap(day.Steps);
}

}  // namespace

// With no start date or with calendar days, earlierFrom_ equals from_, so Add finds no earlier
// days. Otherwise it is the period key of from, which Add compares with date keys as the first day
// to read.
DayAggregator::DayAggregator(int from, int to, CountingPeriod period)
    : from_(from), to_(to), period_(period),
      earlierFrom_(from != 0 && period.Kind != CalendarDay ? PeriodKeyOf(from, period) : from)
{
}

bool DayAggregator::InRange(const LogClock &time) const
{
    int key = DateKey(time.Year, time.Month, time.Day);
    // Both ends are inclusive, and a bound of 0 leaves that side open.
    return (from_ == 0 || key >= from_) && (to_ == 0 || key <= to_);
}

DayTotals &DayAggregator::DayOf(std::map<int, DayTotals> &days, const LogClock &time)
{
    int key = DateKey(time.Year, time.Month, time.Day);
    auto found = days.find(key);
    if (found != days.end())
        return found->second;
    // The log runs forward, so the day before this one in the log has
    // ended: its period's count goes on here.
    const DayTotals *before = nullptr;
    // Looked up before the insertion below, so this finds the nearest earlier day even when days
    // between have no lines. The last day of earlier_ serves only when days_ holds none before
    // key.
    auto next = days_.lower_bound(key);
    if (next != days_.begin())
        before = &std::prev(next)->second;
    else if (!earlier_.empty() && earlier_.rbegin()->first < key)
        before = &earlier_.rbegin()->second;
    // Inserting into a map moves no other element, so before stays valid here.
    DayTotals &day = days[key];
    day.Year = time.Year;
    day.Month = time.Month;
    day.Day = time.Day;
    day.PeriodKey = PeriodKeyOf(key, period_);
    day.MinuteUploaded.assign(24 * 60, 0);
    day.MinuteDownloaded.assign(24 * 60, 0);
    // A day in a new period starts from zero. Otherwise the Carried fields keep the starting value
    // while the Running ones go on from it.
    if (period_.Kind != CalendarDay && before && before->PeriodKey == day.PeriodKey) {
        day.CarriedUploaded = day.RunningUploaded = before->RunningUploaded;
        day.CarriedDownloaded = day.RunningDownloaded = before->RunningDownloaded;
        day.UserCounts = before->UserCounts;
    }
    return day;
}

PartyTotals &DayAggregator::Party(std::map<std::string, PartyTotals> &parties, PartyTotals &other,
                                  const std::string &name)
{
    auto found = parties.find(name);
    if (found != parties.end())
        return found->second;
    // Past the maximum, new names share the one record other, while names already listed go on
    // being counted under their own.
    if (parties.size() >= MaximumParties)
        return other;
    return parties[name];
}

// Returns true only when a mark was appended, so the caller may then take the last index as its
// own. Each kind and limit is marked once a day until a reset clears the flags.
bool DayAggregator::Mark(DayTotals &day, const LogClock &time, MarkKind kind, LimitKind limit)
{
    if (kind == MarkKind::Reset) {
        for (auto &row : day.MarkedSinceReset)
            for (bool &flag : row)
                flag = false;
    } else {
        // Resets have no row here: each one is marked.
        bool &marked = day.MarkedSinceReset[static_cast<int>(kind)][static_cast<int>(limit)];
        if (marked)
            return false;
        // Set before the size check, so a mark that finds the list full still counts as made.
        marked = true;
    }
    if (day.Marks.size() >= MaximumMarks)
        return false;
    day.Marks.push_back(ChartMark{SecondOfDay(time), kind, limit, RunningCount(day, static_cast<int>(limit))});
    Shown(day, SecondOfDay(time));
    return true;
}

void DayAggregator::Refused(DayTotals &day, const LogLine &line, const Session &session)
{
    int limit = static_cast<int>(line.Limit);
    if (line.ByUser) {
        Party(day.Users, day.OtherUsers, NoticeUser(line, session)).UserRefusals[limit]++;
    } else {
        Party(day.Users, day.OtherUsers, session.User).Refusals[limit]++;
        Party(day.Addresses, day.OtherAddresses, session.Address).Refusals[limit]++;
    }
    int second = SecondOfDay(line.Time);
    // Gives each session six keys, one for each limit and each owner of it. For Order 7, a user's
    // own download limit gives 42 + 2 + 3 = 47, and the next session begins at 48.
    std::uint64_t key = session.Order * 6 + static_cast<std::uint64_t>(limit) + (line.ByUser ? 3 : 0);
    auto found = day.RunOf.find(key);
    if (found != day.RunOf.end()) {
        RefusalRun &run = day.RefusalRuns[found->second];
        run.Last = second;
        run.Count++;
    } else if (day.RefusalRuns.size() < MaximumRefusalRuns) {
        // Holds an index, as the vector may move its runs when it grows. The size is read before
        // push_back, so it is the new run's position.
        day.RunOf.emplace(key, day.RefusalRuns.size());
        day.RefusalRuns.push_back(
            RefusalRun{line.Limit, line.ByUser, session.Connection, NoticeUser(line, session), session.Address, second,
                       second, 1});
    } else {
        // No key is stored here, so each further refusal of such a session is counted here again.
        day.RefusalsNotListed++;
    }
}

std::string DayAggregator::NoticeUser(const LogLine &line, const Session &session)
{
    // The session's login names the user; a log that begins after it has
    // only the notice's name, escaped.
    if (!line.ByUser && line.Kind != LineKind::UserTableFull)
        return session.User;
    return session.User.empty() ? std::string(line.Name) : session.User;
}

// Names with the same identity share one count. There is no shared record for the overflow: once
// the map is full, bytes of a new identity are left out.
void DayAggregator::CountUserBytes(DayTotals &day, const std::string &user, bool up, std::uint64_t bytes)
{
    if (user.empty())
        return;
    std::string identity = IdentityOf(user);
    if (identity.empty())
        return;
    auto found = day.UserCounts.find(identity);
    if (found == day.UserCounts.end()) {
        if (day.UserCounts.size() >= MaximumParties)
            return;
        found = day.UserCounts.emplace(identity, UserCount{}).first;
    }
    (up ? found->second.Uploaded : found->second.Downloaded) += bytes;
}

// True means the line is dealt with and Add must stop. The server's own notices return false and
// go on to the tallies and marks in Add.
bool DayAggregator::UserNotice(DayTotals &day, const LogLine &line, const Session &session)
{
    int limit = static_cast<int>(line.Limit);
    switch (line.Kind) {
    case LineKind::UserTableFull:
        day.UserTableFull++;
        Party(day.Users, day.OtherUsers, NoticeUser(line, session)).TableFull++;
        return true;
    case LineKind::Refused:
        if (!line.ByUser)
            return false;
        day.UserRefusals[limit]++;
        Shown(day, SecondOfDay(line.Time));
        Refused(day, line, session);
        return true;
    case LineKind::Reached:
        if (line.ByUser)
            day.UserReached[limit]++;
        return line.ByUser;
    case LineKind::Warning:
        if (line.ByUser)
            day.UserWarnings[limit]++;
        return line.ByUser;
    default:
        return false;
    }
}

void DayAggregator::Add(const LogLine &line, const Session &session)
{
    int key = DateKey(line.Time.Year, line.Time.Month, line.Time.Day);
    // Taken before the range check, so first_ is the earliest date of all lines given, in range or
    // not; 0 means none yet.
    if (first_ == 0 || key < first_)
        first_ = key;
    // If the range starts on the 15th and its period on the 1st, the 1st to the 14th go to
    // earlier_.
    bool earlier = key >= earlierFrom_ && key < from_;
    if (!earlier && !InRange(line.Time))
        return;
    DayTotals &day = DayOf(earlier ? earlier_ : days_, line.Time);
    day.LastSecond = std::max(day.LastSecond, SecondOfDay(line.Time));
    // The users' own limits have their own tallies: the server's limits'
    // tallies, marks and running counts are as they were without them.
    if (UserNotice(day, line, session))
        return;
    int limit = static_cast<int>(line.Limit);
    switch (line.Kind) {
    case LineKind::Connect:
        day.Sessions++;
        Party(day.Addresses, day.OtherAddresses, session.Address).Sessions++;
        break;
    case LineKind::Login:
        day.Logins++;
        // A user's Sessions counts logins, while an address's counts connects.
        Party(day.Users, day.OtherUsers, session.User).Sessions++;
        break;
    case LineKind::Received:
    case LineKind::Sent: {
        bool up = line.Kind == LineKind::Received;
        Volume &hour = day.Hours[line.Time.Hour];
        PartyTotals &user = Party(day.Users, day.OtherUsers, session.User);
        PartyTotals &address = Party(day.Addresses, day.OtherAddresses, session.Address);
        // One transfer is added to four volumes: the day, its hour, the user and the address.
        for (Volume *volume : {static_cast<Volume *>(&day), &hour, static_cast<Volume *>(&user),
                               static_cast<Volume *>(&address)}) {
            std::uint64_t &bytes = line.Excepted ? (up ? volume->ExceptedUploaded : volume->ExceptedDownloaded)
                                                 : (up ? volume->Uploaded : volume->Downloaded);
            bytes += line.Bytes;
        }
        // Excepted transfers stop here: they move no running count, minute, step or waiting
        // notice.
        if (line.Excepted) {
            (up ? day.ExceptedFilesUploaded : day.ExceptedFilesDownloaded)++;
        } else {
            (up ? day.FilesUploaded : day.FilesDownloaded)++;
            int minute = line.Time.Hour * 60 + line.Time.Minute;
            (up ? day.MinuteUploaded : day.MinuteDownloaded)[minute] += line.Bytes;
            (up ? day.RunningUploaded : day.RunningDownloaded) += line.Bytes;
            CountUserBytes(day, session.User, up, line.Bytes);
            // A warning's count waits for the next counted transfer on its connection that its
            // limit covers, and is then read again with that transfer included. With 900 uploaded
            // at an upload warning, a received file of 100 bytes on that connection makes it 1000.
            // This must follow the update of the running counts above.
            for (int i = 0; i < 3; i++) {
                bool covers = i == static_cast<int>(LimitKind::Total) || up == (i == static_cast<int>(LimitKind::Upload));
                if (day.WarningWaits[i] && covers && day.WarningPending[i] == line.Connection) {
                    day.Warnings[i].LogCount = RunningCount(day, i);
                    day.WarningWaits[i] = false;
                }
                if (day.MarkWaits[i] >= 0 && covers && day.MarkPending[i] == line.Connection) {
                    day.Marks[static_cast<std::size_t>(day.MarkWaits[i])].Count = RunningCount(day, i);
                    day.MarkWaits[i] = -1;
                }
            }
            int second = SecondOfDay(line.Time);
            Step(day, CountStep{second, up ? line.Bytes : 0, up ? 0 : line.Bytes, false});
            Shown(day, second);
        }
        break;
    }
    case LineKind::Refused:
        Tally(day.Refusals[limit], line.Time, 0, day, line.Limit);
        Mark(day, line.Time, MarkKind::Refused, line.Limit);
        // Only the first refusal is marked; the later ones still belong in view.
        Shown(day, SecondOfDay(line.Time));
        Refused(day, line, session);
        break;
    case LineKind::Reached:
        Tally(day.Reached[limit], line.Time, line.Bytes, day, line.Limit);
        Mark(day, line.Time, MarkKind::Reached, line.Limit);
        break;
    case LineKind::Warning:
        // Must come before Tally, which raises Notices: the percentage and limit kept are those of
        // the first warning.
        if (day.Warnings[limit].Notices == 0) {
            day.Warnings[limit].Percent = line.Percent;
            day.Warnings[limit].Limit = line.LimitValue;
        }
        if (Tally(day.Warnings[limit], line.Time, line.Bytes, day, line.Limit)) {
            day.WarningPending[limit] = line.Connection;
            day.WarningWaits[limit] = true;
        }
        if (Mark(day, line.Time, MarkKind::Warning, line.Limit)) {
            // Only a mark that was really added may wait, or the index would point at another
            // notice's mark.
            day.MarkWaits[limit] = static_cast<int>(day.Marks.size() - 1);
            day.MarkPending[limit] = line.Connection;
        }
        break;
    case LineKind::CountersReset:
        day.Resets++;
        // Cleared before Mark is called, so the reset's own mark shows a count of 0. UserCounts
        // are left as they are.
        day.RunningUploaded = day.RunningDownloaded = 0;
        // A mark from before the reset keeps its count; a later transfer would otherwise overwrite
        // it with one that began again at 0.
        for (int &waits : day.MarkWaits)
            waits = -1;
        Step(day, CountStep{SecondOfDay(line.Time), 0, 0, true});
        Mark(day, line.Time, MarkKind::Reset, LimitKind::Total);
        break;
    case LineKind::CountersCreated:
        day.CountersCreated++;
        break;
    case LineKind::CounterError:
        day.CounterErrors++;
        break;
    case LineKind::Close:
    case LineKind::UserTableFull:
        break;
    }
}

void DayAggregator::SessionEnded(const Session &session)
{
    // Counted on the day the session started, whichever day it ended, and only if its connect line
    // was seen.
    if (session.End != SessionEnd::Closed && session.HasConnect && InRange(session.Started))
        DayOf(days_, session.Started).UnclosedSessions++;
}
