// Limits past 2.1 GB: TotalFlowLimitMB, UploadFlowLimitMB and
// DownloadFlowLimitMB, in megabytes of 1,000,000 bytes, rule over the byte
// keys when they are above 0.
#include "counter_test_support.h"
#include "fixed_clock_fixture.h"

namespace {

const unsigned int Stamp = TuesdayMorning - 3600;

// The counts of a direction, however large: the 32-bit value, and past the
// ceiling the stamped 64-bit one, as the hook writes them.
void StoreCount(const char *narrow, const char *wide, const char *since, long long count)
{
    if (count < 2147483647) {
        WriteDword(narrow, static_cast<DWORD>(count));
        return;
    }
    WriteQword(wide, static_cast<unsigned long long>(count));
    WriteDword(since, Stamp);
    WriteDword(narrow, 0x7FFFFFFF);
}

class MegabyteLimitTest : public FixedClockTest {
protected:
    void Counts(long long upload, long long download)
    {
        DeleteCounterKey();
        WriteDword("LastReset", Stamp);
        StoreCount("UpLoadFileSize", "UpLoadFileSize64", "UpLoadSince64", upload);
        StoreCount("DownLoadFileSize", "DownLoadFileSize64", "DownLoadSince64", download);
    }
};

struct MegabyteCase {
    const char *Name;
    const char *Section;  // GLOBAL, Upload or Download
    const char *Entries;  // of that section
    long long Upload, Download;
    DWORD Request;
    const char *Reply;  // nullptr: the request goes on
};

void PrintTo(const MegabyteCase &c, std::ostream *out)
{
    *out << c.Name;
}

class MegabyteRuleTest : public MegabyteLimitTest, public ::testing::WithParamInterface<MegabyteCase> {};

TEST_P(MegabyteRuleTest, RefusesExactlyPastTheByteValue)
{
    const MegabyteCase &c = GetParam();
    std::string section = c.Section;
    std::string entries = c.Entries;
    WriteLoggingIni("ServerBlockMsg=Total over\r\n" + (section == "GLOBAL" ? entries : ""),
                    "UploadBlockMsg=Upload over\r\n" + (section == "Upload" ? entries : ""),
                    "DownloadBlockMsg=Download over\r\n" + (section == "Download" ? entries : ""));
    LoadHook();
    Counts(c.Upload, c.Download);

    const char *reply = nullptr;
    WORD result = Fire(Event(c.Request), &reply);
    if (c.Reply) {
        EXPECT_EQ(result, HookRefuse);
        ASSERT_NE(reply, nullptr);
        EXPECT_STREQ(reply, c.Reply);
    } else {
        EXPECT_EQ(result, HookContinue);
        EXPECT_EQ(WindowText(), "");
    }
}

const long long NineEB = 9000000000000000000LL;

INSTANTIATE_TEST_SUITE_P(
    Keys, MegabyteRuleTest,
    ::testing::Values(
        MegabyteCase{"UploadAtItsBytes", "Upload", "UploadFlowLimitMB=5\r\n", 5000000, 0, EventUploadRequest, nullptr},
        MegabyteCase{"UploadOneBytePast", "Upload", "UploadFlowLimitMB=5\r\n", 5000001, 0, EventUploadRequest,
                     "Upload over"},
        MegabyteCase{"DownloadPast2GiBAtItsBytes", "Download", "DownloadFlowLimitMB=3000\r\n", 0, 3000000000LL,
                     EventDownloadRequest, nullptr},
        MegabyteCase{"DownloadPast2GiBOneBytePast", "Download", "DownloadFlowLimitMB=3000\r\n", 0, 3000000001LL,
                     EventDownloadRequest, "Download over"},
        MegabyteCase{"TotalAtItsBytes", "GLOBAL", "TotalFlowLimitMB=5000\r\n", 2500000000LL, 2500000000LL,
                     EventUploadRequest, nullptr},
        MegabyteCase{"TotalOneBytePast", "GLOBAL", "TotalFlowLimitMB=5000\r\n", 2500000000LL, 2500000001LL,
                     EventUploadRequest, "Total over"},
        // Read as the platform reads a number: blanks, then leading digits.
        MegabyteCase{"BlanksAndAUnit", "Upload", "UploadFlowLimitMB=  7 MB\r\n", 7000001, 0, EventUploadRequest,
                     "Upload over"},
        MegabyteCase{"BlanksAndAUnitAtItsBytes", "Upload", "UploadFlowLimitMB=  7 MB\r\n", 7000000, 0,
                     EventUploadRequest, nullptr},
        // The largest limit, 9,000,000,000,000 MB; more reads as that.
        MegabyteCase{"LargestAtItsBytes", "GLOBAL", "TotalFlowLimitMB=9000000000000\r\n", NineEB - 1, 1,
                     EventDownloadRequest, nullptr},
        MegabyteCase{"LargestOneBytePast", "GLOBAL", "TotalFlowLimitMB=9000000000000\r\n", NineEB, 1,
                     EventDownloadRequest, "Total over"},
        MegabyteCase{"AboveTheLargestReadsAsIt", "GLOBAL", "TotalFlowLimitMB=99999999999999\r\n", NineEB, 0,
                     EventDownloadRequest, nullptr},
        // Above 0 the megabytes rule, whatever the byte key says.
        MegabyteCase{"MegabytesOverTheByteKey", "Upload", "UploadFlowLimit=100\r\nUploadFlowLimitMB=1\r\n", 150, 0,
                     EventUploadRequest, nullptr},
        MegabyteCase{"MegabytesOverANegativeByteKey", "Download", "DownloadFlowLimit=-1\r\nDownloadFlowLimitMB=1\r\n",
                     0, 150, EventDownloadRequest, nullptr},
        // Otherwise the byte key stands.
        MegabyteCase{"ZeroLeavesTheByteKey", "Upload", "UploadFlowLimit=100\r\nUploadFlowLimitMB=0\r\n", 101, 0,
                     EventUploadRequest, "Upload over"},
        MegabyteCase{"EmptyLeavesTheByteKey", "Download", "DownloadFlowLimit=100\r\nDownloadFlowLimitMB=\r\n", 0, 101,
                     EventDownloadRequest, "Download over"},
        MegabyteCase{"NoDigitLeavesTheByteKey", "GLOBAL", "TotalFlowLimit=100\r\nTotalFlowLimitMB=five\r\n", 60, 41,
                     EventUploadRequest, "Total over"},
        MegabyteCase{"NegativeLeavesTheByteKey", "Upload", "UploadFlowLimit=100\r\nUploadFlowLimitMB=-5\r\n", 101, 0,
                     EventUploadRequest, "Upload over"},
        MegabyteCase{"MissingLeavesTheByteKey", "Upload", "UploadFlowLimit=100\r\n", 100, 0, EventUploadRequest,
                     nullptr},
        // In its own section only: the key of another section is no limit.
        MegabyteCase{"OnlyInItsOwnSection", "GLOBAL", "UploadFlowLimitMB=1\r\n", 5000000, 0, EventUploadRequest,
                     nullptr}),
    [](const ::testing::TestParamInfo<MegabyteCase> &info) { return std::string(info.param.Name); });

// The notice prints the count and the warning the limit in bytes, 64 bits wide.
TEST_F(MegabyteLimitTest, NoticesPrintTheBytes)
{
    WriteLoggingIni("WarnPercent=50\r\n", "UploadFlowLimitMB=5000\r\n", "");
    LoadHook();
    Counts(1500000000, 0);
    EventFields upload = Event(EventUploadDone);
    upload.Size = 1500000000;
    Fire(upload);  // 3 GB of 5 GB: past 50%
    Fire(upload);
    Fire(upload);  // 6 GB
    Fire(Event(EventUploadRequest));
    EXPECT_EQ(SplitCrLf(WindowText()),
              (std::vector<std::string>{
                  HookLine(7, TuesdayStamp, "[TavikHook] Upload Flow Warning: Count 3000000000 Passed 50% Of Limit 5000000000"),
                  HookLine(7, TuesdayStamp, notice::UploadReached(6000000000LL)),
                  HookLine(7, TuesdayStamp, notice::UploadRefused)}));
}

}  // namespace
