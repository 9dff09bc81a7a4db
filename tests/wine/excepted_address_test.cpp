// The ExceptIp list as the hook reads it at every event.
#include "hook_fixture.h"

#include <cstring>

namespace {

// Writes exception lists into the hook's ini, fires events and tells from the log whether the
// client was treated as excepted. Most list cases go through Excepted(), which clears the log,
// fires one connect and looks for the marker at a fixed place in the line that appears. The table
// tests unload and load the hook for each row, while a later test rewrites the ini under a loaded
// hook. The last two tests read call counts from platform_faults, to see how many entries a lookup
// reads and that excepted transfers create no registry key.
class ExceptionTest : public HookTest {
protected:
    // Connects a client and says whether its line carried the marker.
    bool Excepted(const std::string &client)
    {
        // Index 4 below is counted from the start of the whole log, so a line left by an earlier
        // event would be judged instead of this one.
        DeleteFileA(LogPath().c_str());
        Fire(Event(EventConnect, 1, client));
        std::string line = LogBytes();
        // EXPECT does not leave the function, so the next line repeats a length check before it
        // indexes. In "[4] *Tue" the star is at index 4.
        EXPECT_GT(line.size(), 5u);
        return line.size() > 4 && line[4] == '*';
    }
};

struct ListCase {
    const char *Entries;
    const char *Client;
    bool Excepted;
};

}  // namespace

TEST_F(ExceptionTest, ListEndsAtTheFirstMissingOrEmptyEntry)
{
    const ListCase cases[] = {
        {"ExceptIp1=192.168.1.*\r\n", "192.168.1.77", true},
        {"ExceptIp1=192.168.1.*\r\n", "192.168.10.5", false},
        {"ExceptIp1=10.0.0.1\r\nExceptIp2=10.0.0.5\r\n", "10.0.0.5", true},
        {"ExceptIp2=10.0.0.5\r\n", "10.0.0.5", false},            // no ExceptIp1: no list
        {"ExceptIp1=\r\nExceptIp2=*\r\n", "10.0.0.5", false},     // an empty entry ends it too
        {"ExceptIp01=10.0.0.5\r\n", "10.0.0.5", false},           // names carry no leading zeros
        {"ExceptIp1=ABC*\r\n", "abcdef", false},
        {"ExceptIp1=*\r\n", "", true},
        {"ExceptIp1=192.168.*.*\r\n", "192.168.5.5", false},
    };
    for (const ListCase &entry : cases) {
        WriteLoggingIni(entry.Entries);
        LoadHook();
        EXPECT_EQ(Excepted(entry.Client), entry.Excepted) << entry.Entries << " for " << entry.Client;
        hook_.unload();
    }
}

// A ClientAddress with no NUL in its 16 bytes is those 16 characters: the
// LocalAddress after it is no part of what the entries are matched against.
TEST_F(ExceptionTest, FullAddressFieldIsMatchedWithinItsRoom)
{
    const std::string client16(16, '1');
    const ListCase cases[] = {
        {"ExceptIp1=1111111111111111\r\n", "", true},
        {"ExceptIp1=1111111111111111LLLL\r\n", "", false},
        {"ExceptIp1=1111111111111111L*\r\n", "", false},
        {"ExceptIp1=111111111111111*\r\n", "", true},
    };
    for (const ListCase &entry : cases) {
        WriteLoggingIni(entry.Entries);
        LoadHook();
        DeleteFileA(LogPath().c_str());
        // The record is built with an empty client and its field is then overwritten raw, since a
        // string copy would leave room for a NUL.
        EventRecord record(Event(EventConnect, 1, ""));
        HookEvent *event = record.get();
        memcpy(event->ClientAddress, client16.data(), sizeof event->ClientAddress);
        // These letters are what a match running past the 16 bytes would meet; the second and
        // third rows would then come out true.
        CopyField(event->LocalAddress, sizeof event->LocalAddress, "LLLL");
        hook_.call(event);
        std::string line = LogBytes();
        ASSERT_GT(line.size(), 5u) << entry.Entries;
        EXPECT_EQ(line[4] == '*', entry.Excepted) << entry.Entries;
        hook_.unload();
    }
}

TEST_F(ExceptionTest, EntryAddedWhileRunningCountsFromTheNextEvent)
{
    WriteLoggingIni();
    LoadHook();
    EXPECT_FALSE(Excepted("10.1.2.3"));
    WriteLoggingIni("ExceptIp1=10.1.*\r\n");
    EXPECT_TRUE(Excepted("10.1.2.3"));
}

TEST_F(ExceptionTest, SearchStopsAtTheFirstMatch)
{
    WriteIni("[GLOBAL]\r\nExceptIp1=10.0.0.1\r\nExceptIp2=10.0.0.2\r\nExceptIp3=10.0.0.3\r\n");
    LoadHook();
    platform_faults::Reset();
    Fire(Event(EventConnect, 1, "10.0.0.2"));
    EXPECT_EQ(platform_faults::Counts().ProfileString, 2);
    platform_faults::Reset();
    Fire(Event(EventConnect, 1, "10.0.0.9"));
    EXPECT_EQ(platform_faults::Counts().ProfileString, 4) << "three entries and the key that ends the list";
}

// Everyone excepted: nothing counted, nothing refused, every line marked.
TEST_F(ExceptionTest, WildcardExceptsEveryClientFromCountingAndLimits)
{
    // A total limit of -1 refuses other clients even at a count of zero, so the HookContinue
    // results below depend on the exception.
    WriteLoggingIni("ExceptIp1=*\r\nTotalFlowLimit=-1\r\n");
    LoadHook();
    FixTime();
    // A starting value that counting would change: the 100-byte upload would turn 7 into 107.
    WriteDword("UpLoadFileSize", 7);
    EventFields upload = Event(EventUploadDone, 5);
    upload.Size = 100;
    Fire(upload);
    EXPECT_EQ(Fire(Event(EventUploadRequest, 5)), HookContinue);
    EXPECT_EQ(Fire(Event(EventDownloadRequest, 5)), HookContinue);
    EXPECT_EQ(platform_faults::Counts().RegCreateKey, 0);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 7u);
    EXPECT_EQ(LogBytes(), "[4] *Tue 05Mar02 09:05:07 - (000005) Received file report.pdf ( 100 bytes )\r\n");
    EXPECT_EQ(WindowText(), "");
}
