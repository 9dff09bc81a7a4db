#include "accounting/farm_sender.h"

#include <stdio.h>
#include <string.h>
#include "accounting/counter_store.h"
#include "base/record_text.h"
#include "settings/user_limits.h"

bool FarmPeriodKeyOf(CivilDate day, ResetPeriodKind period, int startDay, char out[FarmPeriodKeySize])
{
    CivilDate start = PeriodOfDay(day, period, startDay).Start;
    return FormatPeriodKey(start.Year, start.Month, start.Day, out, FarmPeriodKeySize);
}

// The farm's rows and the users' ledgers name a user by the one identity.
static_assert((int)FarmUserIdSize == (int)UserIdentitySize, "a user's identity fits the farm's column and ledgers");
static_assert((int)FarmUserNameRoom == (int)UserNameRoom, "a login's name fits the user's ledger");
// The buffers a user's ledger is read into and written from.
enum { UserLedgerBufferSize = 2048 };

const char FarmStateValueName[] = "FarmState";
const char FarmLedgerValueName[] = "FarmLedger";
const char FarmUserLedgerValueName[] = "FarmUserLedger";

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
    nonce &= WideCountCeilingUnsigned;  // a BIGINT column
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
    unsigned char LedgerBytes[8192];  // version 2, with users, is some 5.6 KiB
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
    static unsigned char bytes[8192];  // under the lock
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


// ---- Users' ledgers ----

bool OpenFarmUserKey(HKEY key, const char *identity, HKEY *userKey)
{
    char path[16 + FarmUserIdSize];
    int length = snprintf(path, sizeof path, "%s\\%s", UsersKeyName, identity);
    if (identity[0] == '\0' || length < 0 || length >= (int)sizeof path)
        return false;
    return RegOpenKeyExA(key, path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, userKey) == ERROR_SUCCESS;
}

bool ReadFarmUserLedger(HKEY userKey, FarmUserLedger *user)
{
    unsigned char bytes[UserLedgerBufferSize];
    DWORD size = 0;
    memset(user, 0, sizeof *user);
    if (!QueryBinary(userKey, FarmUserLedgerValueName, bytes, sizeof bytes, &size))
        return false;
    return DecodeFarmUserLedger(bytes, (int)size, user) == FarmDecoded;
}

// Under the lock: the user's state as the hook works with it, its
// contributions this server id's. An unreadable value is kept aside.
static void LoadUserLedger(HKEY userKey, const char *serverId, FarmUserLedger *user, FarmNotes *notes)
{
    static unsigned char bytes[UserLedgerBufferSize];  // under the lock
    DWORD size = 0;
    memset(user, 0, sizeof *user);
    if (QueryBinary(userKey, FarmUserLedgerValueName, bytes, sizeof bytes, &size) &&
        DecodeFarmUserLedger(bytes, (int)size, user) != FarmDecoded) {
        KeepAside(userKey, FarmUserLedgerValueName, bytes, size);
        notes->StateKept = true;
    }
    TakeUserServerId(user, serverId);
}

static bool SaveUserLedger(HKEY userKey, const FarmUserLedger *user)
{
    unsigned char bytes[UserLedgerBufferSize];
    int size = EncodeFarmUserLedger(user, bytes, sizeof bytes);
    return size > 0 && RegSetValueExA(userKey, FarmUserLedgerValueName, 0, REG_BINARY, bytes, (DWORD)size) == ERROR_SUCCESS;
}

// Under the lock, after a long outage left more users waiting than the
// server's ledger names: the Users key is searched for them. The only
// place a user's key is looked at without its user transferring.
static void FindWaitingUsers(HKEY key, FarmLedger *ledger)
{
    HKEY users;
    if (RegOpenKeyExA(key, UsersKeyName, 0, KEY_ENUMERATE_SUB_KEYS, &users) != ERROR_SUCCESS) {
        ledger->WaitingOverflow = false;
        return;
    }
    ledger->WaitingOverflow = false;
    char identity[FarmUserIdSize];
    for (DWORD index = 0; !ledger->WaitingOverflow; index++) {
        DWORD length = sizeof identity;
        LONG found = RegEnumKeyExA(users, index, identity, &length, NULL, NULL, NULL, NULL);
        if (found == ERROR_MORE_DATA)
            continue;  // no identity is that long
        if (found != ERROR_SUCCESS)
            break;
        HKEY userKey;
        if (!OpenFarmUserKey(key, identity, &userKey))
            continue;
        static FarmUserLedger user;  // under the lock
        if (ReadFarmUserLedger(userKey, &user)) {
            if (user.Part.InBatch)
                AddWaitingUser(ledger, identity, user.Part.Key.Farm, user.Part.Key.Period);
            for (int i = 0; i < FarmUserSlots; i++) {
                const FarmUserSlot *slot = &user.Slots[i];
                if (slot->Pending.Up || slot->Pending.Down)
                    AddWaitingUser(ledger, identity, slot->Key.Farm, slot->Key.Period);
            }
        }
        RegCloseKey(userKey);
    }
    RegCloseKey(users);
}

// Under the lock, a batch just sealed: the waiting users of its row, up to
// FarmBatchUsers, each part written into the user's own ledger before the
// server's ledger names the user (written by the caller after this).
static void SealUsers(HKEY key, FarmLedger *ledger, FarmNotes *notes)
{
    FarmBatch *batch = &ledger->Batch;
    for (int i = 0; i < FarmWaitingUsers && ledger->Waiting[i].User[0] && batch->UserCount < FarmBatchUsers;) {
        if (!SameFarmKey(&ledger->Waiting[i].Key, batch->Key.Farm, batch->Key.Period)) {
            i++;
            continue;
        }
        char identity[FarmUserIdSize];
        CopyBoundedText(identity, sizeof identity, ledger->Waiting[i].User);
        HKEY userKey;
        if (OpenFarmUserKey(key, identity, &userKey)) {
            static FarmUserLedger user;  // under the lock
            LoadUserLedger(userKey, ledger->ServerId, &user, notes);
            // No batch was in flight: any part found is one no batch carries.
            FarmKey stray = user.Part.Key;
            if (ReturnStrayPart(&user, batch, identity) && !SameFarmKey(&stray, batch->Key.Farm, batch->Key.Period))
                AddWaitingUser(ledger, identity, stray.Farm, stray.Period);
            if (SealUserPart(&user, batch) && SaveUserLedger(userKey, &user))
                CopyBoundedText(batch->Users[batch->UserCount++], sizeof batch->Users[0], identity);
            RegCloseKey(userKey);
        }
        DropWaitingUser(ledger, identity, &batch->Key);
    }
}

// Under the lock: the users of the batch in flight as their ledgers hold
// their parts. A user whose part is gone was answered for already.
static void TicketUsers(HKEY key, const FarmLedger *ledger, FarmTicket *ticket)
{
    const FarmBatch *batch = &ledger->Batch;
    ticket->UserCount = 0;
    for (int i = 0; i < batch->UserCount && i < FarmBatchUsers; i++) {
        HKEY userKey;
        if (!OpenFarmUserKey(key, batch->Users[i], &userKey))
            continue;
        static FarmUserLedger user;  // under the lock
        FarmNotes ignored = {false, false, 0, 0};
        LoadUserLedger(userKey, ledger->ServerId, &user, &ignored);
        RegCloseKey(userKey);
        if (!UserPartInBatch(&user, batch, batch->Users[i]))
            continue;
        FarmUserAddInput *input = &ticket->Users[ticket->UserCount++];
        memset(input, 0, sizeof *input);
        CopyBoundedText(input->User, sizeof input->User, batch->Users[i]);
        input->Batch = user.Part.Bytes;
        input->LevelCount = user.Warnings.LevelCount;
        memcpy(input->Levels, user.Warnings.Levels, sizeof input->Levels);
        const FarmUserSlot *slot = strcmp(batch->ServerId, ledger->ServerId) == 0
                                       ? FindUserSlot(&user, batch->Key.Farm, batch->Key.Period, false)
                                       : NULL;
        if (slot) {
            input->Contribution = slot->Contribution;
            input->FollowedMark = slot->Mark;
            input->FollowedUserMark = slot->UserMark;
            if (slot->Through >= batch->Id) {  // as the server's: decided on what it held before the batch
                input->Contribution.Up -= input->Contribution.Up < input->Batch.Up ? input->Contribution.Up : input->Batch.Up;
                input->Contribution.Down -=
                    input->Contribution.Down < input->Batch.Down ? input->Contribution.Down : input->Batch.Down;
            }
        }
    }
}

// A reset followed: what this server counted of the user before it is
// forgiven, and the user's claims of the period with it.
static void FollowUserMark(FarmUserSlot *slot, const FarmUserAnswer *news)
{
    slot->Contribution.Up = slot->Contribution.Down = 0;
    slot->Mark = news->Mark;
    slot->UserMark = news->UserMark;
    memset(&slot->Announced, 0, sizeof slot->Announced);
    memset(&slot->Unannounced, 0, sizeof slot->Unannounced);
}

// Under the lock: the user's claims not yet shown go into the round, and
// are marked shown before the notice goes (saved with the user's ledger by
// the caller). The worker's own sends have no window to tell, and a round
// without room leaves them: a later answer for the user does.
static void AnnounceUserClaims(FarmUserLedger *user, FarmUserSlot *slot, const char *identity,
                               const FarmTotals *counts, FarmRound *round)
{
    if (NoFarmClaims(&slot->Unannounced) || GetCurrentThreadId() == FarmWorkerThreadId() ||
        round->UserAnnouncements >= 2 * FarmBatchUsers)
        return;
    FarmUserAnnouncement *announcement = &round->UserAnnounce[round->UserAnnouncements++];
    CopyBoundedText(announcement->Identity, sizeof announcement->Identity, identity);
    announcement->Named = user->Warnings.Named;
    memcpy(announcement->Name, user->Warnings.Name, sizeof announcement->Name);
    announcement->Claims = slot->Unannounced;
    announcement->Counts = *counts;
    memcpy(announcement->Limits, user->Warnings.Limits, sizeof announcement->Limits);
    AddNewFarmClaims(&slot->Announced, &slot->Unannounced, &slot->Announced);
    memset(&slot->Unannounced, 0, sizeof slot->Unannounced);
}

enum UserAnswerMode { UsersAcknowledged, UsersSentElsewhere, UsersResealed };

// Under the lock, before the server's ledger lets the batch go or changes
// it: what the answer does to each user's ledger. `sealed` is the batch as
// the users' parts name it.
static void ApplyUserAnswers(HKEY key, const FarmLedger *ledger, const FarmBatch *sealed, const FarmTicket *ticket,
                             const FarmAnswer *answer, UserAnswerMode mode, FarmRound *round)
{
    bool ownId = strcmp(sealed->ServerId, ledger->ServerId) == 0;
    for (int i = 0; i < ticket->UserCount && i < answer->UserCount; i++) {
        const char *identity = ticket->Users[i].User;
        HKEY userKey;
        if (!OpenFarmUserKey(key, identity, &userKey))
            continue;
        static FarmUserLedger user;  // under the lock
        LoadUserLedger(userKey, ledger->ServerId, &user, &round->Notes);
        if (UserPartInBatch(&user, sealed, identity)) {
            FarmUserPart *part = &user.Part;
            const FarmUserAnswer *news = &answer->Users[i];
            if (mode == UsersResealed) {
                CopyBoundedText(part->ServerId, sizeof part->ServerId, ledger->Batch.ServerId);
                part->Id = ledger->Batch.Id;
                part->Nonce = ledger->Batch.Nonce;
            } else {
                if (mode == UsersAcknowledged && ownId && news->Acknowledged) {
                    FarmUserSlot *slot = FindUserSlot(&user, part->Key.Farm, part->Key.Period, true);
                    if (news->FollowedMark)
                        FollowUserMark(slot, news);
                    // A part applied before the reset was forgiven with it.
                    bool forgiven = news->FollowedMark && !news->Applied;
                    if (!forgiven && slot->Through < part->Id) {
                        slot->Contribution.Up += part->Bytes.Up;
                        slot->Contribution.Down += part->Bytes.Down;
                        slot->Through = part->Id;
                    }
                    slot->Known = news->Total;
                    slot->KnownBatch = news->ServerBatch;
                    if (news->ClaimsRead)
                        AddNewFarmClaims(&slot->Unannounced, &news->OwnClaims, &slot->Announced);
                    AnnounceUserClaims(&user, slot, identity, &news->Total, round);
                }
                memset(part, 0, sizeof *part);
            }
            SaveUserLedger(userKey, &user);  // unwritten, the part goes out again and is found applied
        }
        RegCloseKey(userKey);
    }
}

// ---- Batches ----

// Under the lock: seals and takes the batch to send, or stops being the
// sender in the same hold of the lock when there is none, so that no byte
// counted after this look is left without a sender.
// Under the counter lock: the nonce of the newest batch this process sealed.
// A batch in flight that this process found in the registry instead may be
// one a copy of the registry brought along, which its origin sent already.
static unsigned long long SealedHere;

static void TakeTicket(FarmLedger *ledger, HKEY key, FarmTicket *ticket, FarmNotes *notes)
{
    ticket->Send = false;
    ticket->UserCount = 0;
    bool sealedBefore = ledger->Batch.InFlight;
    // Users the ledger could not name wait too: found before the seal, so
    // that a batch of their bytes alone is sealed when nothing else is left.
    if (!sealedBefore && ledger->WaitingOverflow)
        FindWaitingUsers(key, ledger);
    bool sealed = SealBatch(ledger, RandomNonce());
    if (sealed && !sealedBefore)
        SealUsers(key, ledger, notes);
    if (!sealed || (!sealedBefore && !SaveLedger(key, ledger))) {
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
    TicketUsers(key, ledger, ticket);
}

static void RememberTarget(const FarmTarget *target);
static bool FlushWhenIdle();

bool CountUserIntoFarm(HKEY key, const FarmUser *user, const FarmTarget *target, const char *period, bool upload,
                       unsigned long long size, FarmTicket *ticket, FarmNotes *notes)
{
    ticket->Send = false;
    ticket->UserCount = 0;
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
    static FarmUserLedger bytes;  // under the lock
    if (user) {
        LoadUserLedger(user->Key, ledger.ServerId, &bytes, notes);
        FarmKey stray = bytes.Part.Key;
        if (ReturnStrayPart(&bytes, &ledger.Batch, user->Identity))
            AddWaitingUser(&ledger, user->Identity, stray.Farm, stray.Period);
        AddUserPendingBytes(&bytes, target->Farm, period, upload, size);
        if (user->Warnings)
            bytes.Warnings = *user->Warnings;
        AddWaitingUser(&ledger, user->Identity, target->Farm, period);
    }
    if (!SaveLedger(key, &ledger))
        return false;
    if (user)
        SaveUserLedger(user->Key, &bytes);  // unwritten: the server's count has them, the user's farm count not
    RememberTarget(target);
    if (SenderActive)
        return true;
    SenderActive = true;
    TakeTicket(&ledger, key, ticket, notes);
    return true;
}

bool CountIntoFarm(HKEY key, const FarmTarget *target, const char *period, bool upload, unsigned long long size,
                   FarmTicket *ticket, FarmNotes *notes)
{
    return CountUserIntoFarm(key, NULL, target, period, upload, size, ticket, notes);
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
        AddNewFarmClaims(&slot->Unannounced, &answer->OwnClaims, &slot->Announced);
    round->Notes.PutBackUp += answer->PutBack.Up;
    round->Notes.PutBackDown += answer->PutBack.Down;
    // Announced once: marked here, under the lock, before the notice goes.
    // The worker's own sends have no window to tell: the next event does.
    bool worker = GetCurrentThreadId() == FarmWorkerThreadId();
    if (!worker && !NoFarmClaims(&slot->Unannounced) && round->Announcements < FarmMaxRounds + 1) {
        FarmAnnouncement *announcement = &round->Announce[round->Announcements++];
        announcement->Claims = slot->Unannounced;
        announcement->Counts = answer->Farm;
        AddNewFarmClaims(&slot->Announced, &slot->Unannounced, &slot->Announced);
        memset(&slot->Unannounced, 0, sizeof slot->Unannounced);
    }
}

// Under the lock: what an add's answer does to the ledger, and first to
// the ledgers of the batch's users.
static void ApplyAddAnswer(HKEY key, FarmLedger *ledger, const FarmTicket *ticket, const FarmAnswer *answer,
                           FarmRound *round)
{
    FarmBatch *batch = &ledger->Batch;
    bool inFlight = batch->InFlight && batch->Id == ticket->BatchId && batch->Nonce == ticket->Nonce &&
                    strcmp(batch->ServerId, ticket->ServerId) == 0;
    bool ownId = strcmp(ticket->ServerId, ledger->ServerId) == 0;
    FarmBatch sealed = *batch;  // as the users' parts name it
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
            ApplyUserAnswers(key, ledger, &sealed, ticket, answer, UsersSentElsewhere, round);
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
            ApplyUserAnswers(key, ledger, &sealed, ticket, answer, UsersResealed, round);
        }
        return;
    }
    if (kind == FarmReplay)
        round->Replays++;
    if (inFlight) {
        ApplyUserAnswers(key, ledger, &sealed, ticket, answer, UsersAcknowledged, round);
        batch->InFlight = false;
        // A named user whose part this answer did not carry: its part, if
        // any, matches no batch now, and is found and sent again from here.
        for (int i = 0; i < sealed.UserCount && i < FarmBatchUsers; i++) {
            bool carried = false;
            for (int j = 0; j < ticket->UserCount; j++)
                carried = carried || strcmp(ticket->Users[j].User, sealed.Users[i]) == 0;
            if (!carried)
                AddWaitingUser(ledger, sealed.Users[i], sealed.Key.Farm, sealed.Key.Period);
        }
    }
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
    ask.Input.UserCount = ticket->UserCount;
    memcpy(ask.Input.Users, ticket->Users, sizeof ask.Input.Users);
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
            ApplyAddAnswer(key, &ledger, ticket, &answer, round);
            SaveLedger(key, &ledger);  // unwritten, the batch is sent again and found applied
        }
        // The database did not answer, or was slow, or enough rounds for one
        // event: what is left waits for the next event or the worker.
        ULONGLONG spent = GetTickCount64() - deadline->Start;
        if (answered && sent + 1 < FarmMaxRounds && spent < FarmFollowUpMilliseconds)
            TakeTicket(&ledger, key, ticket, &round->Notes);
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
        TakeTicket(&ledger, key, &ticket, &round->Notes);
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

// The farm's view and, with an identity, the user's, from one read.
static bool ReadView(const FarmTarget *target, const char *period, const char *identity, FarmTotals *view,
                     FarmTotals *userView, FarmRound *round, FarmDeadline *deadline)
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
    // The user's ledger, read without the lock as the server's is.
    FarmUserLedger user;
    memset(&user, 0, sizeof user);
    HKEY userKey = NULL;
    if (identity && open && OpenFarmUserKey(key, identity, &userKey)) {
        ReadFarmUserLedger(userKey, &user);
        TakeUserServerId(&user, ledger.ServerId);
    }
    if (identity) {
        FarmUserAddInput *input = &ask.Input.Users[ask.Input.UserCount++];
        CopyBoundedText(input->User, sizeof input->User, identity);
        const FarmUserSlot *own = FindUserSlot(&user, target->Farm, period, false);
        if (own) {
            input->Contribution = own->Contribution;
            input->FollowedMark = own->Mark;
            input->FollowedUserMark = own->UserMark;
        }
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
    const FarmUserAnswer *told = round->Answered && answer.UserCount > 0 ? &answer.Users[0] : NULL;
    bool userNews = told && userKey && told->FollowedMark;
    if ((news || userNews) && open) {
        LockCounters();
        static FarmLedger locked;  // under the lock
        LoadLedger(key, &locked, &round->Notes);
        if (strcmp(locked.ServerId, ledger.ServerId) == 0) {
            if (news) {
                TakeSlotNews(&locked, &row, &answer, round);
                TakeKnown(&locked, &row, &answer, true);
                SaveLedger(key, &locked);
            }
            if (userNews) {
                static FarmUserLedger lockedUser;  // under the lock
                LoadUserLedger(userKey, locked.ServerId, &lockedUser, &round->Notes);
                FollowUserMark(FindUserSlot(&lockedUser, target->Farm, period, true), told);
                SaveUserLedger(userKey, &lockedUser);
                user = lockedUser;
            }
        }
        UnlockCounters();
    }
    if (userKey)
        RegCloseKey(userKey);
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
    if (userView)
        *userView = FarmUserView(&user, target->Farm, period, told ? &told->Total : NULL, told ? told->ServerBatch : 0);
    return round->Answered;
}

bool ReadFarmView(const FarmTarget *target, const char *period, FarmTotals *view, FarmRound *round,
                  FarmDeadline *deadline)
{
    return ReadView(target, period, NULL, view, NULL, round, deadline);
}

bool ReadFarmUserView(const FarmTarget *target, const char *period, const char *identity, FarmTotals *view,
                      FarmTotals *userView, FarmRound *round, FarmDeadline *deadline)
{
    return ReadView(target, period, identity, view, userView, round, deadline);
}
