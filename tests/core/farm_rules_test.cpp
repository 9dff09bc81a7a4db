#include "sharing/farm_rules.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

const unsigned long long Ceiling = 0x7FFFFFFFFFFFFFFFull;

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
        char key[FarmPeriodKeySize] = "junk";
        bool made = FormatPeriodKey(c.Year, c.Month, c.Day, key, sizeof key);
        EXPECT_EQ(made, c.Key != nullptr) << c.Year << "-" << c.Month << "-" << c.Day;
        EXPECT_STREQ(key, c.Key ? c.Key : "");
    }
    char small[FarmPeriodKeySize - 1] = "junk";
    EXPECT_FALSE(FormatPeriodKey(2026, 12, 18, small, sizeof small));
    EXPECT_STREQ(small, "");
}

LocalTime Date(int year, int month, int day)
{
    return LocalTime{year, month, day, WeekdayFromDate(year, month, day), 12, 0, 0};
}

std::string Start(const LocalTime &date, FarmPeriodKind kind, int startDay)
{
    int year, month, day;
    PeriodStartDate(&date, kind, startDay, &year, &month, &day);
    char key[FarmPeriodKeySize];
    return FormatPeriodKey(year, month, day, key, sizeof key) ? key : "invalid";
}

TEST(PeriodStartDate, FindsTheStartAcrossMonthsAndYears)
{
    struct {
        LocalTime Date;
        FarmPeriodKind Kind;
        int StartDay;
        const char *Start;
    } const cases[] = {
        {Date(2026, 12, 18), FarmDaily, 0, "2026-12-18"},
        // 2026-12-18 is a Friday.
        {Date(2026, 12, 18), FarmWeekly, 1, "2026-12-14"},   // Monday
        {Date(2026, 12, 18), FarmWeekly, 5, "2026-12-18"},   // its own weekday
        {Date(2026, 12, 18), FarmWeekly, 6, "2026-12-12"},   // Saturday: six days back
        {Date(2026, 12, 18), FarmWeekly, 7, "2026-12-13"},   // Sunday
        {Date(2027, 1, 2), FarmWeekly, 1, "2026-12-28"},     // back over the year's end
        {Date(2024, 3, 1), FarmWeekly, 1, "2024-02-26"},     // over a leap February
        {Date(2026, 12, 18), FarmWeekly, 0, "2026-12-14"},   // out of range: Monday
        {Date(2026, 12, 18), FarmWeekly, 8, "2026-12-14"},
        {Date(2026, 12, 18), FarmMonthly, 1, "2026-12-01"},
        {Date(2026, 12, 18), FarmMonthly, 18, "2026-12-18"},
        {Date(2026, 12, 18), FarmMonthly, 19, "2026-11-19"},
        {Date(2026, 1, 5), FarmMonthly, 10, "2025-12-10"},
        {Date(2026, 3, 1), FarmMonthly, 31, "2026-02-28"},   // February's last day
        {Date(2024, 3, 1), FarmMonthly, 30, "2024-02-29"},
        {Date(2026, 2, 28), FarmMonthly, 31, "2026-02-28"},  // starts on its last day
        {Date(2026, 2, 27), FarmMonthly, 31, "2026-01-31"},
        {Date(2026, 4, 30), FarmMonthly, 31, "2026-04-30"},
        {Date(2026, 5, 30), FarmMonthly, 31, "2026-04-30"},
        {Date(2026, 12, 18), FarmMonthly, 0, "2026-12-01"},  // out of range: the 1st
        {Date(2026, 12, 18), FarmMonthly, 32, "2026-12-01"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Start(c.Date, c.Kind, c.StartDay), c.Start)
            << c.Date.Year << "-" << c.Date.Month << "-" << c.Date.Day << " kind " << c.Kind << " start "
            << c.StartDay;
}

TEST(PeriodStartDate, EveryDayOfAPeriodSharesOneStart)
{
    // Each day of 2024 and 2025 (a leap year and a plain one) after the day
    // before it: the start stays, or moves to that very day.
    for (FarmPeriodKind kind : {FarmWeekly, FarmMonthly})
        for (int startDay : {1, 4, 7, 15, 29, 30, 31}) {
            std::string previousStart = Start(Date(2023, 12, 31), kind, startDay);
            for (int year = 2024; year <= 2025; year++)
                for (int month = 1; month <= 12; month++)
                    for (int day = 1; day <= 31; day++) {
                        char key[FarmPeriodKeySize];
                        if (!FormatPeriodKey(year, month, day, key, sizeof key))
                            continue;
                        std::string start = Start(Date(year, month, day), kind, startDay);
                        EXPECT_TRUE(start == previousStart || start == key)
                            << key << " kind " << kind << " start day " << startDay << ": " << start << " after "
                            << previousStart;
                        previousStart = start;
                    }
        }
}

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
    char id[FarmServerIdSize];
    FormatServerId(std::string(200, 'A').c_str(), 1, id, sizeof id);
    EXPECT_EQ(std::string(id), std::string(63, 'A') + "-00000001");
    char small[6];
    FormatServerId("HOST", 1, small, sizeof small);
    EXPECT_STREQ(small, "HOST-");
}

FarmState Fresh()
{
    FarmState state;
    memset(&state, 0, sizeof state);
    return state;
}

FarmTotals T(unsigned long long up, unsigned long long down)
{
    return FarmTotals{up, down};
}

void ExpectTotals(const FarmTotals &actual, unsigned long long up, unsigned long long down, const char *what)
{
    EXPECT_EQ(actual.Up, up) << what;
    EXPECT_EQ(actual.Down, down) << what;
}

TEST(FarmState, BatchCarriesPendingBytesUntilAnswered)
{
    FarmState state = Fresh();
    EXPECT_FALSE(SealBatch(&state)) << "nothing to send";
    AddPendingBytes(&state, "2026-12-18", true, 100);
    AddPendingBytes(&state, "2026-12-18", false, 30);
    ASSERT_TRUE(SealBatch(&state));
    EXPECT_EQ(state.LastBatchId, 1u);
    ExpectTotals(state.Batch, 100, 30, "sealed");
    ExpectTotals(state.Pending, 0, 0, "moved out of pending");

    // While it is in flight, new bytes wait and the batch keeps its content.
    AddPendingBytes(&state, "2026-12-18", true, 5);
    EXPECT_TRUE(SealBatch(&state));
    EXPECT_EQ(state.LastBatchId, 1u);
    ExpectTotals(state.Batch, 100, 30, "unchanged while in flight");

    // An answer that does not hold the batch yet leaves it in flight.
    FarmTotals before = T(1000, 0);
    ApplyFarmAnswer(&state, "2026-12-18", &before, 0);
    EXPECT_TRUE(state.InFlight);
    ExpectTotals(FarmView(&state, "2026-12-18"), 1105, 30, "known, batch and pending");

    FarmTotals after = T(1100, 30);
    ApplyFarmAnswer(&state, "2026-12-18", &after, 1);
    EXPECT_FALSE(state.InFlight);
    ExpectTotals(FarmView(&state, "2026-12-18"), 1105, 30, "known holds the batch now");

    ASSERT_TRUE(SealBatch(&state));
    EXPECT_EQ(state.LastBatchId, 2u);
    ExpectTotals(state.Batch, 5, 0, "the next batch");
}

TEST(FarmState, AnAnswerReplayedAfterACrashClearsTheSameBatch)
{
    // The database applied batch 4 and then the process died: the registry
    // still has it in flight, and sending it again answers "already applied"
    // with totals that hold it.
    FarmState state = Fresh();
    state.LastBatchId = 3;
    AddPendingBytes(&state, "2026-12-18", true, 700);
    ASSERT_TRUE(SealBatch(&state));
    ASSERT_EQ(state.LastBatchId, 4u);
    FarmTotals replayed = T(5700, 0);
    ApplyFarmAnswer(&state, "2026-12-18", &replayed, 4);
    EXPECT_FALSE(state.InFlight);
    ExpectTotals(FarmView(&state, "2026-12-18"), 5700, 0, "the batch is not counted twice");
}

TEST(FarmState, ViewCountsTheBatchOnlyWhereTheKnownTotalsLackIt)
{
    struct {
        const char *KnownPeriod;
        unsigned long long KnownBatch;
        const char *BatchPeriod;
        const char *PendingPeriod;
        const char *Period;
        unsigned long long Up;
    } const cases[] = {
        // known 1000 (up), batch 10, pending 1; batch id 5
        {"2026-12-18", 4, "2026-12-18", "2026-12-18", "2026-12-18", 1011},
        {"2026-12-18", 5, "2026-12-18", "2026-12-18", "2026-12-18", 1001},  // known holds batch 5
        {"2026-12-17", 5, "2026-12-18", "2026-12-18", "2026-12-18", 11},    // known is of yesterday
        {"2026-12-18", 4, "2026-12-17", "2026-12-18", "2026-12-18", 1001},  // batch of yesterday
        {"2026-12-18", 4, "2026-12-18", "2026-12-17", "2026-12-18", 1010},  // pending of yesterday
        {"2026-12-18", 4, "2026-12-18", "2026-12-18", "2026-12-19", 0},     // a new period: nothing yet
        {"", 0, "2026-12-18", "2026-12-18", "2026-12-18", 11},              // never answered
    };
    for (const auto &c : cases) {
        FarmState state = Fresh();
        strcpy(state.KnownPeriod, c.KnownPeriod);
        state.Known = T(1000, 0);
        state.KnownBatch = c.KnownBatch;
        state.LastBatchId = 5;
        state.InFlight = true;
        strcpy(state.BatchPeriod, c.BatchPeriod);
        state.Batch = T(10, 0);
        strcpy(state.PendingPeriod, c.PendingPeriod);
        state.Pending = T(1, 0);
        FarmTotals view = FarmView(&state, c.Period);
        EXPECT_EQ(view.Up, c.Up) << "known " << c.KnownPeriod << "@" << c.KnownBatch << " batch " << c.BatchPeriod
                                 << " pending " << c.PendingPeriod << " viewed " << c.Period;
    }
}

TEST(FarmState, BytesOfAnEndedPeriodKeepTheirPeriodWhenTheyCan)
{
    // No batch in flight: yesterday's pending bytes are sealed for yesterday.
    FarmState state = Fresh();
    AddPendingBytes(&state, "2026-12-17", true, 40);
    AddPendingBytes(&state, "2026-12-18", true, 2);
    ASSERT_TRUE(state.InFlight);
    EXPECT_STREQ(state.BatchPeriod, "2026-12-17");
    ExpectTotals(state.Batch, 40, 0, "yesterday's batch");
    EXPECT_STREQ(state.PendingPeriod, "2026-12-18");
    ExpectTotals(state.Pending, 2, 0, "today's pending");

    // A batch in flight: yesterday's pending bytes join today, still once.
    FarmState blocked = Fresh();
    AddPendingBytes(&blocked, "2026-12-17", true, 40);
    ASSERT_TRUE(SealBatch(&blocked));
    AddPendingBytes(&blocked, "2026-12-17", true, 7);
    AddPendingBytes(&blocked, "2026-12-18", true, 2);
    EXPECT_STREQ(blocked.BatchPeriod, "2026-12-17");
    ExpectTotals(blocked.Batch, 40, 0, "the batch in flight is untouched");
    EXPECT_STREQ(blocked.PendingPeriod, "2026-12-18");
    ExpectTotals(blocked.Pending, 9, 0, "carried over");
}

TEST(FarmState, SumsSaturateAtTheColumnsTop)
{
    FarmState state = Fresh();
    AddPendingBytes(&state, "2026-12-18", true, Ceiling - 1);
    AddPendingBytes(&state, "2026-12-18", true, 5);
    AddPendingBytes(&state, "2026-12-18", false, ~0ull);
    ExpectTotals(state.Pending, Ceiling, Ceiling, "pending");
    strcpy(state.KnownPeriod, "2026-12-18");
    state.Known = T(Ceiling, 1);
    ExpectTotals(FarmView(&state, "2026-12-18"), Ceiling, Ceiling, "view");
}

TEST(NewerFarmAnswer, LaterPeriodOrLargerSumWins)
{
    struct {
        const char *Period;
        unsigned long long Up, Down, Batch;
        bool Newer;
    } const cases[] = {
        // known: 2026-12-18, 100 up + 50 down, batch 3
        {"2026-12-18", 100, 51, 3, true},
        {"2026-12-18", 99, 50, 9, false},  // a read that finished late
        {"2026-12-18", 100, 50, 3, true},  // the same snapshot
        {"2026-12-18", 100, 50, 4, true},
        {"2026-12-18", 100, 50, 2, false},
        {"2026-12-19", 0, 0, 0, true},     // the first answer of a new period
        {"2026-12-17", 999, 999, 9, false},
        {"2027-01-01", 0, 0, 0, true},
    };
    FarmState state = Fresh();
    strcpy(state.KnownPeriod, "2026-12-18");
    state.Known = T(100, 50);
    state.KnownBatch = 3;
    for (const auto &c : cases) {
        FarmTotals answer = T(c.Up, c.Down);
        EXPECT_EQ(NewerFarmAnswer(&state, c.Period, &answer, c.Batch), c.Newer)
            << c.Period << " " << c.Up << "+" << c.Down << " batch " << c.Batch;
    }
    FarmState empty = Fresh();
    FarmTotals zero = T(0, 0);
    EXPECT_TRUE(NewerFarmAnswer(&empty, "2026-12-18", &zero, 0));
}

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

TEST(SqlStateMeansMissingTable, PostgresAndStandardCodes)
{
    EXPECT_TRUE(SqlStateMeansMissingTable("42P01"));
    EXPECT_TRUE(SqlStateMeansMissingTable("42S02"));
    EXPECT_FALSE(SqlStateMeansMissingTable("42601"));  // a syntax error is no reason to create
    EXPECT_FALSE(SqlStateMeansMissingTable("08S01"));
    EXPECT_FALSE(SqlStateMeansMissingTable(""));
}

}  // namespace

namespace {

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
    strcpy(states[1].ServerId, std::string(100, 's').c_str());
    strcpy(states[1].Farm, std::string(100, 'f').c_str());
    for (const FarmState &state : states) {
        unsigned char bytes[FarmStateEncodedSize];
        ASSERT_EQ(EncodeFarmState(&state, bytes, sizeof bytes), FarmStateEncodedSize);
        FarmState back;
        ASSERT_TRUE(DecodeFarmState(bytes, sizeof bytes, &back));
        EXPECT_TRUE(Same(state, back));
    }
    unsigned char small[FarmStateEncodedSize - 1];
    FarmState state = Full();
    EXPECT_EQ(EncodeFarmState(&state, small, sizeof small), 0);
}

TEST(FarmStateEncoding, RefusesWhatItDidNotWrite)
{
    FarmState state = Full();
    unsigned char good[FarmStateEncodedSize];
    EncodeFarmState(&state, good, sizeof good);
    const int serverAt = 4, farmAt = 104, periodsAt = 204, flagAt = FarmStateEncodedSize - 1;
    struct {
        const char *What;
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
    nowhere.InFlight = false;
    EncodeFarmState(&nowhere, bytes, sizeof bytes);
    EXPECT_TRUE(DecodeFarmState(bytes, sizeof bytes, &read));
}

TEST(SwitchFarm, ForgetsTheKnownTotalsAndKeepsTheBytes)
{
    FarmState state = Full();
    SwitchFarm(&state, "default");
    EXPECT_TRUE(Same(state, Full())) << "the same farm changes nothing";
    SwitchFarm(&state, "east");
    EXPECT_STREQ(state.Farm, "east");
    EXPECT_STREQ(state.KnownPeriod, "");
    EXPECT_EQ(state.Known.Up + state.Known.Down + state.KnownBatch, 0u);
    EXPECT_TRUE(state.InFlight);
    EXPECT_EQ(state.LastBatchId, Full().LastBatchId);
    EXPECT_EQ(state.Pending.Up, 1u);
}

}  // namespace
