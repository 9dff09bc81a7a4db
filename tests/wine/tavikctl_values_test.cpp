// What check and status print of the settings file's own values: passwords
// of the connection string hidden and warned of, control bytes shown and
// not obeyed, and whether the activity log can be written where it goes.
#include <windows.h>

#include <cstdio>
#include "tavikctl_support.h"

namespace {

class TavikctlValuesTest : public TavikctlTest {
protected:
    std::string IniPath() const { return folder_ + "\\TavikHook.ini"; }
    ProgramRun Check() { return Tavikctl("check " + Quote(IniPath())); }
    ProgramRun Status(const std::string &more = "") { return Tavikctl("status --ini " + Quote(folder_) + more); }
};

// Bytes below 0x20, other than the line ends of the output itself.
bool HoldsRawControlBytes(const std::string &text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F)
            return true;
    return false;
}

// A connection to a port nothing listens on: the database is not reached,
// and quickly.
const char Connection[] = "Driver={PostgreSQL ANSI};Server=127.0.0.1;Port=1;UID=tavik;PWD=first-secret;"
                          "pqopt={sslmode=disable password=second-secret};KeyStoreSecret=third-secret;"
                          "Foo=fourth-secret";

}  // namespace

TEST_F(TavikctlValuesTest, EveryPasswordIsHiddenAndEachIsWarnedOf)
{
    WriteIni(std::string("[Shared]\r\nConnection=") + Connection + "\r\n");
    ProgramRun check = Check();
    EXPECT_EQ(check.ExitCode, 1) << check.Output;
    EXPECT_TRUE(Has(check, "  Connection = \"Driver={PostgreSQL ANSI};Server=127.0.0.1;Port=1;UID=tavik;PWD=***;"
                           "pqopt=***;KeyStoreSecret=***;Foo=***\"  (line 2)\n"))
        << check.Output;
    for (const char *where : {"PWD", "password= inside pqopt", "KeyStoreSecret"})
        EXPECT_TRUE(Has(check, std::string("line 2: warning: Connection holds a password in the clear in ") + where +
                                   ", readable by anyone who can read this file; take it out and name a DSN that "
                                   "holds the credentials (DSN=NAME), or use Windows authentication "
                                   "(Trusted_Connection=yes)\n"))
            << where << "\n" << check.Output;
    // A key nobody knows is hidden, and no password is claimed of it.
    EXPECT_FALSE(Has(check, "in the clear in Foo")) << check.Output;

    ProgramRun status = Status();
    ProgramRun json = Status(" --json");
    EXPECT_TRUE(Has(status, "Shared database:   Driver={PostgreSQL ANSI};Server=127.0.0.1;Port=1;UID=tavik;PWD=***;"
                            "pqopt=***;KeyStoreSecret=***;Foo=***\n"))
        << status.Output;
    EXPECT_TRUE(Has(json, "\"connection\": \"Driver={PostgreSQL ANSI};Server=127.0.0.1;Port=1;UID=tavik;PWD=***;"
                          "pqopt=***;KeyStoreSecret=***;Foo=***\""))
        << json.Output;
    for (const ProgramRun *run : {&check, &status, &json})
        for (const char *secret : {"first-secret", "second-secret", "third-secret", "fourth-secret"})
            EXPECT_FALSE(Has(*run, secret)) << secret << "\n" << run->Output;
}

// An ESC sequence in a value would clear the operator's screen, set the
// window's title or recolour what follows; the outputs show its bytes.
TEST_F(TavikctlValuesTest, ControlBytesInValuesAreShownNotObeyed)
{
    const std::string esc = "\x1b";
    WriteIni("[GLOBAL]\r\nLogFile=" + folder_ + "\\log" + esc + "[2J.txt\r\nLogging=ON\r\nTotalFlowLimit=1\r\n"
             "ServerBlockMsg=Full" + esc + "[31m red\r\nWarnPercent=80" + esc + "[1A\r\nResetPeriod=Day\a\r\n"
             "ExceptIp1=10.0.0." + esc + "[K\r\n[Shared]\r\nConnection=DSN=q" + esc + "]0;title\a\r\nFarm=web" + esc +
             "[2J\r\n");
    WriteDword("UpLoadFileSize", 5);

    ProgramRun check = Check();
    EXPECT_FALSE(HoldsRawControlBytes(check.Output)) << check.Output;
    for (const char *shown : {"  LogFile = \"", "\\log\\x1b[2J.txt\"  (line 2)\n",
                              "  ServerBlockMsg = \"Full\\x1b[31m red\"  (line 5)\n",
                              "  ExceptIp1 = \"10.0.0.\\x1b[K\"  (line 8)\n",
                              "  Connection = \"DSN=q\\x1b]0;title\\x07\"  (line 10)\n",
                              "  Farm = \"web\\x1b[2J\"  (line 11)\n",
                              "line 11: warning: Farm must be 1 to 100 printable ASCII characters"})
        EXPECT_TRUE(Has(check, shown)) << shown << "\n" << check.Output;

    ProgramRun status = Status();
    EXPECT_FALSE(HoldsRawControlBytes(status.Output)) << status.Output;
    for (const char *shown : {"\\log\\x1b[2J.txt, can be made: not there yet\n", "WarnPercent = \"80\\x1b[1A\"",
                              "ResetPeriod = \"Day\\x07\"", "with the reply \"Full\\x1b[31m red\"",
                              "Shared database:   DSN=q\\x1b]0;title\\x07\n",
                              "Farm:              \"web\\x1b[2J\" is no usable farm name"})
        EXPECT_TRUE(Has(status, shown)) << shown << "\n" << status.Output;

    // In JSON the bytes are the string's own escapes, and it stays valid.
    ProgramRun json = Status(" --json");
    EXPECT_EQ(json.ExitCode, 0) << json.Output;
    EXPECT_FALSE(HoldsRawControlBytes(json.Output)) << json.Output;
    for (const char *shown : {"\"reply\": \"Full\\u001b[31m red\"", "\"text\": \"80\\u001b[1A\"",
                              "\"connection\": \"DSN=q\\u001b]0;title\\u0007\"", "\"farm\": \"web\\u001b[2J\"",
                              "\\\\log\\u001b[2J.txt\""})
        EXPECT_TRUE(Has(json, shown)) << shown << "\n" << json.Output;
}

// Where the log cannot be written, check warns and status says so, each
// with what to do; a log that can be written gets no word from check.
TEST_F(TavikctlValuesTest, SaysWhenTheLogCannotBeWrittenWhereItGoes)
{
    WriteFileBytes(folder_ + "\\plain.txt", "a file, not a folder");
    std::string readOnly = folder_ + "\\read-only.log";
    WriteFileBytes(readOnly, "");
    ASSERT_TRUE(SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    // Run as root, Wine lets a read-only file be written, since Unix does:
    // what the platform allows here decides whether that case can be shown.
    HANDLE probe = CreateFileA(readOnly.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    bool readOnlyHolds = probe == INVALID_HANDLE_VALUE;
    if (!readOnlyHolds)
        CloseHandle(probe);
    // sysfs takes no new file even from root: a folder no account can write.
    DWORD sys = GetFileAttributesA("Z:\\sys\\kernel");
    bool sysThere = sys != INVALID_FILE_ATTRIBUTES && (sys & FILE_ATTRIBUTE_DIRECTORY);

    const struct {
        const char *Name;
        std::string LogFile;
        bool Shown;  // the platform lets the case be made here
        const char *Access;
        std::string Says;  // check's warning and status's line; "" for none
    } cases[] = {
        {"writable, not there yet", folder_ + "\\activity.log", true, "writable", ""},
        {"a missing folder", folder_ + "\\no such\\deeper\\activity.log", true, "folder_missing",
         "the folder of LogFile, \"" + folder_ + "\\no such\\deeper\\\", does not exist, so no log is written; make "
         "it, or name a folder that exists"},
        {"a file for a folder", folder_ + "\\plain.txt\\activity.log", true, "folder_is_file",
         "the folder of LogFile, \"" + folder_ + "\\plain.txt\\\", is no folder: a part of it is a file, so no log "
         "is written; name a folder that exists"},
        {"a folder for the file", folder_, true, "is_folder",
         "LogFile \"" + folder_ + "\" is a folder, so no log can be written; name a file in it"},
        {"a read-only log", readOnly, readOnlyHolds, "file_not_writable",
         "LogFile \"" + readOnly + "\" cannot be written by "},
        {"a folder that takes no file", "Z:\\sys\\kernel\\activity.log", sysThere, "folder_not_writable",
         "no file can be made in the folder of LogFile, \"Z:\\sys\\kernel\\\", by "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Shown) {
            std::printf("note: not shown here: %s (the platform lets this account write it)\n", c.Name);
            continue;
        }
        WriteIni("[GLOBAL]\r\nLogFile=" + c.LogFile + "\r\nLogging=ON\r\n");
        ProgramRun check = Check();
        ProgramRun status = Status();
        ProgramRun json = Status(" --json");
        std::string jsonPath;
        for (char ch : c.LogFile)
            jsonPath += ch == '\\' ? "\\\\" : std::string(1, ch);
        EXPECT_TRUE(Has(json, "\"activity_log\": {\"path\": \"" + jsonPath + "\", \"logging\": true, \"access\": \"" +
                                  c.Access + "\""))
            << json.Output;
        if (c.Says.empty()) {
            EXPECT_EQ(check.ExitCode, 0) << check.Output;
            EXPECT_TRUE(Has(check, "No warnings.")) << check.Output;
            EXPECT_TRUE(Has(status, "Activity log:      " + c.LogFile + ", can be made: not there yet\n"))
                << status.Output;
            EXPECT_TRUE(Has(json, "\"exists\": false, \"problem\": null}")) << json.Output;
            continue;
        }
        EXPECT_EQ(check.ExitCode, 1) << check.Output;
        EXPECT_TRUE(Has(check, "line 2: warning: " + c.Says)) << check.Output;
        EXPECT_TRUE(Has(status, "Activity log:      " + c.LogFile + "; " + c.Says)) << status.Output;
    }
    // What was tried leaves nothing behind.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder_ + "\\tavikctl-*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    EXPECT_EQ(GetFileAttributesA((folder_ + "\\activity.log").c_str()), INVALID_FILE_ATTRIBUTES);
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}
