// The shared counters' rules, free of any platform call: the period's row
// key, the server's ledger (bytes not yet in the database, the batch that
// carries them, what the database acknowledged), how one add is decided
// from the rows it read, the retry gate, the server's id.
#ifndef TAVIKHOOK_FARM_RULES_H
#define TAVIKHOOK_FARM_RULES_H

#include "base/civil_time.h"

// "YYYY-MM-DD" and the NUL.
enum { FarmPeriodKeySize = 11 };
// Longest farm name and server id the table's columns hold.
enum { FarmNameMaxLength = 100, FarmServerIdSize = 101 };

// The key of a period's row: its local start date. False (and an empty key)
// for a date outside years 1..9999.
bool FormatPeriodKey(int year, int month, int day, char *out, int size);

// A farm name is 1..100 printable ASCII characters (no control characters),
// so that it fits its column and prints as it was written.
bool FarmNameUsable(const char *name);

// The server's id in the farm: the computer name's letters, digits and '-'
// (at most 63 of them, "server" when none), '-', and 8 hex digits of
// `random`, so that two registries on one machine never share an id.
void FormatServerId(const char *computerName, unsigned int random, char *out, int size);

struct FarmTotals {
    unsigned long long Up;
    unsigned long long Down;
};

// The state as 1.1.0 keeps it in the registry (FarmState), still written as
// a projection of the ledger below so that a rollback to 1.1.0 keeps its id
// and its bytes. Bytes move from Pending into a sealed batch, which keeps its
// id and content until the database has answered for it.
struct FarmState {
    char ServerId[FarmServerIdSize];  // made once (FormatServerId), then kept
    char Farm[FarmNameMaxLength + 1]; // the farm Known belongs to
    char PendingPeriod[FarmPeriodKeySize];
    FarmTotals Pending;  // counted here, in no batch yet
    unsigned long long LastBatchId;  // the newest batch sealed; ids only grow
    bool InFlight;                   // LastBatchId is sealed and not yet answered for
    char BatchPeriod[FarmPeriodKeySize];
    FarmTotals Batch;
    char KnownPeriod[FarmPeriodKeySize];
    FarmTotals Known;               // the farm's totals at the newest answer
    unsigned long long KnownBatch;  // the newest of our batches those totals hold
};

// The state as one registry value: the registry writes a value whole, so a
// crash can never leave a batch half written. Fixed little-endian layout with
// a tag; Decode refuses anything else (wrong tag or size, a period that is no
// date, a name with a control character) and leaves *state zeroed then.
enum { FarmStateEncodedSize = 4 + 2 * 100 + 3 * 10 + 8 * 8 + 1 };
int EncodeFarmState(const FarmState *state, unsigned char *out, int size);
bool DecodeFarmState(const unsigned char *bytes, int size, FarmState *state);

// ---- The ledger: the whole state, a superset of FarmState ----

enum {
    FarmPendingSlots = 8,  // periods (of any farm) whose bytes wait apart; past it the two oldest merge
    FarmLedgerSlots = 4,   // the newest (farm, period) contributions kept
    FarmFlowCount = 3,
    FarmComputerSize = 64,
    FarmMaxLevels = FarmFlowCount * 8,
};
enum FarmFlow { FarmFlowTotal, FarmFlowUpload, FarmFlowDownload };

// The text of a flow in the warnings table; NULL for none.
const char *FarmFlowName(int flow);
// -1 for a text that names no flow.
int FarmFlowOfName(const char *name);

// Levels (1 to 99 percent) per flow, one bit each.
struct FarmClaims {
    unsigned long long Bits[FarmFlowCount][2];
};
void AddFarmClaim(FarmClaims *claims, int flow, int percent);
bool HasFarmClaim(const FarmClaims *claims, int flow, int percent);
bool NoFarmClaims(const FarmClaims *claims);
// Claims of `more` not in `shown` go into `into`.
void AddNewFarmClaims(FarmClaims *into, const FarmClaims *more, const FarmClaims *shown);

// A warning level of a flow: past Threshold bytes is past the level.
struct FarmLevel {
    int Flow;
    int Percent;
    unsigned long long Threshold;
};

// The levels of `levels` that a count from `before` to `after` passes.
void ClaimCrossedLevels(const FarmTotals *before, const FarmTotals *after, const FarmLevel *levels, int count,
                        FarmClaims *crossed);

// The row a byte belongs to: bytes counted for farm X on 12-19 go to X's
// 12-19 row, whenever they are sent.
struct FarmKey {
    char Farm[FarmNameMaxLength + 1];
    char Period[FarmPeriodKeySize];
};
void MakeFarmKey(FarmKey *key, const char *farm, const char *period);
bool SameFarmKey(const FarmKey *key, const char *farm, const char *period);

struct FarmPending {
    FarmKey Key;  // empty farm: a free slot
    FarmTotals Bytes;
};

// ---- Users' counts across the farm ----

enum {
    FarmUserIdSize = 118,  // a user's identity (at most 117 bytes: every byte of a 39-byte name as %XX) and the NUL
    // Users whose bytes one batch carries. Each adds its rows to the batch's
    // one read and one or two writes to its transaction: eight keep a batch
    // within the event's wait at a distant database (some 20 round trips),
    // and the read's statement has a fixed number of parameters. Users past
    // them ride in the batches after it, sent at once while the event may.
    FarmBatchUsers = 8,
    // Users with bytes in no batch yet, named in the server's ledger so that
    // a seal finds them without searching every user's key; past them
    // (a long outage) the seal searches the Users key.
    FarmWaitingUsers = 8,
    FarmUserSlots = 4,  // the newest (farm, period) slots of a user's ledger
    FarmUserNameRoom = 40,  // a login's name as the record gives it, with its NUL
};

// A sealed batch keeps the id it was sealed under, so a batch in flight at a
// copy or a change of id goes out again exactly as the database may have it.
struct FarmBatch {
    bool InFlight;
    char ServerId[FarmServerIdSize];
    unsigned long long Id;
    unsigned long long Nonce;  // random, never 0 for a batch of this layout; 0: sealed by 1.1.0
    FarmKey Key;
    FarmTotals Bytes;
    // The users whose parts ride in it; each part is in that user's ledger.
    int UserCount;
    char Users[FarmBatchUsers][FarmUserIdSize];
};

// What the database acknowledged of this server id's bytes in one farm and
// period, the reset mark last followed there, and the warning claims.
struct FarmSlot {
    FarmKey Key;
    FarmTotals Contribution;
    unsigned long long Through;  // the newest batch the contribution holds
    unsigned long long Mark;
    FarmClaims Announced;
    FarmClaims Unannounced;  // claimed by our adds, no notice shown yet
};

struct FarmKnown {
    FarmKey Key;
    FarmTotals Totals;               // the farm's totals at the newest answer
    unsigned long long ServerBatch;  // the newest batch of ServerId those totals hold
    unsigned long long Sequence;     // the worker's stamp on that answer
};

struct FarmLedger {
    char ServerId[FarmServerIdSize];
    char Computer[FarmComputerSize];  // the computer the id was made on
    char Farm[FarmNameMaxLength + 1];  // the farm of the newest count: the one FarmState shows
    unsigned long long LastBatchId;
    FarmBatch Batch;
    FarmPending Pending[FarmPendingSlots];  // oldest first
    FarmSlot Slots[FarmLedgerSlots];
    FarmKnown Known;
    // Users whose ledgers hold bytes in no batch yet, and whether more do.
    struct {
        char User[FarmUserIdSize];  // empty: free
        FarmKey Key;
    } Waiting[FarmWaitingUsers];
    bool WaitingOverflow;
};

// Adds a finished transfer to the pending bytes of its farm and period, saturating.
void AddPendingBytes(FarmLedger *ledger, const char *farm, const char *period, bool upload, unsigned long long size);

// Seals the oldest pending slot into batch LastBatchId + 1 under the current
// id, when no batch is in flight; with no pending bytes, the key of the
// oldest waiting user (a batch of users' bytes alone). True when a batch
// is in flight after it. The users' parts are SealUserPart's.
bool SealBatch(FarmLedger *ledger, unsigned long long nonce);

// A user with bytes in no batch, in the server's ledger. False when the
// list is full (WaitingOverflow is set then).
bool AddWaitingUser(FarmLedger *ledger, const char *user, const char *farm, const char *period);
// The waiting user of that row goes (its part sealed, or nothing left there).
void DropWaitingUser(FarmLedger *ledger, const char *user, const FarmKey *key);
// Whether any users are in the ledger (the layout that names them is then needed).
bool LedgerHasUsers(const FarmLedger *ledger);
bool BatchHasUser(const FarmBatch *batch, const char *user);

// The slot of a farm and period; made when `make` (the oldest period's slot
// goes when all are taken). NULL when there is none.
FarmSlot *FindFarmSlot(FarmLedger *ledger, const char *farm, const char *period, bool make);

// A new id: the contributions and claims of the old one are not this id's.
// A batch in flight keeps the id it was sealed under.
void TakeServerId(FarmLedger *ledger, const char *serverId, const char *computer);

// The farm's counts of a period as far as this server knows: the known
// totals, our batch in flight unless they hold it, and what is pending.
FarmTotals FarmView(const FarmLedger *ledger, const char *farm, const char *period);

// Whether anything waits for the database.
bool FarmBytesLeft(const FarmLedger *ledger);

// The 1.1.0 state of a ledger: its id, its farm, that farm's oldest pending
// slot, the newest batch and the batch in flight, Known when of that farm.
void ProjectFarmState(const FarmLedger *ledger, FarmState *state);
// A ledger from a 1.1.0 state alone.
void LedgerFromFarmState(const FarmState *state, FarmLedger *ledger);
// A 1.1.0 DLL wrote `now` over `written` (the projection the ledger was last
// stored with): its id, newest batch, batch in flight, pending bytes and
// Known are taken in. Contributions stay (perhaps too low: harmless).
void MergeFarmState(FarmLedger *ledger, const FarmState *written, const FarmState *now);

// The ledger as one registry value: a tag, a version, the fields, and the
// FarmState projection it was stored with.
// Version 1 without users (the layout 1.2.0 reads), version 2 with the
// users' lists after it.
enum { FarmLedgerVersion = 2 };
enum FarmDecodeResult { FarmDecoded, FarmDamaged, FarmFromLaterVersion };
int EncodeFarmLedger(const FarmLedger *ledger, const FarmState *projection, unsigned char *out, int size);
FarmDecodeResult DecodeFarmLedger(const unsigned char *bytes, int size, FarmLedger *ledger, FarmState *projection);
int FarmLedgerEncodedSize();

// ---- A user's ledger: a value in the user's own key ----

// A user's part of a batch: moved here from Pending when the batch is
// sealed (before the server's ledger names the user), and gone from here
// once the database answered for it (before the server's ledger lets the
// batch go), so that a crash between the two writes leaves a part that
// matches no batch in flight, which goes back to Pending: it was never sent.
struct FarmUserPart {
    bool InBatch;
    char ServerId[FarmServerIdSize];
    unsigned long long Id, Nonce;
    FarmKey Key;
    FarmTotals Bytes;
};

struct FarmUserSlot {
    FarmKey Key;
    FarmTotals Pending;       // counted here, in no batch yet
    FarmTotals Contribution;  // of ServerId, acknowledged by the database
    unsigned long long Through;  // the newest batch the contribution holds
    unsigned long long Mark;      // the farm's reset mark followed
    unsigned long long UserMark;  // the user's own reset mark followed
    FarmTotals Known;             // the user's totals at the newest answer taken under the lock
    unsigned long long KnownBatch;  // the newest batch of ServerId in them
    FarmClaims Announced;
    FarmClaims Unannounced;  // the user's levels claimed by our adds, no notice shown yet
};

// What the user's own count last told, kept in the user's ledger so that
// the batch of any event that carries the user's part claims the user's
// levels, and any event shows the notice: the name as the user logged in,
// the user's limits per flow (0: none) and their warning levels.
struct FarmUserWarnings {
    bool Named;
    char Name[FarmUserNameRoom];
    unsigned long long Limits[FarmFlowCount];
    int LevelCount;
    FarmLevel Levels[FarmMaxLevels];
};

struct FarmUserLedger {
    char ServerId[FarmServerIdSize];  // the id the contributions are of
    FarmUserPart Part;
    FarmUserSlot Slots[FarmUserSlots];
    FarmUserWarnings Warnings;
};

// Adds a transfer to the user's pending bytes of its farm and period; past
// the slots, the oldest slot's pending bytes go to the next oldest's row.
void AddUserPendingBytes(FarmUserLedger *user, const char *farm, const char *period, bool upload,
                         unsigned long long size);
FarmUserSlot *FindUserSlot(FarmUserLedger *user, const char *farm, const char *period, bool make);
// Contributions and claims of another id are not this one's: dropped.
void TakeUserServerId(FarmUserLedger *user, const char *serverId);
// A part that matches the server's batch in flight, naming this user.
bool UserPartInBatch(const FarmUserLedger *user, const FarmBatch *batch, const char *identity);
// A part that matches no batch in flight goes back to Pending. True when one did.
bool ReturnStrayPart(FarmUserLedger *user, const FarmBatch *batch, const char *identity);
// The user's pending bytes of the batch's row into the batch. True when
// the user has a part in it after it.
bool SealUserPart(FarmUserLedger *user, const FarmBatch *batch);
bool UserBytesLeft(const FarmUserLedger *user);
// The user's counts across the farm as far as this server knows: the
// totals of an answer now (`answer`, holding our batches through
// answerBatch) or else of the newest one kept, our part in flight unless
// they hold it, and what is pending.
FarmTotals FarmUserView(const FarmUserLedger *user, const char *farm, const char *period, const FarmTotals *answer,
                        unsigned long long answerBatch);

// Version 1 without warnings (no levels, no claims), the layout the
// first DLL of users' ledgers reads; version 2 with the claims of each
// slot and the user's warnings after it.
enum { FarmUserLedgerVersion = 2 };
int EncodeFarmUserLedger(const FarmUserLedger *user, unsigned char *out, int size);
FarmDecodeResult DecodeFarmUserLedger(const unsigned char *bytes, int size, FarmUserLedger *user);
int FarmUserLedgerEncodedSize();

// ---- One add, decided from what its transaction read ----

struct FarmRow {
    bool Present;
    FarmTotals Bytes;
    unsigned long long Batch;
    unsigned long long Nonce;
};

// The one SELECT: the farm's row, the reset mark, this server's row and the
// sum of every server row of the period. With a batch, the farm row was read
// after the batch's bytes were added to it.
struct FarmRowsRead {
    FarmRow Farm, Mark, Server;
    FarmTotals Servers;
};

// A user's rows of the period: the total row ('*', its batch_id the
// user's reset mark), this server's row and the sum of the server rows.
struct FarmUserRowsRead {
    FarmRow Total, Server;
    FarmTotals Servers;
};

struct FarmUserAddInput {
    char User[FarmUserIdSize];
    FarmTotals Batch;         // the user's part of the batch; 0 for a read
    FarmTotals Contribution;  // of this id, without the part
    unsigned long long FollowedMark, FollowedUserMark;
    int LevelCount;  // the user's warning levels, which the part claims when it crosses them
    FarmLevel Levels[FarmMaxLevels];
};

struct FarmAddInput {
    bool HasBatch;  // false: a read, or a repair only
    unsigned long long BatchId, Nonce;
    FarmTotals Batch;
    FarmTotals Contribution;  // of this id in this farm and period, without the batch
    unsigned long long FollowedMark;
    int LevelCount;
    FarmLevel Levels[FarmMaxLevels];
    int UserCount;
    FarmUserAddInput Users[FarmBatchUsers];
};

enum FarmAddKind {
    FarmApply,    // the batch is new: added now
    FarmReplay,   // applied before: not added again
    FarmForeign,  // another server holds this id and batch id
    FarmAhead,    // the row holds a newer batch of this id than this one
    FarmNoBatch,  // a read or a repair
};

struct FarmAddPlan {
    FarmAddKind Kind;
    bool FollowMark;  // a reset mark other than the one followed: Mark
    unsigned long long Mark;
    FarmTotals PutBack;        // raised in this server's row: it was below the contribution
    FarmTotals Before, After;  // the farm's totals before and after the batch
    bool WriteServer, InsertServer, WriteFarm, InsertFarm;
    FarmTotals ServerRow;  // absolute, when written
    unsigned long long ServerBatch, ServerNonce;
    FarmClaims Crossed;  // levels between Before and After
};

FarmAddPlan PlanFarmAdd(const FarmRowsRead *read, const FarmAddInput *input);

// A user's part of one add, decided as the server's: it applies only when
// the batch does (and the user's row holds no batch this new), a part
// applied before is acknowledged, what the row lost of the contribution is
// put back, and the total row is never below the sum of the server rows.
struct FarmUserPlan {
    bool Applies;       // added now
    bool Acknowledged;  // in the database now: applied now or before
    bool FollowMark;    // the farm's or the user's reset mark differs from the one followed
    unsigned long long Mark, UserMark;
    FarmTotals PutBack, Before, After, ServerRow;
    bool WriteServer, InsertServer, WriteTotal, InsertTotal;
    unsigned long long ServerBatch, ServerNonce;
    FarmClaims Crossed;  // the user's levels between Before and After, applied now
};
FarmUserPlan PlanFarmUserAdd(const FarmRowsRead *farmRead, const FarmAddPlan *farmPlan, const FarmAddInput *farmInput,
                             const FarmUserRowsRead *read, const FarmUserAddInput *input);
bool FarmUserPlanWrites(const FarmUserPlan *plan);
// Anything to write (a repair, or the batch).
bool FarmPlanWrites(const FarmAddPlan *plan);

// The retry gate, on a monotonic clock in milliseconds. `next` is 0 while
// the database answers; after a failure it is the first moment another
// attempt may start, and exactly one caller claims that attempt.
enum GateStep { GatePass, GateClaim, GateShut };
enum { FarmRetryMilliseconds = 5000 };
GateStep DecideGate(unsigned long long next, unsigned long long now);
unsigned long long GateAfterFailure(unsigned long long now);

// ODBC SQLSTATEs: a table that does not exist (PostgreSQL's 42P01, the
// standard 42S02 of SQL Server and others).
bool SqlStateMeansMissingTable(const char *state);
// A column that does not exist (PostgreSQL's 42703, the standard 42S22).
bool SqlStateMeansMissingColumn(const char *state);
// A serialization failure or deadlock (the standard 40001, PostgreSQL's
// 40P01): the transaction was rolled back and may simply run again.
bool SqlStateMeansTryAgain(const char *state);

#endif
