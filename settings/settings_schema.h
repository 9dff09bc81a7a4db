// What TavikHook.ini holds and how each value is read: the one place that
// names a section or a key. The hook's loader walks the key table in its
// order, and every tool takes names, defaults and rules from here, so that
// what a tool says about the file is what the hook does with it.
// Platform-free: the profile reads themselves are in settings_file.cpp.
#ifndef TAVIKHOOK_SETTINGS_SCHEMA_H
#define TAVIKHOOK_SETTINGS_SCHEMA_H

#include <stddef.h>
#include "base/civil_time.h"
#include "base/fixed_text.h"

extern const char GlobalSection[];    // "GLOBAL"
extern const char UploadSection[];    // "Upload"
extern const char DownloadSection[];  // "Download"
extern const char SharedSection[];    // "Shared"
extern const char *const SettingsSections[4];

extern const char LogFileKey[];
extern const char LoggingKey[];
extern const char TotalFlowLimitKey[];
extern const char ServerBlockMsgKey[];
extern const char UploadFlowLimitKey[];
extern const char UploadBlockMsgKey[];
extern const char DownloadFlowLimitKey[];
extern const char DownloadBlockMsgKey[];
extern const char WarnPercentKey[];
extern const char TotalFlowLimitMBKey[];
extern const char UploadFlowLimitMBKey[];
extern const char DownloadFlowLimitMBKey[];
extern const char ResetPeriodKey[];
extern const char PeriodStartDayKey[];
extern const char EventLogKey[];
extern const char SharedConnectionKey[];  // [Shared] Connection: the farm's ODBC connection string
extern const char SharedFarmKey[];        // [Shared] Farm: the quota's name in the table
// The farm's name when Farm is missing or empty.
extern const char DefaultFarmName[];
// ExceptIp1, ExceptIp2, ... in GLOBAL; the first missing or empty one ends the list.
extern const char ExceptKeyPrefix[];

enum ResetPeriodKind { PeriodDay, PeriodWeek, PeriodMonth };

enum { MaxWarnLevels = 4 };

// The usable levels of WarnPercent, ascending, without repeats.
struct WarnLevelSet {
    int Levels[MaxWarnLevels];
    int Count;
};

struct HookSettingsData {
    char SettingsPath[TextBufferSize];
    char LogFile[TextBufferSize];
    bool Logging;
    int TotalFlowLimit;  // bytes, as the platform's integer read gives them
    char ServerBlockMsg[TextBufferSize];
    int UploadFlowLimit;
    char UploadBlockMsg[TextBufferSize];
    int DownloadFlowLimit;
    char DownloadBlockMsg[TextBufferSize];
    WarnLevelSet WarnLevels;
    // Megabytes; 0 leaves the limit to its byte key.
    long long TotalFlowLimitMB;
    long long UploadFlowLimitMB;
    long long DownloadFlowLimitMB;
    ResetPeriodKind ResetPeriod;
    int PeriodStartDay;  // as read; EffectiveStartDay gives the day used
    bool EventLog;       // the notices also go to the Windows Event Log
    // The reply of a refusal by a user's limit (TavikUsers.ini); empty: the
    // server's reply of that kind.
    char UserBlockMsg[TextBufferSize];
    // Empty: the counts are this server's own, as without the section.
    char SharedConnection[TextBufferSize];
    char SharedFarm[TextBufferSize];
};

// How a key's value is read and what field it fills.
enum SettingKind {
    TextSetting,       // the text as the profile read gives it
    LoggingSetting,    // "ON" in any case; read only when LogFile is set
    IntegerSetting,    // the platform's integer read, default 0
    MegabyteSetting,   // leading digits of the text, up to MaxLimitMegabytes
    WarnLevelSetting,  // up to MaxWarnLevels numbers from 1 to 99
    PeriodSetting,     // Day, Week or Month in any case; Day otherwise
    SwitchSetting,     // "ON" in any case; off otherwise
};

// The bytes of the field a kind fills.
size_t SettingFieldSize(SettingKind kind);

struct SettingKey {
    const char *Section;
    const char *Key;
    SettingKind Kind;
    size_t Field;  // offset in HookSettingsData
};

// Every key in the order the hook reads them: the original keys first and
// in their original order, so that a file without the newer keys is read
// exactly as before.
extern const SettingKey SettingKeys[];
extern const int SettingKeyCount;
// The original keys are the first this many of the table.
extern const int OriginalKeyCount;

// The key of a name in a section, ignoring case as the profile read does; NULL when unknown.
const SettingKey *FindSettingKey(const char *section, const char *key);

enum FlowLimitId { TotalLimit = 1, DownloadLimit = 2, UploadLimit = 3 };

struct FlowLimits {
    long long Total;  // bytes; 0 means none
    long long Download;
    long long Upload;
};

// The three limits, in the order a person reads them: total, upload, download.
struct FlowLimitKeys {
    FlowLimitId Id;
    const char *Name;  // "total", "upload", "download"
    const char *Covers;  // the commands it refuses: "upload and download", ...
    const char *Section;
    const char *ByteKey;
    const char *MegabyteKey;
    const char *MessageKey;
    size_t ByteField;  // offsets in HookSettingsData
    size_t MegabyteField;
    size_t MessageField;
};

extern const FlowLimitKeys FlowLimitTable[3];
const FlowLimitKeys *FlowLimitKeysOf(FlowLimitId id);

// 9 EB: the largest limit whose bytes still fit in 63 bits.
extern const long long MaxLimitMegabytes;
extern const long long BytesPerMegabyte;

// A megabyte key above 0 rules its limit; the byte key otherwise.
bool MegabyteKeyRules(const HookSettingsData *settings, FlowLimitId id);
// The name of the key that rules a limit, by that rule, whether or not it sets one.
const char *RulingLimitKey(const HookSettingsData *settings, FlowLimitId id);
long long FlowLimitOf(const HookSettingsData *settings, FlowLimitId id);
FlowLimits FlowLimitsOf(const HookSettingsData *settings);
// The reply of a command that this limit refuses; it lives in settings, so
// its address outlasts the event.
const char *RefusalReplyOf(const HookSettingsData *settings, FlowLimitId id);

// The rule of the newer numeric keys: blanks, then leading decimal digits;
// what follows is ignored, as the platform's integer read ignores it. No
// sign: "-5" has no leading digit. False when there is no digit; a number
// above cap reads as cap.
bool ReadLeadingNumber(const char *text, long long cap, long long *value, const char **rest);

// WarnPercent's members, separated by commas or blanks, each read by
// ReadLeadingNumber. Usable levels (1 to 99, the first MaxWarnLevels of
// them) are sorted and repeats dropped; the rest are counted in dropped.
struct WarnLevelRead {
    WarnLevelSet Set;
    int Dropped;  // members that are 0, 100 or more, have no digit, or come after the fourth
};
WarnLevelRead ReadWarnLevels(const char *text);

ResetPeriodKind ReadResetPeriod(const char *text);
// PeriodStartDay as used: Week 1 (Monday) to 7 (Sunday), Month 1 to 31;
// out of range means the default, 1. Day periods have no start day: 0.
int EffectiveStartDay(ResetPeriodKind period, int startDay);

// The hook's calendar period that a ResetPeriod names.
CalendarPeriod CalendarPeriodOfReset(ResetPeriodKind period);

// The counting period that holds a local date, as the hook counts it:
// its first date, and the first date of the one after.
struct PeriodDays {
    CivilDate Start;
    CivilDate Next;
};
// startDay as read (PeriodStartDay); EffectiveStartDay is applied here.
PeriodDays PeriodOfDay(CivilDate date, ResetPeriodKind period, int startDay);

#endif
