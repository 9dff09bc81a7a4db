// Weekly and monthly counting periods ([GLOBAL] ResetPeriod, PeriodStartDay):
// a login resets the counters when the period of LastReset and the period of
// now differ, each named by local dates.
#include "counter_test_support.h"

namespace {

// Sets a time of last reset, fires a login at a chosen clock and zone, and checks whether the hook
// zeroed the counters. A PeriodCase carries the settings, both times, the zone and the expected
// outcome; At and InLondon build the rows, and the parameterized test plays each of them. The
// zone, clock and counters must be in place before the login, which is the event that compares the
// periods. A last test follows the reached notice from one week into the next.
struct PeriodCase {
    const char *Name;
    const char *Settings;  // GLOBAL entries
    unsigned int LastReset;
    unsigned int Login;
    bool London;      // daylight rules instead of the fixed offset
    int MinutesEast;  // the fixed offset
    bool Resets;
};

// GoogleTest finds this overload through the argument's type and prints the row's name in a
// failure instead of its raw bytes.
void PrintTo(const PeriodCase &c, std::ostream *out)
{
    *out << c.Name;
}

// HookTest already brings GoogleTest's Test base, so only the parameter interface is added;
// TestWithParam would bring in a second Test.
class ResetPeriodTest : public HookTest, public ::testing::WithParamInterface<PeriodCase> {};

// A row that resets expects zero counters, the login's time in LastReset and one notice. A row
// that does not expects everything as it was stored.
TEST_P(ResetPeriodTest, ResetsOnlyInAnotherPeriod)
{
    const PeriodCase &c = GetParam();
    // The rows hold bare entries with their own line ends, so the section header is put in front
    // here.
    WriteIni(std::string("[GLOBAL]\r\n") + c.Settings);
    LoadHook();
    // The zone has to be set before the first event, which reads it and keeps it. For a London row
    // MinutesEast is not looked at.
    if (c.London)
        platform_faults::SetTimeZone(LondonZone());
    else
        platform_faults::SetFixedOffset(c.MinutesEast);
    platform_faults::SetClock(c.Login);
    // Two different counts, neither of them zero, so that a reset, an untouched counter and a
    // mix-up of the two directions can be told apart.
    WriteDword("UpLoadFileSize", 500);
    WriteDword("DownLoadFileSize", 600);
    WriteDword("LastReset", c.LastReset);

    Fire(Event(EventLogin));

    EXPECT_EQ(ReadDword("UpLoadFileSize"), c.Resets ? 0u : 500u);
    EXPECT_EQ(ReadDword("DownLoadFileSize"), c.Resets ? 0u : 600u);
    // A reset stores the moment of the login itself, not the start of the period: a login on
    // Monday at 00:10 leaves 00:10.
    EXPECT_EQ(ReadDword("LastReset"), c.Resets ? c.Login : c.LastReset);
    // The notice has to agree with the counters: once for a reset, and not at all when the period
    // is the same.
    EXPECT_EQ(Occurrences(WindowText(), notice::Reset), c.Resets ? 1u : 0u) << WindowText();
}

// Neither constant sets PeriodStartDay, so these rows also test the defaults: a week from Monday
// and a month from the 1st.
const char *const Week = "ResetPeriod=Week\r\n";
const char *const Month = "ResetPeriod=Month\r\n";

// With an offset of 0 the UTC times in a row are the local ones too, so its dates can be read as
// they stand.
PeriodCase At(const char *name, const char *settings, unsigned int lastReset, unsigned int login, bool resets)
{
    return PeriodCase{name, settings, lastReset, login, false, 0, resets};
}

// The times stay in UTC, but the local date decides. In summer London is an hour ahead: 23:10 UTC
// on Sunday 2024-03-31 is already 00:10 on Monday, April 1st, which starts both a new week and a
// new month.
PeriodCase InLondon(const char *name, const char *settings, unsigned int lastReset, unsigned int login, bool resets)
{
    return PeriodCase{name, settings, lastReset, login, true, 0, resets};
}

// 2024-03-11 and 2024-03-18 are Mondays; 2024 is a leap year. London goes
// to summer time on Sunday 2024-03-31 at 01:00 UTC, back on Sunday
// 2024-10-27 at 01:00 UTC.
INSTANTIATE_TEST_SUITE_P(
    Periods, ResetPeriodTest,
    ::testing::Values(
        At("WeekSundayNightToMonday", Week, Utc(2024, 3, 17, 23, 30), Utc(2024, 3, 18, 0, 10), true),
        At("WeekMondayToSunday", Week, Utc(2024, 3, 11, 0, 1), Utc(2024, 3, 17, 23, 59), false),
        At("WeekInAnyCase", "ResetPeriod=wEEK\r\n", Utc(2024, 3, 12, 9), Utc(2024, 3, 14, 9), false),
        At("WeekFromSundaySaturdayToSunday", "ResetPeriod=Week\r\nPeriodStartDay=7\r\n", Utc(2024, 3, 16, 23),
           Utc(2024, 3, 17, 1), true),
        At("WeekFromSundayThroughSaturday", "ResetPeriod=Week\r\nPeriodStartDay=7\r\n", Utc(2024, 3, 17, 1),
           Utc(2024, 3, 23, 23), false),
        At("WeekFromThursday", "ResetPeriod=Week\r\nPeriodStartDay=4\r\n", Utc(2024, 3, 13, 23),
           Utc(2024, 3, 14, 0, 5), true),
        At("WeekStartDayPastSundayIsMonday", "ResetPeriod=Week\r\nPeriodStartDay=8\r\n", Utc(2024, 3, 18, 1),
           Utc(2024, 3, 24, 23), false),
        At("WeekStartDayNotANumberIsMonday", "ResetPeriod=Week\r\nPeriodStartDay=Sunday\r\n", Utc(2024, 3, 17, 12),
           Utc(2024, 3, 18, 0, 10), true),
        At("MonthFirstByDefault", Month, Utc(2024, 3, 31, 23, 59), Utc(2024, 4, 1, 0, 0), true),
        At("MonthWholeMonth", "ResetPeriod=MONTH\r\n", Utc(2024, 4, 1, 0, 0), Utc(2024, 4, 30, 23, 59), false),
        At("Month28thBefore", "ResetPeriod=Month\r\nPeriodStartDay=28\r\n", Utc(2024, 3, 27, 12),
           Utc(2024, 3, 28, 0, 30), true),
        At("Month28thThrough", "ResetPeriod=Month\r\nPeriodStartDay=28\r\n", Utc(2024, 3, 28, 0, 30),
           Utc(2024, 4, 27, 23), false),
        At("Month28thInFebruary", "ResetPeriod=Month\r\nPeriodStartDay=28\r\n", Utc(2024, 2, 27, 23),
           Utc(2024, 2, 28, 1), true),
        At("Month31stIsTheLastDayOfALeapFebruary", "ResetPeriod=Month\r\nPeriodStartDay=31\r\n", Utc(2024, 2, 28, 12),
           Utc(2024, 2, 29, 0, 5), true),
        At("Month31stMarch30thIsStillFebruarys", "ResetPeriod=Month\r\nPeriodStartDay=31\r\n",
           Utc(2024, 2, 29, 0, 5), Utc(2024, 3, 30, 23), false),
        At("Month31stMarch31st", "ResetPeriod=Month\r\nPeriodStartDay=31\r\n", Utc(2024, 3, 30, 23),
           Utc(2024, 3, 31, 0, 5), true),
        At("Month31stIsApril30th", "ResetPeriod=Month\r\nPeriodStartDay=31\r\n", Utc(2024, 4, 29, 12),
           Utc(2024, 4, 30, 0, 5), true),
        At("Month31stInACommonFebruary", "ResetPeriod=Month\r\nPeriodStartDay=31\r\n", Utc(2023, 2, 27, 12),
           Utc(2023, 2, 28, 0, 5), true),
        At("MonthStartDayPast31IsThe1st", "ResetPeriod=Month\r\nPeriodStartDay=32\r\n", Utc(2024, 3, 31, 12),
           Utc(2024, 4, 1, 0, 5), true),
        At("MonthSameDayAYearLater", Month, Utc(2023, 3, 15), Utc(2024, 3, 15), true),
        At("UnknownPeriodIsADay", "ResetPeriod=Fortnight\r\n", Utc(2024, 3, 12, 9), Utc(2024, 3, 13, 9), true),
        At("EmptyPeriodIsADay", "ResetPeriod=\r\nPeriodStartDay=3\r\n", Utc(2024, 3, 12, 9), Utc(2024, 3, 13, 9),
           true),
        // Local dates name the periods, whatever the daylight saving time.
        InLondon("WeekSummerTimeMakesItMonday", Week, Utc(2024, 3, 31, 22, 30), Utc(2024, 3, 31, 23, 10), true),
        InLondon("WeekAcrossTheSpringChange", Week, Utc(2024, 3, 25, 0, 30), Utc(2024, 3, 31, 22, 30), false),
        InLondon("WeekAcrossTheAutumnChange", Week, Utc(2024, 10, 21, 0, 30), Utc(2024, 10, 27, 23, 30), false),
        InLondon("WeekAfterTheAutumnChange", Week, Utc(2024, 10, 27, 22), Utc(2024, 10, 28, 0, 0), true),
        InLondon("MonthSummerTimeMakesItApril", Month, Utc(2024, 3, 31, 12), Utc(2024, 3, 31, 23, 30), true),
        InLondon("MonthAcrossTheSpringChange", Month, Utc(2024, 3, 1, 0, 0), Utc(2024, 3, 31, 22, 59), false),
        PeriodCase{"MonthInUtcPlus2", Month, Utc(2024, 4, 30, 21), Utc(2024, 4, 30, 22, 30), false, 120, true},
        // A clock set back is another period too.
        At("WeekClockSetBack", Week, Utc(2024, 3, 20, 9), Utc(2024, 3, 13, 9), true),
        At("WeekClockSetBackWithinTheWeek", Week, Utc(2024, 3, 14, 9), Utc(2024, 3, 12, 9), false),
        At("MonthClockSetBack", Month, Utc(2024, 4, 2, 9), Utc(2024, 3, 30, 9), true)),
    [](const ::testing::TestParamInfo<PeriodCase> &info) { return std::string(info.param.Name); });

// A new period forgets the reached notices as a new day does.
TEST_F(HookTest, ANewWeekAnnouncesAReachedLimitAgain)
{
    // No ResetPeriod row above sets a limit; here one of 100 bytes makes the requests below give
    // the reached notice.
    WriteLoggingIni("ResetPeriod=Week\r\n", "UploadFlowLimit=100\r\n", "");
    LoadHook();
    platform_faults::SetFixedOffset(0);
    platform_faults::SetClock(Utc(2024, 3, 15, 9));  // a Friday
    // Monday of the same week as the Friday on the clock, so the first login finds nothing to
    // reset.
    WriteDword("LastReset", Utc(2024, 3, 11, 9));
    WriteDword("UpLoadFileSize", 150);
    Fire(Event(EventUploadRequest));
    // A login within the period must leave the notice marked as given; if it did not, the next
    // request would announce the limit a second time.
    Fire(Event(EventLogin));  // the same week
    Fire(Event(EventUploadRequest));
    // Two requests past the limit, but one reached notice.
    EXPECT_EQ(Occurrences(WindowText(), notice::UploadReached(150)), 1u) << WindowText();

    // The following Monday, the first day of a new week, so the next login resets.
    platform_faults::SetClock(Utc(2024, 3, 18, 9));
    Fire(Event(EventLogin));
    // The login has just zeroed the count. Without 150 stored again the request would be within
    // the limit and give no notice, whether or not the mark was cleared.
    WriteDword("UpLoadFileSize", 150);
    Fire(Event(EventUploadRequest));
    // The window text still holds the first week's notice, so 2 means exactly one more since the
    // reset.
    EXPECT_EQ(Occurrences(WindowText(), notice::UploadReached(150)), 2u) << WindowText();
}

}  // namespace
