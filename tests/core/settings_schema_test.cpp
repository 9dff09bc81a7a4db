/*
 * Pins the table of settings keys and the functions that turn what was read into the values the
 * hook works with. The table tests fix order, unique names, field bounds and lookup by section;
 * the others take raw text and out-of-range numbers through to warning levels, limits in bytes and
 * period dates. No test changes anything another one reads, so their order does not matter.
 */
#include "settings/settings_schema.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(SettingKeys, OriginalKeysComeFirstInTheirOrderAndNoNameIsTwice)
{
    // The first nine places are fixed by position, so a new key goes in after these and, by the
    // next test, before the two shared ones.
    const char *const original[] = {LogFileKey,         LoggingKey,         TotalFlowLimitKey,
                                    ServerBlockMsgKey,  UploadFlowLimitKey, UploadBlockMsgKey,
                                    DownloadFlowLimitKey, DownloadBlockMsgKey, WarnPercentKey};
    // Stops the test when the table is shorter, since the loop below would read past its end.
    ASSERT_GE(SettingKeyCount, 9);
    for (int i = 0; i < 9; i++)
        EXPECT_STREQ(SettingKeys[i].Key, original[i]) << i;
    // Insert reports false for a name already in the set. The section plays no part, so one name
    // used in two sections fails too.
    std::set<std::string> seen;
    for (int i = 0; i < SettingKeyCount; i++) {
        EXPECT_TRUE(seen.insert(SettingKeys[i].Key).second) << SettingKeys[i].Key;
        // Field is a byte offset into HookSettingsData, and the size that goes with Kind must end
        // inside the struct.
        EXPECT_LE(SettingKeys[i].Field + SettingFieldSize(SettingKeys[i].Kind), sizeof(HookSettingsData));
    }
    // Logging is read only once LogFile is known.
    EXPECT_EQ(SettingKeys[1].Kind, LoggingSetting);
    EXPECT_EQ(SettingKeys[0].Field, offsetof(HookSettingsData, LogFile));
}

// Read after every other key, so that a file read without them makes the
// same profile reads in the same order as before.
TEST(SettingKeys, SharedKeysComeLastAsTexts)
{
    ASSERT_GE(SettingKeyCount, 2);
    const SettingKey *connection = &SettingKeys[SettingKeyCount - 2];
    const SettingKey *farm = &SettingKeys[SettingKeyCount - 1];
    EXPECT_STREQ(connection->Key, SharedConnectionKey);
    EXPECT_STREQ(farm->Key, SharedFarmKey);
    for (const SettingKey *key : {connection, farm}) {
        EXPECT_STREQ(key->Section, SharedSection);
        EXPECT_EQ(key->Kind, TextSetting);
    }
    for (int i = 0; i < SettingKeyCount - 2; i++)
        EXPECT_STRNE(SettingKeys[i].Section, SharedSection) << SettingKeys[i].Key;
}

TEST(SettingKeys, FoundInTheirOwnSectionWhateverTheCase)
{
    // Section and key must both match, letter case aside: DownloadFlowLimit is in the table, yet
    // asking for it under Upload gives null.
    struct {
        const char *Section, *Key;
        bool Known;
    } const cases[] = {
        {"GLOBAL", "LogFile", true},
        {"global", "logfile", true},
        {"Upload", "UPLOADFLOWLIMITMB", true},
        {"Download", "DownloadBlockMsg", true},
        {"Upload", "DownloadFlowLimit", false},  // a key read only in its own section
        {"GLOBAL", "ExceptIp1", false},          // the exception list is not a key of the table
        {"Shared", "LogFile", false},
        {"shared", "CONNECTION", true},
        {"Shared", "Farm", true},
        {"GLOBAL", "Connection", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindSettingKey(c.Section, c.Key) != nullptr, c.Known) << c.Section << " " << c.Key;
}

TEST(ReadLeadingNumber, BlanksThenDigitsAndNoSign)
{
    // Rest is where the read stopped: after "  \t42" it is the blank before the semicolon, and in
    // the rows without a number it is the whole text. Digits past the cap are still taken, so the
    // long row of nines leaves nothing over.
    struct {
        const char *Text;
        bool Read;
        long long Value;
        const char *Rest;
    } const cases[] = {
        {"10000", true, 10000, ""},
        {"  \t42 ; comment", true, 42, " ; comment"},
        {"10GB", true, 10, "GB"},
        {"2,000", true, 2, ",000"},
        {"007", true, 7, ""},
        {"", false, 0, ""},
        {"abc", false, 0, "abc"},
        {"-5", false, 0, "-5"},
        {"+5", false, 0, "+5"},
        {"9000000000000", true, 9000000000000LL, ""},
        {"9000000000001", true, 9000000000000LL, ""},               // the cap
        {"99999999999999999999999999", true, 9000000000000LL, ""},  // no overflow on the way
    };
    for (const auto &c : cases) {
        long long value = -1;
        const char *rest = nullptr;
        EXPECT_EQ(ReadLeadingNumber(c.Text, MaxLimitMegabytes, &value, &rest), c.Read) << c.Text;
        // After a failed read only the rest is checked; the number left in value is not part of
        // the rule.
        if (c.Read) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
        EXPECT_STREQ(rest, c.Rest) << c.Text;
    }
}

TEST(ReadWarnLevels, SortedWithoutRepeatsAndAtMostFour)
{
    // Dropped counts refused entries, not repeats: "80,80,80" keeps one 80 and drops none, while
    // 0, 100, 150, -5 and abc are five refusals. The limit of four applies in written order,
    // before the sort, which is why 10 is lost after 90 to 93 although it is the smallest.
    struct {
        const char *Text;
        std::vector<int> Levels;
        int Dropped;
    } const cases[] = {
        {"", {}, 0},
        {"80", {80}, 0},
        {"80%", {80}, 0},
        {"80, 95", {80, 95}, 0},
        {"95 80", {80, 95}, 0},
        {"95,,80 ,\t50", {50, 80, 95}, 0},
        {"80,80,80", {80}, 0},
        {"0, 100, 150, -5, abc, 50", {50}, 5},
        {"10,20,30,40,50", {10, 20, 30, 40}, 1},
        {"90,91,92,93,10", {90, 91, 92, 93}, 1},  // the fifth written is the one dropped
        {"1,99", {1, 99}, 0},
    };
    for (const auto &c : cases) {
        WarnLevelRead read = ReadWarnLevels(c.Text);
        EXPECT_EQ(std::vector<int>(read.Set.Levels, read.Set.Levels + read.Set.Count), c.Levels) << c.Text;
        EXPECT_EQ(read.Dropped, c.Dropped) << c.Text;
    }
}

TEST(ResetPeriod, NamesInAnyCaseAndDayOtherwise)
{
    EXPECT_EQ(ReadResetPeriod("Week"), PeriodWeek);
    EXPECT_EQ(ReadResetPeriod("MONTH"), PeriodMonth);
    EXPECT_EQ(ReadResetPeriod("day"), PeriodDay);
    EXPECT_EQ(ReadResetPeriod(""), PeriodDay);
    EXPECT_EQ(ReadResetPeriod("Weekly"), PeriodDay);
    EXPECT_EQ(ReadResetPeriod(" Week"), PeriodDay);

    // A week takes start days 1 to 7 and a month 1 to 31; a number outside its range becomes 1.
    // The day period has no start day, so the 5 read for it turns into 0.
    struct {
        ResetPeriodKind Period;
        int Read, Used;
    } const days[] = {
        {PeriodWeek, 0, 1},  {PeriodWeek, 1, 1},   {PeriodWeek, 7, 7},   {PeriodWeek, 8, 1},
        {PeriodWeek, -3, 1}, {PeriodMonth, 28, 28}, {PeriodMonth, 31, 31}, {PeriodMonth, 32, 1},
        {PeriodDay, 5, 0},
    };
    for (const auto &d : days)
        EXPECT_EQ(EffectiveStartDay(d.Period, d.Read), d.Used) << d.Period << " " << d.Read;
}

TEST(FlowLimitsOf, AMegabyteKeyAboveZeroRulesItsLimit)
{
    HookSettingsData settings;
    // Zero in all fields leaves the total's megabyte key at 0, so that limit stays with its byte
    // key while the other two follow their megabyte keys.
    memset(&settings, 0, sizeof settings);
    settings.TotalFlowLimit = 30000000;
    settings.UploadFlowLimit = 2147483647;
    settings.UploadFlowLimitMB = 50000;
    settings.DownloadFlowLimit = 20000000;
    // A megabyte is 1,000,000 bytes, so this cap of 9,000,000,000,000 gives 9 * 10^18, which still
    // fits a signed 64-bit number (about 9.22 * 10^18).
    settings.DownloadFlowLimitMB = MaxLimitMegabytes;
    FlowLimits limits = FlowLimitsOf(&settings);
    EXPECT_EQ(limits.Total, 30000000);
    EXPECT_EQ(limits.Upload, 50000000000LL);
    EXPECT_EQ(limits.Download, 9000000000000000000LL);

    strcpy(settings.ServerBlockMsg, "total");
    strcpy(settings.UploadBlockMsg, "up");
    strcpy(settings.DownloadBlockMsg, "down");
    EXPECT_STREQ(RefusalReplyOf(&settings, TotalLimit), "total");
    EXPECT_STREQ(RefusalReplyOf(&settings, UploadLimit), "up");
    EXPECT_STREQ(RefusalReplyOf(&settings, DownloadLimit), "down");
    EXPECT_STREQ(FlowLimitKeysOf(DownloadLimit)->MegabyteKey, "DownloadFlowLimitMB");

    // The key a tool names for each limit is the one that rules it.
    EXPECT_STREQ(RulingLimitKey(&settings, TotalLimit), "TotalFlowLimit");
    EXPECT_STREQ(RulingLimitKey(&settings, UploadLimit), "UploadFlowLimitMB");
    EXPECT_STREQ(RulingLimitKey(&settings, DownloadLimit), "DownloadFlowLimitMB");
    settings.DownloadFlowLimitMB = -1;  // never rules
    EXPECT_FALSE(MegabyteKeyRules(&settings, DownloadLimit));
    EXPECT_STREQ(RulingLimitKey(&settings, DownloadLimit), "DownloadFlowLimit");
    EXPECT_EQ(FlowLimitsOf(&settings).Download, 20000000);
}

std::string Text(CivilDate date)
{
    char text[DateTextSize];
    FormatDate(date, text, sizeof text);
    return text;
}

// The start day as read, out of range included: the period is the hook's.
TEST(PeriodOfDay, StartAndNextStartOfTheHooksPeriod)
{
    // Start is the first day of the period that holds Date, Next the first day of the one after.
    // On 18 December start day 20 is not reached yet, so the period began on 20 November. A start
    // day that a month lacks moves to that month's last day, worked out for each month on its own:
    // with 31, 1 March 2026 lies between 28 February and 31 March.
    struct {
        CivilDate Date;
        ResetPeriodKind Period;
        int StartDay;
        const char *Start, *Next;
    } const cases[] = {
        {{2026, 12, 31}, PeriodDay, 9, "2026-12-31", "2027-01-01"},
        {{2026, 12, 18}, PeriodWeek, 1, "2026-12-14", "2026-12-21"},  // a Friday, weeks from Monday
        {{2026, 12, 18}, PeriodWeek, 5, "2026-12-18", "2026-12-25"},
        {{2026, 12, 18}, PeriodWeek, 8, "2026-12-14", "2026-12-21"},  // out of range: Monday
        {{2026, 12, 18}, PeriodMonth, 20, "2026-11-20", "2026-12-20"},
        {{2026, 3, 1}, PeriodMonth, 31, "2026-02-28", "2026-03-31"},   // each month's last day
        {{2028, 2, 29}, PeriodMonth, 30, "2028-02-29", "2028-03-30"},
        {{2026, 12, 18}, PeriodMonth, 0, "2026-12-01", "2027-01-01"},  // out of range: the 1st
    };
    for (const auto &c : cases) {
        PeriodDays days = PeriodOfDay(c.Date, c.Period, c.StartDay);
        EXPECT_EQ(Text(days.Start), c.Start) << Text(c.Date) << " " << c.Period << " " << c.StartDay;
        EXPECT_EQ(Text(days.Next), c.Next) << Text(c.Date) << " " << c.Period << " " << c.StartDay;
    }
}

}  // namespace
