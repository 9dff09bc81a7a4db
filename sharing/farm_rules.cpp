#include "sharing/farm_rules.h"

#include <string.h>

// BIGINT's top: the columns are signed 64-bit in every database the hook meets.
static const unsigned long long FarmCeiling = 0x7FFFFFFFFFFFFFFFull;

static unsigned long long AddSaturated(unsigned long long a, unsigned long long b)
{
    if (a > FarmCeiling || b > FarmCeiling - a)
        return FarmCeiling;
    return a + b;
}

static void AddTotals(FarmTotals *sum, const FarmTotals *more)
{
    sum->Up = AddSaturated(sum->Up, more->Up);
    sum->Down = AddSaturated(sum->Down, more->Down);
}

static void CopyKey(char *to, const char *from)
{
    size_t length = strlen(from);
    if (length >= FarmPeriodKeySize)
        length = FarmPeriodKeySize - 1;
    memcpy(to, from, length);
    to[length] = '\0';
}

static void PutDigits(char *out, int value, int digits)
{
    for (int i = digits - 1; i >= 0; i--) {
        out[i] = (char)('0' + value % 10);
        value /= 10;
    }
}

static bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool FormatPeriodKey(int year, int month, int day, char *out, int size)
{
    if (size < 1)
        return false;
    out[0] = '\0';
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

static void StepBackDays(int *year, int *month, int *day, int count)
{
    while (count-- > 0) {
        if (--*day >= 1)
            continue;
        if (--*month < 1) {
            *month = 12;
            --*year;
        }
        *day = DaysInMonth(*year, *month);
    }
}

void PeriodStartDate(const LocalTime *date, PeriodKind kind, int startDay, int *year, int *month, int *day)
{
    *year = date->Year;
    *month = date->Month;
    *day = date->Day;
    if (kind == PeriodWeek) {
        int start = startDay < 0 ? 0 : startDay > 6 ? 6 : startDay;
        StepBackDays(year, month, day, (date->Weekday - start + 7) % 7);
    } else if (kind == PeriodMonth) {
        // 28 at most: every month has that day, so every period has one start.
        int start = startDay < 1 ? 1 : startDay > 28 ? 28 : startDay;
        if (*day < start && --*month < 1) {
            *month = 12;
            --*year;
        }
        *day = start;
    }
}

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
    if (length == 0) {
        memcpy(id, "server", 6);
        length = 6;
    }
    id[length++] = '-';
    static const char hex[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4)
        id[length++] = hex[(random >> shift) & 0xF];
    id[length] = '\0';
    int copied = length < size - 1 ? length : size - 1;
    memcpy(out, id, (size_t)copied);
    out[copied] = '\0';
}

static bool Empty(const FarmTotals *totals)
{
    return totals->Up == 0 && totals->Down == 0;
}

void AddPendingBytes(FarmPending *state, const char *period, bool upload, unsigned long long size)
{
    if (strcmp(state->PendingPeriod, period) != 0) {
        // An earlier period's bytes keep their period when they can still
        // get a batch of their own; a batch in flight blocks that.
        if (!Empty(&state->Pending) && !state->InFlight)
            SealBatch(state);
        CopyKey(state->PendingPeriod, period);
    }
    if (upload)
        state->Pending.Up = AddSaturated(state->Pending.Up, size);
    else
        state->Pending.Down = AddSaturated(state->Pending.Down, size);
}

bool SealBatch(FarmPending *state)
{
    if (state->InFlight)
        return true;
    if (Empty(&state->Pending))
        return false;
    state->LastBatchId++;
    state->InFlight = true;
    CopyKey(state->BatchPeriod, state->PendingPeriod);
    state->Batch = state->Pending;
    state->Pending.Up = 0;
    state->Pending.Down = 0;
    return true;
}

static unsigned long long Sum(const FarmTotals *totals)
{
    return AddSaturated(totals->Up, totals->Down);
}

bool NewerFarmAnswer(const FarmPending *state, const char *period, const FarmTotals *farm,
                     unsigned long long serverBatch)
{
    if (state->KnownPeriod[0] == '\0')
        return true;
    int order = strcmp(period, state->KnownPeriod);
    if (order != 0)
        return order > 0;
    unsigned long long known = Sum(&state->Known), answered = Sum(farm);
    if (answered != known)
        return answered > known;
    return serverBatch >= state->KnownBatch;
}

void ApplyFarmAnswer(FarmPending *state, const char *period, const FarmTotals *farm, unsigned long long serverBatch)
{
    if (state->InFlight && strcmp(state->BatchPeriod, period) == 0 && serverBatch >= state->LastBatchId) {
        state->InFlight = false;
        state->Batch.Up = 0;
        state->Batch.Down = 0;
    }
    if (NewerFarmAnswer(state, period, farm, serverBatch)) {
        CopyKey(state->KnownPeriod, period);
        state->Known = *farm;
        state->KnownBatch = serverBatch;
    }
}

FarmTotals FarmView(const FarmPending *state, const char *period)
{
    FarmTotals view = {0, 0};
    bool known = strcmp(state->KnownPeriod, period) == 0;
    if (known)
        view = state->Known;
    if (state->InFlight && strcmp(state->BatchPeriod, period) == 0 && !(known && state->KnownBatch >= state->LastBatchId))
        AddTotals(&view, &state->Batch);
    if (strcmp(state->PendingPeriod, period) == 0)
        AddTotals(&view, &state->Pending);
    return view;
}

GateStep DecideGate(unsigned long long next, unsigned long long now)
{
    if (next == 0)
        return GatePass;
    return now >= next ? GateClaim : GateShut;
}

unsigned long long GateAfterFailure(unsigned long long now)
{
    return now + FarmRetryMilliseconds;
}

bool SqlStateMeansMissingTable(const char *state)
{
    return strcmp(state, "42P01") == 0 || strcmp(state, "42S02") == 0;
}
