// The shared counters' rules, free of any platform call: the period's row
// key, the bytes not yet in the database and the batch that carries them,
// which of two answers is newer, the retry gate, the server's id.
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

// The kinds of period, in the order of the settings' ResetPeriodKind, whose
// names these must not take.
enum FarmPeriodKind { FarmDaily, FarmWeekly, FarmMonthly };

// The local start date of the period holding `date`, with the settings'
// start days: Week 1 (Monday) to 7 (Sunday), Month 1 to 31, where a month
// shorter than the start day starts its period on its last day. Out of
// range means 1, as the settings read it.
void PeriodStartDate(const LocalTime *date, FarmPeriodKind kind, int startDay, int *year, int *month, int *day);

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

// What the hook keeps in the registry beside the local counts. Bytes move
// from Pending into a sealed batch, which keeps its id and content until the
// database has answered for it; then Known takes the farm's totals.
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

// Another farm's totals say nothing of this one: a change of farm forgets
// the known totals. Batches and pending bytes go on, to the new farm.
void SwitchFarm(FarmState *state, const char *farm);

// Adds a finished transfer of `period`, saturating. Pending bytes of an
// earlier period are sealed first when no batch is in flight; when one is,
// they join this period (the one case where a byte can change period: it is
// still counted once).
void AddPendingBytes(FarmState *state, const char *period, bool upload, unsigned long long size);

// Seals the pending bytes into batch LastBatchId + 1 when no batch is in
// flight and something is pending. True when a batch is in flight after it,
// sealed now or before: that batch is what goes to the database next.
bool SealBatch(FarmState *state);

// The database's answer: the farm's totals for `period` and the newest batch
// of ours its row holds. Clears the batch in flight once the answer holds
// it; takes the totals when they are newer than Known (NewerFarmAnswer).
void ApplyFarmAnswer(FarmState *state, const char *period, const FarmTotals *farm, unsigned long long serverBatch);

// Whether an answer for `period` replaces the known one. Within a period the
// totals only grow, so the larger sum is the later snapshot; a later period
// always replaces an earlier one, never the other way round.
bool NewerFarmAnswer(const FarmState *state, const char *period, const FarmTotals *farm,
                     unsigned long long serverBatch);

// The farm's counts of `period` as far as this server knows: the known
// totals, our batch in flight unless they hold it, and what is pending.
FarmTotals FarmView(const FarmState *state, const char *period);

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

#endif
