// tavikctl check and test-address: what the tool says the hook makes of a
// settings file, and what the built DLL makes of the same file.
#include <climits>
#include <cstdlib>
#include <set>
#include "tavikctl_support.h"

namespace {

// Written with CR LF, as an operator's editor saves it.
std::string CrLf(const std::string &lines)
{
    // Each line feed gets a carriage return put before it, and every other character is copied as
    // it is: "a\nb" becomes "a\r\nb". A lone \r in the input stays alone, which the case with lone
    // CR line ends further down relies on. Text that already holds \r\n would come out as \r\r\n,
    // so callers pass bare \n.
    std::string text;
    for (char c : lines) {
        if (c == '\n')
            text += '\r';
        text += c;
    }
    return text;
}

// Base for the tests that write a settings file into the fixture's folder_, run tavikctl on it and
// read the exit code and output. Expected line numbers count from 1 in the text given to
// WriteLines. CheckAgainstDllTest builds on this class to hold the same listing against the loaded
// DLL.
class SettingsToolTest : public TavikctlTest {
protected:
    // The name has to be TavikHook.ini: tests that load the DLL from folder_ want the hook and the
    // tool to read the very same file.
    std::string IniPath() const { return folder_ + "\\TavikHook.ini"; }
    // Tests pass bare \n here and leave the line ends to CrLf. The table loops call it once per
    // case and rely on each call replacing the text of the case before.
    void WriteLines(const std::string &lines) { WriteIni(CrLf(lines)); }
    // Passes the path explicitly, so the result does not depend on the current folder or on where
    // the tool itself lies. The tests below expect exit code 0 for a file without warnings, 1 with
    // at least one warning, and 2 when the file cannot be read.
    ProgramRun Check() { return Tavikctl("check " + Quote(IniPath())); }
};

// ------------------------------------------------------------------ check

TEST_F(SettingsToolTest, FilesThatDoWhatTheySayGiveNoWarnings)
{
    // The log path lies in folder_ because that folder exists. With a made-up folder, check would
    // warn that the folder of LogFile is missing, and the cases using this line would no longer
    // end in "No warnings."
    const std::string log = "LogFile=" + folder_ + "\\transfers.log\n";
    struct Case {
        const char *Name;
        std::string Ini;
        const char *Note;  // nullptr: none expected
    };
    // A note is information and does not count as a warning: "ExceptIp1=*" earns one and still
    // exits with 0. The table therefore mixes silent files with files that get a note, and both
    // kinds must end in "No warnings."
    const Case cases[] = {
        {"the shipped kind of file",
         "; TavikHook settings\n\n[GLOBAL]\n" + log +
             "Logging=ON\nTotalFlowLimit=2000000000\nServerBlockMsg=Daily transfer volume used up.\n"
             "ExceptIp1=192.168.1.*\n\n[Upload]\nUploadFlowLimit=500000000\nUploadBlockMsg=Daily upload volume used "
             "up.\n\n[Download]\nDownloadFlowLimit=0\nDownloadBlockMsg=Daily download volume used up.\n",
         nullptr},
        {"an empty file", "", nullptr},
        {"names in any case, blanks and quotes",
         "[global]\n  logfile = " + folder_ + "\\a.log\nlogging = oN\ntotalflowlimit = 1000\n"
             "serverblockmsg = \"  Full up.  \"\nexceptip1 = 10.0.0.*\nEXCEPTIP2 = 192.0.2.10\n",
         nullptr},
        {"logging switched off in words", "[GLOBAL]\n" + log + "Logging=Off\n", nullptr},
        {"numbers with a sign or leading zeros",
         "[Upload]\nUploadFlowLimit=+700\nUploadBlockMsg=m\n[Download]\nDownloadFlowLimit=0100\nDownloadBlockMsg=m\n",
         nullptr},
        {"every client excepted", "[GLOBAL]\nExceptIp1=*\n", "ExceptIp1 = \"*\" excepts every client"},
        {"a relative log path", "[GLOBAL]\nLogFile=hook.log\nLogging=on\n",
         "LogFile \"hook.log\" is a relative path"},
        {"a comment after a number", "[GLOBAL]\nTotalFlowLimit=1000 ; bytes\nServerBlockMsg=m\n",
         "TotalFlowLimit = \"1000 ; bytes\": the integer read stops at the blank"},
        {"a log path without the switch", "[GLOBAL]\n" + log, "LogFile is set but Logging is missing"},
        // Signs a reply or a path may well hold.
        {"number sign and semicolon in replies",
         "[GLOBAL]\nTotalFlowLimit=10\nServerBlockMsg=Full; ask at desk #5.\n[Upload]\nUploadFlowLimit=10\n"
         "UploadBlockMsg=Closed ; try tomorrow.\n",
         nullptr},
        {"a warning threshold", "[GLOBAL]\nWarnPercent=80\n", nullptr},
        {"a farm through a DSN that keeps the credentials", "[Shared]\nConnection=DSN=TavikQuota\nFarm=web\n",
         nullptr},
        {"a farm name without a connection", "[Shared]\nFarm=web\n", "Farm has no effect without Connection"},
        {"several warning levels", "[GLOBAL]\nWarnPercent=95, 50,80\n", nullptr},
        {"a percent sign after a level", "[GLOBAL]\nWarnPercent=75%, 90 %\n", nullptr},
        {"a level given twice", "[GLOBAL]\nWarnPercent=80,80\n", "WarnPercent = \"80,80\": 80 stands there more than once"},
        {"a limit in megabytes", "[GLOBAL]\nTotalFlowLimitMB=30000\nServerBlockMsg=m\n", nullptr},
        {"a megabyte key of 0 beside the byte key",
         "[Upload]\nUploadFlowLimit=500\nUploadFlowLimitMB=0\nUploadBlockMsg=m\n",
         "UploadFlowLimitMB = \"0\" sets no limit, so UploadFlowLimit = \"500\" decides"},
        {"weekly from Friday", "[GLOBAL]\nResetPeriod=week\nPeriodStartDay=5\n", nullptr},
        {"monthly on the last day", "[GLOBAL]\nResetPeriod=Month\nPeriodStartDay=31\n",
         "PeriodStartDay = \"31\": each month's last day starts a period"},
        {"monthly on the 30th", "[GLOBAL]\nResetPeriod=MONTH\nPeriodStartDay=30\n",
         "PeriodStartDay = \"30\": in a month shorter than that, its last day starts the period"},
        {"a start day for a daily reset", "[GLOBAL]\nPeriodStartDay=3\n",
         "PeriodStartDay = \"3\" has no effect: ResetPeriod is Day"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteLines(c.Ini);
        ProgramRun run = Check();
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        // The newlines on both sides make this match a whole line, so the words cannot be found
        // inside some longer message.
        EXPECT_TRUE(Has(run, "\nNo warnings.\n")) << run.Output;
        // Note holds the start or a telling part of the text after "note: ", so the rest of a long
        // note can be reworded without touching the table.
        if (c.Note) {
            EXPECT_TRUE(Has(run, std::string("note: ") + c.Note)) << run.Output;
        }
    }
}

TEST_F(SettingsToolTest, ShowsEachValueWithTheLineItComesFrom)
{
    WriteLines("[GLOBAL]\n"
               "LogFile=" + folder_ + "\\transfers.log\n"
               "Logging=On\n"
               "TotalFlowLimit=2000000000\n"
               "ExceptIp1=192.168.1.*\n"
               "ExceptIp2=10.0.0.5\n"
               "[Download]\n"
               "DownloadFlowLimit=-1\n"
               "DownloadBlockMsg=Daily download volume used up.\n");
    ProgramRun run = Check();
    // The literals are wrapped in std::string because the elements of a braced list in a range-for
    // must share one type, and the entries built with IniPath() and folder_ are strings already.
    // Most of the text is anchored by newlines, so that a key is matched as a full listing line
    // with its origin.
    for (const std::string &line : {
             "Settings file: " + IniPath() + "\nlimits: total 2.00 GB, download below 0, refusing every download "
                                             "command; no warning; 1 excepted address and 1 range; reset each day; "
                                             "log on\n\n[GLOBAL]\n",
             "\n  LogFile = \"" + folder_ + "\\transfers.log\"  (line 2)\n",
             std::string("\n  Logging = on  (line 3)\n"),
             std::string("\n  TotalFlowLimit = 2.00 GB (2000000000 bytes)  (line 4)\n"),
             std::string("\n  ServerBlockMsg = \"\"  (not set)\n"),
             std::string("\n  ExceptIp1 = \"192.168.1.*\"  (line 5)\n  ExceptIp2 = \"10.0.0.5\"  (line 6)\n"
                         "  ExceptIp3 is missing: the list of excepted clients ends here\n"),
             std::string("\n[Upload]\n  UploadFlowLimit = 0, no limit  (not set)\n"),
             // Wine's integer read passes negative numbers through.
             std::string("\n  DownloadFlowLimit = -1, which refuses every download command  (line 8)\n"),
         })
        EXPECT_TRUE(Has(run, line)) << "missing: " << line << "\n" << run.Output;
    EXPECT_TRUE(Has(run, "line 4: warning: TotalFlowLimit is set but ServerBlockMsg is missing or empty"))
        << run.Output;
    EXPECT_TRUE(Has(run, "\n2 warnings.\n")) << run.Output;
}

TEST_F(SettingsToolTest, ShowsWarnPercentAsTheHookUsesIt)
{
    const struct {
        const char *Ini;
        const char *Shown;
    } cases[] = {
        {"[GLOBAL]\nWarnPercent=80\n", "\n  WarnPercent = 80, a warning once a count passes 80% of its limit  (line 2)\n"},
        {"[GLOBAL]\nWarnPercent=100\n", "\n  WarnPercent = off  (line 2)\n"},
        {"[GLOBAL]\n", "\n  WarnPercent = off  (not set)\n"},
    };
    for (const auto &c : cases) {
        WriteLines(c.Ini);
        ProgramRun run = Check();
        EXPECT_TRUE(Has(run, c.Shown)) << c.Ini << "\n" << run.Output;
    }
}

// Each file looks plausible and does not do what it seems to say.
TEST_F(SettingsToolTest, WarnsWithTheLineOfEachTrap)
{
    // Longer than the 1023 characters the hook uses of a text. Put after "10.0.0.*", which has 8
    // characters, it makes an entry of 1508, the length the exception case expects to be reported.
    const std::string longText(1500, 'x');
    struct Case {
        const char *Name;
        std::string Ini;
        std::string Warning;  // after "line N: warning: "
    };
    // An entry that begins with "line N: warning: " pins the line as well as the words; one
    // without it, such as "did you mean ExceptIp1?", tests just the suggestion. The number cases
    // show what the integer read makes of a value: it stops at the first character that is no
    // digit, so "2,000,000,000" becomes 2 and "1.5e9" becomes 1.
    const Case cases[] = {
        // numbers
        {"separators", "[GLOBAL]\nTotalFlowLimit=2,000,000,000\nServerBlockMsg=m\n",
         "line 2: warning: TotalFlowLimit = \"2,000,000,000\" is not a plain decimal number; the platform's integer "
         "read makes it 2, a limit of 2 B"},
        {"exponent", "[Upload]\nUploadBlockMsg=m\nUploadFlowLimit=1.5e9\n",
         "line 3: warning: UploadFlowLimit = \"1.5e9\" is not a plain decimal number; the platform's integer read "
         "makes it 1, a limit of 1 B"},
        {"unit", "[Download]\nDownloadFlowLimit=500MB\nDownloadBlockMsg=m\n",
         "line 2: warning: DownloadFlowLimit = \"500MB\" is not a plain decimal number; the platform's integer read "
         "makes it 500"},
        {"hexadecimal", "[GLOBAL]\nTotalFlowLimit=0x10\nServerBlockMsg=m\n",
         "line 2: warning: TotalFlowLimit = \"0x10\" is not a plain decimal number"},
        {"past 32 bits", "[GLOBAL]\nServerBlockMsg=m\nTotalFlowLimit=4294967296\n",
         "line 3: warning: TotalFlowLimit = \"4294967296\" does not fit in 32 bits"},
        {"past 31 bits", "[Download]\nDownloadFlowLimit=3000000000\nDownloadBlockMsg=m\n",
         "line 2: warning: DownloadFlowLimit = \"3000000000\" does not fit in 32 bits"},
        {"negative", "[GLOBAL]\nTotalFlowLimit=-1\nServerBlockMsg=m\n",
         "line 2: warning: TotalFlowLimit = \"-1\" is negative"},
        {"limit without its message", "[Upload]\nUploadFlowLimit=10\n",
         "line 2: warning: UploadFlowLimit is set but UploadBlockMsg is missing or empty, so refused clients get an "
         "empty reply"},
        // logging
        {"Logging=Yes", "[GLOBAL]\nLogFile=C:\\hook.log\nLogging=Yes\n",
         "line 3: warning: Logging = \"Yes\" leaves logging off: only ON, in any mix of case, turns it on"},
        {"Logging=1", "[GLOBAL]\nLogFile=C:\\hook.log\nLogging=1\n",
         "line 3: warning: Logging = \"1\" leaves logging off"},
        {"Logging with a comment", "[GLOBAL]\nLogFile=C:\\hook.log\nLogging=ON ; always\n",
         "line 3: warning: Logging = \"ON ; always\" leaves logging off"},
        {"Logging without LogFile", "[GLOBAL]\nLogging=ON\n",
         "line 2: warning: Logging = \"ON\" has no effect: LogFile is missing or empty, so no log is written"},
        {"EventLog=Yes", "[GLOBAL]\nEventLog=Yes\n",
         "line 2: warning: EventLog = \"Yes\" leaves the Event Log off: only ON, in any mix of case, turns it on"},
        {"log folder missing", "[GLOBAL]\nLogFile=C:\\no such folder\\hook.log\nLogging=on\n",
         "line 2: warning: the folder of LogFile, \"C:\\no such folder\\\", does not exist, so no log is written"},
        {"log file is a folder", "[GLOBAL]\nLogFile=C:\\windows\nLogging=on\n",
         "line 2: warning: LogFile \"C:\\windows\" is a folder"},
        {"environment variable", "[GLOBAL]\nLogFile=%TEMP%\\hook.log\nLogging=on\n",
         "line 2: warning: LogFile \"%TEMP%\\hook.log\" is taken as it stands: the hook does not expand environment "
         "variables"},
        // comments after a text value, which the hook takes as part of it
        {"hash after a reply", "[Upload]\nUploadFlowLimit=10\nUploadBlockMsg=Closed. # reword\n",
         "line 3: warning: UploadBlockMsg = \"Closed. # reword\": profile files know no comments after a value, so "
         "\"# reword\" is part of it, and clients see all of it in the reply to a refused command"},
        {"semicolon after the log file", "[GLOBAL]\nLogFile=act.log ; one per server\nLogging=ON\n",
         "line 2: warning: LogFile = \"act.log ; one per server\": profile files know no comments after a value, so "
         "\"; one per server\" is part of it, and the log goes to a file named \"act.log ; one per server\""},
        {"hash after the log file", "[GLOBAL]\nLogging=ON\nLogFile=C:\\act.log # daily\n",
         "line 3: warning: LogFile = \"C:\\act.log # daily\": profile files know no comments after a value, so "
         "\"# daily\" is part of it"},
        // names the hook never reads
        {"misspelt key", "[Download]\nDownloadFlowLimt=10\n",
         "line 2: warning: DownloadFlowLimt in [Download] is not a key the hook reads: did you mean "
         "DownloadFlowLimit?"},
        {"longer name", "[GLOBAL]\nServerBlockMessage=full\n",
         "line 2: warning: ServerBlockMessage in [GLOBAL] is not a key the hook reads: did you mean ServerBlockMsg?"},
        {"misspelt key of another section", "[Upload]\nDownloadFlowLimt=10\n",
         "did you mean DownloadFlowLimit, in [Download]?"},
        {"key in the wrong section", "[GLOBAL]\nUploadFlowLimit=10\n",
         "line 2: warning: UploadFlowLimit in [GLOBAL] is never read: it belongs in [Upload]"},
        {"unknown key", "[GLOBAL]\nColour=red\n",
         "line 2: warning: Colour in [GLOBAL] is not a key the hook reads, so it has no effect"},
        {"hash as a comment", "[GLOBAL]\n#LogFile=C:\\hook.log\n",
         "line 2: warning: #LogFile in [GLOBAL] is not a key the hook reads (only ; starts a comment): did you mean "
         "LogFile?"},
        {"misspelt section", "[Uploads]\nUploadFlowLimit=10\nUploadBlockMsg=m\n",
         "line 1: warning: [Uploads] is not a section the hook reads, so the 2 entries in it have no effect: did you "
         "mean [Upload]?"},
        {"key above every section", "TotalFlowLimit=5\n[GLOBAL]\n",
         "line 1: warning: TotalFlowLimit stands above the first [section], where the hook never reads: it belongs "
         "in [GLOBAL]"},
        {"line without =", "[GLOBAL]\nTotalFlowLimit 5\n",
         "line 2: warning: \"TotalFlowLimit 5\" has no =, so it sets nothing"},
        {"entry without a key", "[GLOBAL]\n=5\n", "line 2: warning: an entry without a key name sets nothing"},
        {"unclosed section", "[GLOBAL]\n[Download\nDownloadFlowLimit=5\n",
         "line 2: warning: [Download has no closing ], so the line is ignored and what follows still belongs to "
         "[GLOBAL]"},
        {"duplicate key", "[GLOBAL]\nTotalFlowLimit=5\nServerBlockMsg=m\nTotalFlowLimit=500\n",
         "line 4: warning: TotalFlowLimit is set again here, and the hook uses the one on line 2"},
        // the exception list
        {"gap", "[GLOBAL]\nExceptIp2=10.0.0.5\n",
         "line 2: warning: ExceptIp2 is never read: the list ends at ExceptIp1, which is missing"},
        {"empty first entry", "[GLOBAL]\nExceptIp1=\nExceptIp2=*\n",
         "line 3: warning: ExceptIp2 is never read: the list ends at ExceptIp1, which is empty (line 2)"},
        {"gap after two", "[GLOBAL]\nExceptIp1=10.0.0.1\nExceptIp2=10.0.0.2\nExceptIp4=10.0.0.4\n",
         "line 4: warning: ExceptIp4 is never read: the list ends at ExceptIp3, which is missing"},
        {"leading zero", "[GLOBAL]\nExceptIp1=10.0.0.1\nExceptIp02=10.0.0.2\n",
         "line 3: warning: ExceptIp02 is never read: the hook asks for ExceptIp2, without leading zeros"},
        {"entry zero", "[GLOBAL]\nExceptIp0=10.0.0.1\n",
         "line 2: warning: ExceptIp0 is never read: the list starts at ExceptIp1"},
        {"no number", "[GLOBAL]\nExceptIpA=10.0.0.1\n",
         "line 2: warning: ExceptIpA is never read: an exception key is ExceptIp followed by a number"},
        {"blank in the key", "[GLOBAL]\nExceptIp 1=10.0.0.1\n", "line 2: warning: ExceptIp 1 is never read"},
        {"misspelt exception key", "[GLOBAL]\nExeptIp1=10.0.0.1\n", "did you mean ExceptIp1?"},
        {"entry in another section", "[Upload]\nExceptIp1=10.0.0.1\n",
         "line 2: warning: ExceptIp1 in [Upload] is never read: exception entries belong in [GLOBAL]"},
        {"asterisks before the last", "[GLOBAL]\nExceptIp1=192.168.*.*\n",
         "line 2: warning: ExceptIp1 = \"192.168.*.*\": only the last * makes a prefix, and the ones before it stand "
         "for themselves, so it matches only addresses that begin with \"192.168.*.\", and no client address does"},
        {"text after the asterisk", "[GLOBAL]\nExceptIp1=10.*.5\n",
         "line 2: warning: ExceptIp1 = \"10.*.5\": what follows the * is ignored, so it excepts every address that "
         "begins with \"10.\""},
        {"host name", "[GLOBAL]\nExceptIp1=localhost\n", "line 2: warning: ExceptIp1 = \"localhost\" can never match"},
        {"network and mask", "[GLOBAL]\nExceptIp1=10.0.0.0/8\n",
         "line 2: warning: ExceptIp1 = \"10.0.0.0/8\" can never match"},
        {"leading zeros in the address", "[GLOBAL]\nExceptIp1=192.168.001.010\n",
         "line 2: warning: ExceptIp1 = \"192.168.001.010\" can never match"},
        {"three numbers", "[GLOBAL]\nExceptIp1=10.0.0\n", "line 2: warning: ExceptIp1 = \"10.0.0\" can never match"},
        {"number past 255 in a prefix", "[GLOBAL]\nExceptIp1=10.256.*\n",
         "line 2: warning: ExceptIp1 = \"10.256.*\" can never match: no client address"},
        {"letters in a prefix", "[GLOBAL]\nExceptIp1=ABC*\n", "line 2: warning: ExceptIp1 = \"ABC*\" can never match"},
        // the warning levels
        {"WarnPercent of 0", "[GLOBAL]\nWarnPercent=0\n",
         "line 2: warning: WarnPercent = \"0\": 0 is dropped (a level is a whole number from 1 to 99), so the "
         "warning is off"},
        {"negative WarnPercent", "[GLOBAL]\nWarnPercent=-5\n",
         "line 2: warning: WarnPercent = \"-5\": \"-5\" is dropped (a level is a whole number from 1 to 99), so the "
         "warning is off"},
        {"WarnPercent of 100", "[GLOBAL]\nWarnPercent=100\n",
         "line 2: warning: WarnPercent = \"100\": 100 is dropped"},
        {"WarnPercent in words", "[GLOBAL]\nWarnPercent=abc\n",
         "line 2: warning: WarnPercent = \"abc\": \"abc\" is dropped (a level is a whole number from 1 to 99), so "
         "the warning is off"},
        {"WarnPercent in another section", "[Upload]\nWarnPercent=80\n",
         "line 2: warning: WarnPercent in [Upload] is never read: it belongs in [GLOBAL]"},
        // long texts
        {"long block message", "[Download]\nDownloadBlockMsg=" + longText + "\n",
         "line 2: warning: DownloadBlockMsg is 1500 characters long, and the hook uses only its first 1023"},
        {"long exception entry", "[GLOBAL]\nExceptIp1=10.0.0.*" + longText + "\n",
         "line 2: warning: ExceptIp1 is 1508 characters long, and the hook uses only its first 1023"},
        // [Shared]
        {"a password in the connection string", "[Shared]\nConnection=DSN=TavikQuota;UID=tavik;PWD=s3cret\n",
         "line 2: warning: Connection holds a password in the clear in PWD, readable by anyone who can read this file; "
         "take it out and name a DSN that holds the credentials (DSN=NAME), or use Windows authentication "
         "(Trusted_Connection=yes)"},
        {"a connection to nowhere", "[Shared]\nConnection=SERVER=db1;UID=tavik\n",
         "line 2: warning: Connection names no DSN, FILEDSN or DRIVER"},
        {"a farm name with a control character", "[Shared]\nConnection=DSN=q\nFarm=a\tb\n",
         "line 3: warning: Farm must be 1 to 100 printable ASCII characters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteLines(c.Ini);
        ProgramRun run = Check();
        // One warning is enough for exit code 1. A file may draw more than the one looked for:
        // "[Download]\nDownloadFlowLimit=3000000000" is tested for its range alone, and the check
        // below does not count the others.
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        // Found anywhere in the output, so the expected text can stop early where the rest of the
        // sentence is covered by another case.
        EXPECT_TRUE(Has(run, c.Warning)) << run.Output;
    }
}

// The listing never shows a password, which a warning is about already.
TEST_F(SettingsToolTest, ListsTheSharedKeysWithThePasswordHidden)
{
    // In an ODBC connection string braces quote a value, so the password here is s3;cret,
    // semicolon included. Cutting the string at each semicolon would end the password at "{s3" and
    // leave "cret}" standing in the listing; the expected line has PWD=*** and nothing after it.
    WriteLines("[Shared]\nConnection=DSN=TavikQuota;PWD={s3;cret}\n");
    ProgramRun run = Check();
    EXPECT_TRUE(Has(run, "[Shared]\n  Connection = \"DSN=TavikQuota;PWD=***\"  (line 2)\n"
                         "  Farm = \"default\", the default  (not set)\n")) << run.Output;
    // Looks through the entire output and not just the listing, because the warning about the
    // password is printed too and must not repeat it.
    EXPECT_FALSE(Has(run, "s3;cret")) << run.Output;
}

// Where one line plainly says what the file meant, check gives that line
// under the warning, ready to copy.
TEST_F(SettingsToolTest, SaysWhatToWriteInstead)
{
    struct Case {
        const char *Ini;
        const char *Warning;  // after "line N: warning: "
        const char *Cure;     // the line under it
    };
    const Case cases[] = {
        {"[GLOBAL]\nTotalFlowLimit=2,000,000,000\nServerBlockMsg=m\n", "TotalFlowLimit = \"2,000,000,000\" is not",
         "write TotalFlowLimit=2000000000 instead"},
        {"[GLOBAL]\nTotalFlowLimit=2 000 000 000\nServerBlockMsg=m\n", "TotalFlowLimit = \"2 000 000 000\" is not",
         "write TotalFlowLimit=2000000000 instead"},
        {"[Upload]\nUploadFlowLimit=1.5e9\nUploadBlockMsg=m\n", "UploadFlowLimit = \"1.5e9\" is not",
         "write UploadFlowLimit=1500000000 instead"},
        {"[Download]\nDownloadFlowLimit=10GB\nDownloadBlockMsg=m\n", "DownloadFlowLimit = \"10GB\" is not",
         "write DownloadFlowLimitMB=10000 instead"},
        {"[Download]\nDownloadFlowLimit=500 MB\nDownloadBlockMsg=m\n", "DownloadFlowLimit = \"500 MB\" is not",
         "write DownloadFlowLimitMB=500 instead"},
        {"[Download]\nDownloadFlowLimit=3000000000\nDownloadBlockMsg=m\n",
         "DownloadFlowLimit = \"3000000000\" does not fit in 32 bits", "write DownloadFlowLimitMB=3000 instead"},
        {"[GLOBAL]\nTotalFlowLimit=-5\nServerBlockMsg=m\n",
         "TotalFlowLimit = \"-5\" is negative. Windows reads it as 0: no limit; Wine reads it as -5, and the hook",
         "write TotalFlowLimit=0 for no limit, or the limit you mean"},
        {"[GLOBAL]\nExceptIp1=10.0.0.0/8\n", "ExceptIp1 = \"10.0.0.0/8\" can never match: the hook compares",
         "use 10.*: write ExceptIp1=10.*"},
        {"[GLOBAL]\nExceptIp1=192.168.*.*\n", "ExceptIp1 = \"192.168.*.*\": only the last * makes a prefix",
         "use 192.168.*: write ExceptIp1=192.168.*"},
        {"[GLOBAL]\nExceptIp1=192.168.001.010\n", "ExceptIp1 = \"192.168.001.010\" can never match",
         "use 192.168.1.10: write ExceptIp1=192.168.1.10"},
        {"[GLOBAL]\nExceptIp1=localhost\n", "ExceptIp1 = \"localhost\" can never match: it is a host name",
         "use 127.0.0.1: write ExceptIp1=127.0.0.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Ini);
        WriteLines(c.Ini);
        ProgramRun run = Check();
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        // Takes the rest of the first line that follows this prefix. The ASSERT after it must stay
        // ahead of the dereferences, since an empty optional has no text to look at.
        std::optional<std::string> warning = LineAfter(run, "line 2: warning: ");
        ASSERT_TRUE(warning) << run.Output;
        // A position of 0 means the warning starts with these words, which is stricter than
        // finding them somewhere in it.
        EXPECT_EQ(warning->find(c.Warning), 0u) << *warning;
        // Joining the full warning to the cure shows that the advice is the very next line,
        // indented by four blanks. Looking for the cure alone would also accept it under some
        // other warning.
        EXPECT_TRUE(Has(run, *warning + "\n    " + c.Cure + "\n")) << run.Output;
    }
}

// What the hook will do with the file, before the key-by-key listing.
TEST_F(SettingsToolTest, SummaryLineComesFirst)
{
    // Both log keys together, in a folder that exists, since the summary is expected to say "log
    // on" for this pair.
    const std::string log = "LogFile=" + folder_ + "\\transfers.log\nLogging=ON\n";
    const struct {
        std::string Ini;
        const char *Summary;
    } cases[] = {
        {"", "no limits; no warning; nobody excepted; reset each day; no log"},
        {"[GLOBAL]\nTotalFlowLimit=30000000\nWarnPercent=80\nExceptIp1=192.168.1.*\n" + log +
             "[Upload]\nUploadFlowLimit=10000000\n[Download]\nDownloadFlowLimit=20000000\n",
         "limits: total 30.0 MB, upload 10.0 MB, download 20.0 MB; warn at 80%; 1 excepted range; reset each day; "
         "log on"},
        {"[GLOBAL]\nExceptIp1=10.0.0.1\nExceptIp2=10.0.0.2\nExceptIp3=10.0.0.0/8\n",
         "no limits; no warning; 2 excepted addresses; reset each day; no log"},
        {"[GLOBAL]\nExceptIp1=10.*\nExceptIp2=*\n", "no limits; no warning; everyone excepted; reset each day; no log"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Ini);
        WriteLines(c.Ini);
        ProgramRun run = Check();
        // Compares the whole line right after the "Settings file" line, so extra text in the
        // summary fails, and so does a summary printed further down.
        EXPECT_EQ(LineAfter(run, "Settings file: " + IniPath() + "\n"), std::string(c.Summary)) << run.Output;
    }
}

// The megabyte limits, the warning levels and the reset periods: what each
// value that does not say what it seems to gets, and the line to write.
TEST_F(SettingsToolTest, AdviceOnTheMegabyteLimitsLevelsAndPeriods)
{
    struct Case {
        const char *Ini;
        const char *Warning;  // after "line N: warning: "
        const char *Cure;     // the line under it; "" for none
    };
    // A megabyte value is read from its leading digits: "10GB" gives 10 and "0.5" gives 0. Half a
    // megabyte has no whole megabyte number, so its cure goes to the byte key as 500000. The cap
    // of 9000000000000 MB is 9 * 10^18 bytes, which still fits in a signed 64-bit number. Files
    // whose intent cannot be told, such as "fortnight", get no cure.
    const Case cases[] = {
        {"[Download]\nDownloadFlowLimitMB=10GB\nDownloadBlockMsg=m\n",
         "line 2: warning: DownloadFlowLimitMB = \"10GB\" reads as 10 MB (10.0 MB): the key counts megabytes, and "
         "what follows the leading digits is ignored",
         "write DownloadFlowLimitMB=10000 instead"},
        {"[GLOBAL]\nTotalFlowLimitMB=10000 ; ten GB\nServerBlockMsg=m\n",
         "line 2: warning: TotalFlowLimitMB = \"10000 ; ten GB\" reads as 10000 MB (10.0 GB): profile files know no "
         "comments after a value, and what follows the number is ignored",
         "write TotalFlowLimitMB=10000, and the comment on a line of its own"},
        {"[Upload]\nUploadFlowLimitMB=1,500\nUploadBlockMsg=m\n",
         "line 2: warning: UploadFlowLimitMB = \"1,500\" reads as 1 MB", "write UploadFlowLimitMB=1500 instead"},
        {"[Upload]\nUploadFlowLimitMB=0.5\nUploadFlowLimit=9\nUploadBlockMsg=m\n",
         "line 2: warning: UploadFlowLimitMB = \"0.5\" reads as 0 MB", "write UploadFlowLimit=500000 instead"},
        {"[Upload]\nUploadFlowLimit=500000000\nUploadFlowLimitMB=2000\nUploadBlockMsg=m\n",
         "line 2: warning: UploadFlowLimit is not used: UploadFlowLimitMB = \"2000\" is set too, and a megabyte limit "
         "above 0 rules the upload limit",
         ""},
        {"[GLOBAL]\nTotalFlowLimitMB=ten\nTotalFlowLimit=5\nServerBlockMsg=m\n",
         "line 2: warning: TotalFlowLimitMB = \"ten\" does not begin with a digit, so it sets no limit and "
         "TotalFlowLimit = \"5\" decides",
         ""},
        {"[GLOBAL]\nTotalFlowLimitMB=-5\nServerBlockMsg=m\n",
         "line 2: warning: TotalFlowLimitMB = \"-5\" does not begin with a digit (a megabyte limit has no sign), so "
         "it sets no limit and there is no total limit",
         ""},
        {"[GLOBAL]\nTotalFlowLimitMB=99999999999999\nServerBlockMsg=m\n",
         "line 2: warning: TotalFlowLimitMB = \"99999999999999\" is more than the largest limit, so it reads as "
         "9000000000000 MB",
         ""},
        {"[Upload]\nUploadFlowLimitMB=5\n",
         "line 2: warning: UploadFlowLimitMB is set but UploadBlockMsg is missing or empty, so refused clients get an "
         "empty reply",
         ""},
        {"[GLOBAL]\nWarnPercent=10,20,30,40,50\n",
         "line 2: warning: WarnPercent = \"10,20,30,40,50\": 50 is dropped (a level is a whole number from 1 to 99, and "
         "only the first four count), so the hook warns at 10%, 20%, 30% and 40%",
         "write WarnPercent=10,20,30,40"},
        {"[GLOBAL]\nWarnPercent=0, 80, 120, x\n",
         "line 2: warning: WarnPercent = \"0, 80, 120, x\": 0, 120 and \"x\" are dropped (a level is a whole number "
         "from 1 to 99), so the hook warns at 80%",
         "write WarnPercent=80"},
        {"[GLOBAL]\nWarnPercent=95 80.5\n",
         "line 2: warning: WarnPercent = \"95 80.5\": \"80.5\" reads as 80, so the hook warns at 80% and 95%",
         "write WarnPercent=80,95"},
        {"[GLOBAL]\nResetPeriod=Weekly\n",
         "line 2: warning: ResetPeriod = \"Weekly\" is not Day, Week or Month (in any case), so the hook resets each "
         "day",
         "write ResetPeriod=Week"},
        {"[GLOBAL]\nResetPeriod=Month ; on the 1st\n",
         "line 2: warning: ResetPeriod = \"Month ; on the 1st\" is not Day, Week or Month", "write ResetPeriod=Month"},
        {"[GLOBAL]\nResetPeriod=fortnight\n", "line 2: warning: ResetPeriod = \"fortnight\" is not Day", ""},
        {"[GLOBAL]\nResetPeriod=Week\nPeriodStartDay=0\n",
         "line 3: warning: PeriodStartDay = \"0\" is outside 1 (Monday) to 7 (Sunday) for a weekly reset, so the hook "
         "uses 1 (Monday)",
         ""},
        {"[GLOBAL]\nResetPeriod=Week\nPeriodStartDay=Friday\n",
         "line 3: warning: PeriodStartDay = \"Friday\" is not a plain number; the platform's integer read makes it 0, "
         "which is outside 1 (Monday) to 7 (Sunday) for a weekly reset, so the hook uses 1 (Monday)",
         "write PeriodStartDay=5"},
        {"[GLOBAL]\nResetPeriod=Month\nPeriodStartDay=32\n",
         "line 3: warning: PeriodStartDay = \"32\" is outside 1 to 31 for a monthly reset, so the hook uses 1 (the "
         "1st)",
         ""},
        {"[GLOBAL]\nResetPeriod=Month\nPeriodStartDay=15th\n",
         "line 3: warning: PeriodStartDay = \"15th\" is not a plain number; the platform's integer read makes it 15, "
         "so the hook uses 15 (the 15th)",
         "write PeriodStartDay=15"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Ini);
        WriteLines(c.Ini);
        ProgramRun run = Check();
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        // The ASSERT that follows has to come before the position is used, since the search for
        // the end of the line starts from it.
        size_t at = run.Output.find(c.Warning);
        ASSERT_NE(at, std::string::npos) << run.Output;
        // The warning may be given in part, so the next line is found by going from the match to
        // the end of its line and one character further.
        std::string next = run.Output.substr(run.Output.find('\n', at) + 1);
        // With a cure, the following line must equal it exactly, after four blanks. Without one,
        // the following line must not be indented by four blanks, which shows that no advice was
        // printed. Comparing at most 4 characters from position 0 also works when less text is
        // left.
        if (*c.Cure) {
            EXPECT_EQ(next.substr(0, next.find('\n')), std::string("    ") + c.Cure) << run.Output;
        } else {
            EXPECT_NE(next.compare(0, 4, "    "), 0) << run.Output;
        }
    }
}

TEST_F(SettingsToolTest, ShowsTheNewKeysAsTheHookUsesThem)
{
    // Both total limits are set so that the megabyte key has a rival to overrule: 30000 MB is
    // 30000000000 bytes, shown as 30.0 GB, and the 5 bytes are listed as not used. The levels are
    // written out of order and with mixed separators, "95,50 80", and must come back sorted as 50,
    // 80, 95.
    WriteLines("[GLOBAL]\n"
               "TotalFlowLimit=5\n"
               "TotalFlowLimitMB=30000\n"
               "ServerBlockMsg=m\n"
               "WarnPercent=95,50 80\n"
               "ResetPeriod=week\n"
               "PeriodStartDay=3\n");
    ProgramRun run = Check();
    // Here all entries are plain literals, so the list needs no std::string around them; each is
    // turned into a string as the loop reaches it.
    for (const std::string &line : {
             "limits: total 30.0 GB; warn at 50%, 80% and 95%; nobody excepted; reset each week on Wednesday; no log\n",
             "\n  TotalFlowLimit = 5, not used: TotalFlowLimitMB rules  (line 2)\n",
             "\n  TotalFlowLimitMB = 30000 MB, 30.0 GB (30000000000 bytes): rules the total limit  (line 3)\n",
             "\n  WarnPercent = 50, 80, 95, a warning once a count passes each of 50%, 80% and 95% of its limit  (line "
             "5)\n",
             "\n  ResetPeriod = Week  (line 6)\n",
             "\n  PeriodStartDay = 3 (Wednesday)  (line 7)\n",
             "\n  UploadFlowLimitMB = 0, not used: UploadFlowLimit decides  (not set)\n",
         })
        EXPECT_TRUE(Has(run, line)) << "missing: " << line << "\n" << run.Output;

    // 40 lies outside 1 to 31, so the listing has to show both what the file says and the day that
    // is used in its place, the 1st.
    WriteLines("[GLOBAL]\nResetPeriod=Month\nPeriodStartDay=40\n");
    EXPECT_TRUE(Has(Check(), "\n  PeriodStartDay = 40, out of range: 1 (the 1st) is used  (line 3)\n"));
}

TEST_F(SettingsToolTest, AFileThatCannotBeReadExitsWithTwo)
{
    // Runs before anything is written, so there is no TavikHook.ini in the folder yet. Moving a
    // WriteLines above this would turn it into a test of a readable file.
    ProgramRun missing = Check();
    EXPECT_EQ(missing.ExitCode, 2) << missing.Output;
    EXPECT_TRUE(Has(missing, "cannot read " + IniPath())) << missing.Output;
    EXPECT_TRUE(Has(missing, "no limits, no log and no exceptions")) << missing.Output;

    // The hook reads such a file as a missing one.
    WriteLines("[GLOBAL]\nTotalFlowLimit=5\n");
    // A share mode of 0 refuses every other open of the file while this handle lives, so the tool,
    // a separate process, finds a file that exists but cannot be read.
    HANDLE locked = CreateFileA(IniPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    ProgramRun unreadable = Check();
    // Closed straight after the run and before the checks, so that the file is not left locked for
    // whatever comes after, such as clearing the folder.
    CloseHandle(locked);
    EXPECT_EQ(unreadable.ExitCode, 2) << unreadable.Output;
    EXPECT_TRUE(Has(unreadable, "cannot read " + IniPath())) << unreadable.Output;
}

// Without a PATH the file is the one beside the DLL, named as the hook names
// it: TavikHook.ini in the DLL's folder, whatever the DLL is called.
TEST_F(SettingsToolTest, FindsTheFileBesideTheDllByFolderAndByRelativePath)
{
    // With no argument at all the tool looks in its own folder. ProgramFolder() is joined to the
    // file name directly, so it has to end in a backslash.
    ProgramRun beside = Tavikctl("check");
    EXPECT_EQ(beside.ExitCode, 2) << beside.Output;  // the bin folder has no settings file
    EXPECT_TRUE(Has(beside, "cannot read " + ProgramFolder() + "TavikHook.ini")) << beside.Output;

    WriteLines("[GLOBAL]\nTotalFlowLimit=42\nServerBlockMsg=full\n");
    // The DLL is given another name on purpose: the settings file is still TavikHook.ini, so a
    // tool that derived the name from the DLL would look for other.ini and fail.
    LoadHook("other.dll");
    const struct {
        const char *Arguments;
        bool InFolder;  // run with the settings folder as the current one
    } cases[] = {
        {"check --dll DLL", false},   {"check --dll FOLDER", false}, {"check FOLDER", false},
        {"check --ini FOLDER", false}, {"check TavikHook.ini", true}, {"check .", true},
    };
    for (const auto &c : cases) {
        std::string arguments = c.Arguments;
        // Fills in the upper-case placeholders with quoted paths. The search minds case, so the
        // option "--dll" is left alone and just the word DLL after it is replaced. Arguments
        // without a placeholder, such as "check .", pass through unchanged.
        for (auto [word, path] : {std::pair<std::string, std::string>{"DLL", folder_ + "\\other.dll"},
                                  std::pair<std::string, std::string>{"FOLDER", folder_}})
            if (size_t at = arguments.find(word); at != std::string::npos)
                arguments.replace(at, word.size(), Quote(path));
        SCOPED_TRACE(arguments);
        // "check ." and "check TavikHook.ini" can work just when the settings folder is the
        // current one. The output must name the full path even then, which the next checks look
        // for.
        ProgramRun run = Tavikctl(arguments, c.InFolder ? folder_ : "");
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(Has(run, "Settings file: " + IniPath() + "\n")) << run.Output;
        EXPECT_TRUE(Has(run, "  TotalFlowLimit = 42 B")) << run.Output;
    }

    WriteLines("[GLOBAL]\nTotalFlowLimit=42\nServerBlockMsg=full\n");
    // The two files hold different limits, 42 and 7, so the value shown tells which of them was
    // read. The name staging.ini differs from the hook's own, which is what brings up the note.
    WriteFileBytes(folder_ + "\\staging.ini", CrLf("[GLOBAL]\nTotalFlowLimit=7\nServerBlockMsg=full\n"));
    ProgramRun staging = Tavikctl("check " + Quote(folder_ + "\\staging.ini"));
    EXPECT_EQ(staging.ExitCode, 0) << staging.Output;
    EXPECT_TRUE(Has(staging, "  TotalFlowLimit = 7 B")) << staging.Output;
    EXPECT_TRUE(Has(staging, "note: the hook reads only the TavikHook.ini beside it")) << staging.Output;
}

// A LogFile rooted without a drive lands on the server's current drive, so
// only the server knows where; every command of the tool says so alike.
TEST_F(SettingsToolTest, EveryCommandTakesTheHooksRuleOfARelativeLog)
{
    // The substr calls below depend on a path of the form X:\...: characters 0 to 2 are the root
    // of the drive and everything from 2 on is the path without its drive. For a folder C:\t, full
    // is C:\t\rooted.log and rooted is \t\rooted.log.
    ASSERT_EQ(folder_.substr(1, 2), ":\\") << folder_;
    const std::string full = folder_ + "\\rooted.log";
    const std::string rooted = folder_.substr(2) + "\\rooted.log";
    char saved[MAX_PATH];
    // The current folder belongs to the whole process, so it is kept here and put back once the
    // two events have been fired. Otherwise later tests would run from the root of some drive.
    ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
    WriteLines("[GLOBAL]\nLogFile=" + rooted + "\nLogging=ON\n");
    LoadHook();
    // The hook runs inside this process, so the folder set here is the one its rooted path is
    // resolved against. From the drive that holds folder_, the log must appear at full.
    SetCurrentDirectoryA(folder_.substr(0, 3).c_str());
    Fire(Event(EventConnect));
    EXPECT_TRUE(GetFileAttributesA(full.c_str()) != INVALID_FILE_ATTRIBUTES) << "from " << folder_.substr(0, 3);
    // Without this the log from the first event would still be there, and the check from another
    // drive could not tell whether a new one had been written.
    DeleteFileA(full.c_str());
    // Any drive but the one of folder_ will do; C: and Z: are the two that a Wine prefix has by
    // default. From there the same rooted path names a place on the other drive, so nothing may
    // appear at full.
    SetCurrentDirectoryA(folder_[0] == 'Z' ? "C:\\" : "Z:\\");
    Fire(Event(EventConnect));
    EXPECT_TRUE(GetFileAttributesA(full.c_str()) == INVALID_FILE_ATTRIBUTES) << "from another drive";
    SetCurrentDirectoryA(saved);

    // The same path with forward slashes, which Windows accepts as separators too, so the tool has
    // to judge it like the one with backslashes.
    std::string slashed = rooted;
    for (char &c : slashed)
        c = c == '\\' ? '/' : c;
    const struct {
        std::string LogFile;
        bool Relative;
    } cases[] = {
        {rooted, true}, {slashed, true}, {folder_.substr(0, 2) + "rooted.log", true}, {".\\rooted.log", true},
        {"rooted.log", true}, {full, false},
    };
    // Gives the one absolute case an existing log, though an empty one, so that report has a file
    // to open and is expected to exit with 0.
    WriteFileBytes(full, "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.LogFile);
        WriteLines("[GLOBAL]\nLogFile=" + c.LogFile + "\nLogging=ON\n");
        ProgramRun check = Check();
        // Comparing with c.Relative tests both directions in one line: the note must be there for
        // the relative paths and must be absent for the absolute one. The status and report checks
        // below work the same way.
        EXPECT_EQ(Has(check, "note: LogFile \"" + c.LogFile + "\" is a relative path"), c.Relative) << check.Output;
        ProgramRun status = Tavikctl("status --ini " + Quote(folder_));
        EXPECT_EQ(Has(status, ", from the server's current folder, which tavikctl cannot know"), c.Relative)
            << status.Output;
        ProgramRun report = Tavikctl("report --ini " + Quote(folder_));
        EXPECT_EQ(report.ExitCode, c.Relative ? 2 : 0) << report.Output;
        EXPECT_EQ(Has(report, "is relative: the hook takes it from the server's current folder"), c.Relative)
            << report.Output;
        // Just the refusal is tested here. With the absolute path rotate-log would have a log at
        // hand to work on, which is not the subject of this test.
        if (c.Relative) {
            ProgramRun rotate = Tavikctl("rotate-log --ini " + Quote(folder_));
            EXPECT_EQ(rotate.ExitCode, 2) << rotate.Output;
            EXPECT_TRUE(Has(rotate, "is relative: the hook takes it from the server's current folder")) << rotate.Output;
        }
    }
}

// The values that check shows, against what the DLL does when it loads the
// same file: the limits it refuses at, the replies it gives and whether it
// writes its log.
class CheckAgainstDllTest : public SettingsToolTest {
protected:
    // What the listing claims, in the form the decision needs. Index 0 is the total, 1 upload and
    // 2 download in both arrays, and limits are in bytes. They are long long because a megabyte
    // limit can go far past 32 bits.
    struct Shown {
        long long Limit[3];  // total, upload, download
        std::string Message[3];
        bool Logging;
    };

    // Reads the listing back into numbers and texts, so that the tool's printed claims, and not a
    // second reading of the file, are held against the DLL. It fits the exact wording of the
    // listing: a change in how check prints a limit or a message has to be followed here.
    Shown ShownBy(const ProgramRun &run)
    {
        const char *limits[] = {"TotalFlowLimit", "UploadFlowLimit", "DownloadFlowLimit"};
        const char *messages[] = {"ServerBlockMsg", "UploadBlockMsg", "DownloadBlockMsg"};
        Shown shown = {};
        for (int i = 0; i < 3; i++) {
            // The " = " after the name keeps "TotalFlowLimit" from matching the TotalFlowLimitMB
            // line, which has "MB" in that place.
            std::optional<std::string> limit = LineAfter(run, std::string("  ") + limits[i] + " = ");
            std::optional<std::string> message = LineAfter(run, std::string("  ") + messages[i] + " = \"");
            EXPECT_TRUE(limit && message) << run.Output;
            // The EXPECT above has recorded the failure; this return keeps the empty optionals
            // from being dereferenced. An ASSERT cannot stand here, because GoogleTest allows it
            // just in functions that return void.
            if (!limit || !message)
                return shown;
            // "2.00 GB (2000000000 bytes)", or a count without units: "42 B", "0, no limit", "-1, which ...".
            size_t bytes = limit->find(" bytes)");
            size_t exact = bytes == std::string::npos ? 0 : limit->rfind('(', bytes) + 1;
            shown.Limit[i] = std::strtoll(limit->c_str() + exact, nullptr, 10);
            // A megabyte key above 0 rules, and says so.
            std::optional<std::string> megabytes = LineAfter(run, std::string("  ") + limits[i] + "MB = ");
            EXPECT_TRUE(megabytes) << run.Output;
            // Overwrites the byte limit just read, as the hook does with its own keys. With
            // UploadFlowLimit=5 and UploadFlowLimitMB=1 the limit becomes 1 * 1000000 bytes; left
            // at 5, the test would expect refusals the DLL does not give. The leading number of
            // the line is the count of megabytes.
            if (megabytes && megabytes->find(": rules the ") != std::string::npos)
                shown.Limit[i] = std::strtoll(megabytes->c_str(), nullptr, 10) * 1000000;
            // The text begins after the opening quote, and the last quote followed by two blanks
            // and a parenthesis closes it. Searching from the end keeps quotes inside a message,
            // and blanks at its end, as part of it.
            shown.Message[i] = message->substr(0, message->rfind("\"  ("));
        }
        std::optional<std::string> logging = LineAfter(run, "  Logging = ");
        // Just a value beginning with "on" counts as logging. A missing line or other wording
        // counts as off, and then the DLL must not write a log either.
        shown.Logging = logging && logging->rfind("on", 0) == 0;
        return shown;
    }

    // Counts on either side of each limit and far beyond all of them, in
    // one direction, or with a byte in the other to tip the total over.
    static std::set<std::pair<int, int>> CountsAround(const Shown &shown)
    {
        // 0 and 1 are the smallest counts, and 1000000000 is far past the small limits. For a
        // limit of 300 the loop adds 299, 300 and 301, so the step from allowed to refused is
        // tested exactly.
        std::set<int> counts = {0, 1, 1000000000};
        for (long long limit : shown.Limit)
            for (long long count : {(long long)limit - 1, (long long)limit, (long long)limit + 1})
                if (count >= 0 && count <= INT_MAX)
                    counts.insert((int)count);
        // Each count is put on the upload side and on the download side, alone and with 1 byte
        // opposite. With a total limit of 1000, the pair 1000 and 0 is still allowed, while 1000
        // and 1 makes 1001 and is refused. The set drops pairs that come up twice.
        std::set<std::pair<int, int>> pairs;
        for (int count : counts)
            for (std::pair<int, int> pair : {std::pair{count, 0}, std::pair{0, count}, std::pair{count, 1},
                                             std::pair{1, count}})
                pairs.insert(pair);
        return pairs;
    }

    // The documented decision: the total first, then the request's own
    // direction; a count must pass its limit, and 0 is none.
    static const std::string *Expected(const Shown &shown, bool download, int upload, int downloaded)
    {
        // A limit of 0 never refuses, and a count equal to its limit passes. A negative limit
        // refuses even a count of 0, since 0 > -1, which agrees with the listing's "refuses every
        // download command".
        auto over = [](long long count, long long limit) { return limit != 0 && count > limit; };
        // One side is widened before adding, because two int counts may add up to more than an int
        // holds. The total is asked first, so when both it and the direction are over, the client
        // gets the total's message.
        if (over((long long)upload + downloaded, shown.Limit[0]))
            return &shown.Message[0];
        // A request is held against its own direction alone: an upload goes through even when the
        // download count is far over its limit, as long as the total allows it. The pointer
        // returned leads into shown, so it is good while shown lives; nullptr stands for a request
        // that is let through.
        if (!download && over(upload, shown.Limit[1]))
            return &shown.Message[1];
        if (download && over(downloaded, shown.Limit[2]))
            return &shown.Message[2];
        return nullptr;
    }

    // Needs the DLL loaded with the file that shown was read from. It returns at the first
    // disagreement, because one wrong limit would otherwise repeat the same failure over many
    // pairs.
    void ExpectDllAgrees(const Shown &shown)
    {
        for (auto [upload, downloaded] : CountsAround(shown)) {
            // Both counters are set afresh for each pair, so that a request is judged by the
            // counts of this pair and not by those left from the one before.
            WriteDword("UpLoadFileSize", (DWORD)upload);
            WriteDword("DownLoadFileSize", (DWORD)downloaded);
            for (DWORD code : {EventUploadRequest, EventDownloadRequest}) {
                const std::string *reply = Expected(shown, code == EventDownloadRequest, upload, downloaded);
                const char *given = nullptr;
                WORD result = Fire(Event(code), &given);
                SCOPED_TRACE("U=" + std::to_string(upload) + " D=" + std::to_string(downloaded) +
                             (code == EventDownloadRequest ? " download" : " upload"));
                // The result is compared before the reply, so given is read just when a refusal
                // was both expected and returned.
                ASSERT_EQ(result, reply ? HookRefuse : HookContinue);
                if (reply) {
                    ASSERT_EQ(std::string(given), *reply);
                }
            }
        }
        // The requests above may have written to the log already. Deleting it first makes its
        // existence tell about the one connect event that follows.
        DeleteFileA(LogPath().c_str());
        Fire(Event(EventConnect));
        EXPECT_EQ(LogExists(), shown.Logging);
    }
};

TEST_F(CheckAgainstDllTest, ShownValuesAreTheOnesTheHookUses)
{
    const std::string longText(1500, 'r');
    struct Case {
        const char *Name;
        std::string Ini;  // LOGFILE stands for the LogFile entry of the fixture's log
    };
    // No case states an expected limit: the test is that tool and DLL agree, however odd the file.
    // For the duplicate key both must come to 5 bytes and "First", the earlier pair. The key in
    // the wrong section must limit nothing, and the long reply must be cut at the same place by
    // both.
    const Case cases[] = {
        {"plain values", "[GLOBAL]\nLOGFILE\nLogging=ON\nTotalFlowLimit=1000\nServerBlockMsg=Total over\n[Upload]\n"
                         "UploadFlowLimit=300\nUploadBlockMsg=Up over\n[Download]\nDownloadFlowLimit=200\n"
                         "DownloadBlockMsg=Down over\n"},
        {"separators", "[GLOBAL]\nTotalFlowLimit=2,000,000,000\nServerBlockMsg=Total over\n"},
        {"exponent", "[Upload]\nUploadFlowLimit=1.5e9\nUploadBlockMsg=Up over\n"},
        {"past 31 bits", "[Download]\nDownloadFlowLimit=3000000000\nDownloadBlockMsg=Down over\n"},
        {"past 32 bits", "[GLOBAL]\nTotalFlowLimit=4294967296\nServerBlockMsg=Total over\n"},
        {"negative", "[GLOBAL]\nTotalFlowLimit=-1\nServerBlockMsg=Total over\n"},
        {"hexadecimal", "[Upload]\nUploadFlowLimit=0x10\nUploadBlockMsg=Up over\n"},
        {"longer than the integer read's buffer",
         "[Download]\nDownloadFlowLimit=0000000000000000000000000000000100\nDownloadBlockMsg=Down over\n"},
        {"comment after a number", "[GLOBAL]\nTotalFlowLimit=1000 ; bytes\nServerBlockMsg=Total over\n"},
        {"duplicate key", "[Upload]\nUploadFlowLimit=5\nUploadBlockMsg=First\nUploadFlowLimit=500\n"
                          "UploadBlockMsg=Second\n"},
        {"second section", "[GLOBAL]\nTotalFlowLimit=5\nServerBlockMsg=One\n[Upload]\n[GLOBAL]\nTotalFlowLimit=900\n"
                           "ServerBlockMsg=Two\n"},
        {"unclosed section", "[GLOBAL]\n[Download\nDownloadFlowLimit=5\nDownloadBlockMsg=Down over\n"},
        {"blanks in the brackets", "[ Upload ]\nUploadFlowLimit=5\nUploadBlockMsg=Up over\n"},
        {"key in the wrong section", "[GLOBAL]\nUploadFlowLimit=5\nUploadBlockMsg=Up over\n"},
        {"quoted and padded texts", "[GLOBAL]\nTotalFlowLimit = 5 \nServerBlockMsg = \" Total over \" \n"},
        {"long reply", "[GLOBAL]\nTotalFlowLimit=5\nServerBlockMsg=" + longText + "\n"},
        {"lone CR line ends", "[Upload]\rUploadFlowLimit=5\rUploadBlockMsg=Up over\r"},
        {"byte-order mark", "\xEF\xBB\xBF[GLOBAL]\nTotalFlowLimit=5\nServerBlockMsg=Total over\n"},
        {"logging in mixed case", "[GLOBAL]\nLOGFILE\nLogging=oN\n"},
        {"logging in other words", "[GLOBAL]\nLOGFILE\nLogging=Yes\n"},
        {"logging with a comment", "[GLOBAL]\nLOGFILE\nLogging=ON ; always\n"},
        {"logging without a log file", "[GLOBAL]\nLogging=ON\n"},
        {"a megabyte key over its byte key", "[Upload]\nUploadFlowLimit=5\nUploadFlowLimitMB=1\nUploadBlockMsg=Up over\n"},
        {"a megabyte key with a unit after it", "[Download]\nDownloadFlowLimitMB=2GB\nDownloadBlockMsg=Down over\n"},
        {"a megabyte key with no digit", "[GLOBAL]\nTotalFlowLimit=300\nTotalFlowLimitMB=one\nServerBlockMsg=Total over\n"},
        {"a megabyte key of 0", "[GLOBAL]\nTotalFlowLimit=300\nTotalFlowLimitMB=0\nServerBlockMsg=Total over\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Worked on a copy because the table is const. LOGFILE, 7 characters, stands in for the
        // entry since LogPath() is known just when the test runs; the search minds case, so a real
        // "LogFile=" would not be taken for it.
        std::string ini = c.Ini;
        if (size_t at = ini.find("LOGFILE"); at != std::string::npos)
            ini.replace(at, 7, "LogFile=" + LogPath());
        WriteLines(ini);
        ProgramRun run = Check();
        // 0 and 1 are both fine, as many of these files draw warnings. Exit code 2 would mean the
        // file was not read, and there would be no listing to take values from.
        ASSERT_NE(run.ExitCode, 2) << run.Output;
        Shown shown = ShownBy(run);
        // Loaded after the file is written, and unloaded at the end of the round, so that each
        // case gets a hook that starts with its own settings. Deleting the counter key as well
        // keeps the counts of one case out of the next.
        LoadHook();
        ExpectDllAgrees(shown);
        hook_.unload();
        DeleteCounterKey();
    }
}

// ----------------------------------------------------------- test-address

TEST_F(SettingsToolTest, TestAddressAgreesWithTheHooksMarkerAndReads)
{
    // ExceptIp5 is missing, so the list ends there and the * in ExceptIp6 is never reached. Were
    // it read, every address in the table would be excepted and the cases with entry 0 would fail.
    WriteLines("[GLOBAL]\n"
               "LogFile=" + LogPath() + "\n"
               "Logging=ON\n"
               "ExceptIp1=192.168.1.10\n"
               "ExceptIp2=10.0.0.1*\n"
               "ExceptIp3=192.168.*.*\n"
               "ExceptIp4=ABC*\n"
               "ExceptIp6=*\n");  // after the gap: never read
    LoadHook();
    // Reads follows from Entry: the hook asks for the entries in order and stops at the first
    // match, so a match at entry 3 costs 3 reads. An address without a match costs 5, four entries
    // and the missing ExceptIp5 that ends the list.
    struct Case {
        const char *Address;
        int Entry;  // 0: not excepted
        int Reads;
    };
    const Case cases[] = {
        {"192.168.1.10", 1, 1}, {"192.168.1.100", 0, 5}, {"10.0.0.123", 2, 2}, {"10.0.0", 0, 5},
        {"192.168.5.5", 0, 5},  {"192.168.*.7", 3, 3},   {"ABCD", 4, 4},       {"abcd", 0, 5},
        {"", 0, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Address);
        ProgramRun run = Tavikctl("test-address --dll " + Quote(folder_ + "\\TavikHook.dll") + " " + Quote(c.Address));
        std::string expected =
            c.Entry ? "is excepted by ExceptIp" + std::to_string(c.Entry) + " = " : "is not excepted";
        EXPECT_TRUE(Has(run, Quote(c.Address) + " " + expected)) << run.Output;
        EXPECT_TRUE(Has(run, "Settings reads at every event of this client: " + std::to_string(c.Reads) + " ("))
            << run.Output;
        EXPECT_EQ(run.ExitCode, c.Entry ? 0 : 1) << run.Output;

        // The old log goes first so that the bytes read below start with the line of this event,
        // and the call counts are reset right before the event so that they hold its reads alone.
        DeleteFileA(LogPath().c_str());
        platform_faults::Reset();
        Fire(Event(EventConnect, 1, c.Address));
        EXPECT_EQ(platform_faults::Counts().ProfileString, c.Reads);
        std::string line = LogBytes();
        // Guards the index below: the fifth character of a log line is the marker, '*' for an
        // excepted client and a blank for one that is counted.
        ASSERT_GT(line.size(), 4u);
        EXPECT_EQ(line[4], c.Entry ? '*' : ' ');
    }
}

// An address that an entry plainly meant to except, and why it is not.
TEST_F(SettingsToolTest, TestAddressSaysWhyAnEntryMeantForItDoesNotMatch)
{
    // Each entry fails in its own way. The list ends at ExceptIp5, because the one in the file
    // stands under [Download], which makes ExceptIp6 unreachable too. The line numbers in the
    // comments are repeated in the expected hints, so inserting an entry means changing both.
    WriteLines("[GLOBAL]\n"
               "ExceptIp1=10.0.0.0/8\n"        // line 2
               "ExceptIp2=192.168.*.*\n"       // 3
               "ExceptIp3=172.016.000.001\n"   // 4
               "ExceptIp4=backup-host\n"       // 5
               "ExceptIp6=203.0.113.9\n"       // 6: after the gap
               "ExceptIp07=203.0.113.7\n"      // 7
               "[Download]\n"
               "ExceptIp5=198.51.100.5\n");    // 9: a section never read
    struct Case {
        const char *Address;
        std::vector<std::string> Hints;
    };
    // A host name might mean any machine, so this hint goes with every well-formed address that is
    // not excepted. The last two cases lack it, since what they ask about is not an address as the
    // server would write it.
    const std::string hostName = "ExceptIp4 = \"backup-host\" (line 5) is a host name, and the hook sees only the "
                                 "client's address, so it matches no client; if it names this machine, write its "
                                 "address instead";
    const Case cases[] = {
        {"10.20.30.40",
         {"ExceptIp1 = \"10.0.0.0/8\" (line 2) looks meant to cover it, but the hook compares addresses as text and "
          "knows no network masks: use 10.*",
          hostName}},
        {"192.168.5.5",
         {"ExceptIp2 = \"192.168.*.*\" (line 3) looks meant to cover it, but only the last * makes a prefix; the ones "
          "before it stand for themselves: use 192.168.*",
          hostName}},
        {"172.16.0.1",
         {"ExceptIp3 = \"172.016.000.001\" (line 4) looks meant to cover it, but the server writes addresses without "
          "leading zeros: use 172.16.0.1",
          hostName}},
        {"203.0.113.9",
         {hostName, "ExceptIp6 = \"203.0.113.9\" (line 6) would except it, but is never read: the list ends at "
                    "ExceptIp5, which is missing or empty"}},
        {"203.0.113.7",
         {hostName, "ExceptIp07 = \"203.0.113.7\" (line 7) would except it, but is never read: the hook asks for "
                    "ExceptIp7, without leading zeros"}},
        {"198.51.100.5",
         {hostName, "ExceptIp5 = \"198.51.100.5\" (line 9) would except it, but is never read: it is in [Download], "
                    "and the hook reads exception entries only in [GLOBAL]"}},
        {"010.020.030.040",
         {"the server writes this address as 10.20.30.40, without leading zeros, and the hook compares addresses as "
          "text: try test-address 10.20.30.40"}},
        {"ftp.example.org",
         {"the server hands the hook each client's address as four numbers 0 to 255 with dots between, never a host "
          "name or other text, so no entry is tested against this one"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Address);
        ProgramRun run = Tavikctl("test-address --ini " + Quote(IniPath()) + " " + c.Address);
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        // The verdict, the hints in their order and the line about the reads are joined into one
        // text, so an extra hint, a missing one or another order fails. The 5 reads are ExceptIp1
        // to ExceptIp4 and the missing ExceptIp5.
        std::string expected = "\"" + std::string(c.Address) + "\" is not excepted: counted and limited\n";
        for (const std::string &hint : c.Hints)
            expected += "  " + hint + "\n";
        expected += "Settings reads at every event of this client: 5 (";
        EXPECT_TRUE(Has(run, expected)) << run.Output;
    }
}

TEST_F(SettingsToolTest, WithoutASettingsFileNobodyIsExceptedAtOneRead)
{
    // No settings file is written, so the first question, for ExceptIp1, already ends the list.
    // The tool has to announce that 1 read, and the count after the event shows that the hook
    // makes it too.
    LoadHook();
    ProgramRun run = Tavikctl("test-address --ini " + Quote(folder_) + " 10.0.0.1");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run, "(missing: nobody is excepted)")) << run.Output;
    EXPECT_TRUE(Has(run, "Settings reads at every event of this client: 1 (ExceptIp1, which is missing or empty)"))
        << run.Output;
    // Loading the hook may read settings as well, so the count starts again here and covers just
    // the connect event.
    platform_faults::Reset();
    Fire(Event(EventConnect, 1, "10.0.0.1"));
    EXPECT_EQ(platform_faults::Counts().ProfileString, 1);
}

TEST_F(SettingsToolTest, UsageErrors)
{
    // The file exists and can be read, so a failure below comes from the arguments and not from a
    // missing file.
    WriteLines("[GLOBAL]\n");
    const std::string ini = Quote(IniPath());
    const struct {
        std::string Arguments;
        const char *HelpOf;  // the command whose usage the hint names
    } cases[] = {
        {"", ""},
        {"frobnicate", ""},
        {"check --verbose", "check"},
        {"check " + ini + " " + ini, "check"},
        {"check --ini " + ini + " " + ini, "check"},
        {"check --dll", "check"},
        {"test-address", "test-address"},
        {"test-address 10.0.0.1 10.0.0.2", "test-address"},
        {"check --json", "check"},
        {"status --dll x.dll --ini " + ini, "status"},
        {"status --ini=", "status"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(IsUsageError(Tavikctl(c.Arguments), c.HelpOf)) << c.Arguments;
}

// The whole page for tavikctl --help; a command's own usage after it.
TEST_F(SettingsToolTest, HelpForTheToolAndForEachCommand)
{
    const struct {
        const char *Arguments;
        const char *Begins;
    } cases[] = {
        {"--help", "usage: tavikctl check [PATH]  "},
        {"help", "usage: tavikctl check [PATH]  "},
        {"status --help", "usage: tavikctl status [--user NAME | --users] [--json]\n"},
        {"help report", "usage: tavikctl report [LOGFILE] "},
        {"rotate-log -h", "usage: tavikctl rotate-log [NEWNAME] [--log PATH]\n"},
        {"status --jsn --help", "usage: tavikctl status [--user NAME | --users] [--json]\n"},
    };
    for (const auto &c : cases) {
        ProgramRun run = Tavikctl(c.Arguments);
        EXPECT_EQ(run.ExitCode, 0) << c.Arguments << "\n" << run.Output;
        // Searching backwards from position 0 can match just at the start, so the usage line has
        // to be the first thing printed, with nothing ahead of it.
        EXPECT_EQ(run.Output.rfind(c.Begins, 0), 0u) << c.Arguments << "\n" << run.Output;
    }
}

// --opt=value does what --opt value does.
TEST_F(SettingsToolTest, AnOptionsValueMayFollowAnEqualsSign)
{
    WriteLines("[GLOBAL]\nExceptIp1=10.*\n");
    // In the second form the quotes open in the middle of the argument, after the equals sign.
    // Windows argument parsing removes them there too, so a folder with blanks in its name stays
    // one value.
    for (const std::string &option : {"--ini " + Quote(folder_), "--ini=" + Quote(folder_)}) {
        ProgramRun run = Tavikctl("test-address " + option + " 10.0.0.1");
        EXPECT_EQ(run.ExitCode, 0) << option << "\n" << run.Output;
        EXPECT_TRUE(Has(run, "is excepted by ExceptIp1")) << option << "\n" << run.Output;
    }
}

}  // namespace
