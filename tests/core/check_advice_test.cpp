// The advice check and test-address give: the line to write for a limit,
// the summary of a file's effect, and why an address is not excepted.
#include "tools/check/address_hints.h"
#include "tools/check/effect_summary.h"
#include "tools/check/limit_advice.h"
#include "tools/check/value_findings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Both references are bound during static initialization from pointers nobody checks, so
// FlowLimitKeysOf has to give non-null rows for these two limits that early.
const FlowLimitKeys &Total = *FlowLimitKeysOf(TotalLimit);
const FlowLimitKeys &Download = *FlowLimitKeysOf(DownloadLimit);

// Unitless is the factor for a number written without a unit: "1,000" under a megabyte key is 1000
// * 1000000 = 1000000000 bytes, while "10GB" carries its own unit. A comma counts as grouping only
// before a full group of three digits, so "2,000,00" is refused. A single point is read as a
// decimal point, which makes "1.5" one and a half megabytes but no whole number of bytes.
TEST(MeantBytes, WhatALimitPlainlySays)
{
    struct {
        const char *Text;
        long long Unitless;
        bool Meant;
        long long Bytes;
    } const cases[] = {
        {"2,000,000,000", 1, true, 2000000000},
        {"2 000 000 000", 1, true, 2000000000},
        {"2.000.000.000", 1, true, 2000000000},
        {"2_000_000", 1, true, 2000000},
        {"2'000'000", 1, true, 2000000},
        {"1.5e9", 1, true, 1500000000},
        {"2E+10", 1, true, 20000000000LL},
        {"10GB", 1, true, 10000000000LL},
        {"1,000", 1000000, true, 1000000000},  // a megabyte key
        {"1.5", 1000000, true, 1500000},
        {"1,5", 1, false, 0},    // a decimal comma, or a typo: no one amount
        {"1.500", 1, false, 0},  // one "." is a decimal point, and 1.5 bytes is none
        {"2,000,00", 1, false, 0},
        {"-5", 1, false, 0},
        {"ten", 1, false, 0},
        {"1.5e-3", 1, false, 0},
    };
    for (const auto &c : cases) {
        long long bytes = 0;
        EXPECT_EQ(MeantBytes(c.Text, c.Unitless, &bytes), c.Meant) << c.Text;
        // For refused texts only the return value is checked; the 0 in those rows says nothing
        // about what is left in bytes.
        if (c.Meant) {
            EXPECT_EQ(bytes, c.Bytes) << c.Text;
        }
    }
}

// 2147483647 is the last amount the byte key takes; one more switches to the megabyte key, where
// 2147.48 becomes 2147 and the line says it is only the nearest. 3000000000 divides evenly, so no
// remark follows. InUnits prefers megabytes for smaller amounts too, but only exact ones:
// 500000000 becomes 500, while 1500000 stays in bytes.
TEST(LimitLine, TheByteKeyWhileItHoldsTheNumber)
{
    struct {
        const FlowLimitKeys *Keys;
        long long Bytes;
        bool InUnits;
        const char *Line;
    } const cases[] = {
        {&Total, 2000000000, false, "TotalFlowLimit=2000000000"},
        {&Total, 2147483647, false, "TotalFlowLimit=2147483647"},
        {&Total, 2147483648LL, false, "TotalFlowLimitMB=2147 (the nearest whole megabyte)"},
        {&Download, 3000000000LL, false, "DownloadFlowLimitMB=3000"},
        {&Download, 10000000000LL, true, "DownloadFlowLimitMB=10000"},
        {&Download, 500000000, true, "DownloadFlowLimitMB=500"},
        {&Download, 1500000, true, "DownloadFlowLimit=1500000"},  // exact in bytes, not in megabytes
        {&Download, 1536, true, "DownloadFlowLimit=1536"},  // no megabyte holds it; bytes do
    };
    for (const auto &c : cases)
        EXPECT_EQ(LimitLine(*c.Keys, c.Bytes, c.InUnits), c.Line) << c.Bytes;
}

// Empty braces give each case the same starting point, so a test sets only the fields it is about.
// The plain row below shows how that start is summed up.
HookSettingsData Settings()
{
    HookSettingsData settings = {};
    return settings;
}

TEST(EffectSummary, OneLineOfWhatTheFileDoes)
{
    HookSettingsData plain = Settings();
    HookSettingsData limited = Settings();
    limited.TotalFlowLimit = 30000000;
    limited.UploadFlowLimit = 10000000;
    // One limit is set in megabytes beside two in bytes; the summary has to bring them to the same
    // form, 20 becoming "20.0 MB".
    limited.DownloadFlowLimitMB = 20;
    // The 3 is the number of levels in use and has to match the list before it.
    limited.WarnLevels = {{50, 80, 95}, 3};
    limited.Logging = true;
    limited.EventLog = true;
    HookSettingsData weekly = Settings();
    weekly.ResetPeriod = PeriodWeek;
    // Week days count from Monday as 1, so 3 reads as Wednesday. In the monthly case below, 31
    // reads as "the last day", since shorter months have no 31st.
    weekly.PeriodStartDay = 3;
    HookSettingsData monthly = Settings();
    monthly.ResetPeriod = PeriodMonth;
    monthly.PeriodStartDay = 31;
    HookSettingsData negative = Settings();
    negative.UploadFlowLimit = -1;
    // The expected words follow the rule RefusesBelowZero reports, so the negative row holds
    // whichever way the hook treats limits below 0.
    std::string belowZero = RefusesBelowZero() ? "limits: upload below 0, refusing every upload command" : "no limits";
    struct {
        const HookSettingsData *Settings;
        std::vector<std::string> Excepted;
        std::string Summary;
    } const cases[] = {
        {&plain, {}, "no limits; no warning; nobody excepted; reset each day; no log"},
        {&limited, {"192.168.1.*"},
         "limits: total 30.0 MB, upload 10.0 MB, download 20.0 MB; warn at 50%, 80% and 95%; 1 excepted range; reset "
         "each day; log on; Event Log on"},
        {&weekly, {"10.0.0.1", "10.0.0.2", "10.*", "10.0.0.0/8"},
         "no limits; no warning; 2 excepted addresses and 1 range; reset each week on Wednesday; no log"},
        {&monthly, {"*"}, "no limits; no warning; everyone excepted; reset each month on the last day; no log"},
        {&negative, {"localhost"}, belowZero + "; no warning; nobody excepted; reset each day; no log"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EffectSummary(*c.Settings, c.Excepted), c.Summary);
    // 12 takes "th" although it ends in 2; 22 and 23 go back to the ending of their last digit.
    EXPECT_EQ(Ordinal(1), "1st");
    EXPECT_EQ(Ordinal(12), "12th");
    EXPECT_EQ(Ordinal(22), "22nd");
    EXPECT_EQ(Ordinal(23), "23rd");
}

TEST(AddressHints, OnlyForEntriesMeantForTheAddress)
{
    // The hints quote line numbers counted from 1 in this text, so adding or moving a line here
    // changes the expected strings below.
    const std::string file = "[GLOBAL]\n"
                             "ExceptIp1=10.0.0.0/8\n"
                             "ExceptIp2=10.1.*\n"
                             "exceptip1=10.2.3.4\n"    // a second line of ExceptIp1: the first counts
                             "[GLOBAL]\n"
                             "ExceptIp3=10.2.3.5\n"    // a second GLOBAL
                             "[Shared]\n"
                             "ExceptIp3=10.2.3.6\n";
    std::vector<IniLine> lines = SplitIniLines(file);
    // These are the values that count: the first line of each key in the first [GLOBAL]. Key names
    // compare without regard to case, which is why the later exceptip1 is missing here.
    std::vector<std::string> read = {"10.0.0.0/8", "10.1.*"};
    struct {
        const char *Address;
        std::vector<std::string> Hints;
    } const cases[] = {
        {"11.0.0.1", {}},  // nothing meant it
        {"10.2.3.4",
         {"ExceptIp1 = \"10.0.0.0/8\" (line 2) looks meant to cover it, but the hook compares addresses as text and "
          "knows no network masks: use 10.*",
          "exceptip1 = \"10.2.3.4\" (line 4) would except it, but is never read: exceptip1 is set on an earlier line, "
          "and that one counts"}},
        {"10.2.3.5",
         {"ExceptIp1 = \"10.0.0.0/8\" (line 2) looks meant to cover it, but the hook compares addresses as text and "
          "knows no network masks: use 10.*",
          "ExceptIp3 = \"10.2.3.5\" (line 6) would except it, but is never read: it is in a second [GLOBAL], and the "
          "profile read looks only in the first"}},
        {"10.2.3.6",
         {"ExceptIp1 = \"10.0.0.0/8\" (line 2) looks meant to cover it, but the hook compares addresses as text and "
          "knows no network masks: use 10.*",
          "ExceptIp3 = \"10.2.3.6\" (line 8) would except it, but is never read: it is in [Shared], and the hook "
          "reads exception entries only in [GLOBAL]"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AddressHints(c.Address, lines, read), c.Hints) << c.Address;
}

}  // namespace
