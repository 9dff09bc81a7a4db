// The notices in the Windows Event Log ([GLOBAL] EventLog=On), as the DLL
// calls RegisterEventSourceA and ReportEventA: which notices, with what
// source, type, id and text, once registered, never under the loader lock,
// and what a failure of the Event Log costs.
#include "counter_test_support.h"
#include "host/event_threads.h"

#include <set>

namespace {

using platform_faults::EventLogCall;

// The README's table of event ids, by the text each kind of notice starts with.
struct EventKind {
    const char *Start;
    DWORD Id;
    WORD Type;
};
const EventKind Kinds[] = {
    {"[TavikHook] Total Flow Reach ", 1001, EVENTLOG_WARNING_TYPE},
    {"[TavikHook] Upload Flow Reach ", 1002, EVENTLOG_WARNING_TYPE},
    {"[TavikHook] Download Flow Reach ", 1003, EVENTLOG_WARNING_TYPE},
    {"[TavikHook] Upload & Download Command Is Blocked", 1011, EVENTLOG_INFORMATION_TYPE},
    {"[TavikHook] Upload Command Is Blocked", 1012, EVENTLOG_INFORMATION_TYPE},
    {"[TavikHook] Download Command Is Blocked", 1013, EVENTLOG_INFORMATION_TYPE},
    {"[TavikHook] Total Flow Warning: ", 1021, EVENTLOG_WARNING_TYPE},
    {"[TavikHook] Upload Flow Warning: ", 1022, EVENTLOG_WARNING_TYPE},
    {"[TavikHook] Download Flow Warning: ", 1023, EVENTLOG_WARNING_TYPE},
    {"[TavikHook] Create New Counters: ", 1031, EVENTLOG_INFORMATION_TYPE},
    {"[TavikHook] Rest All Counters, ", 1032, EVENTLOG_INFORMATION_TYPE},
    {"[TavikHook] Error: Can Not Open Counter", 1041, EVENTLOG_ERROR_TYPE},
    {"[TavikHooK] Error: Can Not Open Counter", 1041, EVENTLOG_ERROR_TYPE},
    {"[TavikHook] Error: Can Not Set Counter: UpLoadFileSize = ", 1042, EVENTLOG_ERROR_TYPE},
    {"[TavikHook] Error: Can Not Set Counter: DownLoadFileSize = ", 1043, EVENTLOG_ERROR_TYPE},
    {"[TavikHook] Shared Counters Unreachable, Counting Locally", 1051, EVENTLOG_ERROR_TYPE},
};

// What follows "[n] marker timestamp - (connection) ".
std::string NoticeText(const std::string &line)
{
    size_t at = line.find(") ");
    return at == std::string::npos ? line : line.substr(at + 2);
}

const EventKind *KindOf(const std::string &line)
{
    std::string text = NoticeText(line);
    for (const EventKind &kind : Kinds)
        if (text.compare(0, strlen(kind.Start), kind.Start) == 0)
            return &kind;
    return nullptr;
}

std::vector<EventLogCall> CallsOf(EventLogCall::Kind kind)
{
    std::vector<EventLogCall> calls;
    for (const EventLogCall &call : platform_faults::EventLogCalls())
        if (call.Call == kind)
            calls.push_back(call);
    return calls;
}

// The window's lines, as a notice's text ends: without a line end of its own.
std::vector<std::string> NoticeLines(const std::string &window)
{
    std::vector<std::string> lines = SplitCrLf(window);
    for (std::string &line : lines)
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
    return lines;
}

class EventLogTest : public HookTest {
protected:
    void Start(const std::string &global, const std::string &upload = "", const std::string &download = "")
    {
        WriteLoggingIni(global, upload, download);
        LoadHook();
        FixTime();
    }

    EventFields Transfer(DWORD code, LONG size)
    {
        EventFields fields = Event(code);
        fields.Size = size;
        return fields;
    }

    // Every kind of notice that a single server can give, one after another.
    void FireEveryKind()
    {
        Fire(Event(EventLogin));  // no LastReset: created
        WriteDword("LastReset", Utc(2002, 3, 4, 9));
        Fire(Event(EventLogin));  // a new day: reset
        Fire(Transfer(EventUploadDone, 85));
        Fire(Transfer(EventDownloadDone, 85));  // warnings of download, then total
        Fire(Transfer(EventUploadDone, 20));    // past the upload limit
        Fire(Event(EventUploadRequest));        // reached, refused
        Fire(Event(EventUploadRequest));        // refused
        Fire(Transfer(EventDownloadDone, 20));
        Fire(Event(EventDownloadRequest));  // download reached, refused
        Fire(Transfer(EventUploadDone, 60));
        Fire(Event(EventUploadRequest));  // the total's reached and refused
        platform_faults::FailRegSetValue(0, 1, "UpLoadFileSize");
        Fire(Transfer(EventUploadDone, 1));
        platform_faults::FailRegSetValue(0, 1, "DownLoadFileSize");
        Fire(Transfer(EventDownloadDone, 1));
        platform_faults::FailRegCreateKey(0, 1);
        Fire(Transfer(EventUploadDone, 1));
        platform_faults::FailRegCreateKey(0, 1);
        Fire(Transfer(EventDownloadDone, 1));
    }

    void StartForEveryKind(const std::string &eventLog)
    {
        Start("WarnPercent=80\r\nTotalFlowLimit=250\r\n" + eventLog, "UploadFlowLimit=100\r\n",
              "DownloadFlowLimit=100\r\n");
    }
};

}  // namespace

// Each notice of the window is an event of the source TavikHook, with the
// id and type of its kind and the window's very text.
TEST_F(EventLogTest, EachNoticeIsAnEventWithTheIdAndTypeOfItsKind)
{
    StartForEveryKind("EventLog=On\r\n");
    FireEveryKind();

    std::vector<std::string> lines = NoticeLines(WindowText());
    std::vector<EventLogCall> reports = CallsOf(EventLogCall::Report);
    ASSERT_EQ(reports.size(), lines.size()) << WindowText();
    std::set<DWORD> seen;
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        const EventKind *kind = KindOf(lines[i]);
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(reports[i].Id, kind->Id);
        EXPECT_EQ(reports[i].Type, kind->Type);
        EXPECT_EQ(reports[i].Strings, std::vector<std::string>{lines[i]});
        seen.insert(kind->Id);
    }
    // Every kind of the table came but the farm's, and the log holds what the window holds.
    for (const EventKind &kind : Kinds)
        EXPECT_TRUE(seen.count(kind.Id) || kind.Id == 1051) << kind.Start;
    EXPECT_EQ(Occurrences(LogBytes(), "[TavikHoo"), lines.size());  // both spellings

    std::vector<EventLogCall> registrations = CallsOf(EventLogCall::Register);
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].Source, "TavikHook");
    EXPECT_EQ(platform_faults::EventLogCalls().front().Call, EventLogCall::Register);
}

// Off by default: a file without the key, or with anything but ON, makes
// no Event Log call at all and shows the same notices.
TEST_F(EventLogTest, WithoutEventLogOnTheHookMakesNoEventLogCall)
{
    StartForEveryKind("EventLog=On\r\n");
    FireEveryKind();
    const std::string withEvents = WindowText();
    hook_.unload();

    for (const char *line : {"", "EventLog=Off\r\n", "EventLog=Yes\r\n", "EventLog=1\r\n", "EventLog=\r\n"}) {
        SCOPED_TRACE(line);
        DeleteCounterKey();
        window_.clearLog();
        platform_faults::Reset();
        StartForEveryKind(line);
        FireEveryKind();
        EXPECT_TRUE(platform_faults::EventLogCalls().empty());
        EXPECT_EQ(WindowText(), withEvents);
        hook_.unload();
    }
}

// ON in any case turns it on, and a settings load turns it off again.
TEST_F(EventLogTest, TheSwitchFollowsTheSettingsOfEachLoad)
{
    Start("EventLog=on\r\n", "", "DownloadFlowLimit=10\r\n");
    WriteDword("DownLoadFileSize", 11);
    Fire(Event(EventDownloadRequest));
    EXPECT_EQ(CallsOf(EventLogCall::Report).size(), 2u);

    WriteLoggingIni("EventLog=OFF\r\n", "", "DownloadFlowLimit=10\r\n");
    StartThread();
    Fire(Event(EventDownloadRequest));
    EXPECT_EQ(CallsOf(EventLogCall::Report).size(), 2u);
}

// The first notice registers the source, on the event's thread; loading the
// DLL and every thread attach register nothing. Notices of many threads at
// once share the one registration.
TEST_F(EventLogTest, TheSourceIsRegisteredOnceAtTheFirstNoticeNeverUnderTheLoaderLock)
{
    Start("EventLog=On\r\n", "", "DownloadFlowLimit=10\r\n");
    StartThread();
    Fire(Event(EventConnect));
    EXPECT_TRUE(platform_faults::EventLogCalls().empty());

    WriteDword("DownLoadFileSize", 11);
    const int Threads = 8, Refusals = 20;
    RunOnThreads(Threads, [&](int) {
        for (int i = 0; i < Refusals; i++)
            Fire(Event(EventDownloadRequest));
    });
    std::vector<EventLogCall> calls = platform_faults::EventLogCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().Call, EventLogCall::Register);
    EXPECT_EQ(CallsOf(EventLogCall::Register).size(), 1u);
    // One reached notice, then every refusal.
    EXPECT_EQ(CallsOf(EventLogCall::Report).size(), static_cast<size_t>(1 + Threads * Refusals));
    for (const EventLogCall &call : calls) {
        EXPECT_TRUE(call.Succeeded);
        EXPECT_FALSE(call.UnderLoaderLock);
    }
}

// The probe of the test above sees the loader lock when it is held.
TEST_F(EventLogTest, TheLoaderLockProbeSeesTheLock)
{
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto lock = reinterpret_cast<LONG(NTAPI *)(ULONG, ULONG *, ULONG_PTR *)>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
    auto unlock = reinterpret_cast<LONG(NTAPI *)(ULONG, ULONG_PTR)>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    ASSERT_TRUE(lock && unlock);
    EXPECT_FALSE(platform_faults::HoldsLoaderLock());
    ULONG_PTR cookie = 0;
    ASSERT_EQ(lock(0, nullptr, &cookie), 0);
    EXPECT_TRUE(platform_faults::HoldsLoaderLock());
    unlock(0, cookie);
    EXPECT_FALSE(platform_faults::HoldsLoaderLock());
}

// A write that fails costs the notice nothing, nor the command its answer;
// the failure is said once, in the window and the log, until a write works
// again.
TEST_F(EventLogTest, AFailedWriteIsSaidOnceAndCostsTheNoticeNothing)
{
    Start("EventLog=On\r\n", "", "DownloadFlowLimit=10\r\n");
    WriteDword("DownLoadFileSize", 11);
    const std::string reached = HookLine(7, TuesdayStamp, "[TavikHook] Download Flow Reach 11, Subsequence Download "
                                                          "Command Will Be Blocked");
    const std::string refused = HookLine(7, TuesdayStamp, "[TavikHook] Download Command Is Blocked");
    auto failed = [](int error) {
        return HookLine(9, TuesdayStamp, "[TavikHook] Event Log Unwritable (Error " + std::to_string(error) +
                                             "), Notices Go To This Window And The Log Only");
    };

    platform_faults::FailReportEvent(0, -1, ERROR_LOG_FILE_FULL);
    EXPECT_EQ(Fire(Event(EventDownloadRequest)), HookRefuse);
    EXPECT_EQ(Fire(Event(EventDownloadRequest)), HookRefuse);
    // Said right after the notice whose event failed.
    std::string expected = reached + "\r\n" + failed(ERROR_LOG_FILE_FULL) + "\r\n" + refused + "\r\n" + refused + "\r\n";
    EXPECT_EQ(WindowText(), expected);
    EXPECT_EQ(LogBytes(), expected);
    EXPECT_EQ(CallsOf(EventLogCall::Report).size(), 3u) << "the failure's own notice is no event";

    platform_faults::FailReportEvent(0, 0, 0);
    Fire(Event(EventDownloadRequest));
    platform_faults::FailReportEvent(0, 1, ERROR_ACCESS_DENIED);
    Fire(Event(EventDownloadRequest));
    expected += refused + "\r\n" + refused + "\r\n" + failed(ERROR_ACCESS_DENIED) + "\r\n";
    EXPECT_EQ(WindowText(), expected) << "said again after a write that worked";
    std::vector<EventLogCall> reports = CallsOf(EventLogCall::Report);
    ASSERT_EQ(reports.size(), 5u);
    EXPECT_TRUE(reports[3].Succeeded);
    EXPECT_FALSE(reports[4].Succeeded);
}

// A registration that fails is said like a failed write, and the next
// notice registers again.
TEST_F(EventLogTest, AFailedRegistrationIsTriedAgainAtTheNextNotice)
{
    Start("EventLog=On\r\n", "", "DownloadFlowLimit=10\r\n");
    WriteDword("DownLoadFileSize", 11);
    platform_faults::FailRegisterEventSource(0, 2, RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(Fire(Event(EventDownloadRequest)), HookRefuse);  // reached and refused: two failed registrations
    EXPECT_EQ(Fire(Event(EventDownloadRequest)), HookRefuse);

    std::vector<std::string> lines = NoticeLines(WindowText());
    ASSERT_EQ(lines.size(), 4u) << WindowText();
    EXPECT_EQ(NoticeText(lines[1]), "[TavikHook] Event Log Unwritable (Error " +
                                        std::to_string(RPC_S_SERVER_UNAVAILABLE) +
                                        "), Notices Go To This Window And The Log Only");
    std::vector<EventLogCall> registrations = CallsOf(EventLogCall::Register);
    ASSERT_EQ(registrations.size(), 3u);
    EXPECT_FALSE(registrations[1].Succeeded);
    EXPECT_TRUE(registrations[2].Succeeded);
    std::vector<EventLogCall> reports = CallsOf(EventLogCall::Report);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Strings, std::vector<std::string>{lines[3]});  // the second refusal
}

// The farm's database out of reach: an error, the one type a monitoring
// rule of errors sees.
TEST_F(EventLogTest, TheFarmsOutageIsAnError)
{
    WriteIni("[GLOBAL]\r\nEventLog=On\r\n[Download]\r\nDownloadFlowLimit=10\r\n[Shared]\r\n"
             "Connection=DRIVER={TavikHook No Such Driver};SERVER=192.0.2.99\r\n");
    LoadHook();
    FixTime();
    Fire(Event(EventDownloadRequest));
    std::vector<std::string> lines = NoticeLines(WindowText());
    std::vector<EventLogCall> reports = CallsOf(EventLogCall::Report);
    ASSERT_EQ(reports.size(), lines.size()) << WindowText();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(NoticeText(lines[0]), "[TavikHook] Shared Counters Unreachable, Counting Locally");
    EXPECT_EQ(reports[0].Id, 1051u);
    EXPECT_EQ(reports[0].Type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(reports[0].Strings, std::vector<std::string>{lines[0]});
}
