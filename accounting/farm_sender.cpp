#include "accounting/farm_sender.h"

#include <stdio.h>
#include <string.h>
#include "accounting/counter_store.h"
#include "base/record_text.h"

const char FarmStateValueName[] = "FarmState";
const char FarmLedgerValueName[] = "FarmLedger";

// Read and written under the counter lock: whether a thread of this process
// is sending. One sender per process keeps each batch from being sent twice
// at once by two of its threads; processes of one account sharing the key
// may still both send it, which the database answers as applied.
static bool SenderActive;
// Under the counter lock: the computer name is compared once per process,
// at its first count, and answers are taken into the registry's Known only
// when later than the last this process took.
static bool ComputerChecked;
static LONGLONG volatile LastAppliedSequence;
// Under the counter lock: what rounds of the worker's own sends had to tell,
// shown by the next event.
static FarmNotes UnshownNotes;

// The newest answer of a read in this process, which ReadFarmView keeps
// without writing the registry (requests take no counter lock), and the
// target the worker flushes to when no event comes.
static SRWLOCK MemoryLock = SRWLOCK_INIT;
static FarmKnown LastRead;
static FarmTarget IdleTarget;

typedef BOOLEAN(WINAPI *GenRandomCall)(PVOID, ULONG);

// Random enough that two registries made at one moment on one machine differ.
static void RandomBytes(void *out, ULONG size)
{
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    GenRandomCall generate =
        advapi ? (GenRandomCall)(void *)GetProcAddress(advapi, "SystemFunction036") : NULL;  // RtlGenRandom
    if (generate && generate(out, size))
        return;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    unsigned long long mixed = (unsigned long long)counter.QuadPart * 0x9E3779B97F4A7C15ull ^
                               ((unsigned long long)GetCurrentProcessId() << 32) ^ GetTickCount64();
    memset(out, 0, size);
    memcpy(out, &mixed, size < sizeof mixed ? size : sizeof mixed);
}

static unsigned long long RandomNonce()
{
    unsigned long long nonce = 0;
    RandomBytes(&nonce, sizeof nonce);
    nonce &= 0x7FFFFFFFFFFFFFFFull;  // a BIGINT column
    return nonce ? nonce : 1;
}

static void ComputerName(char *out, DWORD size)
{
    DWORD length = size;
    if (!GetComputerNameA(out, &length))
        out[0] = '\0';
}

static void NewServerId(FarmLedger *ledger)
{
    char computer[FarmComputerSize] = "";
    ComputerName(computer, sizeof computer);
    unsigned int random = 0;
    RandomBytes(&random, sizeof random);
    char id[FarmServerIdSize];
    FormatServerId(computer, random, id, sizeof id);
    TakeServerId(ledger, id, computer);
}

// ---- The stored state ----

struct StoredValues {
    bool HaveLedger, HaveState;
    FarmDecodeResult Ledger;
    bool StateReadable;
    FarmState Projection, State;
    DWORD LedgerSize, StateSize;
    unsigned char LedgerBytes[4096];
    unsigned char StateBytes[FarmStateEncodedSize + 64];
};

static bool QueryBinary(HKEY key, const char *name, unsigned char *bytes, DWORD capacity, DWORD *size)
{
    DWORD type = REG_NONE;
    *size = capacity;
    LONG read = RegQueryValueExA(key, name, NULL, &type, bytes, size);
    if (read == ERROR_FILE_NOT_FOUND)
        return false;
    if (read != ERROR_SUCCESS || type != REG_BINARY)
        *size = 0;  // present, and nothing this DLL can read
    return true;
}

// Both values and what each decodes to; the ledger into *ledger.
static void ReadStored(HKEY key, StoredValues *values, FarmLedger *ledger)
{
    memset(ledger, 0, sizeof *ledger);
    values->HaveLedger = QueryBinary(key, FarmLedgerValueName, values->LedgerBytes, sizeof values->LedgerBytes,
                                     &values->LedgerSize);
    values->Ledger = values->HaveLedger ? DecodeFarmLedger(values->LedgerBytes, (int)values->LedgerSize, ledger,
                                                           &values->Projection)
                                        : FarmDamaged;
    values->HaveState =
        QueryBinary(key, FarmStateValueName, values->StateBytes, sizeof values->StateBytes, &values->StateSize);
    values->StateReadable =
        values->HaveState && DecodeFarmState(values->StateBytes, (int)values->StateSize, &values->State);
}

// What can be known from the values, with no write: the ledger, with what a
// 1.1.0 DLL wrote since taken in, or the 1.1.0 state alone.
static bool Combine(StoredValues *values, FarmLedger *ledger)
{
    bool ledgerOk = values->HaveLedger && values->Ledger == FarmDecoded;
    if (ledgerOk) {
        if (values->StateReadable)
            MergeFarmState(ledger, &values->Projection, &values->State);
        return true;
    }
    if (values->StateReadable) {
        LedgerFromFarmState(&values->State, ledger);
        return true;
    }
    memset(ledger, 0, sizeof *ledger);
    return false;
}

bool ReadFarmLedger(HKEY key, FarmLedger *ledger)
{
    StoredValues values;  // read without the lock too: on the stack
    ReadStored(key, &values, ledger);
    return Combine(&values, ledger);
}

// Copies an unreadable value aside under a name of its own, never over
// another: what a later DLL or an operator can still read is not lost.
static void KeepAside(HKEY key, const char *name, const unsigned char *bytes, DWORD size)
{
    char kept[64];
    for (unsigned int n = 0; n < 16; n++) {
        snprintf(kept, sizeof kept, "%s kept %lu", name, (unsigned long)(GetTickCount() + n));
        if (RegQueryValueExA(key, kept, NULL, NULL, NULL, NULL) == ERROR_FILE_NOT_FOUND) {
            RegSetValueExA(key, kept, 0, REG_BINARY, bytes, size);
            return;
        }
    }
}

// Under the lock: the state as the hook works with it. Unreadable values are
// kept aside (once: a readable one is written over them next).
static void LoadLedger(HKEY key, FarmLedger *ledger, FarmNotes *notes)
{
    static StoredValues values;
    ReadStored(key, &values, ledger);
    bool ledgerOk = values.HaveLedger && values.Ledger == FarmDecoded;
    if (values.HaveLedger && !ledgerOk) {
        KeepAside(key, FarmLedgerValueName, values.LedgerBytes, values.LedgerSize);
        notes->StateKept = true;
    }
    if (values.HaveState && !values.StateReadable) {
        KeepAside(key, FarmStateValueName, values.StateBytes, values.StateSize);
        notes->StateKept = true;
    }
    Combine(&values, ledger);
    if (ledger->ServerId[0] == '\0')
        NewServerId(ledger);
    if (ledger->Computer[0] == '\0')
        ComputerName(ledger->Computer, sizeof ledger->Computer);
}

// FarmState first: a crash between the two writes leaves a ledger whose
// projection differs, and the newer FarmState is taken in as a 1.1.0 write.
static bool SaveLedger(HKEY key, const FarmLedger *ledger)
{
    FarmState projection;
    ProjectFarmState(ledger, &projection);
    unsigned char state[FarmStateEncodedSize];
    static unsigned char bytes[4096];  // under the lock
    int stateSize = EncodeFarmState(&projection, state, sizeof state);
    int size = EncodeFarmLedger(ledger, &projection, bytes, sizeof bytes);
    return stateSize > 0 && size > 0 &&
           RegSetValueExA(key, FarmStateValueName, 0, REG_BINARY, state, (DWORD)stateSize) == ERROR_SUCCESS &&
           RegSetValueExA(key, FarmLedgerValueName, 0, REG_BINARY, bytes, (DWORD)size) == ERROR_SUCCESS;
}

static void AddNotes(FarmNotes *to, const FarmNotes *more)
{
    to->StateKept = to->StateKept || more->StateKept;
    to->NewId = to->NewId || more->NewId;
    to->PutBackUp += more->PutBackUp;
    to->PutBackDown += more->PutBackDown;
}

// ---- Batches ----

// Under the lock: seals and takes the batch to send, or stops being the
// sender in the same hold of the lock when there is none, so that no byte
// counted after this look is left without a sender.
// Under the counter lock: the nonce of the newest batch this process sealed.
// A batch in flight that this process found in the registry instead may be
// one a copy of the registry brought along, which its origin sent already.
static unsigned long long SealedHere;

static void TakeTicket(FarmLedger *ledger, HKEY key, FarmTicket *ticket)
{
    ticket->Send = false;
    bool sealedBefore = ledger->Batch.InFlight;
    if (!SealBatch(ledger, RandomNonce()) || (!sealedBefore && !SaveLedger(key, ledger))) {
        SenderActive = false;
        return;
    }
    if (!sealedBefore)
        SealedHere = ledger->Batch.Nonce;
    const FarmBatch *batch = &ledger->Batch;
    ticket->Send = true;
    CopyBoundedText(ticket->ServerId, sizeof ticket->ServerId, batch->ServerId);
    ticket->Key = batch->Key;
    ticket->BatchId = batch->Id;
    ticket->Nonce = batch->Nonce;
    ticket->Batch = batch->Bytes;
    ticket->Contribution.Up = ticket->Contribution.Down = 0;
    ticket->FollowedMark = 0;
    // A contribution is the id's it was made under: a batch of an old id has none here.
    const FarmSlot *slot = strcmp(batch->ServerId, ledger->ServerId) == 0
                               ? FindFarmSlot(ledger, batch->Key.Farm, batch->Key.Period, false)
                               : NULL;
    if (slot) {
        ticket->Contribution = slot->Contribution;
        ticket->FollowedMark = slot->Mark;
        // A contribution that holds this batch already (its answer was
        // written, then an older FarmState came back): the add is decided
        // on what it held before the batch, so nothing is put back twice.
        if (slot->Through >= batch->Id) {
            ticket->Contribution.Up -= ticket->Contribution.Up < batch->Bytes.Up ? ticket->Contribution.Up : batch->Bytes.Up;
            ticket->Contribution.Down -=
                ticket->Contribution.Down < batch->Bytes.Down ? ticket->Contribution.Down : batch->Bytes.Down;
        }
    }
}

static void RememberTarget(const FarmTarget *target);
static bool FlushWhenIdle();

bool CountIntoFarm(HKEY key, const FarmTarget *target, const char *period, bool upload, unsigned long long size,
                   FarmTicket *ticket, FarmNotes *notes)
{
    ticket->Send = false;
    memset(notes, 0, sizeof *notes);
    static FarmLedger ledger;  // under the lock
    LoadLedger(key, &ledger, notes);
    // A state made on another machine (a copied registry, a VM made from a
    // template) is another server's: this one takes an id of its own.
    if (!ComputerChecked) {
        ComputerChecked = true;
        char computer[FarmComputerSize] = "";
        ComputerName(computer, sizeof computer);
        if (computer[0] && strcmp(computer, ledger.Computer) != 0) {
            NewServerId(&ledger);
            notes->NewId = true;
        }
    }
    AddNotes(notes, &UnshownNotes);
    memset(&UnshownNotes, 0, sizeof UnshownNotes);
    AddPendingBytes(&ledger, target->Farm, period, upload, size);
    if (!SaveLedger(key, &ledger))
        return false;
    RememberTarget(target);
    if (SenderActive)
        return true;
    SenderActive = true;
    TakeTicket(&ledger, key, ticket);
    return true;
}

static void Note(FarmRound *round, const FarmCall *call)
{
    if (call->Outcome != FarmSkipped)
        round->Tried = true;
    round->OutageBegan = round->OutageBegan || call->OutageBegan;
    round->OutageEnded = round->OutageEnded || call->OutageEnded;
}

static void TakeKnown(FarmLedger *ledger, const FarmKey *key, const FarmAnswer *answer, bool ownId)
{
    if ((LONGLONG)answer->Sequence <= LastAppliedSequence)
        return;  // an answer older than one this process took already
    InterlockedExchange64(&LastAppliedSequence, (LONGLONG)answer->Sequence);
    ledger->Known.Key = *key;
    ledger->Known.Totals = answer->Farm;
    ledger->Known.ServerBatch = ownId ? answer->ServerBatch : 0;
    ledger->Known.Sequence = answer->Sequence;
}

// Under the lock: a reset mark followed, claims to announce. The slot is
// this id's; answers for an old id change nothing of it.
static void TakeSlotNews(FarmLedger *ledger, const FarmKey *key, const FarmAnswer *answer, FarmRound *round)
{
    FarmSlot *slot = FindFarmSlot(ledger, key->Farm, key->Period, true);
    if (answer->FollowedMark) {
        // Forgiven: what this server counted before the reset, and its claims.
        slot->Contribution.Up = slot->Contribution.Down = 0;
        memset(&slot->Announced, 0, sizeof slot->Announced);
        memset(&slot->Unannounced, 0, sizeof slot->Unannounced);
        slot->Mark = answer->Mark;
    }
    if (answer->ClaimsRead)
        for (int flow = 0; flow < FarmFlowCount; flow++)
            for (int word = 0; word < 2; word++)
                slot->Unannounced.Bits[flow][word] |= answer->OwnClaims.Bits[flow][word] & ~slot->Announced.Bits[flow][word];
    round->Notes.PutBackUp += answer->PutBack.Up;
    round->Notes.PutBackDown += answer->PutBack.Down;
    // Announced once: marked here, under the lock, before the notice goes.
    // The worker's own sends have no window to tell: the next event does.
    bool worker = GetCurrentThreadId() == FarmWorkerThreadId();
    if (!worker && !NoFarmClaims(&slot->Unannounced) && round->Announcements < FarmMaxRounds + 1) {
        FarmAnnouncement *announcement = &round->Announce[round->Announcements++];
        announcement->Claims = slot->Unannounced;
        announcement->Counts = answer->Farm;
        for (int flow = 0; flow < FarmFlowCount; flow++)
            for (int word = 0; word < 2; word++)
                slot->Announced.Bits[flow][word] |= slot->Unannounced.Bits[flow][word];
        memset(&slot->Unannounced, 0, sizeof slot->Unannounced);
    }
}

// Under the lock: what an add's answer does to the ledger.
static void ApplyAddAnswer(FarmLedger *ledger, const FarmTicket *ticket, const FarmAnswer *answer, FarmRound *round)
{
    FarmBatch *batch = &ledger->Batch;
    bool inFlight = batch->InFlight && batch->Id == ticket->BatchId && batch->Nonce == ticket->Nonce &&
                    strcmp(batch->ServerId, ticket->ServerId) == 0;
    bool ownId = strcmp(ticket->ServerId, ledger->ServerId) == 0;
    FarmAddKind kind = answer->Kind;
    if (kind == FarmAhead) {
        // Newer than this batch: another process of this registry moved on
        // past it, or the original of a copy did under the id this batch was
        // sealed with; else this registry was copied or restored. A batch
        // sealed before that (found in flight in the registry) went out from
        // the original, and a new id is all this one needs; one sealed since
        // is sent again under the new id.
        if (answer->ServerBatch <= ledger->LastBatchId || !ownId || !inFlight)
            kind = FarmReplay;
        else if (batch->Nonce != SealedHere) {
            NewServerId(ledger);
            round->Notes.NewId = true;
            batch->InFlight = false;
            return;
        } else
            kind = FarmForeign;
    }
    if (kind == FarmForeign) {
        if (ownId) {
            NewServerId(ledger);
            round->Notes.NewId = true;
        }
        if (inFlight) {  // sent again under the new id, as a batch of its own
            CopyBoundedText(batch->ServerId, sizeof batch->ServerId, ledger->ServerId);
            batch->Id = ++ledger->LastBatchId;
            batch->Nonce = RandomNonce();
            SealedHere = batch->Nonce;
        }
        return;
    }
    if (kind == FarmReplay)
        round->Replays++;
    if (inFlight)
        batch->InFlight = false;
    TakeKnown(ledger, &ticket->Key, answer, ownId);
    if (!ownId)
        return;
    FarmSlot *slot = FindFarmSlot(ledger, ticket->Key.Farm, ticket->Key.Period, true);
    bool forgiven = answer->FollowedMark && kind == FarmReplay;  // applied before the reset
    FarmAnswer news = *answer;
    TakeSlotNews(ledger, &ticket->Key, &news, round);
    if (inFlight && !forgiven && slot->Through < ticket->BatchId) {
        slot->Contribution.Up += ticket->Batch.Up;
        slot->Contribution.Down += ticket->Batch.Down;
        slot->Through = ticket->BatchId;
    }
    if (kind == FarmApply && round->Steps < FarmMaxRounds) {
        FarmStep *step = &round->Step[round->Steps++];
        step->Before = answer->Before;
        step->After = answer->After;
    }
}

static FarmAsk AskOf(const FarmTarget *target, const FarmTicket *ticket)
{
    FarmAsk ask;
    memset(&ask, 0, sizeof ask);
    ask.Farm = ticket->Key.Farm;
    ask.Period = ticket->Key.Period;
    ask.ServerId = ticket->ServerId;
    ask.Input.HasBatch = true;
    ask.Input.BatchId = ticket->BatchId;
    ask.Input.Nonce = ticket->Nonce;
    ask.Input.Batch = ticket->Batch;
    ask.Input.Contribution = ticket->Contribution;
    ask.Input.FollowedMark = ticket->FollowedMark;
    ask.Input.LevelCount = target->LevelCount;
    memcpy(ask.Input.Levels, target->Levels, sizeof ask.Input.Levels);
    return ask;
}

void SendToFarm(const FarmTarget *target, FarmTicket *ticket, FarmRound *round, FarmDeadline *deadline)
{
    memset(round, 0, sizeof *round);
    round->Answered = true;
    for (int sent = 0; ticket->Send; sent++) {
        FarmAnswer answer;
        memset(&answer, 0, sizeof answer);
        FarmAsk ask = AskOf(target, ticket);
        FarmCall call = AddToFarm(target->Connection, &ask, deadline, &answer);
        Note(round, &call);
        bool answered = call.Outcome == FarmAnswered;
        if (!answered && call.Outcome == FarmFailed)
            round->Answered = false;

        LockCounters();
        HKEY key;
        if (!OpenCounterStore(&key)) {
            SenderActive = false;
            UnlockCounters();
            break;
        }
        static FarmLedger ledger;  // under the lock
        LoadLedger(key, &ledger, &round->Notes);
        if (answered) {
            ApplyAddAnswer(&ledger, ticket, &answer, round);
            SaveLedger(key, &ledger);  // unwritten, the batch is sent again and found applied
        }
        // The database did not answer, or was slow, or enough rounds for one
        // event: what is left waits for the next event or the worker.
        ULONGLONG spent = GetTickCount64() - deadline->Start;
        if (answered && sent + 1 < FarmMaxRounds && spent < FarmFollowUpMilliseconds)
            TakeTicket(&ledger, key, ticket);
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

void FlushToFarm(const FarmTarget *target, FarmRound *round, FarmDeadline *deadline)
{
    memset(round, 0, sizeof *round);
    RememberTarget(target);
    HKEY key;
    if (!OpenCounterStore(&key))
        return;
    FarmLedger seen;  // a look without the lock: only whether anything is left
    bool left = ReadFarmLedger(key, &seen) && FarmBytesLeft(&seen);
    FarmTicket ticket;
    ticket.Send = false;
    if (left) {
        LockCounters();
        if (SenderActive) {
            UnlockCounters();
            CloseCounterStore(key);
            return;
        }
        static FarmLedger ledger;
        LoadLedger(key, &ledger, &round->Notes);
        SenderActive = true;
        TakeTicket(&ledger, key, &ticket);
        UnlockCounters();
    }
    CloseCounterStore(key);
    if (ticket.Send) {
        FarmNotes notes = round->Notes;
        SendToFarm(target, &ticket, round, deadline);
        AddNotes(&round->Notes, &notes);
    }
}

static void RememberTarget(const FarmTarget *target)
{
    AcquireSRWLockExclusive(&MemoryLock);
    IdleTarget = *target;
    ReleaseSRWLockExclusive(&MemoryLock);
    SetFarmIdleWork(FlushWhenIdle);
}

// On the worker's thread, when no call came for a while: what is left goes
// out without waiting for an event. Its notices wait for the next event.
static bool FlushWhenIdle()
{
    FarmTarget target;
    AcquireSRWLockShared(&MemoryLock);
    target = IdleTarget;
    ReleaseSRWLockShared(&MemoryLock);
    if (target.Connection[0] == '\0')
        return false;
    FarmRound round;
    FarmDeadline deadline = StartFarmDeadline();
    FlushToFarm(&target, &round, &deadline);
    LockCounters();
    AddNotes(&UnshownNotes, &round.Notes);
    UnlockCounters();
    HKEY key;
    bool left = false;
    if (OpenCounterStore(&key)) {
        FarmLedger ledger;
        left = ReadFarmLedger(key, &ledger) && FarmBytesLeft(&ledger);
        CloseCounterStore(key);
    }
    return left;
}

bool ReadFarmView(const FarmTarget *target, const char *period, FarmTotals *view, FarmRound *round,
                  FarmDeadline *deadline)
{
    memset(round, 0, sizeof *round);
    FarmLedger ledger;
    HKEY key;
    bool open = OpenCounterStore(&key);
    if (open)
        ReadFarmLedger(key, &ledger);
    else
        memset(&ledger, 0, sizeof ledger);
    FarmAsk ask;
    memset(&ask, 0, sizeof ask);
    ask.Farm = target->Farm;
    ask.Period = period;
    ask.ServerId = ledger.ServerId;
    const FarmSlot *slot = FindFarmSlot(&ledger, target->Farm, period, false);
    if (slot) {
        ask.Input.Contribution = slot->Contribution;
        ask.Input.FollowedMark = slot->Mark;
    }
    FarmAnswer answer;
    memset(&answer, 0, sizeof answer);
    FarmCall call = ReadFarm(target->Connection, &ask, deadline, &answer);
    Note(round, &call);
    round->Answered = call.Outcome == FarmAnswered;
    FarmKey row;
    MakeFarmKey(&row, target->Farm, period);
    // A new mark, or a put-back: rare, and the ledger's to know under the lock.
    bool news = round->Answered && (answer.FollowedMark || answer.PutBack.Up || answer.PutBack.Down);
    if (news && open) {
        LockCounters();
        static FarmLedger locked;  // under the lock
        LoadLedger(key, &locked, &round->Notes);
        if (strcmp(locked.ServerId, ledger.ServerId) == 0) {
            TakeSlotNews(&locked, &row, &answer, round);
            TakeKnown(&locked, &row, &answer, true);
            SaveLedger(key, &locked);
        }
        UnlockCounters();
    }
    if (open)
        CloseCounterStore(key);

    AcquireSRWLockExclusive(&MemoryLock);
    if (round->Answered && answer.Sequence > LastRead.Sequence) {
        LastRead.Key = row;
        LastRead.Totals = answer.Farm;
        LastRead.ServerBatch = answer.ServerBatch;
        LastRead.Sequence = answer.Sequence;
    }
    FarmKnown read = LastRead;
    ReleaseSRWLockExclusive(&MemoryLock);
    // In memory only: the registry's Known moves with the adds. Of the two,
    // the later answer of this process is the farm's state.
    LONGLONG applied = InterlockedCompareExchange64(&LastAppliedSequence, 0, 0);
    if (SameFarmKey(&read.Key, target->Farm, period) &&
        ((LONGLONG)read.Sequence > applied || !SameFarmKey(&ledger.Known.Key, target->Farm, period)))
        ledger.Known = read;
    *view = FarmView(&ledger, target->Farm, period);
    return round->Answered;
}
