/*
 * Holds the names of the settings file's sections and keys, and the rules that turn their text
 * into limits, warning levels and counting periods. SettingKeys ties each key to a kind and to the
 * offset of a field in HookSettingsData, so a reader can fill the structure by walking the table.
 * FlowLimitTable ties each limit to its keys and fields; the limit functions find their row there
 * by id and fetch the value through FieldOf. The text readers and period functions work on their
 * arguments alone, and the tables are constant.
 */
#include "settings/settings_schema.h"

#include <string.h>
#include "settings/user_limits.h"

// A const at this level is private to its source file unless declared extern before; the header's
// declarations give these names to the rest of the program.
const char GlobalSection[] = "GLOBAL";
const char UploadSection[] = "Upload";
const char DownloadSection[] = "Download";
const char SharedSection[] = "Shared";
const char *const SettingsSections[4] = {GlobalSection, UploadSection, DownloadSection, SharedSection};

const char LogFileKey[] = "LogFile";
const char LoggingKey[] = "Logging";
const char TotalFlowLimitKey[] = "TotalFlowLimit";
const char ServerBlockMsgKey[] = "ServerBlockMsg";
const char UploadFlowLimitKey[] = "UploadFlowLimit";
const char UploadBlockMsgKey[] = "UploadBlockMsg";
const char DownloadFlowLimitKey[] = "DownloadFlowLimit";
const char DownloadBlockMsgKey[] = "DownloadBlockMsg";
const char WarnPercentKey[] = "WarnPercent";
const char TotalFlowLimitMBKey[] = "TotalFlowLimitMB";
const char UploadFlowLimitMBKey[] = "UploadFlowLimitMB";
const char DownloadFlowLimitMBKey[] = "DownloadFlowLimitMB";
const char ResetPeriodKey[] = "ResetPeriod";
const char PeriodStartDayKey[] = "PeriodStartDay";
const char EventLogKey[] = "EventLog";
const char SharedConnectionKey[] = "Connection";
const char SharedFarmKey[] = "Farm";
const char DefaultFarmName[] = "default";
const char ExceptKeyPrefix[] = "ExceptIp";

// Times BytesPerMegabyte this is 9,000,000,000,000,000,000, just under the largest long long,
// 9,223,372,036,854,775,807.
const long long MaxLimitMegabytes = 9000000000000LL;
const long long BytesPerMegabyte = 1000000;

#define FIELD(name) offsetof(HookSettingsData, name)

// A row's kind must fit the type of the field its offset names, because SettingFieldSize knows
// only the kind: IntegerSetting on a long long field would cover just part of it. LogFile stands
// before Logging because Logging is read only when LogFile is set.
const SettingKey SettingKeys[] = {
    {GlobalSection, LogFileKey, TextSetting, FIELD(LogFile)},
    {GlobalSection, LoggingKey, LoggingSetting, FIELD(Logging)},
    {GlobalSection, TotalFlowLimitKey, IntegerSetting, FIELD(TotalFlowLimit)},
    {GlobalSection, ServerBlockMsgKey, TextSetting, FIELD(ServerBlockMsg)},
    {UploadSection, UploadFlowLimitKey, IntegerSetting, FIELD(UploadFlowLimit)},
    {UploadSection, UploadBlockMsgKey, TextSetting, FIELD(UploadBlockMsg)},
    {DownloadSection, DownloadFlowLimitKey, IntegerSetting, FIELD(DownloadFlowLimit)},
    {DownloadSection, DownloadBlockMsgKey, TextSetting, FIELD(DownloadBlockMsg)},
    {GlobalSection, WarnPercentKey, WarnLevelSetting, FIELD(WarnLevels)},
    {GlobalSection, TotalFlowLimitMBKey, MegabyteSetting, FIELD(TotalFlowLimitMB)},
    {UploadSection, UploadFlowLimitMBKey, MegabyteSetting, FIELD(UploadFlowLimitMB)},
    {DownloadSection, DownloadFlowLimitMBKey, MegabyteSetting, FIELD(DownloadFlowLimitMB)},
    {GlobalSection, ResetPeriodKey, PeriodSetting, FIELD(ResetPeriod)},
    {GlobalSection, PeriodStartDayKey, IntegerSetting, FIELD(PeriodStartDay)},
    {GlobalSection, EventLogKey, SwitchSetting, FIELD(EventLog)},
    {GlobalSection, UserBlockMsgKey, TextSetting, FIELD(UserBlockMsg)},
    {SharedSection, SharedConnectionKey, TextSetting, FIELD(SharedConnection)},
    {SharedSection, SharedFarmKey, TextSetting, FIELD(SharedFarm)},
};
const int SettingKeyCount = (int)(sizeof SettingKeys / sizeof SettingKeys[0]);
// Counts the rows from LogFile to DownloadBlockMsg; a row put in among them would push
// DownloadBlockMsg out of the original keys.
const int OriginalKeyCount = 8;

// Row order differs from the ids: DownloadLimit is 2 but stands third. Rows are therefore found by
// Id, through FlowLimitKeysOf, and not by position.
const FlowLimitKeys FlowLimitTable[3] = {
    {TotalLimit, "total", "upload and download", GlobalSection, TotalFlowLimitKey, TotalFlowLimitMBKey,
     ServerBlockMsgKey, FIELD(TotalFlowLimit), FIELD(TotalFlowLimitMB), FIELD(ServerBlockMsg)},
    {UploadLimit, "upload", "upload", UploadSection, UploadFlowLimitKey, UploadFlowLimitMBKey, UploadBlockMsgKey,
     FIELD(UploadFlowLimit), FIELD(UploadFlowLimitMB), FIELD(UploadBlockMsg)},
    {DownloadLimit, "download", "download", DownloadSection, DownloadFlowLimitKey, DownloadFlowLimitMBKey,
     DownloadBlockMsgKey, FIELD(DownloadFlowLimit), FIELD(DownloadFlowLimitMB), FIELD(DownloadBlockMsg)},
};

#undef FIELD

// The profile functions compare names without regard to ASCII case.
static bool SameName(const char *a, const char *b)
{
    for (;; a++, b++) {
        char x = (*a >= 'a' && *a <= 'z') ? (char)(*a - 'a' + 'A') : *a;
        char y = (*b >= 'a' && *b <= 'z') ? (char)(*b - 'a' + 'A') : *b;
        // Also ends the loop when one name is shorter, as its NUL differs from the other's letter;
        // neither string is read past its end.
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

size_t SettingFieldSize(SettingKind kind)
{
    switch (kind) {
    case TextSetting:
        return TextBufferSize;
    case LoggingSetting:
    case SwitchSetting:
        return sizeof(bool);
    case IntegerSetting:
        return sizeof(int);
    case MegabyteSetting:
        return sizeof(long long);
    case WarnLevelSetting:
        return sizeof(WarnLevelSet);
    case PeriodSetting:
        return sizeof(ResetPeriodKind);
    }
    return 0;
}

const SettingKey *FindSettingKey(const char *section, const char *key)
{
    for (int i = 0; i < SettingKeyCount; i++)
        if (SameName(SettingKeys[i].Section, section) && SameName(SettingKeys[i].Key, key))
            return &SettingKeys[i];
    return NULL;
}

// NULL comes back only for a value outside the enum. The functions below use the row without a
// test, so id must be one of the three limits.
const FlowLimitKeys *FlowLimitKeysOf(FlowLimitId id)
{
    for (int i = 0; i < 3; i++)
        if (FlowLimitTable[i].Id == id)
            return &FlowLimitTable[i];
    return NULL;
}

// The offset counts bytes, hence the step through const char. T must be the exact type of the
// field at that offset.
template <typename T> static const T *FieldOf(const HookSettingsData *settings, size_t offset)
{
    return (const T *)((const char *)settings + offset);
}

bool MegabyteKeyRules(const HookSettingsData *settings, FlowLimitId id)
{
    return *FieldOf<long long>(settings, FlowLimitKeysOf(id)->MegabyteField) > 0;
}

const char *RulingLimitKey(const HookSettingsData *settings, FlowLimitId id)
{
    const FlowLimitKeys *keys = FlowLimitKeysOf(id);
    return MegabyteKeyRules(settings, id) ? keys->MegabyteKey : keys->ByteKey;
}

// With a megabyte key of 500 the limit is 500,000,000 bytes, whatever the byte key says; with 0 it
// is the byte key's int, widened. The product stays in range as long as the field was read with
// MaxLimitMegabytes as its cap.
long long FlowLimitOf(const HookSettingsData *settings, FlowLimitId id)
{
    const FlowLimitKeys *keys = FlowLimitKeysOf(id);
    if (MegabyteKeyRules(settings, id))
        return *FieldOf<long long>(settings, keys->MegabyteField) * BytesPerMegabyte;
    return *FieldOf<int>(settings, keys->ByteField);
}

FlowLimits FlowLimitsOf(const HookSettingsData *settings)
{
    // Follows the member order of FlowLimits: total, download, upload. All three have one type, so
    // a swap here would compile and exchange two limits.
    FlowLimits limits = {FlowLimitOf(settings, TotalLimit), FlowLimitOf(settings, DownloadLimit),
                         FlowLimitOf(settings, UploadLimit)};
    return limits;
}

const char *RefusalReplyOf(const HookSettingsData *settings, FlowLimitId id)
{
    return FieldOf<char>(settings, FlowLimitKeysOf(id)->MessageField);
}

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// cap must be at least 9, or a single digit could exceed it. On false value is left untouched, but
// rest, if given, is still set to the first character that is no blank.
bool ReadLeadingNumber(const char *text, long long cap, long long *value, const char **rest)
{
    while (IsBlank(*text))
        text++;
    long long number = 0;
    const char *start = text;
    for (; *text >= '0' && *text <= '9'; text++) {
        int digit = *text - '0';
        // Tests before multiplying, so nothing overflows. With cap 1000, "1234" reaches 123, which
        // is above (1000 - 4) / 10 = 99, and becomes 1000; further digits keep it there and are
        // still consumed, so rest lands after the whole number.
        number = number > (cap - digit) / 10 ? cap : number * 10 + digit;
    }
    if (rest)
        *rest = text;
    if (text == start)
        return false;
    *value = number;
    return true;
}

// "80, 50,80 95%" gives the levels 50, 80, 95 with Dropped 0: the second 80 is a repeat, which is
// not counted, and the percent sign follows the digits.
WarnLevelRead ReadWarnLevels(const char *text)
{
    WarnLevelRead read;
    memset(&read, 0, sizeof read);
    const char *p = text;
    while (*p) {
        while (*p == ',' || IsBlank(*p))
            p++;
        // Without this, separators at the end of the text would yield an empty member and count as
        // dropped.
        if (*p == '\0')
            break;
        const char *end = p;
        while (*end && *end != ',' && !IsBlank(*end))
            end++;
        char member[32];
        size_t length = (size_t)(end - p) < sizeof member - 1 ? (size_t)(end - p) : sizeof member - 1;
        memcpy(member, p, length);
        member[length] = '\0';
        p = end;

        long long level = 0;
        // The cap of 1000 lies outside the range, so a number too long to hold still fails the
        // test against 99.
        if (!ReadLeadingNumber(member, 1000, &level, NULL) || level < 1 || level > 99) {
            read.Dropped++;
            continue;
        }
        // Looked for before the test for a full set, so that in "10,20,30,40,10" the last member
        // is a repeat and not a dropped one.
        bool repeated = false;
        for (int i = 0; i < read.Set.Count; i++)
            repeated = repeated || read.Set.Levels[i] == (int)level;
        if (repeated)
            continue;
        // The first four in the order of the text stay, not the lowest: "90 80 70 60 10" keeps 60
        // to 90 and drops 10.
        if (read.Set.Count == MaxWarnLevels) {
            read.Dropped++;
            continue;
        }
        // Kept sorted as it fills: at most four, so insertion is the whole sort.
        int at = read.Set.Count++;
        // Higher levels move up one place until the new one fits: with 80 stored, 50 moves it to
        // the second place and takes the first.
        while (at > 0 && read.Set.Levels[at - 1] > (int)level) {
            read.Set.Levels[at] = read.Set.Levels[at - 1];
            at--;
        }
        read.Set.Levels[at] = (int)level;
    }
    return read;
}

// The whole text must match, so "week" is a week but "Weekly", like an empty text, is a day.
ResetPeriodKind ReadResetPeriod(const char *text)
{
    if (SameName(text, "Week"))
        return PeriodWeek;
    if (SameName(text, "Month"))
        return PeriodMonth;
    return PeriodDay;
}

int EffectiveStartDay(ResetPeriodKind period, int startDay)
{
    int last = period == PeriodWeek ? 7 : period == PeriodMonth ? 31 : 0;
    if (last == 0)
        return 0;
    return startDay >= 1 && startDay <= last ? startDay : 1;
}

CalendarPeriod CalendarPeriodOfReset(ResetPeriodKind period)
{
    // Mapped by name and not by a cast, so the two enums need not share their numbering.
    return period == PeriodWeek ? CalendarWeek : period == PeriodMonth ? CalendarMonth : CalendarDay;
}

PeriodDays PeriodOfDay(CivilDate date, ResetPeriodKind period, int startDay)
{
    CalendarPeriod kind = CalendarPeriodOfReset(period);
    int used = EffectiveStartDay(period, startDay);
    // Both dates come from the same kind and the same corrected start day, so that the end of a
    // period agrees with its start.
    PeriodDays days = {PeriodStart(date, kind, used), NextPeriodStart(date, kind, used)};
    return days;
}
