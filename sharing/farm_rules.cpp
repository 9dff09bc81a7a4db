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

static bool LeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int MonthLength(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : days[month - 1];
}

bool FormatPeriodKey(int year, int month, int day, char *out, int size)
{
    if (size < 1)
        return false;
    out[0] = '\0';
    if (size < FarmPeriodKeySize || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > MonthLength(year, month))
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
        *day = MonthLength(*year, *month);
    }
}

void PeriodStartDate(const LocalTime *date, FarmPeriodKind kind, int startDay, int *year, int *month, int *day)
{
    *year = date->Year;
    *month = date->Month;
    *day = date->Day;
    if (kind == FarmWeekly) {
        int start = startDay >= 1 && startDay <= 7 ? startDay % 7 : 1;  // as a Weekday: 0 = Sunday
        StepBackDays(year, month, day, (date->Weekday - start + 7) % 7);
    } else if (kind == FarmMonthly) {
        int start = startDay >= 1 && startDay <= 31 ? startDay : 1;
        int here = start < MonthLength(*year, *month) ? start : MonthLength(*year, *month);
        if (*day >= here) {
            *day = here;
            return;
        }
        if (--*month < 1) {
            *month = 12;
            --*year;
        }
        *day = start < MonthLength(*year, *month) ? start : MonthLength(*year, *month);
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

void AddPendingBytes(FarmState *state, const char *period, bool upload, unsigned long long size)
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

bool SealBatch(FarmState *state)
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

bool NewerFarmAnswer(const FarmState *state, const char *period, const FarmTotals *farm,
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

void ApplyFarmAnswer(FarmState *state, const char *period, const FarmTotals *farm, unsigned long long serverBatch)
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

FarmTotals FarmView(const FarmState *state, const char *period)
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

static const unsigned char StateTag[4] = {'T', 'V', 'F', '1'};

static size_t BoundedLength(const char *text, size_t most)
{
    size_t length = 0;
    while (length < most && text[length])
        length++;
    return length;
}

static void PutText(unsigned char **at, const char *text, int width)
{
    size_t length = BoundedLength(text, (size_t)width);
    memcpy(*at, text, length);
    memset(*at + length, 0, (size_t)width - length);
    *at += width;
}

static void PutNumber(unsigned char **at, unsigned long long value)
{
    for (int i = 0; i < 8; i++)
        (*at)[i] = (unsigned char)(value >> (8 * i));
    *at += 8;
}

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
    int length = 0;
    while (length < width && (*at)[length])
        length++;
    for (int i = 0; i < width; i++) {
        unsigned char c = (*at)[i];
        if (i < length ? (c < 0x20 || c > 0x7E) : c != 0)
            return false;
    }
    memcpy(out, *at, (size_t)length);
    out[length] = '\0';
    *at += width;
    return true;
}

static bool TakePeriod(const unsigned char **at, char *out)
{
    if (!TakeText(at, out, 10))
        return false;
    if (out[0] == '\0')
        return true;
    int year = 0, month = 0, day = 0;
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
    return FormatPeriodKey(year, month, day, again, sizeof again);
}

static unsigned long long TakeNumber(const unsigned char **at)
{
    unsigned long long value = 0;
    for (int i = 7; i >= 0; i--)
        value = (value << 8) | (*at)[i];
    *at += 8;
    return value;
}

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
    if (*at > 1)
        return false;
    read.InFlight = *at == 1;
    // A batch in flight needs its period: it names the row it goes to.
    if (read.InFlight && read.BatchPeriod[0] == '\0')
        return false;
    *state = read;
    return true;
}

void SwitchFarm(FarmState *state, const char *farm)
{
    if (strcmp(state->Farm, farm) == 0)
        return;
    size_t length = BoundedLength(farm, FarmNameMaxLength);
    memcpy(state->Farm, farm, length);
    state->Farm[length] = '\0';
    state->KnownPeriod[0] = '\0';
    state->Known.Up = state->Known.Down = 0;
    state->KnownBatch = 0;
}
