// The farm's counts in the operator's database, through odbc32.dll.
//
// One worker thread per process holds the process's one connection; it is
// started on first use (outside the loader lock), loads odbc32 itself, and
// ends after a minute without a call, closing the connection. It holds a
// reference on the module that runs it, so the server cannot unload the
// hook under it. A caller waits at most FarmWaitMilliseconds, its turn
// included; a call that takes longer goes on in the worker (its answer
// unused) and counts as a failure. After a failure the retry gate lets one
// call try again every FarmRetryMilliseconds; the others are skipped at
// once, waiting for nothing. No lock of the caller is held here.
#ifndef TAVIKHOOK_FARM_STORE_H
#define TAVIKHOOK_FARM_STORE_H

#include "sharing/farm_rules.h"

enum {
    FarmWaitMilliseconds = 2000,
    // The login and query timeouts handed to the driver. Some drivers
    // (psqlODBC) time queries on the server only, so the caller's own bound
    // above is what keeps a hung database from holding up an event.
    FarmDriverTimeoutSeconds = 2,
};

struct FarmAnswer {
    FarmTotals Farm;                 // the farm's totals of the period
    unsigned long long ServerBatch;  // the newest batch of this server the period's row holds
    bool Applied;                    // AddToFarm: added now, not found applied before
};

enum FarmOutcome {
    FarmAnswered,
    FarmFailed,   // tried and failed: CopyFarmProblem says why
    FarmSkipped,  // the retry gate is shut: nothing was tried
};

struct FarmCall {
    FarmOutcome Outcome;
    bool OutageBegan;  // the first failure since the database last answered (or since the start)
    bool OutageEnded;  // the first answer after a failure
};

// Adds a batch to its server's row and the farm's row of the period, in one
// transaction, unless the server's row already holds that batch id; answers
// the farm's totals after it either way. The table is created when missing.
FarmCall AddToFarm(const char *connection, const char *farm, const char *period, const char *serverId,
                   unsigned long long batchId, const FarmTotals *batch, FarmAnswer *answer);

// The farm's totals of the period and the server's newest batch, adding nothing.
FarmCall ReadFarm(const char *connection, const char *farm, const char *period, const char *serverId,
                  FarmAnswer *answer);

// The newest failure's text: what failed, the SQLSTATE and the driver's
// message. The connection string never appears in it.
void CopyFarmProblem(char *out, int size);

// Closes the handles the callers share, when the module is unloaded from a
// running process (the worker is gone by then: it holds the module).
void ReleaseFarmStore();

#endif
