// The hook's side of the shared counters: the server's ledger kept in the
// counter key (FarmLedger, with FarmState beside it in the layout 1.1.0
// reads), changed only under the counter lock, and the database calls,
// made outside every lock.
//
// A finished transfer: under the counter lock, with the key open, beside the
// local count, CountIntoFarm adds its bytes to the pending ones of its farm
// and period and, when no other thread of the process is sending, seals a
// batch and hands this thread a ticket. After the lock is released
// SendToFarm sends it, applies the answer under the lock, and sends what was
// sealed meanwhile while the event's deadline allows follow-ups. A request
// or a login first calls FlushToFarm (bytes left by an outage), then
// ReadFarmView for the farm's counts. When no event comes, the database
// worker flushes by itself.
#ifndef TAVIKHOOK_FARM_SENDER_H
#define TAVIKHOOK_FARM_SENDER_H

#include <windows.h>
#include "base/fixed_text.h"
#include "sharing/farm_rules.h"
#include "sharing/farm_store.h"
#include "settings/settings_schema.h"

extern const char FarmStateValueName[];   // "FarmState": the 1.1.0 projection
extern const char FarmLedgerValueName[];  // "FarmLedger"

// The key of a day's row: the local start date of its counting period, the
// same start as the local reset's, so that the row and the reset change on
// the same login. False (and an empty key) for a date no row can have.
bool FarmPeriodKeyOf(CivilDate day, ResetPeriodKind period, int startDay, char out[FarmPeriodKeySize]);
// In each user's own key (Users\<identity> under the counter key), beside
// the user's counts: the user's bytes not yet in the database, the user's
// part of the batch in flight, and what the database acknowledged of them.
extern const char FarmUserLedgerValueName[];  // "FarmUserLedger"

// The [Shared] settings an event works with, copied out of the settings,
// and the warning levels of the limits, which the adds claim.
struct FarmTarget {
    char Connection[TextBufferSize];
    char Farm[FarmNameMaxLength + 1];
    int LevelCount;
    FarmLevel Levels[FarmMaxLevels];
};

// A batch one thread takes out of the lock to send, as it was sealed.
struct FarmTicket {
    bool Send;
    char ServerId[FarmServerIdSize];
    FarmKey Key;
    unsigned long long BatchId, Nonce;
    FarmTotals Batch;
    FarmTotals Contribution;
    unsigned long long FollowedMark;
    int UserCount;  // the users whose parts ride in it, as their ledgers hold them
    FarmUserAddInput Users[FarmBatchUsers];
};

enum { FarmMaxRounds = 4 };

// An add this call applied: the farm's totals just before and after it.
struct FarmStep {
    FarmTotals Before, After;
};

// Claims of this server that are now its to announce, with the farm's
// counts of the answer that brought them.
struct FarmAnnouncement {
    FarmClaims Claims;
    FarmTotals Counts;
};

// What the state itself has to tell, once each (level 9 notices).
struct FarmNotes {
    bool StateKept;                // an unreadable value was kept aside
    bool NewId;                    // a copied or restored state took a new id
    unsigned long long PutBackUp;  // bytes raised in this server's row
    unsigned long long PutBackDown;
};

// A user's claims that are now this server's to announce (the user's
// warnings as the user's own count last kept them: name, limits), with
// the user's counts across the farm of the answer that brought them.
struct FarmUserAnnouncement {
    char Identity[FarmUserIdSize];  // shown when the ledger has no name
    bool Named;
    char Name[FarmUserNameRoom];
    FarmClaims Claims;
    FarmTotals Counts;
    unsigned long long Limits[FarmFlowCount];
};

struct FarmRound {
    bool Tried;        // the database was asked (not skipped by the retry gate)
    bool Answered;     // and answered every time it was asked
    bool OutageBegan;  // the first failure since it last answered: the notice's moment
    bool OutageEnded;
    int Replays;  // answers that found the batch applied already (sent again after a crash or a late answer)
    int Steps;
    FarmStep Step[FarmMaxRounds];
    int Announcements;
    FarmAnnouncement Announce[FarmMaxRounds + 1];
    FarmNotes Notes;
    // Past them, a user's claims stay unannounced in the user's ledger for a later answer.
    int UserAnnouncements;
    FarmUserAnnouncement UserAnnounce[2 * FarmBatchUsers];
};

// Under the counter lock, with the counter key open. False when the state
// could not be written: the bytes are then not in it (the local count has
// them). *notes gets what the state has to tell.
bool CountIntoFarm(HKEY key, const FarmTarget *target, const char *period, bool upload, unsigned long long size,
                   FarmTicket *ticket, FarmNotes *notes);

// A user with a limit whose transfer counts: its identity and its key
// (Users\<identity> under the counter key), open for reading and writing.
struct FarmUser {
    const char *Identity;
    HKEY Key;
    const FarmUserWarnings *Warnings;  // kept in the user's ledger for the batches that carry the user
};

// CountIntoFarm for a transfer of a user with a limit, in the same hold of
// the counter lock as the user's own count: the bytes go to the server's
// pending bytes and to the user's (the server's ledger first: a crash
// between the two writes loses the user's share of this one transfer,
// which the database never acknowledged), and the user waits for a batch.
bool CountUserIntoFarm(HKEY key, const FarmUser *user, const FarmTarget *target, const char *period, bool upload,
                       unsigned long long size, FarmTicket *ticket, FarmNotes *notes);

// Outside every lock. Does nothing without a ticket to send.
void SendToFarm(const FarmTarget *target, FarmTicket *ticket, FarmRound *round, FarmDeadline *deadline);

// Outside every lock: sends what an earlier event left unsent, when no other
// thread of the process is sending. Reads the state without the lock first,
// so that with nothing left it costs one registry read.
void FlushToFarm(const FarmTarget *target, FarmRound *round, FarmDeadline *deadline);

// Outside every lock, mostly: the farm's counts of `period` as this server
// knows them: the database's answer now, or else the newest answer this
// process or the registry has, plus what this server counted since. False
// when the database was not asked or did not answer.
bool ReadFarmView(const FarmTarget *target, const char *period, FarmTotals *view, FarmRound *round,
                  FarmDeadline *deadline);

// A request of a user with a limit: the farm's counts and the user's
// (`identity`), in the one round trip of ReadFarmView. The user's view is
// the database's total now, or else the newest one the user's ledger
// keeps, plus the user's part in flight and pending bytes.
bool ReadFarmUserView(const FarmTarget *target, const char *period, const char *identity, FarmTotals *view,
                      FarmTotals *userView, FarmRound *round, FarmDeadline *deadline);

// The stored state, for tavikctl status and the tests, read as the hook
// reads it (a 1.1.0 FarmState taken in); zeroed when there is none.
bool ReadFarmLedger(HKEY key, FarmLedger *ledger);
// A user's stored state, from the user's key; zeroed when there is none.
bool ReadFarmUserLedger(HKEY userKey, FarmUserLedger *user);
// The user's key under the counter key; false when it is not there.
bool OpenFarmUserKey(HKEY key, const char *identity, HKEY *userKey);

#endif
