#include "sharing/farm_sender.h"

#include <string.h>
#include "accounting/counter_store.h"

const char FarmStateValueName[] = "FarmState";

// Read and written under the counter lock: whether a thread of this process
// is sending. One sender per process keeps each batch from being sent twice
// at once by two of its threads; processes of one account sharing the key
// may still both send it, which the database answers as applied.
static bool SenderActive;

enum { FarmFollowUpMilliseconds = 250 };

// The newest answer of a read in this process, which ReadFarmView keeps
// without writing the registry (requests take no counter lock).
static SRWLOCK LastReadLock = SRWLOCK_INIT;
static struct {
    char Farm[FarmNameMaxLength + 1];
    char Period[FarmPeriodKeySize];
    FarmTotals Totals;
    unsigned long long ServerBatch;
} LastRead;

static void CopyText(char *to, size_t size, const char *from)
{
    size_t length = strlen(from);
    if (length >= size)
        length = size - 1;
    memcpy(to, from, length);
    to[length] = '\0';
}

bool ReadFarmStateValue(HKEY key, FarmState *state)
{
    unsigned char bytes[FarmStateEncodedSize + 1];
    DWORD type = REG_NONE, size = sizeof bytes;
    if (RegQueryValueExA(key, FarmStateValueName, NULL, &type, bytes, &size) != ERROR_SUCCESS || type != REG_BINARY) {
        memset(state, 0, sizeof *state);
        return false;
    }
    return DecodeFarmState(bytes, (int)size, state);
}

static bool WriteState(HKEY key, const FarmState *state)
{
    unsigned char bytes[FarmStateEncodedSize];
    int size = EncodeFarmState(state, bytes, sizeof bytes);
    return size > 0 && RegSetValueExA(key, FarmStateValueName, 0, REG_BINARY, bytes, (DWORD)size) == ERROR_SUCCESS;
}

typedef BOOLEAN(WINAPI *GenRandomCall)(PVOID, ULONG);

// Random enough that two registries made at one moment on one machine differ.
static unsigned int RandomNumber()
{
    unsigned int random = 0;
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    GenRandomCall generate =
        advapi ? (GenRandomCall)(void *)GetProcAddress(advapi, "SystemFunction036") : NULL;  // RtlGenRandom
    if (generate && generate(&random, sizeof random))
        return random;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (unsigned int)counter.QuadPart ^ (unsigned int)(counter.QuadPart >> 32) ^ GetCurrentProcessId() ^
           GetTickCount();
}

static void NewServerId(FarmState *state)
{
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD length = sizeof computer;
    if (!GetComputerNameA(computer, &length))
        computer[0] = '\0';
    FormatServerId(computer, RandomNumber(), state->ServerId, sizeof state->ServerId);
}

// Under the lock: seals and takes the batch to send, or stops being the
// sender in the same hold of the lock when there is none, so that no byte
// counted after this look is left without a sender.
static void TakeTicket(FarmState *state, HKEY key, FarmTicket *ticket)
{
    ticket->Send = false;
    unsigned long long sealedBefore = state->LastBatchId;
    if (!SealBatch(state) || (state->LastBatchId != sealedBefore && !WriteState(key, state))) {
        SenderActive = false;
        return;
    }
    ticket->Send = true;
    CopyText(ticket->ServerId, sizeof ticket->ServerId, state->ServerId);
    CopyText(ticket->Period, sizeof ticket->Period, state->BatchPeriod);
    ticket->BatchId = state->LastBatchId;
    ticket->Batch = state->Batch;
}

bool CountIntoFarm(HKEY key, const FarmTarget *target, const char *period, bool upload, unsigned long long size,
                   FarmTicket *ticket)
{
    ticket->Send = false;
    FarmState state;
    if (!ReadFarmStateValue(key, &state) || state.ServerId[0] == '\0')
        NewServerId(&state);
    SwitchFarm(&state, target->Farm);
    AddPendingBytes(&state, period, upload, size);
    if (!WriteState(key, &state))
        return false;
    if (SenderActive)
        return true;
    SenderActive = true;
    TakeTicket(&state, key, ticket);
    return true;
}

static void Note(FarmRound *round, const FarmCall *call)
{
    if (call->Outcome != FarmSkipped)
        round->Tried = true;
    round->OutageBegan = round->OutageBegan || call->OutageBegan;
    round->OutageEnded = round->OutageEnded || call->OutageEnded;
}

static FarmTotals Less(const FarmTotals *after, const FarmTotals *batch)
{
    FarmTotals before = {after->Up >= batch->Up ? after->Up - batch->Up : 0,
                         after->Down >= batch->Down ? after->Down - batch->Down : 0};
    return before;
}

void SendToFarm(const FarmTarget *target, FarmTicket *ticket, FarmRound *round)
{
    memset(round, 0, sizeof *round);
    round->Answered = true;
    ULONGLONG started = GetTickCount64();
    for (int sent = 0; ticket->Send; sent++) {
        FarmAnswer answer;
        memset(&answer, 0, sizeof answer);
        FarmCall call = AddToFarm(target->Connection, target->Farm, ticket->Period, ticket->ServerId, ticket->BatchId,
                                  &ticket->Batch, &answer);
        Note(round, &call);
        bool answered = call.Outcome == FarmAnswered;
        if (!answered)
            round->Answered = false;
        if (answered && !answer.Applied)
            round->Replays++;
        if (answered && answer.Applied && round->Steps < FarmMaxRounds) {
            FarmStep *step = &round->Step[round->Steps++];
            step->After = answer.Farm;
            step->Before = Less(&answer.Farm, &ticket->Batch);
        }

        LockCounters();
        HKEY key;
        bool open = OpenCounterStore(&key);
        if (!open) {
            SenderActive = false;
            UnlockCounters();
            break;
        }
        FarmState state;
        ReadFarmStateValue(key, &state);
        if (answered) {
            ApplyFarmAnswer(&state, ticket->Period, &answer.Farm, answer.ServerBatch);
            WriteState(key, &state);  // unwritten, the batch is sent again and found applied
        }
        // The database did not answer, or was slow, or enough rounds for one
        // event: what is left waits for the next event. A round takes up to
        // the store's bound, so an event waits at most that and a quarter
        // second.
        if (answered && sent + 1 < FarmMaxRounds && GetTickCount64() - started < FarmFollowUpMilliseconds)
            TakeTicket(&state, key, ticket);
        else {
            SenderActive = false;
            ticket->Send = false;
        }
        CloseCounterStore(key);
        UnlockCounters();
    }
    if (!round->Tried)
        round->Answered = false;
}

void FlushToFarm(const FarmTarget *target, FarmRound *round)
{
    memset(round, 0, sizeof *round);
    HKEY key;
    if (!OpenCounterStore(&key))
        return;
    FarmState state;
    ReadFarmStateValue(key, &state);
    bool left = state.InFlight || state.Pending.Up || state.Pending.Down;
    FarmTicket ticket;
    ticket.Send = false;
    if (left) {
        LockCounters();
        if (!SenderActive && ReadFarmStateValue(key, &state)) {
            SenderActive = true;
            TakeTicket(&state, key, &ticket);
        }
        UnlockCounters();
    }
    CloseCounterStore(key);
    if (ticket.Send)
        SendToFarm(target, &ticket, round);
}

bool ReadFarmView(const FarmTarget *target, const char *period, FarmTotals *view, FarmRound *round)
{
    memset(round, 0, sizeof *round);
    FarmState state;
    memset(&state, 0, sizeof state);
    HKEY key;
    if (OpenCounterStore(&key)) {
        ReadFarmStateValue(key, &state);
        CloseCounterStore(key);
    }
    SwitchFarm(&state, target->Farm);
    FarmAnswer answer;
    memset(&answer, 0, sizeof answer);
    FarmCall call = ReadFarm(target->Connection, target->Farm, period, state.ServerId, &answer);
    Note(round, &call);
    round->Answered = call.Outcome == FarmAnswered;

    AcquireSRWLockExclusive(&LastReadLock);
    if (round->Answered) {
        CopyText(LastRead.Farm, sizeof LastRead.Farm, target->Farm);
        CopyText(LastRead.Period, sizeof LastRead.Period, period);
        LastRead.Totals = answer.Farm;
        LastRead.ServerBatch = answer.ServerBatch;
    }
    bool haveRead = strcmp(LastRead.Farm, target->Farm) == 0 && LastRead.Period[0] != '\0';
    FarmTotals readTotals = LastRead.Totals;
    unsigned long long readBatch = LastRead.ServerBatch;
    char readPeriod[FarmPeriodKeySize];
    CopyText(readPeriod, sizeof readPeriod, LastRead.Period);
    ReleaseSRWLockExclusive(&LastReadLock);

    // In memory only: the registry's known totals move with the adds.
    if (haveRead && NewerFarmAnswer(&state, readPeriod, &readTotals, readBatch)) {
        CopyText(state.KnownPeriod, sizeof state.KnownPeriod, readPeriod);
        state.Known = readTotals;
        state.KnownBatch = readBatch;
    }
    *view = FarmView(&state, period);
    return round->Answered;
}
