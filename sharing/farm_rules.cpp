/*
 * Counts a server's traffic for a farm of servers and decides how it reaches the shared database
 * rows, doing no I/O and taking no lock itself. Bytes collect in a FarmLedger's pending slots;
 * SealBatch moves one slot into a numbered batch, and PlanFarmAdd compares that batch with the
 * rows read and says what to write. A FarmUserLedger follows the same path for one user, its part
 * tied to the farm's batch by id, nonce and server id. Both ledgers and the smaller FarmState are
 * stored as fixed byte layouts. The farm's batch must be sealed before SealUserPart, and its plan
 * made before PlanFarmUserAdd, which takes it as input.
 */
#include "sharing/farm_rules.h"
#include "base/count_ceiling.h"

#include <string.h>
#include "base/record_text.h"

// BIGINT's top: the columns are signed 64-bit in every database the hook meets.
static const unsigned long long FarmCeiling = WideCountCeilingUnsigned;

// Compares b with the room left under the ceiling instead of adding first, so the sum cannot wrap.
// With a ceiling of 100, a = 90 and b = 20 compare 20 with 10 and give 100.
static unsigned long long AddSaturated(unsigned long long a, unsigned long long b)
{
    // The test of a comes first: past the ceiling, FarmCeiling - a would wrap to a huge number and
    // let the sum through.
    if (a > FarmCeiling || b > FarmCeiling - a)
        return FarmCeiling;
    return a + b;
}

// The directions saturate apart, so an upload total at the ceiling still lets downloads count.
static void AddTotals(FarmTotals *sum, const FarmTotals *more)
{
    sum->Up = AddSaturated(sum->Up, more->Up);
    sum->Down = AddSaturated(sum->Down, more->Down);
}

// Fills exactly `digits` places from the right, so 7 in two places becomes "07". It writes no NUL
// and drops digits beyond the width; callers check the range first.
static void PutDigits(char *out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; i--) {
        out[i] = (char)('0' + value % 10);
        value /= 10;
    }
}

// Writes YYYY-MM-DD, whose fixed width makes strcmp order the same as date order; LookUpSlot and
// ProjectFarmState find the oldest period that way. A bad date or a short buffer gives false, with
// an empty string if size is at least 1.
bool FormatPeriodKey(int year, int month, int day, char *out, int size)
{
    if (size < 1)
        return false;
    out[0] = '\0';
    // Year and month are tested before DaysInMonth is called, so it is asked about a real month.
    if (size < FarmPeriodKeySize || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    PutDigits(out, year, 4);
    out[4] = '-';
    PutDigits(out + 5, month, 2);
    out[7] = '-';
    PutDigits(out + 8, day, 2);
    out[10] = '\0';
    return true;
}

// Accepts the bytes TakeText accepts, so a name that passes can be read back from a stored ledger.
// Empty is refused because an empty farm marks a free slot, and a name past FarmNameMaxLength
// would be cut by PutText.
bool FarmNameUsable(const char *name)
{
    size_t length = strlen(name);
    if (length == 0 || length > FarmNameMaxLength)
        return false;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)name[i] < 0x20 || (unsigned char)name[i] > 0x7E)
            return false;
    return true;
}

// Keeps the letters, digits and '-' of the computer name, then adds '-' and random as eight hex
// digits: "DB_01" with 0x1a2b gives "DB01-00001a2b". At most 63 characters of the name are kept,
// so the id is at most 72 long.
void FormatServerId(const char *computerName, unsigned int random, char *out, int size)
{
    if (size < 1)
        return;
    char id[FarmServerIdSize];
    int length = 0;
    for (const char *c = computerName; *c && length < 63; c++) {
        char ch = *c;
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-')
            id[length++] = ch;
    }
    // A name with no usable character would leave nothing before the '-', so a fixed word stands
    // in.
    if (length == 0) {
        memcpy(id, "server", 6);
        length = 6;
    }
    id[length++] = '-';
    static const char hex[] = "0123456789abcdef";
    // Going from shift 28 down to 0 puts the highest digit first and keeps leading zeros.
    for (int shift = 28; shift >= 0; shift -= 4)
        id[length++] = hex[(random >> shift) & 0xF];
    id[length] = '\0';
    // A short buffer gets the id cut at its end, losing digits of random first, and still gets its
    // NUL.
    int copied = length < size - 1 ? length : size - 1;
    memcpy(out, id, (size_t)copied);
    out[copied] = '\0';
}

// A next of 0 means no deadline is set. Otherwise the answer is GateShut until now reaches next,
// and GateClaim from that moment on. Nothing is stored here, so letting a single caller act on a
// claim is left to whoever holds next.
GateStep DecideGate(unsigned long long next, unsigned long long now)
{
    if (next == 0)
        return GatePass;
    return now >= next ? GateClaim : GateShut;
}

// The result is meant as DecideGate's next: the gate then reads shut until FarmRetryMilliseconds
// have gone by.
unsigned long long GateAfterFailure(unsigned long long now)
{
    return now + FarmRetryMilliseconds;
}

// 42P01 is PostgreSQL's own state for an undefined table, 42S02 the ODBC one; a driver may report
// either.
bool SqlStateMeansMissingTable(const char *state)
{
    return strcmp(state, "42P01") == 0 || strcmp(state, "42S02") == 0;
}

// 42703 is PostgreSQL's undefined column, 42S22 the ODBC state for the same.
bool SqlStateMeansMissingColumn(const char *state)
{
    return strcmp(state, "42703") == 0 || strcmp(state, "42S22") == 0;
}

// 40001 is a serialization failure and 40P01 PostgreSQL's deadlock. In both the transaction is
// lost, so a retry has to repeat it from its start, not just the last statement.
bool SqlStateMeansTryAgain(const char *state)
{
    return strcmp(state, "40001") == 0 || strcmp(state, "40P01") == 0;
}

// Leads the encoded state so that the decoder can refuse other layouts; the two ledgers' tags
// differ from it in the last byte.
static const unsigned char StateTag[4] = {'T', 'V', 'F', '1'};

// Stops at `most` even when no NUL has come, so a text that fills its field is read no further.
static size_t BoundedLength(const char *text, size_t most)
{
    size_t length = 0;
    while (length < most && text[length])
        length++;
    return length;
}

// Pads with NULs to the full width, so equal texts encode to equal bytes, which SameState needs
// and TakeText checks. A text longer than width is cut, and one that fills it is stored without a
// NUL.
static void PutText(unsigned char **at, const char *text, int width)
{
    size_t length = BoundedLength(text, (size_t)width);
    memcpy(*at, text, length);
    memset(*at + length, 0, (size_t)width - length);
    *at += width;
}

// Low byte first on any machine: 0x0102 is stored as 02 01 and six zero bytes. TakeNumber undoes
// it.
static void PutNumber(unsigned char **at, unsigned long long value)
{
    for (int i = 0; i < 8; i++)
        (*at)[i] = (unsigned char)(value >> (8 * i));
    *at += 8;
}

// The order and widths here are the stored format and must match DecodeFarmState step for step: 4
// for the tag, 200 for the names, 30 for the periods, 64 for eight numbers and 1 for the flag, 299
// in total. Returns the bytes written, or 0 with out untouched when size is too small.
int EncodeFarmState(const FarmState *state, unsigned char *out, int size)
{
    if (size < FarmStateEncodedSize)
        return 0;
    unsigned char *at = out;
    memcpy(at, StateTag, sizeof StateTag);
    at += sizeof StateTag;
    PutText(&at, state->ServerId, 100);
    PutText(&at, state->Farm, 100);
    PutText(&at, state->PendingPeriod, 10);
    PutText(&at, state->BatchPeriod, 10);
    PutText(&at, state->KnownPeriod, 10);
    PutNumber(&at, state->Pending.Up);
    PutNumber(&at, state->Pending.Down);
    PutNumber(&at, state->LastBatchId);
    PutNumber(&at, state->Batch.Up);
    PutNumber(&at, state->Batch.Down);
    PutNumber(&at, state->Known.Up);
    PutNumber(&at, state->Known.Down);
    PutNumber(&at, state->KnownBatch);
    *at++ = state->InFlight ? 1 : 0;
    return (int)(at - out);
}

// A name: printable ASCII up to its first NUL, and only NULs after it.
static bool TakeText(const unsigned char **at, char *out, int width)
{
    // A field without a NUL is taken whole, so out needs width + 1 bytes.
    int length = 0;
    while (length < width && (*at)[length])
        length++;
    for (int i = 0; i < width; i++) {
        unsigned char c = (*at)[i];
        if (i < length ? (c < 0x20 || c > 0x7E) : c != 0)
            return false;
    }
    // Copied after the whole field has passed, so a refused field leaves out and *at as they were.
    memcpy(out, *at, (size_t)length);
    out[length] = '\0';
    *at += width;
    return true;
}

// An empty period passes, as free slots have one; callers that need a period test for it
// afterwards. Anything else must have the form YYYY-MM-DD and be a real date.
static bool TakePeriod(const unsigned char **at, char *out)
{
    if (!TakeText(at, out, 10))
        return false;
    if (out[0] == '\0')
        return true;
    int year = 0, month = 0, day = 0;
    // A short text needs no length check: its NUL is neither a dash nor a digit, and the loop ends
    // there.
    for (int i = 0; i < 10; i++) {
        bool dash = i == 4 || i == 7;
        if (dash ? out[i] != '-' : (out[i] < '0' || out[i] > '9'))
            return false;
    }
    for (int i = 0; i < 4; i++)
        year = year * 10 + (out[i] - '0');
    month = (out[5] - '0') * 10 + (out[6] - '0');
    day = (out[8] - '0') * 10 + (out[9] - '0');
    char again[FarmPeriodKeySize];
    // Month 13 or day 32 passes the digit test above; formatting the date again refuses it.
    return FormatPeriodKey(year, month, day, again, sizeof again);
}

// Starts at the eighth byte so that the first one stored ends up lowest. It has no bounds check of
// its own: the decoders test the exact size before they read.
static unsigned long long TakeNumber(const unsigned char **at)
{
    unsigned long long value = 0;
    for (int i = 7; i >= 0; i--)
        value = (value << 8) | (*at)[i];
    *at += 8;
    return value;
}

// Fills a local copy and hands it over at the end, so a refusal leaves the caller a zeroed state
// and not half of one. The size must match exactly, which is what lets the steps below read
// without checking bounds.
bool DecodeFarmState(const unsigned char *bytes, int size, FarmState *state)
{
    memset(state, 0, sizeof *state);
    if (size != FarmStateEncodedSize || memcmp(bytes, StateTag, sizeof StateTag) != 0)
        return false;
    FarmState read;
    memset(&read, 0, sizeof read);
    const unsigned char *at = bytes + sizeof StateTag;
    if (!TakeText(&at, read.ServerId, 100) || !TakeText(&at, read.Farm, 100) || !TakePeriod(&at, read.PendingPeriod) ||
        !TakePeriod(&at, read.BatchPeriod) || !TakePeriod(&at, read.KnownPeriod))
        return false;
    read.Pending.Up = TakeNumber(&at);
    read.Pending.Down = TakeNumber(&at);
    read.LastBatchId = TakeNumber(&at);
    read.Batch.Up = TakeNumber(&at);
    read.Batch.Down = TakeNumber(&at);
    read.Known.Up = TakeNumber(&at);
    read.Known.Down = TakeNumber(&at);
    read.KnownBatch = TakeNumber(&at);
    // The encoder writes 0 or 1 here, so another value is taken as damage, not as true.
    if (*at > 1)
        return false;
    read.InFlight = *at == 1;
    // A batch in flight needs its period: it names the row it goes to.
    if (read.InFlight && read.BatchPeriod[0] == '\0')
        return false;
    *state = read;
    return true;
}


// ---- The ledger ----

const char *FarmFlowName(int flow)
{
    // A name's index is its flow number, which FarmFlowOfName finds again; a flow out of range
    // gives NULL.
    static const char *const names[FarmFlowCount] = {"total", "upload", "download"};
    return flow >= 0 && flow < FarmFlowCount ? names[flow] : NULL;
}

// The comparison is case-sensitive. An unknown name gives -1, which LevelUsable refuses.
int FarmFlowOfName(const char *name)
{
    for (int flow = 0; flow < FarmFlowCount; flow++)
        if (strcmp(name, FarmFlowName(flow)) == 0)
            return flow;
    return -1;
}

// Guards the index into Bits: a percent from 1 to 99 falls in word 0 or 1 of its flow, so this
// must hold before Bits is touched.
static bool LevelUsable(int flow, int percent)
{
    return flow >= 0 && flow < FarmFlowCount && percent >= 1 && percent <= 99;
}

// Keeps one bit for each percent of a flow: 80 goes to word 80 / 64 = 1, bit 80 % 64 = 16. Adding
// a claim twice changes nothing, and an unusable pair is ignored.
void AddFarmClaim(FarmClaims *claims, int flow, int percent)
{
    if (LevelUsable(flow, percent))
        claims->Bits[flow][percent / 64] |= 1ull << (percent % 64);
}

// An unusable pair reads as not claimed, and Bits is not touched for it.
bool HasFarmClaim(const FarmClaims *claims, int flow, int percent)
{
    return LevelUsable(flow, percent) && (claims->Bits[flow][percent / 64] >> (percent % 64) & 1) != 0;
}

bool NoFarmClaims(const FarmClaims *claims)
{
    for (int flow = 0; flow < FarmFlowCount; flow++)
        if (claims->Bits[flow][0] || claims->Bits[flow][1])
            return false;
    return true;
}

// Takes from `more` just what `shown` lacks: bits 1110 in more and 0110 in shown add 1000. Claims
// already in `into` stay, even when shown has them.
void AddNewFarmClaims(FarmClaims *into, const FarmClaims *more, const FarmClaims *shown)
{
    for (int flow = 0; flow < FarmFlowCount; flow++)
        for (int word = 0; word < 2; word++)
            into->Bits[flow][word] |= more->Bits[flow][word] & ~shown->Bits[flow][word];
}

// SameFarmKey later compares with the caller's full text, so a farm too long for its field would
// not be found again.
void MakeFarmKey(FarmKey *key, const char *farm, const char *period)
{
    CopyBoundedText(key->Farm, sizeof key->Farm, farm);
    CopyBoundedText(key->Period, sizeof key->Period, period);
}

bool SameFarmKey(const FarmKey *key, const char *farm, const char *period)
{
    return strcmp(key->Farm, farm) == 0 && strcmp(key->Period, period) == 0;
}

// The farm alone marks a slot as used, so a zeroed slot is free whatever it held.
static bool KeyEmpty(const FarmKey *key)
{
    return key->Farm[0] == '\0';
}

static bool Empty(const FarmTotals *totals)
{
    return totals->Up == 0 && totals->Down == 0;
}

static void AddDirection(FarmTotals *totals, bool upload, unsigned long long size)
{
    if (upload)
        totals->Up = AddSaturated(totals->Up, size);
    else
        totals->Down = AddSaturated(totals->Down, size);
}

// Counts to the first free slot, which is right only while used slots are packed from index 0.
// AddPendingTotals appends and DropPending closes gaps to keep it so.
static int PendingCount(const FarmLedger *ledger)
{
    int count = 0;
    while (count < FarmPendingSlots && !KeyEmpty(&ledger->Pending[count].Key))
        count++;
    return count;
}

// Moves the later slots down by one and clears the last, which keeps both their order and the
// packing: A B C without index 0 becomes B C and a free slot.
static void DropPending(FarmLedger *ledger, int index)
{
    for (int i = index; i + 1 < FarmPendingSlots; i++)
        ledger->Pending[i] = ledger->Pending[i + 1];
    memset(&ledger->Pending[FarmPendingSlots - 1], 0, sizeof ledger->Pending[0]);
}

// Adds to the slot with this key or appends a new one, so slot 0 has waited longest and SealBatch
// takes it first. Zero bytes are ignored, since they would use up a slot for nothing, and so is an
// empty farm, whose slot would read as free.
static void AddPendingTotals(FarmLedger *ledger, const FarmKey *key, const FarmTotals *bytes)
{
    if (Empty(bytes) || KeyEmpty(key))
        return;
    int count = PendingCount(ledger);
    for (int i = 0; i < count; i++)
        if (SameFarmKey(&ledger->Pending[i].Key, key->Farm, key->Period)) {
            AddTotals(&ledger->Pending[i].Bytes, bytes);
            return;
        }
    // With three slots of 10, 5 and 7 bytes this leaves 15 and 7, and the new key takes the place
    // freed at the end. The 5 bytes are still sent, but count for the first slot's farm and
    // period.
    if (count == FarmPendingSlots) {
        // A long outage: the two oldest become one, in the older's row.
        AddTotals(&ledger->Pending[0].Bytes, &ledger->Pending[1].Bytes);
        DropPending(ledger, 1);
        count--;
    }
    ledger->Pending[count].Key = *key;
    ledger->Pending[count].Bytes = *bytes;
}

// Also makes farm the ledger's current one, even when size is 0 and no slot is made;
// ProjectFarmState shows that farm alone.
void AddPendingBytes(FarmLedger *ledger, const char *farm, const char *period, bool upload, unsigned long long size)
{
    FarmKey key;
    MakeFarmKey(&key, farm, period);
    FarmTotals bytes = {0, 0};
    AddDirection(&bytes, upload, size);
    CopyBoundedText(ledger->Farm, sizeof ledger->Farm, farm);
    AddPendingTotals(ledger, &key, &bytes);
}

// Moves one pending slot into the batch, so that later bytes collect beside it and a resend
// carries the same id, nonce and bytes. While a batch is in flight the call changes nothing and
// returns true. False means there are neither pending bytes nor waiting users.
bool SealBatch(FarmLedger *ledger, unsigned long long nonce)
{
    if (ledger->Batch.InFlight)
        return true;
    bool pending = PendingCount(ledger) > 0;
    if (!pending && ledger->Waiting[0].User[0] == '\0')
        return false;
    FarmBatch *batch = &ledger->Batch;
    batch->InFlight = true;
    CopyBoundedText(batch->ServerId, sizeof batch->ServerId, ledger->ServerId);
    // The id must rise with each new batch: PlanFarmAdd takes an equal id in the server row for a
    // replay and a larger one for a row that has moved on.
    batch->Id = ++ledger->LastBatchId;
    // 0 stands for a batch without a nonce, which PlanFarmAdd matches with any other, so a nonce
    // given as 0 becomes 1.
    batch->Nonce = nonce ? nonce : 1;
    // Names left from the batch before would make BatchHasUser report users who have no part in
    // this one.
    batch->UserCount = 0;
    memset(batch->Users, 0, sizeof batch->Users);
    if (pending) {
        batch->Key = ledger->Pending[0].Key;
        batch->Bytes = ledger->Pending[0].Bytes;
        DropPending(ledger, 0);
    } else {
        // Users' bytes a full batch left behind: a batch of their own.
        batch->Key = ledger->Waiting[0].Key;
        // The farm gains nothing from this batch; it gives the users' parts an id and a row to go
        // out under.
        batch->Bytes.Up = batch->Bytes.Down = 0;
    }
    return true;
}

// Needs the entries packed, as PendingCount does; an empty user ends the list.
static int WaitingCount(const FarmLedger *ledger)
{
    int count = 0;
    while (count < FarmWaitingUsers && ledger->Waiting[count].User[0])
        count++;
    return count;
}

// True means the user is listed for this row, newly or from before. When the list is full the name
// is not kept: WaitingOverflow records that someone was left out and keeps FarmBytesLeft true.
bool AddWaitingUser(FarmLedger *ledger, const char *user, const char *farm, const char *period)
{
    int count = WaitingCount(ledger);
    for (int i = 0; i < count; i++)
        if (strcmp(ledger->Waiting[i].User, user) == 0 && SameFarmKey(&ledger->Waiting[i].Key, farm, period))
            return true;
    if (count == FarmWaitingUsers) {
        ledger->WaitingOverflow = true;
        return false;
    }
    CopyBoundedText(ledger->Waiting[count].User, sizeof ledger->Waiting[count].User, user);
    MakeFarmKey(&ledger->Waiting[count].Key, farm, period);
    return true;
}

void DropWaitingUser(FarmLedger *ledger, const char *user, const FarmKey *key)
{
    int count = WaitingCount(ledger);
    // i stays where it is after a removal, because the next entry has just moved into its place.
    for (int i = 0; i < count;)
        if (strcmp(ledger->Waiting[i].User, user) == 0 && SameFarmKey(&ledger->Waiting[i].Key, key->Farm, key->Period)) {
            for (int j = i; j + 1 < FarmWaitingUsers; j++)
                ledger->Waiting[j] = ledger->Waiting[j + 1];
            memset(&ledger->Waiting[FarmWaitingUsers - 1], 0, sizeof ledger->Waiting[0]);
            count--;
        } else {
            i++;
        }
}

// Chooses the layout EncodeFarmLedger writes. Users of a batch that is no longer in flight do not
// count, as the encoder writes none of them.
bool LedgerHasUsers(const FarmLedger *ledger)
{
    return (ledger->Batch.InFlight && ledger->Batch.UserCount > 0) || WaitingCount(ledger) > 0 ||
           ledger->WaitingOverflow;
}

bool BatchHasUser(const FarmBatch *batch, const char *user)
{
    // The second bound keeps the loop inside Users even if UserCount is too large.
    for (int i = 0; i < batch->UserCount && i < FarmBatchUsers; i++)
        if (strcmp(batch->Users[i], user) == 0)
            return true;
    return false;
}

// Of slots keyed by farm and period (a Key member): the one of this farm
// and period, else NULL with the first free one, the oldest and the next
// oldest found.
template <typename Slot>
static Slot *LookUpSlot(Slot *slots, int count, const char *farm, const char *period, Slot **free, Slot **oldest,
                        Slot **second)
{
    *free = *oldest = *second = NULL;
    // One pass finds both. With periods ending in 03, 01, 02, the 01 displaces 03, which becomes
    // second, and 02 then takes second from it.
    for (int i = 0; i < count; i++) {
        Slot *slot = &slots[i];
        // A match returns at once, so the three out-pointers may be unfinished and are of use only
        // when NULL comes back.
        if (SameFarmKey(&slot->Key, farm, period))
            return slot;
        if (KeyEmpty(&slot->Key)) {
            if (!*free)
                *free = slot;
        } else if (!*oldest || strcmp(slot->Key.Period, (*oldest)->Key.Period) < 0) {
            *second = *oldest;
            *oldest = slot;
        } else if (!*second || strcmp(slot->Key.Period, (*second)->Key.Period) < 0) {
            *second = slot;
        }
    }
    return NULL;
}

// With make, a missing key takes a free slot or the oldest one, whose contribution and claims are
// then forgotten. No unsent bytes go with it: those are in Pending and Batch. Without make a
// missing key gives NULL.
FarmSlot *FindFarmSlot(FarmLedger *ledger, const char *farm, const char *period, bool make)
{
    FarmSlot *free, *oldest, *second;
    FarmSlot *found = LookUpSlot(ledger->Slots, FarmLedgerSlots, farm, period, &free, &oldest, &second);
    if (found)
        return found;
    if (!make)
        return NULL;
    // When none is free the slots are all in use, so oldest has been found.
    FarmSlot *slot = free ? free : oldest;
    memset(slot, 0, sizeof *slot);
    MakeFarmKey(&slot->Key, farm, period);
    return slot;
}

// Contributions describe the server rows of the old id. Kept under a new id, they would look like
// bytes its rows had lost, and PlanFarmAdd would put them back a second time. Pending bytes stay
// to be sent, and a batch in flight keeps the ServerId it was sealed with. ServerBatch goes to 0
// because it answered for the old id.
void TakeServerId(FarmLedger *ledger, const char *serverId, const char *computer)
{
    CopyBoundedText(ledger->ServerId, sizeof ledger->ServerId, serverId);
    CopyBoundedText(ledger->Computer, sizeof ledger->Computer, computer);
    memset(ledger->Slots, 0, sizeof ledger->Slots);
    ledger->Known.ServerBatch = 0;
}

// The total as it stands now: the last one read, plus the batch in flight, plus what is pending
// for this key. Known 100, batch 20 and pending 5 give 125, or 105 once Known includes the batch.
// If Known is of another key, the base is 0.
FarmTotals FarmView(const FarmLedger *ledger, const char *farm, const char *period)
{
    FarmTotals view = {0, 0};
    bool known = SameFarmKey(&ledger->Known.Key, farm, period);
    if (known)
        view = ledger->Known.Totals;
    const FarmBatch *batch = &ledger->Batch;
    // Tells whether Known was read with this batch already in it; without the test the batch would
    // count twice until it is cleared. Ids of different servers cannot be compared, so the server
    // ids must match first.
    bool held = known && strcmp(batch->ServerId, ledger->ServerId) == 0 && ledger->Known.ServerBatch >= batch->Id;
    if (batch->InFlight && SameFarmKey(&batch->Key, farm, period) && !held)
        AddTotals(&view, &batch->Bytes);
    for (int i = 0; i < PendingCount(ledger); i++)
        if (SameFarmKey(&ledger->Pending[i].Key, farm, period))
            AddTotals(&view, &ledger->Pending[i].Bytes);
    return view;
}

// Waiting users count as well, since their bytes can remain after the farm's own have gone.
bool FarmBytesLeft(const FarmLedger *ledger)
{
    return ledger->Batch.InFlight || PendingCount(ledger) > 0 || WaitingCount(ledger) > 0 || ledger->WaitingOverflow;
}

// Reduces the ledger to what a FarmState has room for: one pending period, one batch and one known
// total, for the ledger's current farm. The rest stays in the ledger. MergeFarmState needs this
// same projection as `written`, to see what another writer changed.
void ProjectFarmState(const FarmLedger *ledger, FarmState *state)
{
    memset(state, 0, sizeof *state);
    CopyBoundedText(state->ServerId, sizeof state->ServerId, ledger->ServerId);
    CopyBoundedText(state->Farm, sizeof state->Farm, ledger->Farm);
    const FarmPending *oldest = NULL;
    for (int i = 0; i < PendingCount(ledger); i++)
        if (strcmp(ledger->Pending[i].Key.Farm, ledger->Farm) == 0 &&
            (!oldest || strcmp(ledger->Pending[i].Key.Period, oldest->Key.Period) < 0))
            oldest = &ledger->Pending[i];
    if (oldest) {
        CopyBoundedText(state->PendingPeriod, sizeof state->PendingPeriod, oldest->Key.Period);
        state->Pending = oldest->Bytes;
    }
    // Copied even when no batch is shown, so that a reader counting on from it does not use an id
    // twice.
    state->LastBatchId = ledger->LastBatchId;
    // 1.1.0 sends its batch under the state's id and farm: only a batch that
    // is of both is shown to it; any other waits for this DLL.
    const FarmBatch *batch = &ledger->Batch;
    if (batch->InFlight && batch->Id == ledger->LastBatchId && strcmp(batch->ServerId, ledger->ServerId) == 0 &&
        strcmp(batch->Key.Farm, ledger->Farm) == 0) {
        state->InFlight = true;
        CopyBoundedText(state->BatchPeriod, sizeof state->BatchPeriod, batch->Key.Period);
        state->Batch = batch->Bytes;
    }
    // FarmState has one farm name for its three periods, so a total of another farm cannot be
    // shown.
    if (strcmp(ledger->Known.Key.Farm, ledger->Farm) == 0) {
        CopyBoundedText(state->KnownPeriod, sizeof state->KnownPeriod, ledger->Known.Key.Period);
        state->Known = ledger->Known.Totals;
        state->KnownBatch = ledger->Known.ServerBatch;
    }
}

// Merges the state as a change from an empty one, so its contents are taken over whole. An empty
// state leaves the ledger empty.
void LedgerFromFarmState(const FarmState *state, FarmLedger *ledger)
{
    memset(ledger, 0, sizeof *ledger);
    FarmState none;
    memset(&none, 0, sizeof none);
    MergeFarmState(ledger, &none, state);
}

// Compares the encoded bytes, so struct padding and leftovers after a text's NUL make no
// difference.
static bool SameState(const FarmState *a, const FarmState *b)
{
    unsigned char one[FarmStateEncodedSize], other[FarmStateEncodedSize];
    EncodeFarmState(a, one, sizeof one);
    EncodeFarmState(b, other, sizeof other);
    return memcmp(one, other, sizeof one) == 0;
}

// Takes over what changed between `written`, the projection stored last, and `now`. If they are
// equal the ledger stands. Otherwise the pending bytes shown are replaced, not added to: 50 shown
// and 70 now must give 70, not 120. Slots that were not shown are kept.
void MergeFarmState(FarmLedger *ledger, const FarmState *written, const FarmState *now)
{
    if (SameState(written, now))
        return;
    if (strcmp(ledger->ServerId, now->ServerId) != 0)
        TakeServerId(ledger, now->ServerId, ledger->Computer);
    CopyBoundedText(ledger->Farm, sizeof ledger->Farm, now->Farm);
    // The pending bytes shown to 1.1.0 are now its pending bytes or in its batch.
    if (written->PendingPeriod[0]) {
        // The drop comes before the add below, because the slot's bytes are in `now` already and
        // would count twice. A key has one slot at most, hence the break.
        for (int i = 0; i < PendingCount(ledger); i++)
            if (SameFarmKey(&ledger->Pending[i].Key, written->Farm, written->PendingPeriod)) {
                DropPending(ledger, i);
                break;
            }
    }
    FarmKey key;
    if (now->PendingPeriod[0]) {
        MakeFarmKey(&key, now->Farm, now->PendingPeriod);
        AddPendingTotals(ledger, &key, &now->Pending);
    }
    FarmBatch *batch = &ledger->Batch;
    bool shown = written->InFlight;
    // The same batch was shown, is still in flight and has kept its number. The ledger's own copy
    // then stands, with the nonce and users a FarmState cannot carry.
    bool same = now->InFlight && shown && now->LastBatchId == written->LastBatchId;
    if (!same) {
        if (batch->InFlight && !shown) {
            // A batch of another id or farm, which 1.1.0 never saw, waits
            // as pending bytes of its row; 1.1.0's own batch takes its place.
            if (now->InFlight) {
                AddPendingTotals(ledger, &batch->Key, &batch->Bytes);
                batch->InFlight = false;
            }
        } else {
            // Reached when the batch was shown or none is in flight. A shown batch that is no
            // longer there is taken as dealt with, so its bytes do not return to Pending.
            batch->InFlight = false;
        }
        // Users' parts of a batch that went match none in flight now: they
        // go back to those users' pending bytes.
        if (!batch->InFlight)
            batch->UserCount = 0;
        if (now->InFlight) {
            batch->InFlight = true;
            CopyBoundedText(batch->ServerId, sizeof batch->ServerId, now->ServerId);
            batch->Id = now->LastBatchId;
            batch->Nonce = 0;  // 1.1.0 made no nonce
            MakeFarmKey(&batch->Key, now->Farm, now->BatchPeriod);
            batch->Bytes = now->Batch;
        }
    }
    // The counter can only rise here; going back would give a new batch an id already used.
    if (now->LastBatchId > ledger->LastBatchId)
        ledger->LastBatchId = now->LastBatchId;
    // Without a known period the key gets an empty farm, so that FarmView finds no match and
    // starts from 0.
    MakeFarmKey(&ledger->Known.Key, now->KnownPeriod[0] ? now->Farm : "", now->KnownPeriod);
    ledger->Known.Totals = now->Known;
    ledger->Known.ServerBatch = now->KnownBatch;
}

// ---- The ledger's encoding ----

static const unsigned char LedgerTag[4] = {'T', 'V', 'F', 'L'};

static void PutKey(unsigned char **at, const FarmKey *key)
{
    PutText(at, key->Farm, FarmNameMaxLength);
    PutText(at, key->Period, 10);
}

static void PutTotals(unsigned char **at, const FarmTotals *totals)
{
    PutNumber(at, totals->Up);
    PutNumber(at, totals->Down);
}

static void PutClaims(unsigned char **at, const FarmClaims *claims)
{
    for (int flow = 0; flow < FarmFlowCount; flow++)
        for (int word = 0; word < 2; word++)
            PutNumber(at, claims->Bits[flow][word]);
}

// These sizes must keep step with the Put calls: a field added there and not here would be written
// past the room that was checked. Texts count without a NUL, and totals take 16 bytes for two
// numbers.
enum {
    KeyBytes = FarmNameMaxLength + 10,
    ClaimBytes = FarmFlowCount * 2 * 8,
    // In order: tag, version, server id, computer, farm, last batch id, the batch, the pending
    // slots, the farm slots, Known and the projection.
    LedgerBytes = 4 + 4 + 100 + (FarmComputerSize - 1) + FarmNameMaxLength + 8 + (1 + 100 + 8 + 8 + KeyBytes + 16) +
                  FarmPendingSlots * (KeyBytes + 16) + FarmLedgerSlots * (KeyBytes + 16 + 8 + 8 + 2 * ClaimBytes) +
                  (KeyBytes + 16 + 8 + 8) + FarmStateEncodedSize,
};

// Version 2 adds the users' lists after version 1's layout.
enum {
    // The leading 1 in LedgerUserBytes is the count of users in the batch, the last 1 the overflow
    // flag.
    UserIdBytes = FarmUserIdSize - 1,
    LedgerUserBytes = 1 + FarmBatchUsers * UserIdBytes + FarmWaitingUsers * (UserIdBytes + KeyBytes) + 1,
};

// The size of the larger layout, enough for either; EncodeFarmLedger returns what it really used.
int FarmLedgerEncodedSize()
{
    return LedgerBytes + LedgerUserBytes;
}

// A user's identity: the bytes an identity is made of, or an empty field.
static bool TakeIdentity(const unsigned char **at, char *out)
{
    if (!TakeText(at, out, UserIdBytes))
        return false;
    // Upper case passes for A to F alone: "ops%5C1" is accepted, "OPS" refuses the ledger.
    for (const char *c = out; *c; c++)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '.' || *c == '_' || *c == '-' ||
              *c == '%' || (*c >= 'A' && *c <= 'F')))
            return false;
    return true;
}

// Stores the projection beside the ledger, so that a later reader can hand it to MergeFarmState as
// `written`. The order of fields must match DecodeFarmLedger. Returns the bytes written, or 0 with
// nothing written when out is too small.
int EncodeFarmLedger(const FarmLedger *ledger, const FarmState *projection, unsigned char *out, int size)
{
    // Without users, the layout 1.2.0 reads, so that a rollback keeps it.
    bool users = LedgerHasUsers(ledger);
    if (size < LedgerBytes + (users ? LedgerUserBytes : 0))
        return 0;
    unsigned int version = users ? FarmLedgerVersion : 1;
    unsigned char *at = out;
    memcpy(at, LedgerTag, sizeof LedgerTag);
    at += sizeof LedgerTag;
    // The version has the same place in both layouts, since the decoder must read it before it
    // knows which size to expect.
    for (int i = 0; i < 4; i++)
        *at++ = (unsigned char)(version >> (8 * i));
    PutText(&at, ledger->ServerId, 100);
    PutText(&at, ledger->Computer, FarmComputerSize - 1);
    PutText(&at, ledger->Farm, FarmNameMaxLength);
    PutNumber(&at, ledger->LastBatchId);
    const FarmBatch *batch = &ledger->Batch;
    *at++ = batch->InFlight ? 1 : 0;
    PutText(&at, batch->ServerId, 100);
    PutNumber(&at, batch->Id);
    PutNumber(&at, batch->Nonce);
    PutKey(&at, &batch->Key);
    PutTotals(&at, &batch->Bytes);
    for (int i = 0; i < FarmPendingSlots; i++) {
        PutKey(&at, &ledger->Pending[i].Key);
        PutTotals(&at, &ledger->Pending[i].Bytes);
    }
    for (int i = 0; i < FarmLedgerSlots; i++) {
        const FarmSlot *slot = &ledger->Slots[i];
        PutKey(&at, &slot->Key);
        PutTotals(&at, &slot->Contribution);
        PutNumber(&at, slot->Through);
        PutNumber(&at, slot->Mark);
        PutClaims(&at, &slot->Announced);
        PutClaims(&at, &slot->Unannounced);
    }
    PutKey(&at, &ledger->Known.Key);
    PutTotals(&at, &ledger->Known.Totals);
    PutNumber(&at, ledger->Known.ServerBatch);
    PutNumber(&at, ledger->Known.Sequence);
    // The result needs no check: LedgerBytes includes the projection's size, so the room is there.
    at += EncodeFarmState(projection, at, FarmStateEncodedSize);
    if (users) {
        // The users of a batch in flight only: an answered batch carries none.
        int named = batch->InFlight && batch->UserCount > 0 && batch->UserCount <= FarmBatchUsers ? batch->UserCount : 0;
        *at++ = (unsigned char)named;
        // Unused places are written empty, which keeps the size fixed and leaves out old names
        // beyond the count.
        for (int i = 0; i < FarmBatchUsers; i++)
            PutText(&at, i < named ? batch->Users[i] : "", UserIdBytes);
        for (int i = 0; i < FarmWaitingUsers; i++) {
            PutText(&at, ledger->Waiting[i].User, UserIdBytes);
            PutKey(&at, &ledger->Waiting[i].Key);
        }
        *at++ = ledger->WaitingOverflow ? 1 : 0;
    }
    return (int)(at - out);
}

static bool TakeKey(const unsigned char **at, FarmKey *key)
{
    return TakeText(at, key->Farm, FarmNameMaxLength) && TakePeriod(at, key->Period);
}

static void TakeTotals(const unsigned char **at, FarmTotals *totals)
{
    totals->Up = TakeNumber(at);
    totals->Down = TakeNumber(at);
}

static void TakeClaims(const unsigned char **at, FarmClaims *claims)
{
    for (int flow = 0; flow < FarmFlowCount; flow++)
        for (int word = 0; word < 2; word++)
            claims->Bits[flow][word] = TakeNumber(at);
}

// Reads in the encoder's order and carries ok along: after the first bad field the later steps are
// skipped and both outputs are zeroed. Each output is also zeroed at the start, so a return before
// the fields leaves nothing of what the caller had in them.
FarmDecodeResult DecodeFarmLedger(const unsigned char *bytes, int size, FarmLedger *ledger, FarmState *projection)
{
    memset(ledger, 0, sizeof *ledger);
    memset(projection, 0, sizeof *projection);
    // Tag and version take eight bytes, the least from which the rest can be judged.
    if (size < 8 || memcmp(bytes, LedgerTag, sizeof LedgerTag) != 0)
        return FarmDamaged;
    unsigned int version = 0;
    for (int i = 3; i >= 0; i--)
        version = (version << 8) | bytes[4 + i];
    // A later layout is no damage: it is left as it is for its own DLL.
    if (version > FarmLedgerVersion)
        return FarmFromLaterVersion;
    // Each layout has one exact size, so bytes cut short or run together are refused here, and no
    // later step can read past the end.
    if (version < 1 || size != LedgerBytes + (version == 2 ? LedgerUserBytes : 0))
        return FarmDamaged;
    // Into the caller's ledger, zeroed again on damage: a copy of this size
    // does not belong on a server thread's stack, and a static one would be
    // shared by the threads that read the ledger without the lock.
    FarmLedger &read = *ledger;
    const unsigned char *at = bytes + 8;
    bool ok = TakeText(&at, read.ServerId, 100) && TakeText(&at, read.Computer, FarmComputerSize - 1) &&
              TakeText(&at, read.Farm, FarmNameMaxLength);
    read.LastBatchId = ok ? TakeNumber(&at) : 0;
    FarmBatch *batch = &read.Batch;
    if (ok) {
        ok = *at <= 1;
        batch->InFlight = *at++ == 1;
    }
    ok = ok && TakeText(&at, batch->ServerId, 100);
    if (ok) {
        batch->Id = TakeNumber(&at);
        batch->Nonce = TakeNumber(&at);
        ok = TakeKey(&at, &batch->Key);
    }
    if (ok)
        TakeTotals(&at, &batch->Bytes);
    // A batch in flight needs the row it goes to.
    ok = ok && (!batch->InFlight || (!KeyEmpty(&batch->Key) && batch->Key.Period[0]));
    for (int i = 0; ok && i < FarmPendingSlots; i++) {
        ok = TakeKey(&at, &read.Pending[i].Key);
        if (ok)
            TakeTotals(&at, &read.Pending[i].Bytes);
        // Slots are kept packed, and each has its period.
        ok = ok && (KeyEmpty(&read.Pending[i].Key) || read.Pending[i].Key.Period[0]);
        // PendingCount stops at the first free slot, so bytes behind a gap would never be sent; a
        // used slot after a free one is damage.
        ok = ok && (i == 0 || !KeyEmpty(&read.Pending[i - 1].Key) || KeyEmpty(&read.Pending[i].Key));
    }
    for (int i = 0; ok && i < FarmLedgerSlots; i++) {
        FarmSlot *slot = &read.Slots[i];
        ok = TakeKey(&at, &slot->Key);
        if (ok) {
            TakeTotals(&at, &slot->Contribution);
            slot->Through = TakeNumber(&at);
            slot->Mark = TakeNumber(&at);
            TakeClaims(&at, &slot->Announced);
            TakeClaims(&at, &slot->Unannounced);
        }
    }
    ok = ok && TakeKey(&at, &read.Known.Key);
    if (ok) {
        TakeTotals(&at, &read.Known.Totals);
        read.Known.ServerBatch = TakeNumber(&at);
        read.Known.Sequence = TakeNumber(&at);
        // The projection has its own tag and checks, and a bad one condemns the ledger too, since
        // a merge could not be trusted to it.
        ok = DecodeFarmState(at, FarmStateEncodedSize, projection);
        at += FarmStateEncodedSize;
    }
    if (ok && version == 2) {
        int count = *at++;
        // A count beyond the array, or users with no batch in flight, is something the encoder
        // does not write.
        ok = count <= FarmBatchUsers && (count == 0 || batch->InFlight);
        batch->UserCount = ok ? count : 0;
        // The two comparisons must agree: the first `count` places hold a name and the rest are
        // empty.
        for (int i = 0; ok && i < FarmBatchUsers; i++)
            ok = TakeIdentity(&at, batch->Users[i]) && (i < count) == (batch->Users[i][0] != '\0');
        for (int i = 0; ok && i < FarmWaitingUsers; i++) {
            ok = TakeIdentity(&at, read.Waiting[i].User) && TakeKey(&at, &read.Waiting[i].Key);
            // Packed, and each with its row.
            ok = ok && (read.Waiting[i].User[0] == '\0') == KeyEmpty(&read.Waiting[i].Key);
            ok = ok && (i == 0 || read.Waiting[i - 1].User[0] || !read.Waiting[i].User[0]);
        }
        if (ok) {
            ok = *at <= 1;
            read.WaitingOverflow = *at++ == 1;
        }
    }
    if (!ok) {
        memset(ledger, 0, sizeof *ledger);
        memset(projection, 0, sizeof *projection);
        return FarmDamaged;
    }
    return FarmDecoded;
}

// ---- One add ----

static unsigned long long Less(unsigned long long a, unsigned long long b)
{
    // Stops at 0, where an unsigned 3 - 5 would wrap to a huge total.
    return a > b ? a - b : 0;
}

static unsigned long long Larger(unsigned long long a, unsigned long long b)
{
    return a > b ? a : b;
}

// A flow that is neither upload nor download is read as the total, the saturated sum of both.
static unsigned long long FlowOf(const FarmTotals *totals, int flow)
{
    return flow == FarmFlowUpload ? totals->Up : flow == FarmFlowDownload ? totals->Down
                                                                          : AddSaturated(totals->Up, totals->Down);
}

// What this server's row lost of its contribution goes back into it, and
// the total is never below the sum of the server rows with that put back.
static void MendTotals(const FarmTotals *contribution, const FarmTotals *row, const FarmTotals *servers,
                       const FarmTotals *total, FarmTotals *putBack, FarmTotals *before)
{
    // Contribution is what this server counts as being in its row. With contribution 50, row 30,
    // servers 80 and total 90, 20 goes back, the servers then sum to 100, and before becomes 100.
    // A row above the contribution puts back 0, and a total above the sum stands.
    putBack->Up = Less(contribution->Up, row->Up);
    putBack->Down = Less(contribution->Down, row->Down);
    FarmTotals sum = *servers;
    AddTotals(&sum, putBack);
    before->Up = Larger(total->Up, sum.Up);
    before->Down = Larger(total->Down, sum.Down);
}

// Works on rows already read and returns what to write. The order matters: a new reset mark clears
// the contribution that the mend uses, the batch's kind decides whether it is added, and the write
// flags depend on both.
FarmAddPlan PlanFarmAdd(const FarmRowsRead *read, const FarmAddInput *input)
{
    FarmAddPlan plan;
    memset(&plan, 0, sizeof plan);
    FarmTotals batch = input->HasBatch ? input->Batch : FarmTotals{0, 0};
    FarmTotals contribution = input->Contribution;
    // A reset of the farm's period forgives what this server counted before it.
    if (read->Mark.Present && read->Mark.Batch != input->FollowedMark) {
        // With contribution at 0 the mend below does not restore what the reset wiped. FollowMark
        // tells the caller to remember the new mark, or the next add would clear again.
        plan.FollowMark = true;
        plan.Mark = read->Mark.Batch;
        contribution.Up = contribution.Down = 0;
    }
    const FarmRow *server = &read->Server;
    // With our batch at 8, a server row at 7 lets it apply, a row at 8 is a replay and a row at 9
    // is ahead. At 8 with two different nonces, neither of them 0, another sender used the number
    // and the row is foreign. Without a row the batch applies.
    plan.Kind = FarmNoBatch;
    if (input->HasBatch && server->Present) {
        if (server->Batch == input->BatchId)
            plan.Kind = server->Nonce == input->Nonce || server->Nonce == 0 || input->Nonce == 0 ? FarmReplay
                                                                                                 : FarmForeign;
        else if (server->Batch > input->BatchId)
            plan.Kind = FarmAhead;
    }
    if (input->HasBatch && plan.Kind == FarmNoBatch)
        plan.Kind = FarmApply;
    // The farm before this batch: the row was read with the batch added to it.
    FarmTotals farm = read->Farm.Bytes;
    // A row read as 120 with a batch of 20 stood at 100 before. Without this the batch would count
    // twice in After.
    if (input->HasBatch && read->Farm.Present) {
        farm.Up = Less(farm.Up, batch.Up);
        farm.Down = Less(farm.Down, batch.Down);
    }
    if (!read->Farm.Present)
        farm.Up = farm.Down = 0;
    // Set before the early return below, so a foreign or ahead plan still gives the farm's total
    // without this batch.
    plan.Before = plan.After = farm;
    // The hook tells a row ahead of its own newest batch (a copy or a
    // restored registry) from one another process of it moved on, by this.
    plan.ServerBatch = server->Present ? server->Batch : 0;
    plan.ServerNonce = server->Present ? server->Nonce : 0;
    if (plan.Kind == FarmForeign || plan.Kind == FarmAhead)
        return plan;  // not this server's row to mend: the hook takes a new id or finds it was a replay
    // A replay is in the row already, and the hook counts it acknowledged now.
    if (plan.Kind == FarmReplay)
        AddTotals(&contribution, &batch);
    FarmTotals row = server->Present ? server->Bytes : FarmTotals{0, 0};
    // For a replay the contribution now includes the batch, so a row that lost those bytes gets
    // them back as well.
    MendTotals(&contribution, &row, &read->Servers, &farm, &plan.PutBack, &plan.Before);
    plan.After = plan.Before;
    bool applies = plan.Kind == FarmApply;
    if (applies)
        AddTotals(&plan.After, &batch);
    // ServerRow is the row's full new content, not an amount to add to it.
    plan.ServerRow = row;
    AddTotals(&plan.ServerRow, &plan.PutBack);
    if (applies) {
        AddTotals(&plan.ServerRow, &batch);
        // The number moves with an applied batch alone. A mend keeps the row's own, or a batch not
        // yet added would later pass for a replay.
        plan.ServerBatch = input->BatchId;
        plan.ServerNonce = input->Nonce;
    }
    // A batch that applies is written even with zero bytes, because the row must record its number
    // to recognize a replay.
    plan.WriteServer = applies || !Empty(&plan.PutBack);
    plan.InsertServer = plan.WriteServer && !server->Present;
    bool farmMoved = plan.Before.Up != farm.Up || plan.Before.Down != farm.Down;
    // A missing farm row is also made without a batch, when the server rows show that the farm has
    // bytes.
    plan.InsertFarm = !read->Farm.Present && (applies || !Empty(&plan.After));
    // The row as read holds the batch already. If the batch applies and nothing was mended, it is
    // right and needs no write; if it is a replay, the bytes must come out again.
    plan.WriteFarm = plan.InsertFarm || (read->Farm.Present && (farmMoved || (input->HasBatch && !applies)));
    // A replay leaves the farm row as it was: the batch's add is undone with it.
    if (plan.Kind == FarmReplay && read->Farm.Present && !farmMoved && !plan.WriteServer)
        plan.WriteFarm = false;
    // A put-back or a replay crosses no level, so Crossed stays empty for them.
    if (applies)
        ClaimCrossedLevels(&plan.Before, &plan.After, input->Levels, input->LevelCount, &plan.Crossed);
    return plan;
}

// A level belongs to the add that takes the flow from at or below the threshold to above it. With
// a threshold of 80, going from 75 to 85 or from 80 to 81 claims it, and 81 to 90 does not; of
// adds that follow one another in a rising total, one makes the claim.
void ClaimCrossedLevels(const FarmTotals *before, const FarmTotals *after, const FarmLevel *levels, int count,
                        FarmClaims *crossed)
{
    for (int i = 0; i < count && i < FarmMaxLevels; i++) {
        const FarmLevel *level = &levels[i];
        if (FlowOf(before, level->Flow) <= level->Threshold && FlowOf(after, level->Flow) > level->Threshold)
            AddFarmClaim(crossed, level->Flow, level->Percent);
    }
}

// The insert flags need no test, as they come with their write flags. FollowMark alone writes no
// row.
bool FarmPlanWrites(const FarmAddPlan *plan)
{
    return plan->WriteServer || plan->WriteFarm;
}

// ---- A user's share of an add ----

FarmUserPlan PlanFarmUserAdd(const FarmRowsRead *farmRead, const FarmAddPlan *farmPlan, const FarmAddInput *farmInput,
                             const FarmUserRowsRead *read, const FarmUserAddInput *input)
{
    // Follows the verdict in farmPlan->Kind and does not judge the nonce again, so farm and user
    // cannot disagree about a batch. Unlike the farm's row, the user's total is read without the
    // part in it, and nothing is subtracted first.
    FarmUserPlan plan;
    memset(&plan, 0, sizeof plan);
    const FarmRow *server = &read->Server;
    plan.ServerBatch = server->Present ? server->Batch : 0;
    plan.ServerNonce = server->Present ? server->Nonce : 0;
    FarmTotals total = read->Total.Present ? read->Total.Bytes : FarmTotals{0, 0};
    plan.Before = plan.After = total;
    if (farmPlan->Kind == FarmForeign || farmPlan->Kind == FarmAhead)
        return plan;  // not this server's rows: nothing of the batch is ours to decide
    FarmTotals contribution = input->Contribution;
    // A reset of the farm's period, or of this user across the farm,
    // forgives what this server counted of the user before it.
    plan.Mark = farmRead->Mark.Present ? farmRead->Mark.Batch : 0;
    // In a user's total row Batch is read as the mark of that user's reset, not as a batch number.
    plan.UserMark = read->Total.Present ? read->Total.Batch : 0;
    if ((farmRead->Mark.Present && plan.Mark != input->FollowedMark) ||
        (read->Total.Present && plan.UserMark != input->FollowedUserMark)) {
        plan.FollowMark = true;
        contribution.Up = contribution.Down = 0;
    }
    FarmTotals part = farmInput->HasBatch ? input->Batch : FarmTotals{0, 0};
    bool batch = farmInput->HasBatch && farmPlan->Kind != FarmNoBatch;
    // The user's row holds this batch already (its table kept what the
    // farm's lost): acknowledged, not added again.
    bool rowHolds = server->Present && server->Batch >= farmInput->BatchId;
    // Applies means the part is added now; Acknowledged means it is in the row once this plan is
    // carried out. If the farm applies batch 8 and the user's row is at 8 already, Applies is
    // false and Acknowledged true.
    plan.Applies = batch && farmPlan->Kind == FarmApply && !rowHolds;
    plan.Acknowledged = batch && (farmPlan->Kind == FarmApply || farmPlan->Kind == FarmReplay);
    // A part already in the row joins the contribution before the mend, so that bytes of it the
    // row has lost are seen.
    if (plan.Acknowledged && !plan.Applies)
        AddTotals(&contribution, &part);
    FarmTotals row = server->Present ? server->Bytes : FarmTotals{0, 0};
    MendTotals(&contribution, &row, &read->Servers, &total, &plan.PutBack, &plan.Before);
    plan.After = plan.Before;
    plan.ServerRow = row;
    AddTotals(&plan.ServerRow, &plan.PutBack);
    if (plan.Applies) {
        AddTotals(&plan.After, &part);
        AddTotals(&plan.ServerRow, &part);
        plan.ServerBatch = farmInput->BatchId;
        plan.ServerNonce = farmInput->Nonce;
        // As the farm's: the part alone crosses, never a put-back (it is in Before).
        ClaimCrossedLevels(&plan.Before, &plan.After, input->Levels, input->LevelCount, &plan.Crossed);
    }
    plan.WriteServer = plan.Applies || !Empty(&plan.PutBack);
    plan.InsertServer = plan.WriteServer && !server->Present;
    plan.InsertTotal = !read->Total.Present && !Empty(&plan.After);
    // The stored total lacks the part, so it is written whenever After differs from it, whether by
    // the part or by a mend. A user with no bytes gets no row.
    plan.WriteTotal = plan.InsertTotal || (read->Total.Present && (plan.After.Up != total.Up || plan.After.Down != total.Down));
    return plan;
}

bool FarmUserPlanWrites(const FarmUserPlan *plan)
{
    return plan->WriteServer || plan->WriteTotal;
}

// ---- A user's ledger ----

static void MergeUserSlot(FarmUserSlot *into, const FarmUserSlot *from)
{
    // Only pending bytes move: what was acknowledged is of its own row.
    AddTotals(&into->Pending, &from->Pending);
}

// These slots hold unsent bytes, which farm slots do not, so a full table moves the oldest one's
// pending bytes on before reusing it; its contribution and claims are dropped. With make a slot
// comes back in every case, without it a missing key gives NULL.
FarmUserSlot *FindUserSlot(FarmUserLedger *user, const char *farm, const char *period, bool make)
{
    FarmUserSlot *free, *oldest, *second;
    FarmUserSlot *found = LookUpSlot(user->Slots, FarmUserSlots, farm, period, &free, &oldest, &second);
    if (found)
        return found;
    if (!make)
        return NULL;
    FarmUserSlot *slot = free;
    if (!slot) {
        // A long outage: the oldest period's unsent bytes go out in the next oldest's row.
        if (second)
            MergeUserSlot(second, oldest);
        slot = oldest;
    }
    // Cleared after the merge, or the oldest slot's pending bytes would be gone before they had
    // moved.
    memset(slot, 0, sizeof *slot);
    MakeFarmKey(&slot->Key, farm, period);
    return slot;
}

// make is true, so the slot is not NULL. A size of 0 still creates one.
void AddUserPendingBytes(FarmUserLedger *user, const char *farm, const char *period, bool upload,
                         unsigned long long size)
{
    FarmUserSlot *slot = FindUserSlot(user, farm, period, true);
    AddDirection(&slot->Pending, upload, size);
}

// The same id changes nothing. A new one clears what speaks of the old id's rows and batches.
// Pending, Known and the marks stay: they concern unsent bytes, the user's total and resets,
// whichever id sends.
void TakeUserServerId(FarmUserLedger *user, const char *serverId)
{
    if (strcmp(user->ServerId, serverId) == 0)
        return;
    CopyBoundedText(user->ServerId, sizeof user->ServerId, serverId);
    for (int i = 0; i < FarmUserSlots; i++) {
        FarmUserSlot *slot = &user->Slots[i];
        slot->Contribution.Up = slot->Contribution.Down = 0;
        slot->Through = 0;
        // An old KnownBatch of 40 would make FarmUserView take a new part of batch 3 for counted.
        slot->KnownBatch = 0;
        memset(&slot->Announced, 0, sizeof slot->Announced);
        memset(&slot->Unannounced, 0, sizeof slot->Unannounced);
    }
}

// Part and batch lie in two ledgers, so both sides must agree: id, nonce and server id, and the
// batch must list the user. A mismatch means the part's batch is not the one in flight.
bool UserPartInBatch(const FarmUserLedger *user, const FarmBatch *batch, const char *identity)
{
    const FarmUserPart *part = &user->Part;
    return part->InBatch && batch->InFlight && part->Id == batch->Id && part->Nonce == batch->Nonce &&
           strcmp(part->ServerId, batch->ServerId) == 0 && BatchHasUser(batch, identity);
}

// Puts a part without its batch back into Pending under its own key, to go out with a later one.
// Whether the old batch was applied cannot be seen here, so an answered part must be settled
// before this call, or its bytes go out twice. False means nothing was moved.
bool ReturnStrayPart(FarmUserLedger *user, const FarmBatch *batch, const char *identity)
{
    FarmUserPart *part = &user->Part;
    if (!part->InBatch || UserPartInBatch(user, batch, identity))
        return false;
    FarmUserSlot *slot = FindUserSlot(user, part->Key.Farm, part->Key.Period, true);
    AddTotals(&slot->Pending, &part->Bytes);
    memset(part, 0, sizeof *part);
    return true;
}

// Takes the pending bytes of the batch's own farm and period; other periods wait for their batch.
// A part sealed earlier is not touched, and the result says whether it is of this batch. The
// caller must also list the user in batch->Users, or UserPartInBatch stays false.
bool SealUserPart(FarmUserLedger *user, const FarmBatch *batch)
{
    FarmUserPart *part = &user->Part;
    if (part->InBatch)
        return part->Id == batch->Id && part->Nonce == batch->Nonce && strcmp(part->ServerId, batch->ServerId) == 0;
    FarmUserSlot *slot = FindUserSlot(user, batch->Key.Farm, batch->Key.Period, false);
    if (!batch->InFlight || !slot || Empty(&slot->Pending))
        return false;
    part->InBatch = true;
    CopyBoundedText(part->ServerId, sizeof part->ServerId, batch->ServerId);
    part->Id = batch->Id;
    part->Nonce = batch->Nonce;
    part->Key = batch->Key;
    part->Bytes = slot->Pending;
    // Emptied as the part takes the bytes, since FarmUserView adds both and would count them
    // twice.
    slot->Pending.Up = slot->Pending.Down = 0;
    return true;
}

bool UserBytesLeft(const FarmUserLedger *user)
{
    if (user->Part.InBatch)
        return true;
    for (int i = 0; i < FarmUserSlots; i++)
        if (!Empty(&user->Slots[i].Pending))
            return true;
    return false;
}

// The user's counterpart of FarmView: a base total, plus the part in flight, plus pending bytes. A
// base of 40, part 10 and pending 5 give 55, or 45 when the base was read with the part's batch in
// it.
FarmTotals FarmUserView(const FarmUserLedger *user, const char *farm, const char *period, const FarmTotals *answer,
                        unsigned long long answerBatch)
{
    FarmTotals view = {0, 0};
    unsigned long long through = 0;
    const FarmUserSlot *slot = NULL;
    for (int i = 0; i < FarmUserSlots; i++)
        if (SameFarmKey(&user->Slots[i].Key, farm, period))
            slot = &user->Slots[i];
    // The total and its batch number are taken from the same source; mixed, the part could be
    // counted twice or left out.
    if (answer) {
        view = *answer;
        through = answerBatch;
    } else if (slot) {
        view = slot->Known;
        through = slot->KnownBatch;
    }
    const FarmUserPart *part = &user->Part;
    if (part->InBatch && SameFarmKey(&part->Key, farm, period) &&
        !(strcmp(part->ServerId, user->ServerId) == 0 && through >= part->Id))
        AddTotals(&view, &part->Bytes);
    if (slot)
        AddTotals(&view, &slot->Pending);
    return view;
}

static const unsigned char UserLedgerTag[4] = {'T', 'V', 'F', 'U'};

enum {
    // Key, Pending, Contribution, Through, Mark, UserMark, Known and KnownBatch, in that order.
    UserSlotBytes = KeyBytes + 16 + 16 + 8 + 8 + 8 + 16 + 8,
    UserLedgerBytes = 4 + 4 + 100 + (1 + 100 + 8 + 8 + KeyBytes + 16) + FarmUserSlots * UserSlotBytes,
    // Version 2: each slot's claims, then the user's warnings.
    UserLevelBytes = 1 + 1 + 8,
    // Two claim sets for each slot, the Named flag, the name without its NUL, the limits, the
    // level count and the levels, each a flow, a percent and a threshold.
    UserWarningBytes = FarmUserSlots * 2 * ClaimBytes + 1 + (FarmUserNameRoom - 1) + FarmFlowCount * 8 + 1 +
                       FarmMaxLevels * UserLevelBytes,
};

// Room for the larger layout; without warnings the encoder returns less.
int FarmUserLedgerEncodedSize()
{
    return UserLedgerBytes + UserWarningBytes;
}

// Whether the layout with warnings is needed: without levels or claims,
// the one the first DLL of users' ledgers reads, so that a rollback keeps it.
static bool UserLedgerWarns(const FarmUserLedger *user)
{
    // A name or limits without levels or claims do not count, and so are not stored.
    if (user->Warnings.LevelCount > 0)
        return true;
    for (int i = 0; i < FarmUserSlots; i++)
        if (!NoFarmClaims(&user->Slots[i].Announced) || !NoFarmClaims(&user->Slots[i].Unannounced))
            return true;
    return false;
}

// Picks the layout, checks the room for it and then writes in the order DecodeFarmUserLedger
// reads. 0 means out was too small and nothing was written.
int EncodeFarmUserLedger(const FarmUserLedger *user, unsigned char *out, int size)
{
    bool warns = UserLedgerWarns(user);
    if (size < UserLedgerBytes + (warns ? UserWarningBytes : 0))
        return 0;
    unsigned int version = warns ? FarmUserLedgerVersion : 1;
    unsigned char *at = out;
    memcpy(at, UserLedgerTag, sizeof UserLedgerTag);
    at += sizeof UserLedgerTag;
    for (int i = 0; i < 4; i++)
        *at++ = (unsigned char)(version >> (8 * i));
    PutText(&at, user->ServerId, 100);
    const FarmUserPart *part = &user->Part;
    *at++ = part->InBatch ? 1 : 0;
    PutText(&at, part->ServerId, 100);
    PutNumber(&at, part->Id);
    PutNumber(&at, part->Nonce);
    PutKey(&at, &part->Key);
    PutTotals(&at, &part->Bytes);
    for (int i = 0; i < FarmUserSlots; i++) {
        const FarmUserSlot *slot = &user->Slots[i];
        PutKey(&at, &slot->Key);
        PutTotals(&at, &slot->Pending);
        PutTotals(&at, &slot->Contribution);
        PutNumber(&at, slot->Through);
        PutNumber(&at, slot->Mark);
        PutNumber(&at, slot->UserMark);
        PutTotals(&at, &slot->Known);
        PutNumber(&at, slot->KnownBatch);
    }
    if (!warns)
        return (int)(at - out);
    for (int i = 0; i < FarmUserSlots; i++) {
        PutClaims(&at, &user->Slots[i].Announced);
        PutClaims(&at, &user->Slots[i].Unannounced);
    }
    const FarmUserWarnings *warnings = &user->Warnings;
    *at++ = warnings->Named ? 1 : 0;
    // A name is any bytes but NUL, as the login gave it.
    size_t length = warnings->Named ? BoundedLength(warnings->Name, FarmUserNameRoom - 1) : 0;
    memcpy(at, warnings->Name, length);
    // Without the flag the field is zeros whatever Name still holds, because the decoder refuses a
    // name that is not flagged.
    memset(at + length, 0, FarmUserNameRoom - 1 - length);
    at += FarmUserNameRoom - 1;
    for (int flow = 0; flow < FarmFlowCount; flow++)
        PutNumber(&at, warnings->Limits[flow]);
    // Clamped because it decides which levels are read below and goes out as a single byte.
    int count = warnings->LevelCount < 0 ? 0 : warnings->LevelCount > FarmMaxLevels ? FarmMaxLevels : warnings->LevelCount;
    *at++ = (unsigned char)count;
    for (int i = 0; i < FarmMaxLevels; i++) {
        const FarmLevel *level = &warnings->Levels[i];
        // Places past the count are written as zeros, which the decoder insists on.
        bool used = i < count;
        *at++ = (unsigned char)(used ? level->Flow : 0);
        *at++ = (unsigned char)(used ? level->Percent : 0);
        PutNumber(&at, used ? level->Threshold : 0);
    }
    return (int)(at - out);
}

// Fills user as it goes, even when it then fails, so the caller passes a local copy that it can
// throw away.
static bool TakeUserWarnings(const unsigned char **at, FarmUserLedger *user)
{
    for (int i = 0; i < FarmUserSlots; i++) {
        TakeClaims(at, &user->Slots[i].Announced);
        TakeClaims(at, &user->Slots[i].Unannounced);
    }
    FarmUserWarnings *warnings = &user->Warnings;
    if (**at > 1)
        return false;
    warnings->Named = *(*at)++ == 1;
    // Not read with TakeText, which would refuse a login name with bytes above 0x7E.
    size_t length = 0;
    while (length < FarmUserNameRoom - 1 && (*at)[length])
        length++;
    for (size_t i = length; i < FarmUserNameRoom - 1; i++)
        if ((*at)[i] != 0)
            return false;
    if (!warnings->Named && length > 0)
        return false;
    memcpy(warnings->Name, *at, length);
    warnings->Name[length] = '\0';
    *at += FarmUserNameRoom - 1;
    for (int flow = 0; flow < FarmFlowCount; flow++)
        warnings->Limits[flow] = TakeNumber(at);
    int count = *(*at)++;
    if (count > FarmMaxLevels)
        return false;
    warnings->LevelCount = count;
    for (int i = 0; i < FarmMaxLevels; i++) {
        FarmLevel *level = &warnings->Levels[i];
        level->Flow = *(*at)++;
        level->Percent = *(*at)++;
        level->Threshold = TakeNumber(at);
        bool used = i < count;
        // A level in use with percent 100, or anything but zeros in an unused place, is damage.
        if (used ? !LevelUsable(level->Flow, level->Percent)
                 : (level->Flow != 0 || level->Percent != 0 || level->Threshold != 0))
            return false;
    }
    return true;
}

// Decodes into a local copy, so that *user stays zeroed on damage or a later version. The exact
// size is checked first and covers the reads that follow.
FarmDecodeResult DecodeFarmUserLedger(const unsigned char *bytes, int size, FarmUserLedger *user)
{
    memset(user, 0, sizeof *user);
    if (size < 8 || memcmp(bytes, UserLedgerTag, sizeof UserLedgerTag) != 0)
        return FarmDamaged;
    unsigned int version = 0;
    for (int i = 3; i >= 0; i--)
        version = (version << 8) | bytes[4 + i];
    if (version > FarmUserLedgerVersion)
        return FarmFromLaterVersion;
    if (version < 1 || size != UserLedgerBytes + (version == 2 ? UserWarningBytes : 0))
        return FarmDamaged;
    FarmUserLedger read;
    memset(&read, 0, sizeof read);
    const unsigned char *at = bytes + 8;
    FarmUserPart *part = &read.Part;
    bool ok = TakeText(&at, read.ServerId, 100) && *at <= 1;
    if (ok) {
        part->InBatch = *at++ == 1;
        ok = TakeText(&at, part->ServerId, 100);
    }
    if (ok) {
        part->Id = TakeNumber(&at);
        part->Nonce = TakeNumber(&at);
        // A part in flight needs its farm and period, since ReturnStrayPart finds the slot for its
        // bytes by them.
        ok = TakeKey(&at, &part->Key) && (!part->InBatch || (!KeyEmpty(&part->Key) && part->Key.Period[0]));
    }
    if (ok)
        TakeTotals(&at, &part->Bytes);
    for (int i = 0; ok && i < FarmUserSlots; i++) {
        FarmUserSlot *slot = &read.Slots[i];
        // A gap between slots is no damage here: the code that uses them walks the whole array and
        // does not stop at a free one.
        ok = TakeKey(&at, &slot->Key) && (KeyEmpty(&slot->Key) || slot->Key.Period[0]);
        if (ok) {
            TakeTotals(&at, &slot->Pending);
            TakeTotals(&at, &slot->Contribution);
            slot->Through = TakeNumber(&at);
            slot->Mark = TakeNumber(&at);
            slot->UserMark = TakeNumber(&at);
            TakeTotals(&at, &slot->Known);
            slot->KnownBatch = TakeNumber(&at);
        }
    }
    if (ok && version == 2)
        ok = TakeUserWarnings(&at, &read);
    if (!ok)
        return FarmDamaged;
    *user = read;
    return FarmDecoded;
}
