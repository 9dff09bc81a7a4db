// The activity log, byte for byte: the server's line format, text-mode line
// ends, the marker of excepted clients and one timestamp per event.
#include "hook_fixture.h"

#include <clocale>
#include <cstring>

namespace {

class LogLineTest : public HookTest {
protected:
    void SetUp() override
    {
        // The base comes first because it makes the folder that the settings and the DLL copy go
        // into. The settings are written before the load so that the DLL finds them there.
        HookTest::SetUp();
        WriteLoggingIni("ExceptIp1=10.9.9.9\r\n");
        LoadHook();
        FixTime();
    }
};

// Expected holds the raw bytes of the log, CR LF included; Name only labels a failure.
struct LineCase {
    const char *Name;
    EventFields Fields;
    std::string Expected;
};

// Unlike HookTest::Event, this leaves Window at the default of EventFields and takes every text
// but the local address from the caller.
EventFields Fields(DWORD code, LONG connection, const std::string &client, const std::string &user,
               const std::string &file, LONG size)
{
    EventFields fields;
    fields.Code = code;
    fields.Connection = connection;
    fields.Client = client;
    fields.Local = "192.0.2.1";
    fields.User = user;
    fields.FileName = file;
    fields.Size = size;
    return fields;
}

}  // namespace

TEST_F(LogLineTest, EachEventWritesItsLineExactly)
{
    const std::string user39(39, 'u');
    // The number is padded with zeros to six places, sign included: 42 gives 000042 and -5 gives
    // -00005, while 1234567 is not cut. An excepted client has '*' in place of the second space
    // after the level. Text mode puts a CR before each LF, even one that has a CR already, so
    // "cr\r\nlf" ends up with two.
    const LineCase cases[] = {
        {"connect", Fields(EventConnect, 42, "192.0.2.10", "", "", 0),
         "[5]  Tue 05Mar02 09:05:07 - (000042) Connected to 192.0.2.10 (Local address 192.0.2.1)\r\n"},
        {"connect, excepted", Fields(EventConnect, 42, "10.9.9.9", "", "", 0),
         "[5] *Tue 05Mar02 09:05:07 - (000042) Connected to 10.9.9.9 (Local address 192.0.2.1)\r\n"},
        {"connect, 15-character address", Fields(EventConnect, 7, "255.255.255.254", "", "", 0),
         "[5]  Tue 05Mar02 09:05:07 - (000007) Connected to 255.255.255.254 (Local address 192.0.2.1)\r\n"},
        {"close", Fields(EventClose, 3, "192.0.2.10", "bob", "", 0),
         "[5]  Tue 05Mar02 09:05:07 - (000003) Closing connection for user bob\r\n"},
        {"close, 39-character user", Fields(EventClose, 3, "192.0.2.10", user39, "", 0),
         "[5]  Tue 05Mar02 09:05:07 - (000003) Closing connection for user " + user39 + "\r\n"},
        {"received file", Fields(EventUploadDone, 1234567, "10.9.9.9", "", "in box/a.txt", 0),
         "[4] *Tue 05Mar02 09:05:07 - (1234567) Received file in box/a.txt ( 0 bytes )\r\n"},
        {"sent file, negative size", Fields(EventDownloadDone, -5, "10.9.9.9", "", "b.bin", -1),
         "[5] *Tue 05Mar02 09:05:07 - (-00005) Sent file b.bin ( -1 bytes )\r\n"},
        {"user name with a line feed", Fields(EventClose, 1, "192.0.2.10", "ev\nil", "", 0),
         "[5]  Tue 05Mar02 09:05:07 - (000001) Closing connection for user ev\r\nil\r\n"},
        {"carriage return stays", Fields(EventClose, 1, "192.0.2.10", "cr\r\nlf", "", 0),
         "[5]  Tue 05Mar02 09:05:07 - (000001) Closing connection for user cr\r\r\nlf\r\n"},
    };
    std::string expected;
    // The log is not deleted between cases, so each comparison also shows that the earlier lines
    // are still there unchanged.
    for (const LineCase &line : cases) {
        Fire(line.Fields);
        expected += line.Expected;
        EXPECT_EQ(LogBytes(), expected) << line.Name;
    }
}

// The login line's second %s has no value of its own: it is left empty.
TEST_F(LogLineTest, LoginLineComesBeforeTheCounterNotice)
{
    // SetUp deleted the counter key, so this login finds no counters and the notice of their
    // creation follows its line.
    Fire(Fields(EventLogin, 9, "192.0.2.10", "alice", "", 0));
    EXPECT_EQ(LogBytes(), "[5]  Tue 05Mar02 09:05:07 - (000009) User alice logged in \r\n"
                          "[8]  Tue 05Mar02 09:05:07 - (000009) [TavikHook] Create New Counters: DownLoadFileSize, "
                          "UpLoadFileSize, LastReset\r\n");
}

// A host that fills a text field to the brim, with no NUL in its room: the
// line shows the field whole and nothing of the bytes after it.
TEST_F(LogLineTest, FullTextFieldsAreTakenWholeAndNoFurther)
{
    // These lengths must match the sizes of UserName, ClientAddress and LocalAddress, which are
    // filled to their last byte below; resizing a field means changing them here.
    const std::string user40(40, 'u'), client16(16, '1'), local20(20, 'L');
    struct {
        const char *Name;
        DWORD Code;
        std::string Text;
    } const cases[] = {
        {"connect", EventConnect, "Connected to " + client16 + " (Local address " + local20 + ")"},
        {"close", EventClose, "Closing connection for user " + user40},
        {"login", EventLogin, "User " + user40 + " logged in "},
    };
    for (const auto &c : cases) {
        // Only the first line is checked, so the log must start empty each time; a login may add a
        // counter notice after its own line.
        DeleteFileA(LogPath().c_str());
        EventFields fields = Fields(c.Code, 1, "", "", "file", 0x41414141);  // the size's bytes read "AAAA"
        // The record is built with empty texts and its fields are then overwritten in place,
        // leaving no room for a NUL. Fire would build a record of its own, so the hook is called
        // directly.
        EventRecord record(fields);
        HookEvent *event = record.get();
        memset(event->UserName, 'u', sizeof event->UserName);
        memset(event->ClientAddress, '1', sizeof event->ClientAddress);
        memset(event->LocalAddress, 'L', sizeof event->LocalAddress);
        hook_.call(event);
        std::vector<std::string> lines = SplitCrLf(LogBytes());
        ASSERT_FALSE(lines.empty()) << c.Name;
        EXPECT_EQ(lines[0], "[5]  Tue 05Mar02 09:05:07 - (000001) " + c.Text) << c.Name;
    }
}

TEST_F(LogLineTest, FileNameLongerThanAnyBufferIsWrittenWhole)
{
    // The whole log is compared, so a shortened name fails, and so does a lost size or line end
    // behind it.
    std::string name(10000, 'n');
    Fire(Fields(EventDownloadDone, 1, "10.9.9.9", "", name, 12));
    EXPECT_EQ(LogBytes(), "[5] *Tue 05Mar02 09:05:07 - (000001) Sent file " + name + " ( 12 bytes )\r\n");
}

TEST_F(LogLineTest, TimestampFieldsKeepTheirLeadingZeros)
{
    // 946684799 is the last second of 1999 and shows the year as 99. 2224108800 is exactly 25742
    // days, hence midnight; it lies above 2147483647 and would turn negative in a signed 32-bit
    // time.
    struct {
        unsigned int Time;
        const char *Shown;
    } const times[] = {
        {978307200, "Mon 01Jan01 00:00:00"},   // midnight
        {1015319107, "Tue 05Mar02 09:05:07"},
        {946684799, "Fri 31Dec99 23:59:59"},
        {2224108800u, "Sun 24Jun40 00:00:00"},  // past 2038
    };
    for (const auto &time : times) {
        DeleteFileA(LogPath().c_str());
        platform_faults::SetClock(time.Time);
        Fire(Fields(EventClose, 1, "192.0.2.10", "x", "", 0));
        EXPECT_EQ(LogBytes(), std::string("[5]  ") + time.Shown + " - (000001) Closing connection for user x\r\n");
    }
}

TEST_F(LogLineTest, TimestampIsLocalTime)
{
    // The offset is in minutes: -300 takes 09:05:07 back to 04:05:07 on the same day.
    platform_faults::SetFixedOffset(-5 * 60);
    Fire(Fields(EventClose, 1, "192.0.2.10", "x", "", 0));
    EXPECT_EQ(LogBytes(), "[5]  Tue 05Mar02 04:05:07 - (000001) Closing connection for user x\r\n");
}

TEST_F(LogLineTest, TimestampStaysEnglishWhateverTheHostLocale)
{
    // Locale names differ between C runtimes, so a second spelling is tried. If both are refused
    // the test still runs, and a failure message says that none was set.
    const char *locale = setlocale(LC_ALL, "German_Germany.1252");
    if (!locale)
        locale = setlocale(LC_ALL, "de-DE");
    // The C runtime and the Windows API keep separate locales, so both are set to German; day or
    // month names taken from either would then differ from the expected English ones.
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
    Fire(Fields(EventClose, 1, "192.0.2.10", "x", "", 0));
    // setlocale acts on the whole process, so the C locale is put back for the tests that follow.
    setlocale(LC_ALL, "C");
    EXPECT_EQ(LogBytes(), "[5]  Tue 05Mar02 09:05:07 - (000001) Closing connection for user x\r\n")
        << "host locale " << (locale ? locale : "(none set)");
}

// The clock moves on an hour at every reading: had the event read it
// twice, its two lines would show different hours.
TEST_F(LogLineTest, AllLinesOfAnEventShareOneTimestamp)
{
    // A login is used because it writes two lines here, its own and the counter notice. A second
    // reading would show 10:05:07.
    platform_faults::SetClockStep(3600);
    Fire(Fields(EventLogin, 1, "192.0.2.10", "alice", "", 0));
    std::vector<std::string> lines = SplitCrLf(LogBytes());
    ASSERT_EQ(lines.size(), 2u);
    // The level, a space and the marker column fill positions 0 to 4, so the timestamp starts at 5
    // and is 20 characters long.
    EXPECT_EQ(lines[0].substr(5, 20), "Tue 05Mar02 09:05:07");
    EXPECT_EQ(lines[1].substr(5, 20), "Tue 05Mar02 09:05:07");
}
