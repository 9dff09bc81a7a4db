// The hook's side of the shared counters: the farm state kept in the counter
// key as one value (FarmState), changed only under the counter lock, and the
// database calls, made outside every lock.
//
// A finished transfer: under the counter lock, with the key open, beside the
// local count, CountIntoFarm adds its bytes to the pending ones and, when no
// other thread of the process is sending, seals a batch and hands this
// thread a ticket. After the lock is released SendToFarm sends it, applies
// the answer under the lock, and sends what was sealed meanwhile, a few
// batches at most and only while the database answers quickly: an event
// waits at most the store's bound and a quarter second. A request or a login first calls FlushToFarm (bytes left
// by an outage), then ReadFarmView for the farm's counts.
#ifndef TAVIKHOOK_FARM_SENDER_H
#define TAVIKHOOK_FARM_SENDER_H

#include <windows.h>
#include "base/fixed_text.h"
#include "sharing/farm_rules.h"
#include "sharing/farm_store.h"

extern const char FarmStateValueName[];  // "FarmState"

// The [Shared] settings an event works with, copied out of the settings.
struct FarmTarget {
    char Connection[TextBufferSize];
    char Farm[FarmNameMaxLength + 1];
};

// A batch one thread takes out of the lock to send.
struct FarmTicket {
    bool Send;
    char ServerId[FarmServerIdSize];
    char Period[FarmPeriodKeySize];
    unsigned long long BatchId;
    FarmTotals Batch;
};

enum { FarmMaxRounds = 4 };

// An add this call applied: the farm's totals just before and after it. The
// farm's adds are one sequence, so a threshold between Before and After was
// crossed by this add alone, of all the farm's servers.
struct FarmStep {
    FarmTotals Before, After;
};

struct FarmRound {
    bool Tried;        // the database was asked (not skipped by the retry gate)
    bool Answered;     // and answered every time it was asked
    bool OutageBegan;  // the first failure since it last answered: the notice's moment
    bool OutageEnded;
    int Replays;  // answers that found the batch applied already (sent again after a crash or a late answer)
    int Steps;
    FarmStep Step[FarmMaxRounds];
};

// Under the counter lock, with the counter key open. A state that is missing
// or cannot be read starts afresh, with a new server id. False when the
// state could not be written: the bytes are then not in it (the local count
// has them).
bool CountIntoFarm(HKEY key, const FarmTarget *target, const char *period, bool upload, unsigned long long size,
                   FarmTicket *ticket);

// Outside every lock. Does nothing without a ticket to send.
void SendToFarm(const FarmTarget *target, FarmTicket *ticket, FarmRound *round);

// Outside every lock: sends what an earlier event left unsent, when no other
// thread of the process is sending. Reads the state without the lock first,
// so that with nothing left it costs one registry read.
void FlushToFarm(const FarmTarget *target, FarmRound *round);

// Outside every lock, taking none: the farm's counts of `period` as this
// server knows them: the database's answer now, or else the newest answer
// this process or the registry has, plus what this server counted since.
// False when the database was not asked or did not answer (the counts are
// then the last known ones).
bool ReadFarmView(const FarmTarget *target, const char *period, FarmTotals *view, FarmRound *round);

// The state as stored, for tavikctl status and the tests; zeroed when missing.
bool ReadFarmStateValue(HKEY key, FarmState *state);

#endif
