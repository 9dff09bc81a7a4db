// tavikctl eventlog install|uninstall against the registry, what check
// says of the source, and the DLL's message table as Event Viewer reads it.
#include "accounting/notice_templates.h"
#include "tavikctl_support.h"

namespace {

const char SourceKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TavikHook";
const char NotRegistered[] = "EventLog is on, but the event source TavikHook is not registered on this machine";

// Exists tells a missing key from a key that lacks its values. Types stays empty when
// TypesSupported is missing or is not a REG_DWORD.
struct SourceValues {
    bool Exists = false;
    DWORD FileType = 0;
    std::string MessageFile;
    std::optional<DWORD> Types;
};

// Reads the source straight from the registry, so that install and uninstall are judged by what
// they left there and not by what they printed. A key that cannot be opened, for whatever reason,
// counts as not existing.
SourceValues ReadSource()
{
    SourceValues values;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SourceKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return values;
    values.Exists = true;
    char text[1024] = {};
    // One byte is held back because a registry string may be stored without its terminating zero;
    // the zeroed buffer then ends it. A path that does not fit makes the query fail and leaves
    // MessageFile empty.
    DWORD size = sizeof text - 1;
    if (RegQueryValueExA(key, "EventMessageFile", nullptr, &values.FileType, reinterpret_cast<BYTE *>(text), &size) ==
        ERROR_SUCCESS)
        values.MessageFile = text;
    DWORD types = 0, type = 0;
    // The query before used size for its own result, so it is set again to the room in types.
    size = sizeof types;
    if (RegQueryValueExA(key, "TypesSupported", nullptr, &type, reinterpret_cast<BYTE *>(&types), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        values.Types = types;
    RegCloseKey(key);
    return values;
}

class EventLogToolTest : public TavikctlTest {
protected:
    std::string Dll() const { return folder_ + "\\TavikHook.dll"; }
};

}  // namespace

// The one test that writes the machine's source, so that no two tests of a
// parallel run write it at once.
TEST_F(EventLogToolTest, InstallRegistersTheSourceCheckSeesItAndUninstallRemovesIt)
{
    // A run that broke off may have left the source behind, and the first check below needs it
    // absent. The result is ignored because the key is normally not there.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, SourceKey);
    WriteIni("[GLOBAL]\r\nEventLog=On\r\n");
    LoadHook();
    const std::string dll = " --dll " + Quote(Dll());

    ProgramRun check = Tavikctl("check" + dll);
    EXPECT_TRUE(Has(check, "line 2: note: " + std::string(NotRegistered))) << check.Output;
    EXPECT_TRUE(Has(check, "run tavikctl eventlog install as an administrator")) << check.Output;
    EXPECT_TRUE(Has(check, "  EventLog = on  (line 2)\n")) << check.Output;
    EXPECT_EQ(check.ExitCode, 0) << "a note, no warning\n" << check.Output;

    ProgramRun install = Tavikctl("eventlog install" + dll);
    EXPECT_EQ(install.ExitCode, 0) << install.Output;
    EXPECT_TRUE(Has(install, "Registered the event source TavikHook in the Application log:\n"
                             "  HKEY_LOCAL_MACHINE\\" + std::string(SourceKey) + "\n"
                             "  EventMessageFile = " + Dll() + "\n"
                             "  TypesSupported = 7 (error, warning, information)\n"))
        << install.Output;
    EXPECT_TRUE(Has(install, "has EventLog=On: the hook writes its notices of levels 7 to 9 as events")) << install.Output;
    SourceValues values = ReadSource();
    ASSERT_TRUE(values.Exists);
    // The type is compared as well as the text, since a plain REG_SZ would give the same path.
    EXPECT_EQ(values.FileType, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(values.MessageFile, Dll());
    // The three flags are 1, 2 and 4, which make the 7 that install printed.
    EXPECT_EQ(values.Types, std::optional<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));
    check = Tavikctl("check" + dll);
    EXPECT_FALSE(Has(check, "event source")) << check.Output;

    // Moved: installed again from the new folder, from the folder's name.
    std::string moved = folder_ + "\\moved";
    // The new folder gets the DLL but no ini, which is why install now advises adding EventLog=On
    // where it first reported it as set.
    ASSERT_TRUE(CreateDirectoryA(moved.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(Dll().c_str(), (moved + "\\TavikHook.dll").c_str(), FALSE));
    install = Tavikctl("eventlog install --dll " + Quote(moved));
    EXPECT_EQ(install.ExitCode, 0) << install.Output;
    EXPECT_TRUE(Has(install, "  (it named " + Quote(Dll()) + " before)\n")) << install.Output;
    EXPECT_TRUE(Has(install, "add EventLog=On to [GLOBAL] of\n  " + moved + "\\TavikHook.ini\n")) << install.Output;
    EXPECT_EQ(ReadSource().MessageFile, moved + "\\TavikHook.dll");

    // Deleting the DLL while the key still names it makes the registration stale. It also empties
    // the folder, which RemoveDirectoryA needs. The check that follows is given the DLL in the
    // first folder, so its note must come from the path in the registry.
    ASSERT_TRUE(DeleteFileA((moved + "\\TavikHook.dll").c_str()));
    check = Tavikctl("check" + dll);
    EXPECT_TRUE(Has(check, "note: the event source TavikHook names " + Quote(moved + "\\TavikHook.dll") +
                               ", which does not exist"))
        << check.Output;
    RemoveDirectoryA(moved.c_str());

    ProgramRun uninstall = Tavikctl("eventlog uninstall");
    EXPECT_EQ(uninstall.ExitCode, 0) << uninstall.Output;
    EXPECT_TRUE(Has(uninstall, "Removed the event source TavikHook:\n  HKEY_LOCAL_MACHINE\\" + std::string(SourceKey) +
                                   "\n  (it named " + Quote(moved + "\\TavikHook.dll") + ")\n"))
        << uninstall.Output;
    EXPECT_FALSE(ReadSource().Exists);
    // Removing a source that is already gone counts as success, so uninstall can be repeated.
    uninstall = Tavikctl("eventlog uninstall");
    EXPECT_EQ(uninstall.ExitCode, 0) << uninstall.Output;
    EXPECT_TRUE(Has(uninstall, "The event source TavikHook is not registered: nothing to remove.\n")) << uninstall.Output;
}

// What install refuses before it writes anything, and the usage errors.
TEST_F(EventLogToolTest, InstallNeedsADllWithItsMessageTable)
{
    // A real program image under the DLL's name: the file exists and is well formed, so the
    // refusal can only be about the message table. FALSE lets the copy replace a DLL already
    // there.
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "tavikctl.exe").c_str(), Dll().c_str(), FALSE));
    ProgramRun run = Tavikctl("eventlog install --dll " + Quote(folder_));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run, "tavikctl: " + Quote(Dll()) + " holds no message table")) << run.Output;

    run = Tavikctl("eventlog install --dll " + Quote(folder_ + "\\none.dll"));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_TRUE(Has(run, "tavikctl: there is no DLL at " + Quote(folder_ + "\\none.dll"))) << run.Output;

    for (const char *line : {"eventlog", "eventlog frobnicate", "eventlog install uninstall",
                             "eventlog install --ini x.ini"})
        EXPECT_TRUE(IsUsageError(Tavikctl(line), "eventlog")) << line;
}

// Event Viewer formats an event's message from the DLL's table with the
// event's strings: each id of the notices gives back the notice's text,
// percent signs and all.
TEST_F(EventLogToolTest, EachEventIdFormatsToTheNoticesText)
{
    // Loaded as a data file, the DLL gives access to its resources without its entry point being
    // run, so no hook attaches in the test process.
    HMODULE module = LoadLibraryExA((ProgramFolder() + "TavikHook.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    // The percent sign in "80% Of" is the point of this text. FormatMessage reads such signs as
    // escapes in the table's message but copies an inserted string as it is.
    const std::string text = "[7]  Tue 05Mar02 09:05:07 - (000003) [TavikHook] Upload Flow Warning: Count 805 "
                             "Passed 80% Of Limit 1000";
    // The first id is tried even if no row of NoticeEvents carries it; a repeated id does no harm.
    std::vector<DWORD> ids = {FirstNoticeEventId};
    for (const NoticeEvent &row : NoticeEvents)
        ids.push_back(row.Id);
    for (DWORD id : ids) {
        SCOPED_TRACE(id);
        char *strings[] = {const_cast<char *>(text.c_str())};
        char out[2048] = {};
        // With the argument array flag the last parameter is a plain array of string pointers,
        // hence the cast. It holds one string, so a message may use %1 only; %2 would read past
        // the end.
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, id, 0, out,
                                      sizeof out, reinterpret_cast<va_list *>(strings));
        // The comparison covers the full returned length, so a line break added by the table's
        // message would fail it, as would a length of 0 from an id the table lacks.
        EXPECT_EQ(std::string(out, length), text);
    }
    FreeLibrary(module);
}
