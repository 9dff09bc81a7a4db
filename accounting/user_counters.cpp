/*
 * Counts transfers for the user behind a connection and refuses commands once that user's own
 * limit is passed. A login places the user in the connection table, and later events carry that
 * entry as event->User. A finished transfer is counted under the caller's counter lock into a
 * UserCount, from which the notices are sent after the lock is released. The check before a
 * command takes no counter lock and compares either the farm's counts or those in the user's key.
 */
#include "accounting/user_counters.h"

#include <string.h>

#include "accounting/connection_table.h"
#include "accounting/connection_users.h"
#include "accounting/counter_store.h"
#include "accounting/farm_counts.h"
#include "accounting/flow_warnings.h"
#include "accounting/notice_templates.h"
#include "accounting/transfer_counters.h"
#include "base/visible_text.h"
#include "reporting/line_template.h"

// A name as a notice shows it: every byte of the room escaped at most.
enum { ShownNameSize = 4 * UserNameBytes + 1 };

// An entry in another state than SlotUser also gives false: nothing is counted for it, and
// EnforceUserLimits refuses its commands.
static bool HasLimits(const AccountingEvent *event)
{
    return event->User && event->User->State == SlotUser;
}

static bool OpenUserCounters(const ConnectionUser *user, HKEY *key)
{
    char identity[UserIdentitySize];
    return BuildUserIdentity(user->Name, UserNameBytes, identity, sizeof identity) &&
           OpenUserCounterStore(identity, key);
}

static void ShowName(const ConnectionUser *user, char shown[ShownNameSize])
{
    WriteVisibleText(user->Name, UserNameBytes, shown, ShownNameSize);
}

static void EmitNamed(const AccountingEvent *event, const char *pattern, const char *shown)
{
    FormatArg name = TextArg(shown);
    EmitNoticeWithArgs(event->Notices, pattern, &name, 1);
}

static void EmitNamedWithCount(const AccountingEvent *event, const char *pattern, const char *shown, long long count)
{
    FormatArg args[2] = {TextArg(shown), NumberArg(count)};
    EmitNoticeWithArgs(event->Notices, pattern, args, 2);
}

bool OpenEventUserCounters(const AccountingEvent *event, HKEY *key)
{
    return HasLimits(event) && OpenUserCounters(event->User, key);
}

bool OpenLimitedUserCounters(const AccountingEvent *event, HKEY *key)
{
    if (OpenEventUserCounters(event, key))
        return true;
    // False has two causes, and only a user with limits whose key failed to open is worth a
    // notice.
    if (HasLimits(event))
        EmitNotice(event->Notices, CounterOpenFailedNotice);
    return false;
}

bool StartConnectionUser(const AccountingEvent *event, long connection, const char *name, size_t room,
                         const FlowLimits *limits, ConnectionUser *entry)
{
    // The connection number may still hold an earlier login's entry, which would otherwise go on
    // being charged.
    if (!limits) {
        ForgetConnectionUser(connection);
        return false;
    }
    if (NoteUserLogin(connection, name, room, limits) != PlacedUser) {
        char shown[ShownNameSize];
        // The name comes from the caller's buffer, which may be shorter than UserNameBytes; the
        // smaller size keeps the read inside it.
        WriteVisibleText(name, room < (size_t)UserNameBytes ? room : (size_t)UserNameBytes, shown, sizeof shown);
        EmitNamed(event, UserTableFullNotice, shown);
        return false;
    }
    bool overflowed = false;
    // Another thread's login on the number may have come between.
    return FindConnectionUser(connection, entry, &overflowed) && entry->State == SlotUser;
}

void CountUserTransfer(const AccountingEvent *event, HKEY key, TransferDirection direction, int transferSize,
                       bool shares, UserCount *count)
{
    // Every field is set before the early return, because EmitUserCountNotices reads them later
    // whatever happened here.
    count->Counted = HasLimits(event);
    count->Upload = direction == UploadDirection;
    count->Opened = false;
    count->Written = false;
    count->Count = 0;
    count->Warnings.Count = 0;
    count->Opened = key != NULL;
    if (!count->Counted || !count->Opened)
        return;
    CounterReading reading;
    StartCounterReading(&reading, key);
    CounterAdd add;
    PlanCounterAdd(&reading, direction, transferSize, &add);
    count->Count = add.Count;
    count->Written = MakeCounterWrites(key, &add.Writes);
    // Only a stored add may warn: after a failed write the next transfer starts from what was
    // stored and could cross the same level again.
    if (count->Written && !shares)
        count->Warnings =
            DecideAddWarnings(&reading, direction, &add, &event->User->Limits, &event->Settings->WarnLevels);
}

void EmitUserCountNotices(const AccountingEvent *event, const UserCount *count)
{
    if (!count->Counted)
        return;
    // The server's texts: the same fault, in the same key's tree.
    if (!count->Opened) {
        EmitNotice(event->Notices, count->Upload ? CounterOpenFailedNotice : DownloadCounterOpenFailedNotice);
        return;
    }
    if (!count->Written)
        EmitNoticeWithCount(event->Notices,
                            count->Upload ? UploadCounterWriteFailedNotice : DownloadCounterWriteFailedNotice,
                            count->Count);
    // Reached after a failed write too; Warnings.Count is then still 0, so no warning follows the
    // error.
    char shown[ShownNameSize];
    ShowName(event->User, shown);
    EmitUserFlowWarnings(event->Notices, shown, &count->Warnings);
}

// UserBlockMsg, or else the server's reply of that kind.
static const char *UserReplyOf(const EventSettings *settings, FlowLimitId id)
{
    // Only NULL falls back to the server's reply; an empty UserReply is still used.
    return settings->UserReply ? settings->UserReply : settings->Replies[id];
}

const char *EnforceUserLimits(const AccountingEvent *event, bool downloadRequest, const FarmTotals *shared)
{
    const ConnectionUser *user = event->User;
    const EventSettings *settings = event->Settings;
    // One value picks both the refused notice and the reply, so UserRefusalNotices and Replies
    // must be indexed alike: 2 for download, 3 for upload.
    FlowLimitId direction = downloadRequest ? DownloadLimit : UploadLimit;
    if (!user) {
        // No entry normally means a user without a limit, but once the table has overflowed the
        // two cannot be told apart.
        if (!event->UsersOverflowed)
            return NULL;
        EmitNotice(event->Notices, UnknownConnectionRefusedNotice);
        return UserReplyOf(settings, direction);
    }
    char shown[ShownNameSize];
    ShowName(user, shown);
    // The entry names a user but has no usable counts, so the command is refused by its direction
    // without reading any.
    if (user->State != SlotUser) {
        EmitNamed(event, UserRefusalNotices[direction].Refused, shown);
        return UserReplyOf(settings, direction);
    }

    // As the server's: no lock, each value read whole (ReadCounters).
    long long uploadCount = 0;
    long long downloadCount = 0;
    HKEY key;
    if (shared) {
        uploadCount = FarmCount(shared->Up);
        downloadCount = FarmCount(shared->Down);
    } else if (!OpenUserCounters(user, &key)) {
        // Both counts stay 0, so the decision below is made as for a user who has transferred
        // nothing.
        EmitNotice(event->Notices, CounterOpenFailedNotice);
    } else {
        ReadCountsUnlocked(key, &uploadCount, &downloadCount);
        CloseCounterStore(key);
    }
    FlowDecision decision = DecideFlow(downloadRequest, uploadCount, downloadCount, &user->Limits);
    if (decision.By == RefuseNone)
        return NULL;
    const RefusalNotices &texts = UserRefusalNotices[decision.By];
    // The reached notice is taken per connection and limit, while the refused notice goes out at
    // each refusal.
    if (TakeUserReachedNotice(user->Connection, decision.By))
        EmitNamedWithCount(event, texts.Reached, shown, decision.Count);
    EmitNamed(event, texts.Refused, shown);
    return UserReplyOf(settings, (FlowLimitId)decision.By);
}

bool LimitedUserIdentity(const AccountingEvent *event, char *identity, size_t size)
{
    return HasLimits(event) && BuildUserIdentity(event->User->Name, UserNameBytes, identity, size);
}

void UserFarmWarningsOf(const AccountingEvent *event, FarmUserWarnings *warnings)
{
    // The caller may reuse one static struct, so the previous user's name, limits and levels must
    // go first; without a limited user, Named stays false.
    memset(warnings, 0, sizeof *warnings);
    if (!HasLimits(event))
        return;
    const ConnectionUser *user = event->User;
    warnings->Named = true;
    memcpy(warnings->Name, user->Name, sizeof warnings->Name);
    // A name that fills the whole field loses its last byte to the terminator.
    warnings->Name[sizeof warnings->Name - 1] = '\0';
    // The order is total, upload, download, unlike FlowLimitId, where download comes before
    // upload.
    const long long limits[FarmFlowCount] = {user->Limits.Total, user->Limits.Upload, user->Limits.Download};
    // A limit of zero or less becomes 0; cast directly, -1 would turn into 18446744073709551615.
    for (int flow = 0; flow < FarmFlowCount; flow++)
        warnings->Limits[flow] = limits[flow] > 0 ? (unsigned long long)limits[flow] : 0;
    warnings->LevelCount = MakeFarmLevels(&user->Limits, &event->Settings->WarnLevels, warnings->Levels);
}
