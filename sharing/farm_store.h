// The farm's counts in the operator's database, through odbc32.dll.
//
// One worker thread per process holds the process's one connection; it is
// started on first use (outside the loader lock), loads odbc32 itself, and
// ends after a minute without a call and without bytes left to send,
// closing the connection. It holds a reference on the module that runs it,
// so the server cannot unload the hook under it. An event waits for the
// database at most FarmWaitMilliseconds for its first call, and follow-up
// calls start only within FarmFollowUpMilliseconds of its start and end by
// both added: one deadline for all of an event's calls. A call that takes
// longer goes on in the worker (its answer unused) and counts as a failure.
// After a failure the retry gate lets one call try again every
// FarmRetryMilliseconds; the others are skipped at once, waiting for
// nothing. No lock of the caller is held here.
#ifndef TAVIKHOOK_FARM_STORE_H
#define TAVIKHOOK_FARM_STORE_H

#include "sharing/farm_rules.h"

enum {
    FarmWaitMilliseconds = 2000,
    FarmFollowUpMilliseconds = 250,
    // The login and query timeouts handed to the driver. Some drivers
    // (psqlODBC) time queries on the server only, so the caller's own bound
    // above is what keeps a hung database from holding up an event.
    FarmDriverTimeoutSeconds = 2,
};

// One event's bound on its database calls: made at the event's start.
struct FarmDeadline {
    unsigned long long Start;  // GetTickCount64
    int Calls;
};
FarmDeadline StartFarmDeadline();

// What an add or a read asks, beside the connection.
struct FarmAsk {
    const char *Farm;
    const char *Period;
    const char *ServerId;
    FarmAddInput Input;  // HasBatch false: a read (and a repair when the rows went back)
    bool LookOnly;       // a read that repairs nothing: the answer says what a repair would make (tavikctl)
};

// A user's part of the answer, in the order of the ask's users.
struct FarmUserAnswer {
    bool Acknowledged;  // the user's part is in the database (applied now or before)
    bool Applied;       // applied now
    bool FollowedMark;  // the farm's or the user's reset mark moved: Mark, UserMark
    unsigned long long Mark, UserMark;
    FarmTotals Total;          // the user's totals of the period now
    FarmTotals Before, After;  // applied now: the user's totals just before and after the part
    FarmTotals PutBack;
    unsigned long long ServerBatch;  // the newest batch of this server the user's row holds
    bool ClaimsRead;
    FarmClaims OwnClaims;  // the user's claims of this server id in the period
};

struct FarmAnswer {
    FarmAddKind Kind;
    FarmTotals Farm;                 // the farm's totals of the period now
    unsigned long long ServerBatch;  // the newest batch of this server its row holds
    bool FollowedMark;
    unsigned long long Mark;
    FarmTotals PutBack;        // raised in this server's row now
    FarmTotals Before, After;  // an applied batch: the farm's totals just before and after it
    bool ClaimsRead;
    FarmClaims OwnClaims;       // the claims of this server id in the period
    unsigned long long Sequence;  // the worker's stamp: a higher one was read later
    int UserCount;
    FarmUserAnswer Users[FarmBatchUsers];
};

enum FarmOutcome {
    FarmAnswered,
    FarmFailed,   // tried and failed: CopyFarmProblem says why
    FarmSkipped,  // the retry gate is shut, or the event's time for follow-ups is over: nothing was tried
};

struct FarmCall {
    FarmOutcome Outcome;
    bool OutageBegan;  // the first failure since the database last answered (or since the start)
    bool OutageEnded;  // the first answer after a failure
};

// A batch: one transaction that locks the farm row, reads it with the mark,
// this server's row and the sum of the server rows, decides (PlanFarmAdd),
// writes absolute values and the claims, reads the claims back and commits.
// Tables and the nonce column are created when missing. The users of the
// ask (Input.Users) are read in the same SELECT and written in the same
// transaction (PlanFarmUserAdd), with the claims of the users' levels
// their parts crossed; their tables are made at the first ask that has
// users, so a farm without users never has them. The users' claims are
// read back when one was made, or the batch was applied before.
FarmCall AddToFarm(const char *connection, const FarmAsk *ask, FarmDeadline *deadline, FarmAnswer *answer);

// The farm's rows in one SELECT, with the rows of the ask's users; a repair
// transaction only when they went back (below this server's contribution
// or the sum of the server rows).
FarmCall ReadFarm(const char *connection, const FarmAsk *ask, FarmDeadline *deadline, FarmAnswer *answer);

// tavikctl reset --farm: the period's counts to zero and a new reset mark,
// with the farm row locked first; the period's claims go, and its users'
// counts (their rows keep their batch ids) go to zero.
FarmCall ResetFarmPeriod(const char *connection, const char *farm, const char *period, unsigned long long mark,
                         FarmDeadline *deadline);

// tavikctl reset --user with [Shared]: the user's counts of the period to
// zero on every server's row, and a new reset mark of the user in its total
// row (each server then forgives what it counted of the user before it),
// with the farm row locked first. `user` is the user's identity.
FarmCall ResetFarmUserPeriod(const char *connection, const char *farm, const char *period, const char *user,
                             unsigned long long mark, FarmDeadline *deadline);

// The newest failure's text: what failed, the SQLSTATE and the driver's
// message. The connection string never appears in it.
void CopyFarmProblem(char *out, int size);

// Work the worker does on its own thread when no call comes for a few
// seconds (sending what is left): true while bytes are left, which keeps
// the worker from ending. Set once, by the registry side.
typedef bool (*FarmIdleWork)();
void SetFarmIdleWork(FarmIdleWork work);
enum { FarmIdleWorkMilliseconds = 3000 };

// The worker's thread id (0 when none), which DllMain leaves alone.
unsigned long FarmWorkerThreadId();

// A program that ends (tavikctl): the worker closes its connection and
// ends, before the process's exit runs the driver's own cleanup under it.
// Waits at most that long for a call in progress, and as long again for
// the thread's end. Never from DllMain: the thread's end takes the loader lock.
void StopFarmWorker(unsigned long waitMilliseconds);

// Closes the handles the callers share, when the module is unloaded from a
// running process (the worker is gone by then: it holds the module).
void ReleaseFarmStore();

#endif
