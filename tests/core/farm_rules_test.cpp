/*
 * Exercises the rules by which servers of one farm share byte counts through database tables.
 * Bytes start as pending, SealBatch moves one farm and period into a batch with an id and a nonce,
 * and the Plan functions decide from the rows read what to add, mend or refuse. The views add what
 * is known, the batch and the pending bytes, counting a batch once. The ledger decoders refuse
 * damaged bytes and tell them from a later version's. NewLedger and NewUser each hand out one
 * static object, cleared on each call, so a test holds one of either.
 */
#include "sharing/farm_rules.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The largest signed 64-bit value. Counts are unsigned here but stop at this number instead of
// wrapping, so that they fit the signed database column.
const unsigned long long Ceiling = 0x7FFFFFFFFFFFFFFFull;

// A key is zero-padded to a fixed width, year first, so that comparing two keys as text compares
// their dates. A date that is not in the calendar gives no key.
TEST(FormatPeriodKey, WritesTheDateOrNothing)
{
    struct {
        int Year, Month, Day;
        const char *Key;  // nullptr: refused
    } const cases[] = {
        {2026, 12, 18, "2026-12-18"},
        {1, 1, 1, "0001-01-01"},
        {9999, 12, 31, "9999-12-31"},
        {2024, 2, 29, "2024-02-29"},
        {2100, 2, 29, nullptr},  // not a leap year
        {2000, 2, 29, "2000-02-29"},
        {2026, 4, 31, nullptr},
        {2026, 0, 1, nullptr},
        {2026, 13, 1, nullptr},
        {2026, 1, 0, nullptr},
        {0, 1, 1, nullptr},
        {10000, 1, 1, nullptr},
    };
    for (const auto &c : cases) {
        // The junk shows that a refusal empties the buffer; without it, an untouched buffer could
        // pass for a cleared one.
        char key[FarmPeriodKeySize] = "junk";
        bool made = FormatPeriodKey(c.Year, c.Month, c.Day, key, sizeof key);
        EXPECT_EQ(made, c.Key != nullptr) << c.Year << "-" << c.Month << "-" << c.Day;
        EXPECT_STREQ(key, c.Key ? c.Key : "");
    }
    // One byte short, the buffer could hold a cut-off date that reads like a key. The call must
    // refuse and leave an empty string instead.
    char small[FarmPeriodKeySize - 1] = "junk";
    EXPECT_FALSE(FormatPeriodKey(2026, 12, 18, small, sizeof small));
    EXPECT_STREQ(small, "");
}

// A name of 100 characters is the longest accepted, which is also the width of the farm field in
// the encoded state (bytes 104 to 203). Blank and punctuation pass; a tab and bytes beyond ASCII
// do not.
TEST(FarmNameUsable, FitsTheColumnAndPrints)
{
    EXPECT_TRUE(FarmNameUsable("default"));
    EXPECT_TRUE(FarmNameUsable("west farm #2"));
    EXPECT_TRUE(FarmNameUsable(std::string(100, 'x').c_str()));
    EXPECT_FALSE(FarmNameUsable(std::string(101, 'x').c_str()));
    EXPECT_FALSE(FarmNameUsable(""));
    EXPECT_FALSE(FarmNameUsable("tab\there"));
    EXPECT_FALSE(FarmNameUsable("caf\xc3\xa9"));
}

// The id is the computer's name with characters such as '_' and '.' dropped, a dash, and the
// random number as eight hex digits. "web_1.example" becomes "web1example"; a name with nothing
// left, like "__..", becomes "server".
TEST(FormatServerId, KeepsNameCharactersAndAddsTheRandomPart)
{
    struct {
        const char *Computer;
        unsigned int Random;
        const char *Id;
    } const cases[] = {
        {"FTP-WEST-01", 0x1234abcdu, "FTP-WEST-01-1234abcd"},
        {"web_1.example", 0, "web1example-00000000"},
        {"", 0xffffffffu, "server-ffffffff"},
        {"__..", 7, "server-00000007"},
    };
    for (const auto &c : cases) {
        char id[FarmServerIdSize];
        FormatServerId(c.Computer, c.Random, id, sizeof id);
        EXPECT_STREQ(id, c.Id) << c.Computer;
    }
    // A long name is cut to 63 characters before the suffix goes on, so the random part survives:
    // 63 + 1 + 8 makes 72 characters.
    char id[FarmServerIdSize];
    FormatServerId(std::string(200, 'A').c_str(), 1, id, sizeof id);
    EXPECT_EQ(std::string(id), std::string(63, 'A') + "-00000001");
    // With six bytes there is room for "HOST-" and its terminator. The id is cut but still ended,
    // and here the random part is lost, so callers need a buffer of FarmServerIdSize.
    char small[6];
    FormatServerId("HOST", 1, small, sizeof small);
    EXPECT_STREQ(small, "HOST-");
}

// The zeroed state is also what DecodeFarmState must leave behind after a refusal, which the
// damage test checks against this function.
FarmState Fresh()
{
    FarmState state;
    memset(&state, 0, sizeof state);
    return state;
}

bool SameTotals(FarmTotals a, FarmTotals b)
{
    return a.Up == b.Up && a.Down == b.Down;
}

FarmTotals T(unsigned long long up, unsigned long long down)
{
    return FarmTotals{up, down};
}

// Compares the two directions separately, so a failure prints the number that is off, where
// SameTotals yields only true or false.
void ExpectTotals(const FarmTotals &actual, unsigned long long up, unsigned long long down, const char *what)
{
    EXPECT_EQ(actual.Up, up) << what;
    EXPECT_EQ(actual.Down, down) << what;
}

// The gate is one number: 0 while the database answers, otherwise the time from which the next
// attempt may be made. After a failure at 1000 it is shut up to next - 1 and can be claimed from
// next itself on.
TEST(RetryGate, OneAttemptPerIntervalAfterAFailure)
{
    EXPECT_EQ(DecideGate(0, 0), GatePass);
    EXPECT_EQ(DecideGate(0, 123456789), GatePass);
    unsigned long long next = GateAfterFailure(1000);
    EXPECT_EQ(next, 1000u + FarmRetryMilliseconds);
    EXPECT_EQ(DecideGate(next, 1000), GateShut);
    EXPECT_EQ(DecideGate(next, next - 1), GateShut);
    EXPECT_EQ(DecideGate(next, next), GateClaim);
    EXPECT_EQ(DecideGate(next, next + 60000), GateClaim);
    EXPECT_NE(GateAfterFailure(0), 0u) << "0 means the database answers";
}

// PostgreSQL has its own codes for a missing table and column (42P01, 42703) beside the standard
// 42S02 and 42S22, so each question knows two. Table and column stay apart: 42P01 is a yes to the
// first and a no to the second.
TEST(SqlStateMeansMissingTable, PostgresAndStandardCodes)
{
    EXPECT_TRUE(SqlStateMeansMissingTable("42P01"));
    EXPECT_TRUE(SqlStateMeansMissingTable("42S02"));
    EXPECT_FALSE(SqlStateMeansMissingTable("42601"));  // a syntax error is no reason to create
    EXPECT_FALSE(SqlStateMeansMissingTable("08S01"));
    EXPECT_FALSE(SqlStateMeansMissingTable(""));
    EXPECT_TRUE(SqlStateMeansMissingColumn("42703"));
    EXPECT_TRUE(SqlStateMeansMissingColumn("42S22"));
    EXPECT_FALSE(SqlStateMeansMissingColumn("42P01"));
    EXPECT_TRUE(SqlStateMeansTryAgain("40001"));   // MariaDB's deadlock victim, SQL Server's too
    EXPECT_TRUE(SqlStateMeansTryAgain("40P01"));   // PostgreSQL's deadlock
    EXPECT_FALSE(SqlStateMeansTryAgain("23505"));  // a duplicate key is the caller's to judge
    EXPECT_FALSE(SqlStateMeansTryAgain("08S01"));  // a lost connection is an outage, not a retry
    EXPECT_FALSE(SqlStateMeansTryAgain(""));
}

}  // namespace

namespace {

// The values differ from field to field, down to three different dates, so that two fields swapped
// by the encoder do not cancel out. The eight distinct bytes of LastBatchId would show a wrong
// byte order, and Batch.Up sits at the ceiling.
FarmState Full()
{
    FarmState state;
    memset(&state, 0, sizeof state);
    strcpy(state.ServerId, "FTP-WEST-01-1234abcd");
    strcpy(state.Farm, "default");
    strcpy(state.PendingPeriod, "2026-12-18");
    state.Pending = FarmTotals{1, 2};
    state.LastBatchId = 0x0102030405060708ull;
    state.InFlight = true;
    strcpy(state.BatchPeriod, "2026-12-17");
    state.Batch = FarmTotals{0x7FFFFFFFFFFFFFFFull, 4};
    strcpy(state.KnownPeriod, "2026-12-16");
    state.Known = FarmTotals{5, 6};
    state.KnownBatch = 7;
    return state;
}

// Compares field by field instead of by memory, so padding and leftovers behind a string's
// terminator do not count. A field added to FarmState has to be added here as well, or the tests
// will not notice its loss.
bool Same(const FarmState &a, const FarmState &b)
{
    return strcmp(a.ServerId, b.ServerId) == 0 && strcmp(a.Farm, b.Farm) == 0 &&
           strcmp(a.PendingPeriod, b.PendingPeriod) == 0 && strcmp(a.BatchPeriod, b.BatchPeriod) == 0 &&
           strcmp(a.KnownPeriod, b.KnownPeriod) == 0 && a.Pending.Up == b.Pending.Up &&
           a.Pending.Down == b.Pending.Down && a.LastBatchId == b.LastBatchId && a.InFlight == b.InFlight &&
           a.Batch.Up == b.Batch.Up && a.Batch.Down == b.Batch.Down && a.Known.Up == b.Known.Up &&
           a.Known.Down == b.Known.Down && a.KnownBatch == b.KnownBatch;
}

TEST(FarmStateEncoding, RoundTripsEveryField)
{
    FarmState states[] = {Full(), Fresh()};
    // A hundred characters fill the encoded field completely and leave no byte for a terminator.
    // The decoder has to set the end itself, or id and farm would run together.
    strcpy(states[1].ServerId, std::string(100, 's').c_str());
    strcpy(states[1].Farm, std::string(100, 'f').c_str());
    for (const FarmState &state : states) {
        unsigned char bytes[FarmStateEncodedSize];
        ASSERT_EQ(EncodeFarmState(&state, bytes, sizeof bytes), FarmStateEncodedSize);
        FarmState back;
        ASSERT_TRUE(DecodeFarmState(bytes, sizeof bytes, &back));
        EXPECT_TRUE(Same(state, back));
    }
    // One byte too few must give 0 and no partial state, since a shorter value could not be
    // decoded again.
    unsigned char small[FarmStateEncodedSize - 1];
    FarmState state = Full();
    EXPECT_EQ(EncodeFarmState(&state, small, sizeof small), 0);
}

TEST(FarmStateEncoding, RefusesWhatItDidNotWrite)
{
    FarmState state = Full();
    unsigned char good[FarmStateEncodedSize];
    EncodeFarmState(&state, good, sizeof good);
    // Offsets into the encoded state: a four-byte tag, the id and the farm name with 100 bytes
    // each, then the dates as plain text, and the in-flight flag as the last byte. If the layout
    // changes, these must follow, or the patches below hit other fields.
    const int serverAt = 4, farmAt = 104, periodsAt = 204, flagAt = FarmStateEncodedSize - 1;
    struct {
        const char *What;
        // Where the patch overwrites the good bytes. For instance, periodsAt + 5 is the month of
        // the first date, so "13" turns 2026-12-18 into 2026-13-18, and serverAt + 99 lies behind
        // the zeros that end the 20-character id.
        int At;
        std::string Patch;
    } const cases[] = {
        {"another tag", 3, "2"},
        {"a control character in the id", serverAt + 2, "\n"},
        {"bytes after the id's end", serverAt + 99, "x"},
        {"a non-ASCII farm name", farmAt, "\xc3"},
        {"a month 13", periodsAt + 5, "13"},
        {"a February 30", periodsAt, "2026-02-30"},
        {"a letter in a date", periodsAt + 9, "x"},
        {"no dash", periodsAt + 4, "0"},
        {"a flag that is neither", flagAt, "\x02"},
    };
    for (const auto &c : cases) {
        unsigned char bytes[FarmStateEncodedSize];
        memcpy(bytes, good, sizeof bytes);
        memcpy(bytes + c.At, c.Patch.data(), c.Patch.size());
        // Starts out filled, so anything the decoder leaves standing after a refusal differs from
        // Fresh() and is reported.
        FarmState read = Full();
        EXPECT_FALSE(DecodeFarmState(bytes, sizeof bytes, &read)) << c.What;
        EXPECT_TRUE(Same(read, Fresh())) << c.What << ": left zeroed";
    }
    FarmState read;
    EXPECT_FALSE(DecodeFarmState(good, sizeof good - 1, &read));
    EXPECT_TRUE(DecodeFarmState(good, sizeof good, &read));

    // A batch in flight must name its period's row.
    FarmState nowhere = Full();
    nowhere.BatchPeriod[0] = '\0';
    unsigned char bytes[FarmStateEncodedSize];
    EncodeFarmState(&nowhere, bytes, sizeof bytes);
    EXPECT_FALSE(DecodeFarmState(bytes, sizeof bytes, &read));
    // The empty period is refused only together with the flag: with nothing in flight there is no
    // row to name, and the same state decodes.
    nowhere.InFlight = false;
    EncodeFarmState(&nowhere, bytes, sizeof bytes);
    EXPECT_TRUE(DecodeFarmState(bytes, sizeof bytes, &read));
}

// The period most ledger tests work in; literals such as 2026-12-17 stand for the day before it.
const char Day[] = "2026-12-18";

// Returns the same static ledger each time, wiped and given an id. A second call also clears what
// an earlier pointer refers to, so a test must finish with one ledger before asking for the next.
FarmLedger *NewLedger()
{
    static FarmLedger ledger;
    memset(&ledger, 0, sizeof ledger);
    strcpy(ledger.ServerId, "WEST-00000001");
    strcpy(ledger.Computer, "WEST");
    return &ledger;
}

TEST(FarmLedger, BytesKeepTheirFarmAndPeriodWheneverTheyAreSent)
{
    FarmLedger *ledger = NewLedger();
    EXPECT_FALSE(SealBatch(ledger, 9)) << "nothing to send";
    AddPendingBytes(ledger, "webA", "2026-12-19", true, 2000);
    // Moves the 2000 bytes out of pending into batch 1. The three adds that follow must not change
    // it, because the database may already be working on that very batch.
    ASSERT_TRUE(SealBatch(ledger, 9));
    AddPendingBytes(ledger, "webA", "2026-12-19", true, 300);  // at 23:55, the batch in flight
    AddPendingBytes(ledger, "webA", "2026-12-20", true, 50);   // after midnight
    AddPendingBytes(ledger, "webB", "2026-12-20", false, 1);   // a renamed farm
    // A second seal answers true but takes nothing new: the batch keeps its id 1, and the later
    // bytes wait as pending.
    EXPECT_TRUE(SealBatch(ledger, 10)) << "the batch in flight goes first";
    EXPECT_EQ(ledger->Batch.Id, 1u);
    ExpectTotals(FarmView(ledger, "webA", "2026-12-19"), 2300, 0, "yesterday: batch and pending");
    ExpectTotals(FarmView(ledger, "webA", "2026-12-20"), 50, 0, "today");
    ExpectTotals(FarmView(ledger, "webB", "2026-12-20"), 0, 1, "the other farm");

    struct {
        const char *Farm, *Period;
        unsigned long long Up, Down;
    } const order[] = {{"webA", "2026-12-19", 300, 0}, {"webA", "2026-12-20", 50, 0}, {"webB", "2026-12-20", 0, 1}};
    for (const auto &next : order) {
        // Clearing the flag is all an answer means to SealBatch. Each round then takes one waiting
        // row, in the order of the table above, so a batch never mixes farms or periods, and the
        // ids run on from 2 to 4.
        ledger->Batch.InFlight = false;  // answered
        ASSERT_TRUE(SealBatch(ledger, 11));
        EXPECT_STREQ(ledger->Batch.Key.Farm, next.Farm);
        EXPECT_STREQ(ledger->Batch.Key.Period, next.Period);
        ExpectTotals(ledger->Batch.Bytes, next.Up, next.Down, next.Period);
        EXPECT_STREQ(ledger->Batch.ServerId, ledger->ServerId);
    }
    ledger->Batch.InFlight = false;
    EXPECT_FALSE(FarmBytesLeft(ledger));
    EXPECT_EQ(ledger->LastBatchId, 4u);
}

TEST(FarmLedger, PastEightPeriodsTheTwoOldestMerge)
{
    FarmLedger *ledger = NewLedger();
    // One period more than there are pending slots. Each day adds its own number as bytes, so the
    // sums tell which rows merged: 1 + 2 = 3 under the first day, while day 9 still has its 9.
    for (int day = 1; day <= FarmPendingSlots + 1; day++) {
        char period[FarmPeriodKeySize];
        FormatPeriodKey(2026, 12, day, period, sizeof period);
        AddPendingBytes(ledger, "f", period, true, (unsigned long long)day);
    }
    ASSERT_TRUE(SealBatch(ledger, 1));
    EXPECT_STREQ(ledger->Batch.Key.Period, "2026-12-01") << "the older of the two";
    ExpectTotals(ledger->Batch.Bytes, 3, 0, "days 1 and 2");
    ExpectTotals(FarmView(ledger, "f", "2026-12-09"), 9, 0, "the newest stays apart");
}

// Ceiling - 1 plus 5 would pass the top and stays at Ceiling. The largest unsigned number, ~0ull,
// is cut to it in one step.
TEST(FarmLedger, SaturatesAtTheColumnsTop)
{
    FarmLedger *ledger = NewLedger();
    AddPendingBytes(ledger, "f", Day, true, Ceiling - 1);
    AddPendingBytes(ledger, "f", Day, true, 5);
    AddPendingBytes(ledger, "f", Day, false, ~0ull);
    ExpectTotals(FarmView(ledger, "f", Day), Ceiling, Ceiling, "view");
}

TEST(FarmLedger, TheViewCountsTheBatchOnlyWhereKnownLacksIt)
{
    struct {
        // The view of "f" is the known total, the batch and the pending bytes. Known is 1000,
        // batch 3 holds 70 and 5 are pending: if the known answer includes batch 3 the view is
        // 1005, if it ends at batch 2 it is 1075.
        const char *What;
        const char *KnownFarm;
        // The newest batch of this server that the known total includes. It can be compared with a
        // batch's number only under the same server id, so for batch 3 of "OLD-1" a known 3 proves
        // nothing and the 70 are added.
        unsigned long long KnownBatch;
        const char *BatchId;
        unsigned long long Up;
    } const cases[] = {
        {"known holds the batch", "f", 3, "WEST-00000001", 1000 + 5},
        {"known before the batch", "f", 2, "WEST-00000001", 1000 + 70 + 5},
        {"a batch of the old id is never held", "f", 3, "OLD-1", 1000 + 70 + 5},
        {"known of another farm is not this farm's", "g", 3, "WEST-00000001", 70 + 5},
    };
    for (const auto &c : cases) {
        FarmLedger *ledger = NewLedger();
        ledger->Batch = FarmBatch{true, "", 3, 1, {"f", ""}, {70, 0}, 0, {}};
        // Copied in afterwards because an array member cannot be initialised from a pointer; the
        // initialiser above leaves both strings empty.
        strcpy(ledger->Batch.ServerId, c.BatchId);
        strcpy(ledger->Batch.Key.Period, Day);
        ledger->LastBatchId = 3;
        MakeFarmKey(&ledger->Known.Key, c.KnownFarm, Day);
        ledger->Known.Totals = T(1000, 0);
        ledger->Known.ServerBatch = c.KnownBatch;
        AddPendingBytes(ledger, "f", Day, true, 5);
        ExpectTotals(FarmView(ledger, "f", Day), c.Up, 0, c.What);
    }
}

TEST(FarmLedger, SlotsKeepTheNewestPeriodsAndANewIdEmptiesThem)
{
    FarmLedger *ledger = NewLedger();
    // These four periods fill the slots, so asking for a fifth with create set has to push one
    // out.
    const char *periods[] = {"2026-12-15", "2026-12-16", "2026-12-17", "2026-12-18"};
    for (const char *period : periods)
        FindFarmSlot(ledger, "f", period, true)->Contribution = T(1, 1);
    // With the last argument false the search makes no slot and gives null. That matters here: a
    // slot made by a mere question would already have driven out the oldest.
    EXPECT_EQ(FindFarmSlot(ledger, "f", "2026-12-19", false), nullptr);
    // Takes over the place of 2026-12-15, the oldest period, and must not inherit its contribution
    // of 1 and 1.
    FarmSlot *newest = FindFarmSlot(ledger, "f", "2026-12-19", true);
    ExpectTotals(newest->Contribution, 0, 0, "a new slot is empty");
    EXPECT_EQ(FindFarmSlot(ledger, "f", "2026-12-15", false), nullptr) << "the oldest went";
    EXPECT_NE(FindFarmSlot(ledger, "f", "2026-12-16", false), nullptr);

    AddPendingBytes(ledger, "f", Day, true, 7);
    ASSERT_TRUE(SealBatch(ledger, 1));
    // Contributions say what this server's own rows should hold, and the new id has no rows yet.
    // The batch was numbered under the old id and keeps it, which is the "old id" case of the view
    // test.
    TakeServerId(ledger, "WEST-00000002", "WEST");
    EXPECT_EQ(FindFarmSlot(ledger, "f", "2026-12-16", false), nullptr) << "the old id's contributions";
    EXPECT_STREQ(ledger->Batch.ServerId, "WEST-00000001") << "a batch in flight keeps its id";
}

// Claims are kept per flow and percent, with 99 as the highest level. A level of 100 or a flow
// beyond the last is dropped without an error, and it must not set a neighbouring bit.
TEST(FarmClaims, OneBitPerFlowAndLevel)
{
    FarmClaims claims = {};
    EXPECT_TRUE(NoFarmClaims(&claims));
    AddFarmClaim(&claims, FarmFlowUpload, 50);
    AddFarmClaim(&claims, FarmFlowTotal, 99);
    AddFarmClaim(&claims, FarmFlowTotal, 100);  // no level
    AddFarmClaim(&claims, 3, 50);               // no flow
    EXPECT_TRUE(HasFarmClaim(&claims, FarmFlowUpload, 50));
    EXPECT_FALSE(HasFarmClaim(&claims, FarmFlowDownload, 50));
    EXPECT_TRUE(HasFarmClaim(&claims, FarmFlowTotal, 99));
    EXPECT_FALSE(HasFarmClaim(&claims, FarmFlowTotal, 100));
    // Name and number have to lead back to each other for each flow, or a claim stored under a
    // name would return as another flow's.
    for (int flow = 0; flow < FarmFlowCount; flow++)
        EXPECT_EQ(FarmFlowOfName(FarmFlowName(flow)), flow);
    EXPECT_EQ(FarmFlowOfName("Upload"), -1) << "exact text";
}

// ---- The 1.1.0 projection and the ledger's value ----

TEST(FarmLedgerProjection, A110DllReadsIdBytesAndBatch)
{
    // The ledger gets more than the older state can hold: two farms and two periods of "f",
    // besides a batch in flight. The projection has to pick from it.
    FarmLedger *ledger = NewLedger();
    AddPendingBytes(ledger, "old", Day, true, 5);  // another farm's bytes: not 1.1.0's to send
    AddPendingBytes(ledger, "f", "2026-12-17", true, 40);
    AddPendingBytes(ledger, "f", Day, true, 2);
    ledger->Batch = FarmBatch{true, "WEST-00000001", 6, 77, {"f", "2026-12-16"}, {3, 4}, 0, {}};
    ledger->LastBatchId = 6;
    MakeFarmKey(&ledger->Known.Key, "f", Day);
    ledger->Known.Totals = T(100, 200);
    ledger->Known.ServerBatch = 5;
    FarmState state;
    // The 1.1.0 state has room for one farm and one pending row. Of the waiting bytes it gets the
    // 40 of "f" for 2026-12-17; the 2 of the next day and the 5 of "old" stay in the ledger alone.
    ProjectFarmState(ledger, &state);
    EXPECT_STREQ(state.ServerId, "WEST-00000001");
    EXPECT_STREQ(state.Farm, "f");
    EXPECT_STREQ(state.PendingPeriod, "2026-12-17") << "the farm's oldest";
    ExpectTotals(state.Pending, 40, 0, "pending");
    EXPECT_TRUE(state.InFlight);
    EXPECT_STREQ(state.BatchPeriod, "2026-12-16");
    EXPECT_EQ(state.LastBatchId, 6u);
    ExpectTotals(state.Known, 100, 200, "known");

    // Its bytes go to 1.1.0's pending or batch; what it saw is replaced, the rest stays.
    FarmState after = state;
    after.Pending = T(41, 0);  // one more transfer
    after.InFlight = false;    // answered
    after.KnownBatch = 6;
    // Merging needs both the state that was handed out and the state that came back, since the
    // difference is what 1.1.0 did. Its row goes from 40 to 41 and the batch ends, while rows it
    // was not shown keep their bytes.
    MergeFarmState(ledger, &state, &after);
    EXPECT_FALSE(ledger->Batch.InFlight);
    ExpectTotals(FarmView(ledger, "f", "2026-12-17"), 41, 0, "1.1.0's pending");
    ExpectTotals(FarmView(ledger, "f", Day), 100 + 2, 200, "untouched slot");
    ExpectTotals(FarmView(ledger, "old", Day), 5, 0, "the other farm's");

    // 1.1.0 sealed a batch of its own: no nonce, its id and farm.
    FarmState written;
    ProjectFarmState(ledger, &written);
    EXPECT_STREQ(written.PendingPeriod, "2026-12-17");
    FarmState sealed = written;
    sealed.LastBatchId = 7;
    sealed.InFlight = true;
    strcpy(sealed.BatchPeriod, written.PendingPeriod);
    sealed.Batch = written.Pending;
    // The 41 bytes moved from pending to the batch, so the ledger has to take over both changes.
    // Taking the batch alone would leave them pending too and show 82.
    sealed.Pending = T(0, 0);
    MergeFarmState(ledger, &written, &sealed);
    EXPECT_TRUE(ledger->Batch.InFlight);
    EXPECT_EQ(ledger->Batch.Id, 7u);
    // The older state has no nonce, so 0 marks such a batch. PlanFarmAdd accepts a row with nonce
    // 0 and the same batch id as a replay of this server's own batch.
    EXPECT_EQ(ledger->Batch.Nonce, 0u);
    EXPECT_EQ(ledger->LastBatchId, 7u);
    ExpectTotals(FarmView(ledger, "f", "2026-12-17"), 41, 0, "counted once");
}

TEST(FarmLedgerProjection, A110StateBecomesALedger)
{
    FarmState state = Full();
    // The cleared ledger already has an id, WEST-00000001, which the state's own id must replace.
    FarmLedger *ledger = NewLedger();
    LedgerFromFarmState(&state, ledger);
    EXPECT_STREQ(ledger->ServerId, state.ServerId);
    EXPECT_TRUE(ledger->Batch.InFlight);
    EXPECT_STREQ(ledger->Batch.Key.Period, "2026-12-17");
    EXPECT_STREQ(ledger->Batch.ServerId, state.ServerId);
    // The older state stores one number for both, so the batch in flight is the last one given
    // out.
    EXPECT_EQ(ledger->Batch.Id, state.LastBatchId);
    ExpectTotals(FarmView(ledger, "default", "2026-12-18"), 1, 2, "pending");
    FarmState back;
    ProjectFarmState(ledger, &back);
    EXPECT_TRUE(Same(back, state)) << "the projection gives 1.1.0 its state back";
}

TEST(FarmLedgerEncoding, RoundTripsAndTellsDamageFromALaterVersion)
{
    FarmLedger *ledger = NewLedger();
    AddPendingBytes(ledger, "f", Day, true, 5);
    AddPendingBytes(ledger, std::string(100, 'x').c_str(), Day, false, Ceiling);
    // Seals the first row, "f" with 5 bytes, so the row with the 100-character farm moves to the
    // front and is found as Pending[0] after decoding. The nonce with all bits set would show any
    // part of it lost.
    ASSERT_TRUE(SealBatch(ledger, 0xFFFFFFFFFFFFFFFFull));
    FarmSlot *slot = FindFarmSlot(ledger, "f", Day, true);
    slot->Contribution = T(1, 2);
    slot->Mark = 0x123456789ull;
    AddFarmClaim(&slot->Announced, FarmFlowTotal, 80);
    AddFarmClaim(&slot->Unannounced, FarmFlowDownload, 99);
    MakeFarmKey(&ledger->Known.Key, "f", Day);
    ledger->Known.Sequence = 42;
    FarmState projection;
    ProjectFarmState(ledger, &projection);
    // FarmLedgerEncodedSize() is the size with users. This ledger has none and takes less, so the
    // buffer is cut to the size actually written; the decoder checks the length as well.
    std::vector<unsigned char> bytes(FarmLedgerEncodedSize());
    int size = EncodeFarmLedger(ledger, &projection, bytes.data(), (int)bytes.size());
    ASSERT_GT(size, 0);
    bytes.resize(size);
    EXPECT_EQ(bytes[4], 1) << "no users: the layout 1.2.0 reads";
    static FarmLedger back;
    FarmState backProjection;
    ASSERT_EQ(DecodeFarmLedger(bytes.data(), (int)bytes.size(), &back, &backProjection), FarmDecoded);
    EXPECT_EQ(memcmp(&back.Batch.Bytes, &ledger->Batch.Bytes, sizeof back.Batch.Bytes), 0);
    EXPECT_EQ(back.Batch.Nonce, ledger->Batch.Nonce);
    EXPECT_STREQ(back.Pending[0].Key.Farm, std::string(100, 'x').c_str());
    EXPECT_EQ(back.Slots[0].Mark, slot->Mark);
    EXPECT_TRUE(HasFarmClaim(&back.Slots[0].Unannounced, FarmFlowDownload, 99));
    EXPECT_TRUE(HasFarmClaim(&back.Slots[0].Announced, FarmFlowTotal, 80));
    EXPECT_EQ(back.Known.Sequence, 42u);
    EXPECT_TRUE(Same(backProjection, projection));

    struct {
        const char *What;
        // Offset of the patch. Byte 4 is the layout's version, and in version 1 the projection is
        // the last part, so size minus its length is where its tag begins.
        int At;
        std::string Patch;
        // A higher version than the known ones is told apart from damage. Version 2 is known, but
        // these bytes lack the users it requires, so they are damaged.
        FarmDecodeResult Result;
    } const cases[] = {
        {"another tag", 3, "1", FarmDamaged},
        {"version 3", 4, "\x03", FarmFromLaterVersion},
        {"version 2 without its users", 4, "\x02", FarmDamaged},
        {"version 0", 4, std::string(1, '\0'), FarmDamaged},
        {"a control character in the id", 9, "\x01", FarmDamaged},
        {"a damaged projection", size - FarmStateEncodedSize, "X", FarmDamaged},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> damaged = bytes;
        memcpy(damaged.data() + c.At, c.Patch.data(), c.Patch.size());
        // Fills the target with a pattern, so the zeros checked below can only come from the
        // decoder.
        memset(&back, 0xAA, sizeof back);
        EXPECT_EQ(DecodeFarmLedger(damaged.data(), (int)damaged.size(), &back, &backProjection), c.Result) << c.What;
        EXPECT_EQ(back.ServerId[0], '\0') << c.What << ": nothing half read is left to be written back";
        EXPECT_EQ(back.LastBatchId, 0u) << c.What;
    }
    // A later version may be longer; a shorter value of this one is damage.
    std::vector<unsigned char> later = bytes;
    later[4] = 3;
    later.resize(later.size() + 100);
    // The length is not held against a version the decoder does not know, as its layout may have
    // grown. For version 1 a single missing byte is damage.
    EXPECT_EQ(DecodeFarmLedger(later.data(), (int)later.size(), &back, &backProjection), FarmFromLaterVersion);
    EXPECT_EQ(DecodeFarmLedger(bytes.data(), (int)bytes.size() - 1, &back, &backProjection), FarmDamaged);
}

// ---- One add ----

FarmRow Row(unsigned long long up, unsigned long long down, unsigned long long batch = 0, unsigned long long nonce = 0)
{
    // A row that exists. The last two numbers are the newest batch and its nonce in a server row;
    // in a reset mark's row the first of them holds the mark, as in Row(0, 0, 77).
    return FarmRow{true, {up, down}, batch, nonce};
}

// A row that was not found, which differs from a present row with zeros: the first needs an
// insert, the second an update.
const FarmRow None = {false, {0, 0}, 0, 0};

struct AddCase {
    const char *What;
    // The farm row, the mark row, this server's row and the sum of the servers' rows, in that
    // order. In "a plain add" the farm row of 1010 already has the batch of 10, while server row
    // and sum, 400 and 1000, do not.
    FarmRowsRead Read;
    bool HasBatch;
    unsigned long long BatchId, Nonce;
    FarmTotals Batch, Contribution;
    // The reset mark this server has already acted on. A different mark in the rows means the
    // counts were set back since, and the remembered contribution no longer holds.
    unsigned long long Followed;
    // expected
    FarmAddKind Kind;
    // PutBack is what the server's row lacks of its contribution. Before is the larger of the farm
    // row less the batch and the sum plus PutBack. "A row lowered by hand": 900 - 100 = 800, then
    // 2000 + 800 = 2800 against 2010 - 10 = 2000, so Before is 2800 and After 2810.
    FarmTotals PutBack, Before, After, ServerRow;
    // An insert flag comes with its write flag when the row is missing. WriteFarm is expected
    // where the farm row, less the batch, falls short of Before; a higher row, like 9010 against a
    // sum of 10, is left alone.
    bool WriteServer, InsertServer, WriteFarm, InsertFarm, FollowMark;
};

// The server row's batch id and nonce decide the kind. A lower id means the batch is new; the same
// id with the same nonce, or with nonce 0, is a replay; the same id with another nonce is foreign;
// a higher id is ahead. Foreign and ahead write nothing, not even a repair.
TEST(PlanFarmAdd, ApplyReplayForeignAheadAndThePutBack)
{
    // Rows as the transaction read them: with a batch, the farm row holds the batch already.
    const AddCase cases[] = {
        {"the first add of the period", {None, None, None, {0, 0}}, true, 1, 5, {10, 0}, {0, 0}, 0,
         FarmApply, {0, 0}, {0, 0}, {10, 0}, {10, 0}, true, true, true, true, false},
        {"a plain add", {Row(1010, 0), None, Row(400, 0, 3, 8), {1000, 0}}, true, 4, 9, {10, 0}, {400, 0}, 0,
         FarmApply, {0, 0}, {1000, 0}, {1010, 0}, {410, 0}, true, false, false, false, false},
        {"the farm row deleted: the sum of the servers",
         {None, None, Row(1000, 0, 3, 8), {3000, 0}}, true, 4, 9, {10, 0}, {1000, 0}, 0,
         FarmApply, {0, 0}, {3000, 0}, {3010, 0}, {1010, 0}, true, false, true, true, false},
        {"emptied: the own row put back once, never twice in the farm",
         {None, None, None, {0, 0}}, true, 7, 9, {5, 1}, {3000, 300}, 0,
         FarmApply, {3000, 300}, {3000, 300}, {3005, 301}, {3005, 301}, true, true, true, true, false},
        {"a row lowered by hand", {Row(2010, 0), None, Row(100, 0, 3, 8), {2000, 0}}, true, 4, 9, {10, 0},
         {900, 0}, 0, FarmApply, {800, 0}, {2800, 0}, {2810, 0}, {910, 0}, true, false, true, false, false},
        {"a farm row above the sum stays", {Row(9010, 0), None, Row(10, 0, 1, 1), {10, 0}}, true, 2, 9, {10, 0},
         {10, 0}, 0, FarmApply, {0, 0}, {9000, 0}, {9010, 0}, {20, 0}, true, false, false, false, false},
        {"a replay: nothing added", {Row(1020, 0), None, Row(410, 0, 4, 9), {1010, 0}}, true, 4, 9, {10, 0},
         {400, 0}, 0, FarmReplay, {0, 0}, {1010, 0}, {1010, 0}, {410, 0}, false, false, false, false, false},
        {"a replay of a 1.1.0 batch (no nonce)", {Row(1020, 0), None, Row(410, 0, 4, 0), {1010, 0}}, true, 4, 9,
         {10, 0}, {400, 0}, 0, FarmReplay, {0, 0}, {1010, 0}, {1010, 0}, {410, 0}, false, false, false, false, false},
        {"a replay that finds the row lowered mends it", {Row(1010, 0), None, Row(10, 0, 4, 9), {610, 0}}, true, 4,
         9, {10, 0}, {400, 0}, 0, FarmReplay, {400, 0}, {1010, 0}, {1010, 0}, {410, 0}, true, false, true, false,
         false},
        {"another server holds the id", {Row(1010, 0), None, Row(410, 0, 4, 7), {1010, 0}}, true, 4, 9, {10, 0},
         {400, 0}, 0, FarmForeign, {0, 0}, {1000, 0}, {1000, 0}, {0, 0}, false, false, false, false, false},
        {"the row is ahead of this registry", {Row(1010, 0), None, Row(410, 0, 9, 7), {1010, 0}}, true, 4, 9,
         {10, 0}, {0, 0}, 0, FarmAhead, {0, 0}, {1000, 0}, {1000, 0}, {0, 0}, false, false, false, false, false},
        {"a new mark: the contribution is forgiven", {Row(10, 0), Row(0, 0, 77), None, {0, 0}}, true, 4, 9,
         {10, 0}, {5000, 0}, 76, FarmApply, {0, 0}, {0, 0}, {10, 0}, {10, 0}, true, true, false, false, true},
        {"the mark followed already", {Row(10, 0), Row(0, 0, 77), None, {0, 0}}, true, 4, 9, {10, 0}, {5000, 0},
         77, FarmApply, {5000, 0}, {5000, 0}, {5010, 0}, {5010, 0}, true, true, true, false, false},
        {"a read that finds all well", {Row(1000, 0), None, Row(400, 0, 3, 8), {1000, 0}}, false, 0, 0, {0, 0},
         {400, 0}, 0, FarmNoBatch, {0, 0}, {1000, 0}, {1000, 0}, {400, 0}, false, false, false, false, false},
        {"a read after a truncate: repair", {None, None, None, {0, 0}}, false, 0, 0, {0, 0}, {400, 0}, 0,
         FarmNoBatch, {400, 0}, {400, 0}, {400, 0}, {400, 0}, true, true, true, true, false},
        {"a read of a period this server never counted", {None, None, None, {0, 0}}, false, 0, 0, {0, 0}, {0, 0}, 0,
         FarmNoBatch, {0, 0}, {0, 0}, {0, 0}, {0, 0}, false, false, false, false, false},
        {"saturating", {Row(Ceiling, 0), None, Row(Ceiling, 0, 1, 1), {Ceiling, 0}}, true, 2, 3, {10, 0},
         {Ceiling, 0}, 0, FarmApply, {0, 0}, {Ceiling, 0}, {Ceiling, 0}, {Ceiling, 0}, true, false, true, false,
         false},
    };
    for (const AddCase &c : cases) {
        // Cleared per case, with no levels set, so these cases test the sums alone; crossings have
        // their own test below.
        FarmAddInput input = {};
        input.HasBatch = c.HasBatch;
        input.BatchId = c.BatchId;
        input.Nonce = c.Nonce;
        input.Batch = c.Batch;
        input.Contribution = c.Contribution;
        input.FollowedMark = c.Followed;
        FarmAddPlan plan = PlanFarmAdd(&c.Read, &input);
        EXPECT_EQ(plan.Kind, c.Kind) << c.What;
        ExpectTotals(plan.PutBack, c.PutBack.Up, c.PutBack.Down, c.What);
        ExpectTotals(plan.Before, c.Before.Up, c.Before.Down, c.What);
        ExpectTotals(plan.After, c.After.Up, c.After.Down, c.What);
        EXPECT_EQ(plan.WriteServer, c.WriteServer) << c.What;
        // The row's values matter only if it is written. The foreign case lists {0, 0} although
        // the row read holds 410, and that entry is not compared.
        if (c.WriteServer)
            ExpectTotals(plan.ServerRow, c.ServerRow.Up, c.ServerRow.Down, c.What);
        EXPECT_EQ(plan.InsertServer, c.InsertServer) << c.What;
        EXPECT_EQ(plan.WriteFarm, c.WriteFarm) << c.What;
        EXPECT_EQ(plan.InsertFarm, c.InsertFarm) << c.What;
        EXPECT_EQ(plan.FollowMark, c.FollowMark) << c.What;
        // An applied batch leaves its id and nonce in the server's row. They are what lets a
        // second try of the same batch be recognised as a replay.
        if (plan.Kind == FarmApply) {
            EXPECT_EQ(plan.ServerBatch, c.BatchId) << c.What;
            EXPECT_EQ(plan.ServerNonce, c.Nonce) << c.What;
        } else if (c.Read.Server.Present) {
            // What the hook weighs a row ahead against: the row's own newest batch.
            EXPECT_EQ(plan.ServerBatch, c.Read.Server.Batch) << c.What;
            EXPECT_EQ(plan.ServerNonce, c.Read.Server.Nonce) << c.What;
        }
    }
}

// A level is crossed when Before is at or under its threshold and After is over it. From 1000, one
// byte more makes 1001 and claims 50%; from 900, a batch of 800 makes 1700 and passes both 1000
// and 1600.
TEST(PlanFarmAdd, ClaimsTheLevelsCrossedByTheBatchAloneNeverByAPutBack)
{
    FarmAddInput input = {};
    input.HasBatch = true;
    input.BatchId = 2;
    input.Nonce = 1;
    // Limits of 2000 each: 50% is past 1000, 80% past 1600.
    input.Levels[input.LevelCount++] = FarmLevel{FarmFlowUpload, 50, 1000};
    input.Levels[input.LevelCount++] = FarmLevel{FarmFlowUpload, 80, 1600};
    input.Levels[input.LevelCount++] = FarmLevel{FarmFlowTotal, 50, 1000};
    input.Levels[input.LevelCount++] = FarmLevel{FarmFlowDownload, 50, 1000};
    struct {
        const char *What;
        FarmTotals Farm, Batch, Contribution;
        // Expected claims for upload at 50% and 80% and for the total at 50%. The total adds both
        // directions: 600 + 300 is 900, and 200 more down make 1100, although upload alone stays
        // at 600.
        bool Up50, Up80, Total50;
    } const cases[] = {
        {"below", {600, 0}, {400, 0}, {0, 0}, false, false, false},
        {"exactly at the threshold is not past it", {0, 0}, {1000, 0}, {0, 0}, false, false, false},
        {"one past", {1000, 0}, {1, 0}, {0, 0}, true, false, true},
        {"two levels in one batch", {900, 0}, {800, 0}, {0, 0}, true, true, true},
        {"a put-back over the level claims nothing", {0, 0}, {1, 0}, {1500, 0}, false, false, false},
        {"the total of both directions", {600, 300}, {0, 200}, {0, 0}, false, false, true},
    };
    for (const auto &c : cases) {
        input.Batch = c.Batch;
        input.Contribution = c.Contribution;
        // The table gives the farm's count without the batch, but PlanFarmAdd expects the row as
        // read after the add, so the batch is added here first.
        FarmTotals farmRead = c.Farm;
        farmRead.Up += c.Batch.Up;
        farmRead.Down += c.Batch.Down;
        // The server row holds batch 1 and no bytes, so batch 2 is new. With a contribution of
        // 1500 the plan puts 1500 back, goes from 1500 to 1501 and therefore crosses nothing.
        FarmRowsRead read = {Row(farmRead.Up, farmRead.Down), None, Row(0, 0, 1, 1), {0, 0}};
        FarmAddPlan plan = PlanFarmAdd(&read, &input);
        EXPECT_EQ(HasFarmClaim(&plan.Crossed, FarmFlowUpload, 50), c.Up50) << c.What;
        EXPECT_EQ(HasFarmClaim(&plan.Crossed, FarmFlowUpload, 80), c.Up80) << c.What;
        EXPECT_EQ(HasFarmClaim(&plan.Crossed, FarmFlowTotal, 50), c.Total50) << c.What;
        EXPECT_FALSE(HasFarmClaim(&plan.Crossed, FarmFlowDownload, 50)) << c.What;
    }
    // A replay claims nothing again: its claims are read back from the table.
    FarmRowsRead replay = {Row(2000, 0), None, Row(1500, 0, 2, 1), {2000, 0}};
    // The server row already carries batch 2 with nonce 1, the same as the input, so its 1500
    // bytes are not counted again and cannot pass a threshold twice.
    input.Batch = FarmTotals{1500, 0};
    input.Contribution = FarmTotals{0, 0};
    FarmAddPlan plan = PlanFarmAdd(&replay, &input);
    EXPECT_EQ(plan.Kind, FarmReplay);
    EXPECT_TRUE(NoFarmClaims(&plan.Crossed));
}

// ---- Users' counts across the farm ----

struct UserAddCase {
    const char *What;
    // The user's part follows the verdict on the whole batch: it can be added only if the farm's
    // own plan is FarmApply.
    FarmAddKind FarmKind;  // what the server's rows made of the batch
    FarmRow Mark;
    // The user's total row, this server's row for the user and the sum of the servers' rows.
    // Unlike the farm row, the total row is read without the part: (30, 5) and a part of (0, 7)
    // make (30, 12).
    FarmUserRowsRead Read;
    FarmTotals Part, Contribution;
    // Two marks can forgive the contribution, the farm's and the user's own, the latter kept in
    // the total row. Either one being new is enough: 77 against 76, or 55 against 54.
    unsigned long long FollowedMark, FollowedUserMark;
    // expected
    bool Applies, Acknowledged, FollowMark;
    // The same repair rule as for the farm. "A read that finds the user's rows lowered": the row
    // has (2, 0) of a contribution of (20, 5), so (18, 5) goes back, and the sum of (12, 0) rises
    // to (30, 5), which the total row already shows.
    FarmTotals PutBack, Before, After, ServerRow;
    bool WriteServer, InsertServer, WriteTotal, InsertTotal;
};

// Applies and Acknowledged differ on a replay: nothing is added, yet the part is in the database
// and need not be sent again. The user's row can also hold batch 4 when the farm's rows have lost
// it, and then the part is acknowledged without being added twice.
TEST(PlanFarmUserAdd, AppliesOnlyWithTheBatchAndMendsWhatWentBack)
{
    // Batch 4 (nonce 9) of this server; user rows as the transaction read them.
    const UserAddCase cases[] = {
        {"the user's first bytes of the period", FarmApply, None, {None, None, {0, 0}}, {10, 0}, {0, 0}, 0, 0,
         true, true, false, {0, 0}, {0, 0}, {10, 0}, {10, 0}, true, true, true, true},
        {"onto the rows of two servers", FarmApply, None, {Row(30, 5), Row(20, 5, 3, 8), {30, 5}}, {0, 7}, {20, 5},
         0, 0, true, true, false, {0, 0}, {30, 5}, {30, 12}, {20, 12}, true, false, true, false},
        {"the batch was applied before: nothing again", FarmReplay, None, {Row(30, 5), Row(20, 5, 4, 9), {30, 5}},
         {10, 0}, {10, 5}, 0, 0, false, true, false, {0, 0}, {30, 5}, {30, 5}, {20, 5}, false, false, false, false},
        {"the farm's table lost the batch, the user's kept it", FarmApply, None,
         {Row(30, 5), Row(20, 5, 4, 9), {30, 5}}, {10, 0}, {10, 5}, 0, 0, false, true, false, {0, 0}, {30, 5},
         {30, 5}, {20, 5}, false, false, false, false},
        {"an emptied table: the contribution goes back, then the part", FarmApply, None, {None, None, {0, 0}},
         {10, 0}, {50, 6}, 0, 0, true, true, false, {50, 6}, {50, 6}, {60, 6}, {60, 6}, true, true, true, true},
        {"a total row below its server rows is raised", FarmApply, None, {Row(5, 0), Row(20, 0, 3, 8), {40, 0}},
         {1, 0}, {20, 0}, 0, 0, true, true, false, {0, 0}, {40, 0}, {41, 0}, {21, 0}, true, false, true, false},
        {"a new reset mark of the farm forgives the contribution", FarmApply, Row(0, 0, 77), {None, None, {0, 0}},
         {10, 0}, {50, 6}, 76, 0, true, true, true, {0, 0}, {0, 0}, {10, 0}, {10, 0}, true, true, true, true},
        {"a reset of the user across the farm forgives it too", FarmApply, None,
         {Row(0, 0, 55), Row(0, 0, 3, 8), {0, 0}}, {10, 0}, {50, 6}, 0, 54, true, true, true, {0, 0}, {0, 0},
         {10, 0}, {10, 0}, true, false, true, false},
        {"the mark followed already: the contribution holds", FarmApply, Row(0, 0, 77),
         {Row(0, 0, 55), Row(0, 0, 3, 8), {0, 0}}, {10, 0}, {50, 6}, 77, 55, true, true, false, {50, 6}, {50, 6},
         {60, 6}, {60, 6}, true, false, true, false},
        {"another server holds the batch id: nothing of ours", FarmForeign, None, {None, None, {0, 0}}, {10, 0},
         {50, 6}, 0, 0, false, false, false, {0, 0}, {0, 0}, {0, 0}, {0, 0}, false, false, false, false},
        {"a row ahead of the batch: nothing of ours", FarmAhead, None, {Row(1, 1), None, {0, 0}}, {10, 0}, {0, 0},
         0, 0, false, false, false, {0, 0}, {1, 1}, {1, 1}, {0, 0}, false, false, false, false},
        {"a read of rows that went nowhere writes nothing", FarmNoBatch, None,
         {Row(30, 5), Row(20, 5, 3, 8), {30, 5}}, {0, 0}, {20, 5}, 0, 0, false, false, false, {0, 0}, {30, 5},
         {30, 5}, {20, 5}, false, false, false, false},
        {"a read that finds the user's rows lowered mends them", FarmNoBatch, None,
         {Row(30, 5), Row(2, 0, 3, 8), {12, 0}}, {0, 0}, {20, 5}, 0, 0, false, false, false, {18, 5}, {30, 5},
         {30, 5}, {20, 5}, true, false, false, false},
        {"a read that finds the total row gone mends it", FarmNoBatch, None, {None, Row(20, 5, 3, 8), {30, 5}},
         {0, 0}, {20, 5}, 0, 0, false, false, false, {0, 0}, {30, 5}, {30, 5}, {20, 5}, false, false, true, true},
    };
    for (const auto &c : cases) {
        FarmAddInput farmInput = {};
        // A plain read is the one kind without a batch. It can still write, because missing bytes
        // are mended on reads too.
        farmInput.HasBatch = c.FarmKind != FarmNoBatch;
        farmInput.BatchId = 4;
        farmInput.Nonce = 9;
        FarmRowsRead farmRead = {Row(0, 0), c.Mark, None, {0, 0}};
        // Only the kind is set by hand. The user's plan must rely on this verdict and not work it
        // out again from the farm rows, which are the same in each case but for the mark.
        FarmAddPlan farmPlan = {};
        farmPlan.Kind = c.FarmKind;
        FarmUserAddInput input = {};
        strcpy(input.User, "alice");
        input.Batch = c.Part;
        input.Contribution = c.Contribution;
        input.FollowedMark = c.FollowedMark;
        input.FollowedUserMark = c.FollowedUserMark;
        FarmUserPlan plan = PlanFarmUserAdd(&farmRead, &farmPlan, &farmInput, &c.Read, &input);
        EXPECT_EQ(plan.Applies, c.Applies) << c.What;
        EXPECT_EQ(plan.Acknowledged, c.Acknowledged) << c.What;
        EXPECT_EQ(plan.FollowMark, c.FollowMark) << c.What;
        EXPECT_TRUE(SameTotals(plan.PutBack, c.PutBack)) << c.What;
        EXPECT_TRUE(SameTotals(plan.Before, c.Before)) << c.What;
        EXPECT_TRUE(SameTotals(plan.After, c.After)) << c.What;
        if (plan.WriteServer) {
            EXPECT_TRUE(SameTotals(plan.ServerRow, c.ServerRow)) << c.What;
        }
        EXPECT_EQ(plan.WriteServer, c.WriteServer) << c.What;
        EXPECT_EQ(plan.InsertServer, c.InsertServer) << c.What;
        EXPECT_EQ(plan.WriteTotal, c.WriteTotal) << c.What;
        EXPECT_EQ(plan.InsertTotal, c.InsertTotal) << c.What;
        if (plan.Applies) {
            // The user's row gets the same id and nonce as the farm's server row, so a repeated
            // batch is recognised in either table by itself.
            EXPECT_EQ(plan.ServerBatch, 4u) << c.What;
            EXPECT_EQ(plan.ServerNonce, 9u) << c.What;
        }
    }
}

// The crossing rule of the farm, applied to the user's own before and after. A part that was not
// added now, because of a replay, a foreign batch or a row that already has it, claims nothing
// even where the count stands over a level.
TEST(PlanFarmUserAdd, ClaimsTheUsersLevelsItsPartAloneCrosses)
{
    // The user's limits of 2000 each, levels as the user's own count kept them.
    FarmUserAddInput input = {};
    strcpy(input.User, "alice");
    input.Levels[input.LevelCount++] = FarmLevel{FarmFlowUpload, 50, 1000};
    input.Levels[input.LevelCount++] = FarmLevel{FarmFlowUpload, 80, 1600};
    input.Levels[input.LevelCount++] = FarmLevel{FarmFlowTotal, 50, 1000};
    FarmAddInput farmInput = {};
    farmInput.HasBatch = true;
    farmInput.BatchId = 4;
    farmInput.Nonce = 9;
    struct {
        const char *What;
        FarmAddKind FarmKind;
        FarmUserRowsRead Read;
        FarmTotals Part, Contribution;
        bool Up50, Up80, Total50;
    } const cases[] = {
        {"below", FarmApply, {Row(600, 0), Row(600, 0, 3, 8), {600, 0}}, {400, 0}, {600, 0}, false, false, false},
        {"exactly at the threshold is not past it", FarmApply, {None, None, {0, 0}}, {1000, 0}, {0, 0}, false, false,
         false},
        {"one past", FarmApply, {Row(1000, 0), Row(1000, 0, 3, 8), {1000, 0}}, {1, 0}, {1000, 0}, true, false, true},
        {"two levels in one part", FarmApply, {Row(900, 0), None, {900, 0}}, {800, 0}, {0, 0}, true, true, true},
        {"the total of both directions", FarmApply, {Row(600, 300), None, {600, 300}}, {0, 200}, {0, 0}, false, false,
         true},
        {"a put-back over the level claims nothing", FarmApply, {None, None, {0, 0}}, {1, 0}, {1500, 0}, false, false,
         false},
        {"the batch applied before: its claims are read back", FarmReplay,
         {Row(1500, 0), Row(1500, 0, 4, 9), {1500, 0}}, {800, 0}, {700, 0}, false, false, false},
        {"the user's row holds the part already", FarmApply, {Row(1500, 0), Row(1500, 0, 4, 9), {1500, 0}},
         {800, 0}, {700, 0}, false, false, false},
        {"another server holds the batch id", FarmForeign, {Row(900, 0), None, {900, 0}}, {800, 0}, {0, 0}, false,
         false, false},
    };
    for (const auto &c : cases) {
        FarmRowsRead farmRead = {Row(0, 0), None, None, {0, 0}};
        FarmAddPlan farmPlan = {};
        farmPlan.Kind = c.FarmKind;
        input.Batch = c.Part;
        input.Contribution = c.Contribution;
        FarmUserPlan plan = PlanFarmUserAdd(&farmRead, &farmPlan, &farmInput, &c.Read, &input);
        EXPECT_EQ(HasFarmClaim(&plan.Crossed, FarmFlowUpload, 50), c.Up50) << c.What;
        EXPECT_EQ(HasFarmClaim(&plan.Crossed, FarmFlowUpload, 80), c.Up80) << c.What;
        EXPECT_EQ(HasFarmClaim(&plan.Crossed, FarmFlowTotal, 50), c.Total50) << c.What;
    }
    // Without levels (no WarnPercent, or a ledger of the layout before
    // them) a part claims nothing, whatever it crosses.
    FarmUserAddInput none = input;
    // The three levels are still in the array, so this shows that the count decides and leftovers
    // behind it are ignored. 5000 bytes from nothing would pass each of their thresholds.
    none.LevelCount = 0;
    none.Batch = T(5000, 0);
    FarmUserRowsRead empty = {None, None, {0, 0}};
    FarmRowsRead farmRead = {Row(0, 0), None, None, {0, 0}};
    FarmAddPlan farmPlan = {};
    farmPlan.Kind = FarmApply;
    FarmUserPlan plan = PlanFarmUserAdd(&farmRead, &farmPlan, &farmInput, &empty, &none);
    EXPECT_TRUE(plan.Applies);
    EXPECT_TRUE(NoFarmClaims(&plan.Crossed));
}

// The size of a user's ledger as the first DLL of users' ledgers writes it.
const int FirstUserLayoutSize = 1111;

// Like NewLedger, one static object wiped on each call. The memset also clears padding, which the
// byte-by-byte comparison in the encoding tests depends on.
FarmUserLedger *NewUser()
{
    static FarmUserLedger user;
    memset(&user, 0, sizeof user);
    strcpy(user.ServerId, "WEST-00000001");
    return &user;
}

// The writes of a seal and of an answer, each cut short where a crash can
// cut it: what is left is counted once, never twice, never lost once acknowledged.
TEST(FarmUserLedger, APartMatchingNoBatchInFlightGoesBackToPending)
{
    FarmLedger *ledger = NewLedger();
    FarmUserLedger *user = NewUser();
    AddPendingBytes(ledger, "f", Day, true, 10);
    AddUserPendingBytes(user, "f", Day, true, 10);
    AddUserPendingBytes(user, "f", "2026-12-17", false, 3);  // another period's row waits for its own batch
    // The server's ledger notes which user has bytes for which farm and period; the amount itself
    // is in the user's ledger.
    ASSERT_TRUE(AddWaitingUser(ledger, "alice", "f", Day));
    ASSERT_TRUE(SealBatch(ledger, 9));
    // Moves the user's 10 bytes from the slot into the part and stamps it with the batch's
    // identity. This comes before the batch names the user, so a crash in between leaves a part
    // that no batch claims, which can be told apart and returned.
    ASSERT_TRUE(SealUserPart(user, &ledger->Batch));
    EXPECT_TRUE(SameTotals(user->Part.Bytes, T(10, 0)));
    EXPECT_TRUE(SameTotals(FindUserSlot(user, "f", Day, false)->Pending, T(0, 0)));

    // The crash came before the server's ledger named the user: the part was never sent.
    static FarmUserLedger copy;
    // Works on a copy, because returning the part changes the ledger and the steps below still
    // need it sealed.
    copy = *user;
    EXPECT_FALSE(UserPartInBatch(&copy, &ledger->Batch, "alice"));
    EXPECT_TRUE(ReturnStrayPart(&copy, &ledger->Batch, "alice"));
    EXPECT_TRUE(SameTotals(FindUserSlot(&copy, "f", Day, false)->Pending, T(10, 0)));
    EXPECT_FALSE(copy.Part.InBatch);

    // Named: it rides in the batch and stays.
    strcpy(ledger->Batch.Users[ledger->Batch.UserCount++], "alice");
    EXPECT_TRUE(UserPartInBatch(user, &ledger->Batch, "alice"));
    EXPECT_FALSE(UserPartInBatch(user, &ledger->Batch, "bob"));
    EXPECT_FALSE(ReturnStrayPart(user, &ledger->Batch, "alice"));
    // Seals again find the same part, not more.
    EXPECT_TRUE(SealUserPart(user, &ledger->Batch));
    EXPECT_TRUE(SameTotals(user->Part.Bytes, T(10, 0)));

    // The batch re-sealed under another id (another server held this one), or let go
    // by a 1.1.0 write: the part matches nothing in flight and counts again as pending.
    struct {
        const char *What;
        // A lambda without captures converts to a plain function pointer, which keeps the table a
        // simple array.
        void (*Change)(FarmBatch *);
    } const changes[] = {
        {"another batch id", [](FarmBatch *b) { b->Id++; }},
        {"another nonce", [](FarmBatch *b) { b->Nonce++; }},
        {"another server id", [](FarmBatch *b) { strcpy(b->ServerId, "WEST-00000002"); }},
        {"no batch in flight", [](FarmBatch *b) { b->InFlight = false; }},
        {"the user not named", [](FarmBatch *b) { b->UserCount = 0; }},
    };
    // Batch and user ledger are copied afresh for each change, so one mismatch is tested at a
    // time. Batch id, nonce, server id, the flight flag and the name must all agree for the part
    // to stay.
    for (const auto &c : changes) {
        FarmBatch batch = ledger->Batch;
        c.Change(&batch);
        copy = *user;
        EXPECT_TRUE(ReturnStrayPart(&copy, &batch, "alice")) << c.What;
        EXPECT_TRUE(SameTotals(FindUserSlot(&copy, "f", Day, false)->Pending, T(10, 0))) << c.What;
    }
}

TEST(FarmUserLedger, TheViewCountsThePartOnlyWhereTheAnswerLacksIt)
{
    FarmUserLedger *user = NewUser();
    AddUserPendingBytes(user, "f", Day, true, 10);
    FarmBatch batch = {true, "WEST-00000001", 4, 9, {"f", ""}, {10, 0}, 1, {"alice"}};
    strcpy(batch.Key.Period, Day);
    ASSERT_TRUE(SealUserPart(user, &batch));
    // Arrives after the seal and so stays pending beside the part of 10.
    AddUserPendingBytes(user, "f", Day, true, 2);
    FarmUserSlot *slot = FindUserSlot(user, "f", Day, false);
    slot->Known = T(100, 0);
    slot->KnownBatch = 3;
    FarmTotals answer = T(200, 0);
    struct {
        const char *What;
        // A fresh answer takes the place of the kept one; with null the slot's Known and
        // KnownBatch count instead.
        const FarmTotals *Answer;
        unsigned long long AnswerBatch;
        // The part belongs to batch 4. The kept total of 100 goes up to batch 3, so the part is
        // added: 112. A new answer of 200 that includes batch 4 needs just the 2 pending bytes:
        // 202.
        unsigned long long Up;
    } const cases[] = {
        {"the kept answer lacks the part", nullptr, 0, 100 + 10 + 2},
        {"an answer now that lacks it", &answer, 3, 200 + 10 + 2},
        {"an answer now that holds it", &answer, 4, 200 + 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FarmUserView(user, "f", Day, c.Answer, c.AnswerBatch).Up, c.Up) << c.What;
    EXPECT_EQ(FarmUserView(user, "f", "2026-12-17", nullptr, 0).Up, 0u) << "another period";
    // A new server id: what the old one contributed is not this one's.
    slot->Contribution = T(5, 5);
    // The part was sealed under the old id, so batch numbers under the new one say nothing about
    // it. The view goes on adding it and stays at 112.
    TakeUserServerId(user, "WEST-00000002");
    EXPECT_TRUE(SameTotals(slot->Contribution, T(0, 0)));
    EXPECT_EQ(FarmUserView(user, "f", Day, nullptr, 0).Up, 100u + 10 + 2) << "a part of the old id is not held";
}

// Five days want four slots. The byte of the 14th joins the 15th, which then has 2. Here the older
// row merges into the newer, the reverse of the farm's ledger, where the older period's key is
// kept.
TEST(FarmUserLedger, PastFourPeriodsTheOldestPendingBytesMoveOn)
{
    FarmUserLedger *user = NewUser();
    const char *days[] = {"2026-12-14", "2026-12-15", "2026-12-16", "2026-12-17", "2026-12-18"};
    for (const char *day : days)
        AddUserPendingBytes(user, "f", day, true, 1);
    EXPECT_EQ(FindUserSlot(user, "f", "2026-12-14", false), nullptr);
    EXPECT_EQ(FindUserSlot(user, "f", "2026-12-15", false)->Pending.Up, 2u);
    EXPECT_EQ(FindUserSlot(user, "f", "2026-12-18", false)->Pending.Up, 1u);
}

TEST(FarmLedgerUsers, WaitingUsersSealABatchOfTheirOwnAndOverflowIsKept)
{
    FarmLedger *ledger = NewLedger();
    char name[16];
    for (int i = 0; i < FarmWaitingUsers; i++) {
        snprintf(name, sizeof name, "user%d", i);
        EXPECT_TRUE(AddWaitingUser(ledger, name, "f", Day));
        // A repeat answers true without taking a second place. If it took one, the list would
        // overflow before the loop ends.
        EXPECT_TRUE(AddWaitingUser(ledger, name, "f", Day)) << "once each";
    }
    EXPECT_FALSE(ledger->WaitingOverflow);
    // A full list refuses the name but sets WaitingOverflow, so the ledger still records that some
    // user with bytes is not listed.
    EXPECT_FALSE(AddWaitingUser(ledger, "one-more", "f", Day));
    EXPECT_TRUE(ledger->WaitingOverflow);
    EXPECT_TRUE(FarmBytesLeft(ledger)) << "users' bytes wait for the database too";
    // No farm bytes are pending, yet a batch is sealed: it takes farm and period from the waiting
    // users, and its own totals stay zero.
    ASSERT_TRUE(SealBatch(ledger, 5));
    EXPECT_TRUE(SameTotals(ledger->Batch.Bytes, T(0, 0)));
    EXPECT_STREQ(ledger->Batch.Key.Period, Day);
    FarmKey other;
    MakeFarmKey(&other, "f", "2026-12-17");
    // User, farm and period must all match. The same name with another day's key leaves the list
    // as it is.
    DropWaitingUser(ledger, "user3", &other);
    EXPECT_STREQ(ledger->Waiting[3].User, "user3") << "only the row named";
    DropWaitingUser(ledger, "user3", &ledger->Batch.Key);
    // The names behind the removed one move up and the last place is emptied. The list must stay
    // without gaps, because the decoder treats a gap as damage.
    EXPECT_STREQ(ledger->Waiting[3].User, "user4");
    EXPECT_EQ(ledger->Waiting[FarmWaitingUsers - 1].User[0], '\0');

    // Version 2 round trip, and damage only version 2 has.
    strcpy(ledger->Batch.Users[0], "alice");
    strcpy(ledger->Batch.Users[1], "b%C3%B6b");
    ledger->Batch.UserCount = 2;
    FarmState projection;
    ProjectFarmState(ledger, &projection);
    std::vector<unsigned char> bytes(FarmLedgerEncodedSize());
    int size = EncodeFarmLedger(ledger, &projection, bytes.data(), (int)bytes.size());
    // With users the full layout, version 2, is written and fills the whole buffer, unlike the
    // shorter version 1 of a ledger without them.
    ASSERT_EQ(size, FarmLedgerEncodedSize());
    EXPECT_EQ(bytes[4], 2);
    static FarmLedger back;
    FarmState backProjection;
    ASSERT_EQ(DecodeFarmLedger(bytes.data(), size, &back, &backProjection), FarmDecoded);
    EXPECT_EQ(back.Batch.UserCount, 2);
    EXPECT_STREQ(back.Batch.Users[1], "b%C3%B6b");
    EXPECT_STREQ(back.Waiting[3].User, "user4");
    EXPECT_TRUE(back.WaitingOverflow);
    // Answered, the batch names its users no more, and the value still reads.
    ledger->Batch.InFlight = false;
    // UserCount is still 2 in memory. Without a batch in flight the encoder leaves the names out,
    // so the decoded ledger has none while the waiting list is kept.
    std::vector<unsigned char> answered(FarmLedgerEncodedSize());
    ASSERT_GT(EncodeFarmLedger(ledger, &projection, answered.data(), (int)answered.size()), 0);
    ASSERT_EQ(DecodeFarmLedger(answered.data(), (int)answered.size(), &back, &backProjection), FarmDecoded);
    EXPECT_EQ(back.Batch.UserCount, 0);
    EXPECT_STREQ(back.Waiting[3].User, "user4");
    ledger->Batch.InFlight = true;
    // The users' part is the end of the value, so its start is counted back from there: one byte
    // for the count, the batch's names, the waiting rows of user, farm and ten-character date, and
    // one byte for the overflow flag.
    int users = FarmLedgerEncodedSize() - (1 + FarmBatchUsers * (FarmUserIdSize - 1) +
                                           FarmWaitingUsers * (FarmUserIdSize - 1 + FarmNameMaxLength + 10) + 1);
    struct {
        const char *What;
        // Offset of the patch. Two names were written, so a count of 1 at users leaves the second
        // name behind the end, and users + 1 is the first letter of "alice".
        int At;
        std::string Patch;
    } const cases[] = {
        {"more users than a batch holds", users, "\x09"},
        {"a count that leaves a name out", users, "\x01"},
        {"a name no identity has", users + 1, "Z"},
        {"a gap in the waiting list", users + 1 + FarmBatchUsers * (FarmUserIdSize - 1), std::string(1, '\0')},
        {"an overflow flag of 2", size - 1, "\x02"},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> damaged = bytes;
        memcpy(damaged.data() + c.At, c.Patch.data(), c.Patch.size());
        EXPECT_EQ(DecodeFarmLedger(damaged.data(), size, &back, &backProjection), FarmDamaged) << c.What;
    }
}

// A user's ledger with every field set: its part, a slot, its claims and
// the warnings its own count keeps (a name with bytes a key cannot hold).
FarmUserLedger *FullUser()
{
    FarmUserLedger *user = NewUser();
    // The longest farm name and the highest count, in a slot that stays pending and shows that
    // neither is cut.
    AddUserPendingBytes(user, std::string(100, 'x').c_str(), Day, false, Ceiling);
    FarmBatch batch = {true, "WEST-00000001", 4, 0xFFFFFFFFFFFFFFFFull, {"f", ""}, {0, 0}, 0, {}};
    strcpy(batch.Key.Period, Day);
    AddUserPendingBytes(user, "f", Day, true, 7);
    // An EXPECT and not an ASSERT, since a fatal assertion returns without a value and so does not
    // compile in a function that returns a pointer.
    EXPECT_TRUE(SealUserPart(user, &batch));
    FarmUserSlot *slot = FindUserSlot(user, "f", Day, false);
    slot->Contribution = T(1, 2);
    slot->Through = 3;
    slot->Mark = 11;
    slot->UserMark = 12;
    slot->Known = T(13, 14);
    slot->KnownBatch = 15;
    AddFarmClaim(&slot->Announced, FarmFlowTotal, 99);
    AddFarmClaim(&slot->Unannounced, FarmFlowDownload, 1);
    FarmUserWarnings *warnings = &user->Warnings;
    warnings->Named = true;
    // Together with its terminator the name fills its room exactly, and it is made of bytes that
    // neither a farm name nor a server id may have. The user's name has to come through unchanged
    // all the same.
    strcpy(warnings->Name, std::string(FarmUserNameRoom - 2, '\xE9').append("\x01").c_str());
    warnings->Limits[FarmFlowTotal] = Ceiling;
    warnings->Limits[FarmFlowDownload] = 2000;
    // Fills the list to the last place. Flows take turns, percents rise by 4 and thresholds fall
    // by 1, so no two entries are alike and a mix-up shows.
    for (int i = 0; i < FarmMaxLevels; i++)
        warnings->Levels[warnings->LevelCount++] = FarmLevel{i % FarmFlowCount, 1 + i * 4, Ceiling - (unsigned)i};
    return user;
}

TEST(FarmUserLedgerEncoding, RoundTripsAndTellsDamageFromALaterVersion)
{
    FarmUserLedger *user = FullUser();
    int size = FarmUserLedgerEncodedSize();
    std::vector<unsigned char> bytes(size);
    ASSERT_EQ(EncodeFarmUserLedger(user, bytes.data(), size), size);
    EXPECT_EQ(bytes[4], 2) << "the layout with warnings";
    FarmUserLedger back;
    ASSERT_EQ(DecodeFarmUserLedger(bytes.data(), size, &back), FarmDecoded);
    // Compares padding and empty slots as well, so it holds only if the decoder clears its target,
    // an uninitialised local here, before filling it.
    EXPECT_EQ(memcmp(&back, user, sizeof back), 0) << "every field, and nothing else";
    EXPECT_EQ(EncodeFarmUserLedger(user, bytes.data(), size - 1), 0) << "no room";
    // The warnings' part follows version 1's layout: the slots' claims, the name, the limits, the levels.
    const int name = FirstUserLayoutSize + FarmUserSlots * 96, level = name + 1 + 39 + 24 + 1;
    // In these offsets, name is the flag that a name is present, and level is the first level.
    // Between them lie 39 bytes of name and 24 of limits, with the number of levels in the byte
    // just before level.
    struct {
        const char *What;
        int At;
        // Patches with a zero byte are built with an explicit length, because a string made from a
        // literal alone would end at the zero and change nothing.
        std::string Patch;
        FarmDecodeResult Result;
    } const cases[] = {
        {"another tag", 3, "L", FarmDamaged},
        {"version 3", 4, "\x03", FarmFromLaterVersion},
        {"version 0", 4, std::string(1, '\0'), FarmDamaged},
        {"version 1 of the longer layout", 4, "\x01", FarmDamaged},
        {"a control character in the id", 8, "\x01", FarmDamaged},
        {"an in-batch flag of 2", 108, "\x02", FarmDamaged},
        {"a named flag of 2", name, "\x02", FarmDamaged},
        {"a name with no name flag", name, std::string(1, '\0'), FarmDamaged},
        {"a byte after the name's end", name + 1 + FarmUserNameRoom - 3, std::string("\0x", 2), FarmDamaged},
        {"more levels than a ledger holds", level - 1, "\x19", FarmDamaged},
        {"a level of 0 percent", level + 1, std::string(1, '\0'), FarmDamaged},
        {"a level of a fourth flow", level, "\x03", FarmDamaged},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> damaged = bytes;
        memcpy(damaged.data() + c.At, c.Patch.data(), c.Patch.size());
        EXPECT_EQ(DecodeFarmUserLedger(damaged.data(), size, &back), c.Result) << c.What;
    }
    // The length must fit the version exactly, so a value cut by one byte is damage, just like a
    // longer layout marked as version 1.
    EXPECT_EQ(DecodeFarmUserLedger(bytes.data(), size - 1, &back), FarmDamaged);
    // Fewer levels: the places after them must be empty.
    user->Warnings.LevelCount = 2;
    ASSERT_EQ(EncodeFarmUserLedger(user, bytes.data(), size), size);
    ASSERT_EQ(DecodeFarmUserLedger(bytes.data(), size, &back), FarmDecoded);
    EXPECT_EQ(back.Warnings.LevelCount, 2);
    // The old entries still stand in memory behind the count of 2. The encoder writes those places
    // empty, otherwise its own output would be refused.
    EXPECT_EQ(back.Warnings.Levels[2].Threshold, 0u) << "not kept past the count";
    // A level takes ten bytes, flow, percent and an eight-byte threshold, so this is the percent
    // of the third level, one past the count.
    bytes[level + 2 * 10 + 1] = 50;
    EXPECT_EQ(DecodeFarmUserLedger(bytes.data(), size, &back), FarmDamaged) << "an unused level that is set";
}

TEST(FarmUserLedgerEncoding, WithoutWarningsTheFirstLayoutIsWritten)
{
    // No levels and no claims: version 1, which the DLL before the users'
    // warnings reads, so that putting it back keeps the user's bytes.
    FarmUserLedger *user = FullUser();
    memset(&user->Warnings, 0, sizeof user->Warnings);
    // Version 1 has no place for claims of either kind, so one left in any slot would force the
    // longer layout.
    for (FarmUserSlot &slot : user->Slots) {
        memset(&slot.Announced, 0, sizeof slot.Announced);
        memset(&slot.Unannounced, 0, sizeof slot.Unannounced);
    }
    std::vector<unsigned char> bytes(FarmUserLedgerEncodedSize());
    int size = EncodeFarmUserLedger(user, bytes.data(), (int)bytes.size());
    EXPECT_EQ(size, FirstUserLayoutSize);
    EXPECT_EQ(bytes[4], 1);
    FarmUserLedger back;
    ASSERT_EQ(DecodeFarmUserLedger(bytes.data(), size, &back), FarmDecoded);
    EXPECT_EQ(memcmp(&back, user, sizeof back), 0);
    // One claim left unannounced needs the layout that keeps it.
    AddFarmClaim(&user->Slots[0].Unannounced, FarmFlowUpload, 50);
    // A single claim is enough for the full size. Writing version 1 here would lose the claim
    // without a sign.
    EXPECT_EQ(EncodeFarmUserLedger(user, bytes.data(), (int)bytes.size()), FarmUserLedgerEncodedSize());
}

// Claims belong to the server id that made them and go with it, as its contributions do. The slot
// itself stays, and so do the limits and levels, which describe the user and not a server.
TEST(FarmUserLedger, ANewIdDropsTheClaimsOfTheOldOne)
{
    FarmUserLedger *user = FullUser();
    TakeUserServerId(user, "EAST-00000002");
    FarmUserSlot *slot = FindUserSlot(user, "f", Day, false);
    ASSERT_NE(slot, nullptr);
    EXPECT_TRUE(NoFarmClaims(&slot->Announced));
    EXPECT_TRUE(NoFarmClaims(&slot->Unannounced));
    EXPECT_EQ(user->Warnings.LevelCount, FarmMaxLevels) << "the user's levels are no id's";
}

}  // namespace
