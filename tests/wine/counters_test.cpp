// The daily counters in HKCU\TavikHook: creation, the reset at the first
// login of a local day, counting of finished transfers and registry failures.
#include <climits>
#include <cstring>
#include "counter_test_support.h"
#include "fixed_clock_fixture.h"

namespace {

// Fires login and transfer events at the loaded hook under a controlled clock, then compares the
// registry counters, the log bytes and the window text with exact expectations. A test usually
// writes the settings and loads the hook through Start, seeds the registry, sets any clock, zone
// or injected registry failure, and fires events last. A login compares the local date of
// LastReset with the current one and creates, resets or leaves the counts; a finished transfer
// adds its size to the count of its direction. The parameterised fixtures reuse these helpers for
// tables of dates and of failed opens.
class CounterTest : public FixedClockTest {
protected:
    // Starts the hook with the log on (or off) and the clock and zone set
    // again, since loading resets nothing but the imports are new.
    void Start(bool logging = true, const std::string &global = "")
    {
        if (logging)
            WriteLoggingIni(global);
        else
            WriteIni("[GLOBAL]\r\n" + global);
        // The settings file is written before the load, so the hook finds it when it reads its
        // settings.
        LoadHook();
    }

    // Size is signed, so a file of 2 GiB or more has to be passed as a negative number, as the
    // INT_MIN case further down does.
    EventFields Transfer(DWORD code, LONG size)
    {
        EventFields fields = Event(code);
        fields.Size = size;
        return fields;
    }

    // These writes are not counted by platform_faults: LoginOnTheSameDateTouchesNothing calls this
    // and still expects a RegSetValue count of 0. The arguments run upload, download, while the
    // hook's own reset writes the download count first.
    void Counters(DWORD upload, DWORD download, DWORD lastReset)
    {
        WriteDword("UpLoadFileSize", upload);
        WriteDword("DownLoadFileSize", download);
        WriteDword("LastReset", lastReset);
    }
};

// The space after "logged in" belongs to the expected bytes; trimming it breaks the exact log
// comparisons.
std::string LoginLine(const std::string &stamp = TuesdayStamp, char marker = ' ')
{
    return HookLine(5, stamp, "User alice logged in ", 1, marker);
}

TEST_F(CounterTest, FirstLoginCreatesThreeDwordsAfterTheLoginLine)
{
    Start();
    // A missing LastReset is what makes the login create the counters instead of resetting them,
    // so the test stops here if one is left over.
    ASSERT_FALSE(ReadCounterValue("LastReset"));

    EXPECT_EQ(Fire(Event(EventLogin)), HookContinue);

    // Type and length matter as much as the number, because the hook reads back only a 4-byte
    // REG_DWORD as a count.
    for (const char *name : {"DownLoadFileSize", "UpLoadFileSize", "LastReset"}) {
        SCOPED_TRACE(name);
        std::optional<RegistryValue> value = ReadCounterValue(name);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->Type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(value->Data.size(), 4u);
    }
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("LastReset"), TuesdayMorning);

    // The login line goes to the log alone, while the level 8 notice goes to both the log and the
    // window.
    std::string created = HookLine(8, TuesdayStamp, notice::Created);
    EXPECT_EQ(LogBytes(), LoginLine() + "\r\n" + created + "\r\n");
    EXPECT_EQ(WindowText(), created + "\r\n");
}

TEST_F(CounterTest, LoginOnTheSameDateTouchesNothing)
{
    Start();
    Counters(500, 600, Utc(2002, 3, 5, 0, 0, 1));

    Fire(Event(EventLogin));
    platform_faults::SetClock(Utc(2002, 3, 5, 23, 59, 59));
    Fire(Event(EventLogin));

    // Unchanged values would not prove this on their own, since a write of the same numbers would
    // look alike; the call count shows that nothing was written.
    EXPECT_EQ(platform_faults::Counts().RegSetValue, 0);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 500u);
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 600u);
    EXPECT_EQ(ReadDword("LastReset"), Utc(2002, 3, 5, 0, 0, 1));
    EXPECT_EQ(LogBytes(), LoginLine() + "\r\n" + LoginLine("Tue 05Mar02 23:59:59") + "\r\n");
    EXPECT_EQ(WindowText(), "");
}

// LastReset and Login are Unix seconds in UTC; the zone decides which local dates they fall on.
// MinutesEast is ignored when London is set.
struct ResetCase {
    const char *Name;
    unsigned int LastReset;
    unsigned int Login;
    int MinutesEast;
    bool London;  // daylight rules instead of the fixed offset
    bool Resets;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ResetCase. Without it a failure would show the raw bytes of the parameter.
void PrintTo(const ResetCase &c, std::ostream *out)
{
    *out << c.Name;
}

class CounterResetTest : public CounterTest, public ::testing::WithParamInterface<ResetCase> {};

// Logging is off throughout: the reset must not depend on the log, and its
// notice then reaches the window only.
TEST_P(CounterResetTest, ResetsOnlyWhenTheLocalDateDiffers)
{
    const ResetCase &c = GetParam();
    Start(false);
    // Zone and clock are set after Start, so that nothing done while loading can replace the
    // values of the case.
    if (c.London)
        platform_faults::SetTimeZone(LondonZone());
    else
        platform_faults::SetFixedOffset(c.MinutesEast);
    platform_faults::SetClock(c.Login);
    Counters(500, 600, c.LastReset);

    EXPECT_EQ(Fire(Event(EventLogin)), HookContinue);

    EXPECT_FALSE(LogExists());
    if (c.Resets) {
        EXPECT_EQ(ReadDword("UpLoadFileSize"), 0u);
        EXPECT_EQ(ReadDword("DownLoadFileSize"), 0u);
        EXPECT_EQ(ReadDword("LastReset"), c.Login);
        std::vector<std::string> lines = SplitCrLf(WindowText());
        ASSERT_EQ(lines.size(), 1u) << WindowText();
        // Only the start and the end of the line are compared, because the timestamp between them
        // differs with the clock and zone of the case. The two spaces are the separator and the
        // blank marker of a client that is not excepted.
        EXPECT_EQ(lines[0].substr(0, 5), "[8]  ");
        EXPECT_EQ(lines[0].substr(lines[0].size() - notice::Reset.size()), notice::Reset);
    } else {
        EXPECT_EQ(ReadDword("UpLoadFileSize"), 500u);
        EXPECT_EQ(ReadDword("DownLoadFileSize"), 600u);
        EXPECT_EQ(ReadDword("LastReset"), c.LastReset);
        EXPECT_EQ(WindowText(), "");
    }
}

// 22:30 and 00:30 UTC fall on two dates in UTC and UTC+1, on one in UTC-5
// and UTC+2.
constexpr unsigned int LateEvening = Utc(2002, 3, 5, 22, 30);
// Together with LateEvening this reads 23:30 on the 5th and 01:30 on the 6th in UTC+1, two dates.
// In UTC-5 it is 17:30 and 19:30, both on the 5th; in UTC+2 it is 00:30 and 02:30, both on the
// 6th.
constexpr unsigned int AfterMidnight = Utc(2002, 3, 6, 0, 30);
// Summer: 23:30 UTC is already the next day in London.
constexpr unsigned int SummerLastReset = Utc(2002, 7, 1, 22, 30);
// With daylight time London reads 23:30 on 1 July for SummerLastReset and 00:30 on 2 July for this
// login, so a reset is due there but not in UTC.
constexpr unsigned int SummerLogin = Utc(2002, 7, 1, 23, 30);

// The rule is a different date, not a later one: ClockSetBack resets although LastReset lies in
// the future. SameDayOneYearEarlier would fail if only day and month were compared.
INSTANTIATE_TEST_SUITE_P(
    Dates, CounterResetTest,
    ::testing::Values(
        ResetCase{"NextDay", TuesdayMorning, Utc(2002, 3, 6, 8), 0, false, true},
        ResetCase{"SameDayOneYearEarlier", Utc(2001, 3, 5, 12), TuesdayMorning, 0, false, true},
        ResetCase{"ClockSetBack", Utc(2002, 3, 7, 9), TuesdayMorning, 0, false, true},
        ResetCase{"TwoDatesInUtc", LateEvening, AfterMidnight, 0, false, true},
        ResetCase{"TwoDatesInUtcPlus1", LateEvening, AfterMidnight, 60, false, true},
        ResetCase{"OneDateInUtcMinus5", LateEvening, AfterMidnight, -300, false, false},
        ResetCase{"OneDateInUtcPlus2", LateEvening, AfterMidnight, 120, false, false},
        ResetCase{"SummerOneDateInUtc", SummerLastReset, SummerLogin, 0, false, false},
        ResetCase{"SummerTwoDatesInLondon", SummerLastReset, SummerLogin, 0, true, true},
        // Both sides of 2^31 seconds on one date: read unsigned, no reset.
        ResetCase{"AcrossTheSigned32BitEnd", Utc(2038, 1, 19, 2), Utc(2038, 1, 19, 20), 0, false, false},
        ResetCase{"SameDateIn2040", Utc(2040, 3, 6, 9), Utc(2040, 3, 6, 21), 0, false, false},
        ResetCase{"NextDayIn2040", Utc(2040, 3, 6, 9), Utc(2040, 3, 7, 9), 0, false, true},
        ResetCase{"WrittenIn2026SameDate", Utc(2026, 5, 1, 10), Utc(2026, 5, 1, 20), 0, false, false},
        ResetCase{"WrittenIn2026ReadIn2040", Utc(2026, 5, 1, 10), Utc(2040, 5, 1, 10), 0, false, true}),
    [](const ::testing::TestParamInfo<ResetCase> &info) { return std::string(info.param.Name); });

TEST_F(CounterTest, ResetWritesInOrderAfterTheLoginLineAndIgnoresWriteFailures)
{
    Start();
    Counters(500, 600, Utc(2002, 3, 4, 9));
    // The second of the three writes, UpLoadFileSize, fails unreported.
    platform_faults::FailRegSetValue(1, 1);

    // The writes go DownLoadFileSize, UpLoadFileSize, LastReset, and the failure does not stop the
    // third. The old 500 therefore stays beside a LastReset of today, and the log and window show
    // the usual reset notice with no level 9 line.
    Fire(Event(EventLogin));

    EXPECT_EQ(ReadDword("DownLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 500u);
    EXPECT_EQ(ReadDword("LastReset"), TuesdayMorning);
    std::string reset = HookLine(8, TuesdayStamp, notice::Reset);
    EXPECT_EQ(LogBytes(), LoginLine() + "\r\n" + reset + "\r\n");
    EXPECT_EQ(WindowText(), reset + "\r\n");
}

TEST_F(CounterTest, FirstLoginIn2040StoresTheUnsignedTime)
{
    constexpr unsigned int In2040 = Utc(2040, 3, 6, 9);
    static_assert(In2040 > 0x80000000u, "past the signed 32-bit end");
    Start();
    platform_faults::SetClock(In2040);

    Fire(Event(EventLogin));
    EXPECT_EQ(ReadDword("LastReset"), In2040);
    // A nonzero mark tells the two outcomes apart: the login at 21:00 on the same date must leave
    // 77, the one at 09:00 the next day must bring it to 0.
    WriteDword("UpLoadFileSize", 77);

    platform_faults::SetClock(In2040 + 12 * 3600);
    Fire(Event(EventLogin));
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 77u);

    platform_faults::SetClock(In2040 + 24 * 3600);
    Fire(Event(EventLogin));
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("LastReset"), In2040 + 24 * 3600);
    // Two lines for three logins: the one at 21:00 gives no notice.
    EXPECT_EQ(SplitCrLf(WindowText()),
              (std::vector<std::string>{HookLine(8, "Tue 06Mar40 09:00:00", notice::Created),
                                        HookLine(8, "Wed 07Mar40 09:00:00", notice::Reset)}));
}

// An exception spares a client's transfers from being counted, but its login still performs the
// daily reset. The asterisk then marks both the login line and the notice.
TEST_F(CounterTest, ExceptedLoginResetsWithTheAsteriskMarker)
{
    Start(true, "ExceptIp1=192.0.2.*\r\n");
    Counters(500, 600, Utc(2002, 3, 4, 9));

    Fire(Event(EventLogin));

    EXPECT_EQ(ReadDword("UpLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 0u);
    std::string reset = HookLine(8, TuesdayStamp, notice::Reset, 1, '*');
    EXPECT_EQ(LogBytes(), LoginLine(TuesdayStamp, '*') + "\r\n" + reset + "\r\n");
    EXPECT_EQ(WindowText(), reset + "\r\n");
}

// Finished transfers create their own value when it is missing but do not write LastReset. The
// first login therefore still takes the creation path and sets 105 and 30 back to 0.
TEST_F(CounterTest, TransfersBeforeAnyLoginAreDroppedByTheCreation)
{
    Start();
    Fire(Transfer(EventUploadDone, 100));
    Fire(Transfer(EventDownloadDone, 30));
    Fire(Transfer(EventUploadDone, 5));
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 105u);
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 30u);
    EXPECT_FALSE(ReadCounterValue("LastReset"));
    EXPECT_EQ(WindowText(), "");

    Fire(Event(EventLogin));
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 0u);
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 0u);
    EXPECT_EQ(WindowText(), HookLine(8, TuesdayStamp, notice::Created) + "\r\n");
}

// Ties an event code to the registry value it adds to and to the level and verb of its log line.
// The verbs take the server's side: an upload is "Received", a download is "Sent".
struct Direction {
    const char *Name;
    DWORD Code;
    const char *Value;
    int Level;
    const char *Verb;
};
const Direction Upload{"Upload", EventUploadDone, "UpLoadFileSize", 4, "Received"};
const Direction Download{"Download", EventDownloadDone, "DownLoadFileSize", 5, "Sent"};

// The size is passed as text because the hook prints it signed, so a test can ask for "-1" where
// the count treats the same bits as a large number.
std::string TransferLine(const Direction &d, const std::string &size, char marker = ' ')
{
    return HookLine(d.Level, TuesdayStamp, std::string(d.Verb) + " file report.pdf ( " + size + " bytes )", 1,
                    marker);
}

TEST_F(CounterTest, ExceptedTransfersMakeNoRegistryCall)
{
    Start(true, "ExceptIp1=192.0.2.10\r\n");
    std::string expected;
    for (const Direction &d : {Upload, Download}) {
        Fire(Transfer(d.Code, 100));
        expected += TransferLine(d, "100", '*') + "\r\n";
    }
    platform_faults::CallCounts calls = platform_faults::Counts();
    // Not even a read is allowed: the exception has to be decided before the counter key is
    // opened.
    EXPECT_EQ(calls.RegCreateKey, 0);
    EXPECT_EQ(calls.RegQueryValue, 0);
    EXPECT_EQ(calls.RegSetValue, 0);
    EXPECT_FALSE(ReadCounterValue("UpLoadFileSize"));
    EXPECT_FALSE(ReadCounterValue("DownLoadFileSize"));
    EXPECT_EQ(LogBytes(), expected);
    EXPECT_EQ(WindowText(), "");
}

TEST_F(CounterTest, SizeZeroIsWrittenBackAndAFailedWriteIsReported)
{
    Start();
    for (const Direction &d : {Upload, Download}) {
        SCOPED_TRACE(d.Name);
        // Log and window are emptied for each direction so that the exact comparisons below cover
        // this round only. The call counter keeps running, hence the difference from writesBefore.
        DeleteFileA(LogPath().c_str());
        window_.clearLog();
        WriteDword(d.Value, 42);
        long writesBefore = platform_faults::Counts().RegSetValue;

        Fire(Transfer(d.Code, 0));
        EXPECT_EQ(platform_faults::Counts().RegSetValue, writesBefore + 1);
        EXPECT_EQ(ReadDword(d.Value), 42u);
        EXPECT_EQ(WindowText(), "");

        // Only the next write of this one value fails. The notice names the count that could not
        // be stored, here 42 + 0 = 42.
        platform_faults::FailRegSetValue(0, 1, d.Value);
        Fire(Transfer(d.Code, 0));
        EXPECT_EQ(ReadDword(d.Value), 42u);
        std::string failed = HookLine(9, TuesdayStamp, notice::SetFailed(d.Value, 42));
        failed.pop_back();  // the template's own line feed, checked per target below
        // The failure notice stands between the two transfer lines, so it is written before the
        // line of its own event. The line feed in the notice becomes CR LF in the log, followed by
        // the line's own CR LF, but stays a bare line feed in the window.
        EXPECT_EQ(LogBytes(), TransferLine(d, "0") + "\r\n" + failed + "\r\n\r\n" + TransferLine(d, "0") + "\r\n");
        EXPECT_EQ(WindowText(), failed + "\n\r\n");
    }
}

struct OddValue {
    const char *Name;
    DWORD Type;
    std::vector<unsigned char> Bytes;
    Direction Dir;
    DWORD After;  // the stored count after a transfer of 100
};

// Only a 4-byte REG_DWORD is a count; anything else counts as 0 and is
// replaced by one at the next write.
TEST_F(CounterTest, OnlyFourByteDwordsAreRead)
{
    Start(false);
    const OddValue cases[] = {
        {"Qword", REG_QWORD, {0x07, 0, 0, 0, 0, 0, 0, 0}, Upload, 100},
        {"TwoBytes", REG_BINARY, {0x07, 0}, Download, 100},
        {"Empty", REG_DWORD, {}, Upload, 100},
        {"FourByteBinary", REG_BINARY, {0x07, 0, 0, 0}, Download, 100},
        {"FourByteString", REG_SZ, {'1', '2', '3', 0}, Upload, 100},  // not 0x333231
        {"FourByteBigEndian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0x07}, Download, 100},
        {"Dword", REG_DWORD, {0x07, 0, 0, 0}, Upload, 107},
    };
    // Each case overwrites the value left by the one before. Several rejected values hold a 7, so
    // taking one for a count would give 107; the expected 100 shows that it was read as 0.
    for (const OddValue &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteCounterValue(c.Dir.Value, c.Type, c.Bytes.data(), static_cast<DWORD>(c.Bytes.size()));
        Fire(Transfer(c.Dir.Code, 100));
        std::optional<RegistryValue> value = ReadCounterValue(c.Dir.Value);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->Type, static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(ReadDword(c.Dir.Value), c.After);
    }
}

// Log and Levels are parallel: entry i of one belongs to entry i of the other, so both need the
// same length.
struct OpenFailureCase {
    const char *Name;
    DWORD Code;
    std::vector<std::string> Log;  // after the prefix of each line
    std::vector<int> Levels;
};

void PrintTo(const OpenFailureCase &c, std::ostream *out)
{
    *out << c.Name;
}

class CounterOpenFailureTest : public CounterTest, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(CounterOpenFailureTest, NoticeComesBeforeTheEventsLine)
{
    const OpenFailureCase &c = GetParam();
    // Limits of 0 or more: with both counts read as 0 nothing is refused.
    Start(true, "TotalFlowLimit=1\r\n");
    // The -1 keeps the failure on for the whole event, however often the key is opened.
    platform_faults::FailRegCreateKey(0, -1);

    EventFields fields = Transfer(c.Code, 100);
    fields.Reply = "host text";
    const char *reply = nullptr;
    EXPECT_EQ(Fire(fields, &reply), HookContinue);
    // Compares pointers, not text: the host's own reply must come back untouched when nothing is
    // refused.
    EXPECT_EQ(reply, fields.Reply);

    std::string log;
    std::string window;
    for (size_t i = 0; i < c.Log.size(); i++) {
        std::string line = HookLine(c.Levels[i], TuesdayStamp, c.Log[i]);
        log += line + "\r\n";
        // Among the expected lines only the level 9 notices also reach the window.
        if (c.Levels[i] == 9)
            window += line + "\r\n";
    }
    EXPECT_EQ(LogBytes(), log);
    EXPECT_EQ(WindowText(), window);
    EXPECT_FALSE(ReadCounterValue("LastReset"));
    EXPECT_FALSE(ReadCounterValue("UpLoadFileSize"));
    EXPECT_FALSE(ReadCounterValue("DownLoadFileSize"));
}

// Login is the one case where the event's line comes first, because it is logged before the
// counters are opened. The request cases expect the notice alone, and a finished download uses its
// own spelling of the notice.
INSTANTIATE_TEST_SUITE_P(
    Events, CounterOpenFailureTest,
    ::testing::Values(
        OpenFailureCase{"Login", EventLogin, {"User alice logged in ", notice::OpenFailed}, {5, 9}},
        OpenFailureCase{
            "UploadDone", EventUploadDone, {notice::OpenFailed, "Received file report.pdf ( 100 bytes )"}, {9, 4}},
        OpenFailureCase{"DownloadDone",
                        EventDownloadDone,
                        {notice::DownloadOpenFailed, "Sent file report.pdf ( 100 bytes )"},
                        {9, 5}},
        OpenFailureCase{"UploadRequest", EventUploadRequest, {notice::OpenFailed}, {9}},
        OpenFailureCase{"DownloadRequest", EventDownloadRequest, {notice::OpenFailed}, {9}}),
    [](const ::testing::TestParamInfo<OpenFailureCase> &info) { return std::string(info.param.Name); });

// After is the stored count once Size has been added to Stored; Printed is the same Size as the
// log shows it, signed.
struct SizeCase {
    const char *Name;
    Direction Dir;
    DWORD Stored;
    LONG Size;
    DWORD After;
    const char *Printed;
};

// Counts stop at 2^31 - 1 rather than wrap negative, and a size with its top
// bit set is a file of 2 GiB or more, not a negative one.
TEST_F(CounterTest, CountsSaturateAndLargeFilesCountUnsigned)
{
    Start();
    const SizeCase cases[] = {
        {"ReachesTheCeiling", Upload, 2147483600u, 47, 2147483647u, "47"},
        {"StopsAtTheCeiling", Download, 2147483600u, 100, 2147483647u, "100"},
        {"StaysAtTheCeiling", Upload, 2147483647u, 1, 2147483647u, "1"},
        {"TwoGibibytes", Download, 0, INT_MIN, 2147483647u, "-2147483648"},
        {"AllBitsSet", Upload, 10, -1, 2147483647u, "-1"},
        {"OrdinaryAddition", Download, 1000, 234, 1234, "234"},
        // A stored count with its top bit set is past the ceiling, not small.
        {"WrappedCountStaysPastTheCeiling", Upload, 0xFFFFFFFFu, 100, 2147483647u, "100"},
        {"JustPastTheCeiling", Download, 0x80000000u, 0, 2147483647u, "0"},
    };
    // 2147483600 + 47 lands exactly on 2147483647, while + 100 is held there. A size of -1 counts
    // as 4294967295; added to 10 in 32 bits it would wrap to 9, and the stored 0xFFFFFFFF + 100
    // would wrap to 99, so the sum must not be taken that way. Even a size of 0 brings a stored
    // 0x80000000 down to the ceiling.
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        DeleteFileA(LogPath().c_str());
        WriteDword(c.Dir.Value, c.Stored);
        Fire(Transfer(c.Dir.Code, c.Size));
        EXPECT_EQ(ReadDword(c.Dir.Value), c.After);
        EXPECT_EQ(LogBytes(), TransferLine(c.Dir, c.Printed) + "\r\n");
    }
    // The window is not cleared between cases, so this covers them all: reaching the ceiling gives
    // no notice.
    EXPECT_EQ(WindowText(), "");
}

}  // namespace
