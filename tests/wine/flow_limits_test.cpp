// Refusal of upload and download commands once a daily limit is passed, with
// the reply texts and the once-per-period limit-reached notices.
#include <cstring>
#include "counter_test_support.h"
#include "fixed_clock_fixture.h"

namespace {

// Seeds the upload and download counts, fires a request and checks the return code, the reply
// pointer and the notices in log and window. LimitCase rows drive the single-request rules through
// LimitRuleTest; the tests after it send requests in sequence to follow the limit-reached flags
// and the daily reset. Limits are written to the ini before LoadHook(), counts after it. The clock
// stays at one Tuesday moment unless a test moves it, so that notice lines can be compared whole.
// This text's address serves as the sign that the hook left the reply alone.
const char *const HostReply = "host reply";

// Zero switches a limit off, so a test sets only those it needs. The three messages differ so that
// the reply shows which limit refused.
struct Limits {
    int Total = 0;
    int Download = 0;
    int Upload = 0;
    std::string TotalMsg = "Total over";
    std::string DownloadMsg = "Download over";
    std::string UploadMsg = "Upload over";
};

class FlowLimitTest : public FixedClockTest {
protected:
    // The lines in global are added after the block message in the first section and need their
    // own line ends. The messages are written even when empty, which EmptyBlockMessageStillRefuses
    // relies on.
    void WriteLimits(const Limits &limits, const std::string &global = "")
    {
        WriteLoggingIni("TotalFlowLimit=" + std::to_string(limits.Total) + "\r\nServerBlockMsg=" + limits.TotalMsg +
                            "\r\n" + global,
                        "UploadFlowLimit=" + std::to_string(limits.Upload) + "\r\nUploadBlockMsg=" +
                            limits.UploadMsg + "\r\n",
                        "DownloadFlowLimit=" + std::to_string(limits.Download) + "\r\nDownloadBlockMsg=" +
                            limits.DownloadMsg + "\r\n");
    }

    void Counts(DWORD upload, DWORD download)
    {
        WriteDword("UpLoadFileSize", upload);
        WriteDword("DownLoadFileSize", download);
    }

    // Fires a request with the host's own text in ReplyText and returns what
    // the field holds afterwards.
    WORD Request(DWORD code, const char **reply)
    {
        EventFields fields = Event(code);
        fields.Reply = HostReply;
        return Fire(fields, reply);
    }

    // The notice texts in the window since the last call, prefixes cut off.
    std::vector<std::string> TakeWindowNotices()
    {
        // The prefix is cut by length, taken from a HookLine with empty text. It is not compared,
        // so the stamp in the window only has to be as long as TuesdayStamp.
        std::vector<std::string> texts;
        for (const std::string &line : SplitCrLf(WindowText()))
            texts.push_back(line.substr(HookLine(7, TuesdayStamp, "").size()));
        // Makes each call return only what came after the previous one, which the sequence tests
        // need to tell a first notice from a repeat.
        window_.clearLog();
        return texts;
    }
};

using Texts = std::vector<std::string>;

// U and D are the stored upload and download counts, in the order Counts() takes them. Notices
// holds bare texts; the test adds prefix and line end, and an empty list means that log and window
// must both stay empty.
struct LimitCase {
    const char *Name;
    Limits Set;
    DWORD U;
    DWORD D;
    DWORD Code;
    const char *Reply;  // nullptr: the request goes on
    Texts Notices;
};

// The order here is total, download, upload, whereas Counts() takes upload before download.
Limits With(int total, int download, int upload)
{
    Limits limits;
    limits.Total = total;
    limits.Download = download;
    limits.Upload = upload;
    return limits;
}

// Short names in test listings instead of a byte dump.
void PrintTo(const LimitCase &c, std::ostream *out)
{
    *out << c.Name;
}

class LimitRuleTest : public FlowLimitTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitRuleTest, DecidesAndAnnounces)
{
    const LimitCase &c = GetParam();
    WriteLimits(c.Set);
    LoadHook();
    Counts(c.U, c.D);

    const char *reply = nullptr;
    WORD result = Request(c.Code, &reply);

    std::string log;
    for (const std::string &text : c.Notices)
        log += HookLine(7, TuesdayStamp, text) + "\r\n";
    // A refusal is written to the log and the window alike, so one expected text serves both.
    EXPECT_EQ(LogBytes(), log);
    EXPECT_EQ(WindowText(), log);
    if (c.Reply) {
        EXPECT_EQ(result, HookRefuse);
        ASSERT_NE(reply, nullptr);
        EXPECT_STREQ(reply, c.Reply);
    } else {
        EXPECT_EQ(result, HookContinue);
        EXPECT_EQ(reply, HostReply);  // the same pointer, untouched
    }
}

using namespace notice;

// Only a count above its limit refuses: 60 + 50 = 110 passes a total limit of 110, while 101 fails
// a limit of 100. The total is tested first, so a download that breaks both limits gets the
// total's reply alone. At the 32-bit edge, 2000000000 + 147483647 equals the limit 2147483647 and
// passes; one byte more refuses, although the notice still shows 2147483647 because the printed
// number is capped.
INSTANTIATE_TEST_SUITE_P(
    Rules, LimitRuleTest,
    ::testing::Values(
        LimitCase{"TotalFirstForDownload", With(100, 10, 10), 60, 50, EventDownloadRequest, "Total over",
                  {TotalReached(110), TotalRefused}},
        LimitCase{"TotalFirstForUpload", With(100, 10, 10), 60, 50, EventUploadRequest, "Total over",
                  {TotalReached(110), TotalRefused}},
        LimitCase{"TotalEqualPasses", With(110, 0, 0), 60, 50, EventUploadRequest, nullptr, {}},
        LimitCase{"DownloadEqualPasses", With(0, 100, 0), 0, 100, EventDownloadRequest, nullptr, {}},
        LimitCase{"DownloadOneMoreRefuses", With(0, 100, 0), 0, 101, EventDownloadRequest, "Download over",
                  {DownloadReached(101), DownloadRefused}},
        LimitCase{"UploadOneMoreRefuses", With(0, 0, 100), 101, 0, EventUploadRequest, "Upload over",
                  {UploadReached(101), UploadRefused}},
        LimitCase{"ZeroIsNoLimit", With(0, 0, 0), 2000000000, 2000000000, EventDownloadRequest, nullptr, {}},
        LimitCase{"NegativeTotalRefusesAtZero", With(-1, 0, 0), 0, 0, EventUploadRequest, "Total over",
                  {TotalReached(0), TotalRefused}},
        LimitCase{"NegativeDownloadRefusesAtZero", With(0, -5, 0), 0, 0, EventDownloadRequest, "Download over",
                  {DownloadReached(0), DownloadRefused}},
        LimitCase{"DownloadLimitSparesUploads", With(0, 100, 0), 0, 150, EventUploadRequest, nullptr, {}},
        LimitCase{"UploadLimitSparesDownloads", With(0, 0, 100), 150, 0, EventDownloadRequest, nullptr, {}},
        // A 32-bit sum would wrap to -2 and let these through.
        LimitCase{"SumBeyond32Bits", With(2147483647, 0, 0), 2147483647, 2147483647, EventDownloadRequest,
                  "Total over", {TotalReached(2147483647), TotalRefused}},
        LimitCase{"SumJustBeyond32Bits", With(2147483647, 0, 0), 2000000000, 147483648, EventUploadRequest,
                  "Total over", {TotalReached(2147483647), TotalRefused}},
        // A stored count with its top bit set reads as the ceiling, not as
        // a negative count that would let everything through.
        LimitCase{"WrappedUploadCountRefuses", With(0, 0, 100), 0xFFFFFFFFu, 0, EventUploadRequest, "Upload over",
                  {UploadReached(2147483647), UploadRefused}},
        LimitCase{"WrappedDownloadCountInTheTotal", With(1000, 0, 0), 5, 0x80000000u, EventDownloadRequest,
                  "Total over", {TotalReached(2147483647), TotalRefused}},
        LimitCase{"SumAtTheCeilingPasses", With(2147483647, 0, 0), 2000000000, 147483647, EventUploadRequest,
                  nullptr, {}}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.Name); });

TEST_F(FlowLimitTest, EmptyBlockMessageStillRefuses)
{
    Limits limits = With(0, 100, 0);
    limits.DownloadMsg = "";
    WriteLimits(limits);
    LoadHook();
    Counts(0, 150);

    const char *reply = nullptr;
    EXPECT_EQ(Request(EventDownloadRequest, &reply), HookRefuse);
    // An empty message must arrive as a pointer to an empty string, neither null nor the host's
    // own text.
    ASSERT_NE(reply, nullptr);
    EXPECT_STREQ(reply, "");
}

TEST_F(FlowLimitTest, ExceptedClientIsNeverRefused)
{
    // Limits of -1 refuse even with nothing counted, so only the ExceptIp1 entry can let these
    // requests through. It has to name the client that Event() fills in by default.
    WriteLimits(With(-1, -1, -1), "ExceptIp1=192.0.2.10\r\n");
    LoadHook();
    for (DWORD code : {EventDownloadRequest, EventUploadRequest}) {
        const char *reply = nullptr;
        EXPECT_EQ(Request(code, &reply), HookContinue);
        EXPECT_EQ(reply, HostReply);
    }
    // The exception is decided before the counters come into play: no registry key is created.
    EXPECT_EQ(platform_faults::Counts().RegCreateKey, 0);
    EXPECT_EQ(LogBytes(), "");
    EXPECT_EQ(WindowText(), "");
}

TEST_F(FlowLimitTest, ReachedNoticeComesOncePerPeriodAndAgainAfterEachSettingsLoad)
{
    WriteLimits(With(0, 100, 0));
    LoadHook();
    WriteDword("LastReset", TuesdayMorning);
    Counts(0, 150);
    const char *reply = nullptr;
    // The reached notice comes with the first refusal only; the refusal notice comes with each
    // one. These two lists tell whether the flag was clear or already set.
    const Texts first{DownloadReached(150), DownloadRefused};
    const Texts again{DownloadRefused};

    Request(EventDownloadRequest, &reply);
    EXPECT_EQ(TakeWindowNotices(), first);
    Request(EventDownloadRequest, &reply);
    Request(EventDownloadRequest, &reply);
    EXPECT_EQ(TakeWindowNotices(), (Texts{DownloadRefused, DownloadRefused}));

    // Attaching a thread reloads the settings and clears the flags, so the reached notice returns
    // although the counts have not changed.
    StartThread();
    Request(EventDownloadRequest, &reply);
    EXPECT_EQ(TakeWindowNotices(), first);

    // Creating the counters anew is not a new period. (No ASSERT_NO_FATAL_FAILURE
    // here: gtest starts a watcher thread for it, whose attach reloads the
    // settings and so clears the flags.)
    WriteCounterValue("LastReset", REG_DWORD, "", 0);
    // LastReset now holds no data, so the login creates the counters anew. The flag survives that,
    // and once 150 is stored again the next refusal comes without a reached notice.
    Fire(Event(EventLogin));
    EXPECT_EQ(TakeWindowNotices(), Texts{Created});
    Counts(0, 150);
    Request(EventDownloadRequest, &reply);
    EXPECT_EQ(TakeWindowNotices(), again);

    // The next day's login is.
    platform_faults::SetClock(TuesdayMorning + 86400);
    // With the clock 86400 seconds on, this login starts a new period and clears the flag. Its own
    // notices are then dropped from the window.
    Fire(Event(EventLogin));
    window_.clearLog();
    platform_faults::SetClock(TuesdayMorning);  // keeps the notice prefix of the helper
    Counts(0, 150);
    Request(EventDownloadRequest, &reply);
    EXPECT_EQ(TakeWindowNotices(), first);
}

TEST_F(FlowLimitTest, EachFlagAnswersForItsOwnNotice)
{
    // The total limit leaves room for both directions to be over theirs: 150 + 150 = 300 stays
    // below 1000, so each direction's refusal can be seen by itself.
    WriteLimits(With(1000, 100, 100));
    LoadHook();
    const char *reply = nullptr;

    Counts(0, 150);
    EXPECT_EQ(Request(EventDownloadRequest, &reply), HookRefuse);
    EXPECT_STREQ(reply, "Download over");
    EXPECT_EQ(TakeWindowNotices(), (Texts{DownloadReached(150), DownloadRefused}));

    Counts(150, 150);
    EXPECT_EQ(Request(EventUploadRequest, &reply), HookRefuse);
    EXPECT_STREQ(reply, "Upload over");
    EXPECT_EQ(TakeWindowNotices(), (Texts{UploadReached(150), UploadRefused}));

    // The total refusal wins over both direction limits and leaves their
    // flags alone.
    Counts(900, 150);
    // 900 + 150 = 1050 passes the total limit, and both counts are above 100 as well. The download
    // that follows finds the total's flag set and adds only a refusal notice.
    EXPECT_EQ(Request(EventUploadRequest, &reply), HookRefuse);
    EXPECT_STREQ(reply, "Total over");
    EXPECT_EQ(Request(EventDownloadRequest, &reply), HookRefuse);
    EXPECT_STREQ(reply, "Total over");
    EXPECT_EQ(TakeWindowNotices(), (Texts{TotalReached(1050), TotalRefused, TotalRefused}));

    // Back at a total of 300 the direction limits decide again. Their flags are still set from the
    // first two refusals, so neither reached notice is repeated.
    Counts(150, 150);
    Request(EventDownloadRequest, &reply);
    Request(EventUploadRequest, &reply);
    EXPECT_EQ(TakeWindowNotices(), (Texts{DownloadRefused, UploadRefused}));
}

TEST_F(FlowLimitTest, NewDayRequestBeforeItsFirstLoginUsesTheDayBefore)
{
    WriteLimits(With(0, 100, 0));
    LoadHook();
    // Puts the last reset a day back, so that a reset is due when the request arrives.
    WriteDword("LastReset", TuesdayMorning - 86400);
    Counts(0, 150);
    const char *reply = nullptr;

    EXPECT_EQ(Request(EventDownloadRequest, &reply), HookRefuse);
    // The request neither resets nor changes the count; it is judged by the 150 bytes of the day
    // before.
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 150u);

    // The login carries out the reset that was due, and the same request then passes with a count
    // of 0.
    Fire(Event(EventLogin));
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 0u);
    EXPECT_EQ(Request(EventDownloadRequest, &reply), HookContinue);
    EXPECT_EQ(reply, HostReply);
}

}  // namespace
