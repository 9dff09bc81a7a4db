// A user's counts beside the server's, for a connection whose user has a
// limit (AccountingEvent's User): the same values, rules, lock and write
// order, in the user's own subkey of the counter key.
#ifndef TAVIKHOOK_USER_COUNTERS_H
#define TAVIKHOOK_USER_COUNTERS_H

#include <stddef.h>
#include "accounting/accounting_event.h"
#include "accounting/counter_rules.h"
#include "accounting/farm_sender.h"
#include "accounting/warning_rules.h"
#include "settings/user_limits.h"

// A login, with TavikUsers.ini: limits is what the file gives the user,
// NULL for no limit (or an excepted client), which ends any entry of the
// connection. A user with a limit takes an entry, copied into *entry (true);
// the login's reset (CheckPeriodReset) then resets the user's counters with
// the server's. A full table is said, and the connection refused.
bool StartConnectionUser(const AccountingEvent *event, long connection, const char *name, size_t room,
                         const FlowLimits *limits, ConnectionUser *entry);
// The counter key of the event's user with a limit; false for none, and
// said when it cannot be opened.
bool OpenLimitedUserCounters(const AccountingEvent *event, HKEY *key);

// What a finished transfer did to the user's counts; the notices go out
// after the counter lock is released.
struct UserCount {
    bool Counted;  // the connection's user has a limit
    bool Upload;
    bool Opened;
    bool Written;
    long long Count;
    FlowWarnings Warnings;
};
// The counter key of the event's user with a limit, opened once for the
// user's count and the user's bytes to the farm; false for none, or when
// it cannot be opened (CountUserTransfer then says so).
bool OpenEventUserCounters(const AccountingEvent *event, HKEY *key);
// For a caller that holds the counter lock, in the same hold as the
// server's add; key is the user's, NULL when it could not be opened.
// `shares`: the user's warnings are the farm's claims instead
// (UserFarmWarningsOf), made by the adds that cross them.
void CountUserTransfer(const AccountingEvent *event, HKEY key, TransferDirection direction, int transferSize,
                       bool shares, UserCount *count);
void EmitUserCountNotices(const AccountingEvent *event, const UserCount *count);

// After the server's limits let a request through: the reply that refuses
// it by the user's limit, or NULL. `shared`: the user's counts across the
// farm ([Shared]), which the limit compares instead of this server's.
const char *EnforceUserLimits(const AccountingEvent *event, bool downloadRequest, const FarmTotals *shared);

// With [Shared]: the identity of the connection's user with a limit, whose
// bytes and reads go to the farm with the server's; false for none.
bool LimitedUserIdentity(const AccountingEvent *event, char *identity, size_t size);
// What the batches that carry the user's bytes need to claim the user's
// warnings, and any event to show them: the name, limits and levels.
void UserFarmWarningsOf(const AccountingEvent *event, FarmUserWarnings *warnings);

#endif
