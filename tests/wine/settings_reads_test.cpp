// What a thread attach reads of TavikHook.ini and of the time zone, and
// that the added keys read by section give what a read of each key gives.
#include "counter_test_support.h"
#include "hook_fixture.h"
#include "settings/settings_rules.h"

#include <vector>

namespace {

struct TrickyFile {
    const char *Name;
    std::string Bytes;
};

std::string Quoted(size_t length)
{
    return "\"" + std::string(length, 'q') + "\"";
}

const TrickyFile TrickyFiles[] = {
    {"case and a second section of the same name",
     "[global]\r\nwarnpercent=80\r\nRESETPERIOD=week\r\n[GLOBAL]\r\nWarnPercent=90\r\nPeriodStartDay=3\r\n"
     "[upload]\r\nuploadflowlimitmb=7\r\n"},
    {"blanks, tabs and Ctrl-Z around names and values",
     "[ GLOBAL ]\r\n  WarnPercent  =  80 , 90  \r\n\tResetPeriod\t=\tMonth\t\r\n[GLOBAL]\r\n"
     " PeriodStartDay = 12 \x1a\r\n[Shared]\r\nConnection =  DSN=farm; UID=a  \r\n"},
    {"comments, lines without =, and the first of a name",
     ";WarnPercent=5\r\n[GLOBAL]\r\n; WarnPercent=6\r\n# TotalFlowLimitMB=1\r\nTotalFlowLimitMB\r\n"
     "TotalFlowLimitMB=9\r\nWarnPercent=80 ; percent\r\nWarnPercent=70\r\nResetPeriod=\r\nResetPeriod=Week\r\n"
     "=Week\r\nPeriod StartDay=4\r\n"},
    {"quotes", "[Shared]\r\nConnection=\"DSN=farm\"\r\nFarm='north'\r\nN1=\"\r\nN2=\"\"\r\nN3=\"a'\r\n"
               "N4=a\"b\"\r\nN5=\"\"x\"\"\r\nN6= \" spaced \" \r\nN7='\r\n"},
    {"long values at the buffer's edge",
     "[Shared]\r\nConnection=" + std::string(1500, 'c') + "\r\nFarm=" + Quoted(1022) + "\r\nN1=" + Quoted(1023) +
         "\r\nN2=" + Quoted(1024) + "\r\nN3=" + std::string(1023, 'd') + "\r\nN4=" + std::string(1024, 'e') +
         "\r\n[GLOBAL]\r\nPeriodStartDay=" + std::string(28, '0') + "7\r\nN5=" + std::string(29, '0') + "7\r\n"
         "N6=\"" + std::string(27, '0') + "7\"\r\nN7=\"" + std::string(28, '0') + "7\"\r\n"},
    {"numbers as the integer read takes them",
     "[GLOBAL]\r\nPeriodStartDay=0x1F\r\nN1=+5\r\nN2=-3\r\nN3=0o17\r\nN4=0b101\r\nN5=007\r\nN6=12abc\r\n"
     "N7=4294967299\r\nN8=0X1F\r\nN9=\"5\"\r\nN10='0x10'\r\nN11=- 5\r\nN12=2,000\r\nN13=\x01\x02" "3\r\n"
     "N14=2147483648\r\nN15=0x\r\nN16=\xb2\r\n"},
    {"LF and CR line ends, no end at the last line",
     "[GLOBAL]\nWarnPercent=80\rResetPeriod=Week\n\n[Download]\r\nDownloadFlowLimitMB=5"},
    {"a byte-order mark, entries above the first section, an unclosed header",
     "\xEF\xBB\xBFWarnPercent=1\r\n[GLOBAL]\r\nWarnPercent=2\r\n[Upload\r\nResetPeriod=Month\r\n"
     "[Upload]\r\nUploadFlowLimitMB=3\r\n"},
    {"bytes above 127 and no-break spaces",
     "[GLOBAL]\r\nWarnPercent=\xa0" "80\xa0\r\nResetPeriod=M\xe9nth\r\n[Shared]\r\nFarm=caf\xe9 \xa0\r\n"
     "Connection=\xe9=\xe9\r\n"},
    {"a section header with a comment after it", "[GLOBAL] ; main\r\nWarnPercent=80\r\n[Shared];x\r\nFarm=n\r\n"},
    {"no sections at all", "WarnPercent=80\r\n"},
    {"empty", ""},
};

const char *const Sections[] = {"GLOBAL", "Upload", "Download", "Shared"};
const char *const ExtraNames[] = {"N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8",
                                  "N9", "N10", "N11", "N12", "N13", "N14", "N15", "N16"};

std::vector<std::string> NamesToCompare()
{
    std::vector<std::string> names(std::begin(ExtraNames), std::end(ExtraNames));
    for (const char *name : {"LogFile", "WarnPercent", "TotalFlowLimitMB", "UploadFlowLimitMB",
                             "DownloadFlowLimitMB", "ResetPeriod", "PeriodStartDay", "Connection", "Farm"})
        names.push_back(name);
    return names;
}

}  // namespace

// The platform's reads are the judge: for every section, every name, every
// file, the section's entries give the text and the number that a read of
// that key gives.
TEST_F(HookTest, SectionEntriesGiveWhatAReadOfEachKeyGives)
{
    const std::string path = folder_ + "\\TavikHook.ini";
    std::vector<char> entries(64 * 1024);
    for (const TrickyFile &file : TrickyFiles) {
        SCOPED_TRACE(file.Name);
        WriteIni(file.Bytes);
        for (const char *section : Sections) {
            DWORD length = GetPrivateProfileSectionA(section, entries.data(), (DWORD)entries.size(), path.c_str());
            ASSERT_LT(length, entries.size() - 2);
            for (const std::string &name : NamesToCompare()) {
                SCOPED_TRACE(std::string(section) + " " + name);
                char read[1024], found[1024];
                GetPrivateProfileStringA(section, name.c_str(), "", read, sizeof read, path.c_str());
                FindSectionValue(entries.data(), length, name.c_str(), found, sizeof found);
                EXPECT_EQ(std::string(found), std::string(read));

                char number[IntegerReadRoom];
                FindSectionValue(entries.data(), length, name.c_str(), number, sizeof number);
                EXPECT_EQ(IntegerReadOf(number), (int)GetPrivateProfileIntA(section, name.c_str(), 0, path.c_str()))
                    << number;
            }
        }
    }
}

namespace {

void ExpectReads(const platform_faults::CallCounts &counts, long strings, long integers, long sections)
{
    EXPECT_EQ(counts.ProfileString, strings);
    EXPECT_EQ(counts.ProfileInt, integers);
    EXPECT_EQ(counts.ProfileSection, sections);
}

// Pushes the file's last write a minute back, as on a server whose file
// was saved a while ago: a file written just now is read whole again.
void AgeFile(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME written;
    GetSystemTimeAsFileTime(&written);
    ULARGE_INTEGER ticks = {{written.dwLowDateTime, written.dwHighDateTime}};
    ticks.QuadPart -= 60 * 10000000ULL;
    written = {ticks.LowPart, ticks.HighPart};
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
}

}  // namespace

// With the file unchanged, an attach makes the eight reads of the original
// keys (seven without a LogFile) and nothing for the added ones; a change
// costs one read of each section that holds added keys.
TEST_F(HookTest, AttachReadsTheAddedKeysOnlyWhenTheFileChanged)
{
    const std::string ini = folder_ + "\\TavikHook.ini";
    WriteLoggingIni("WarnPercent=80\r\nResetPeriod=Week\r\n", "UploadFlowLimitMB=5\r\n");
    AgeFile(ini);
    LoadHook();
    auto attach = [&] {
        platform_faults::Reset();
        StartThread();
        return platform_faults::Counts();
    };
    ExpectReads(attach(), 5, 3, 0);

    WriteLoggingIni("WarnPercent=90\r\nResetPeriod=Week\r\n", "UploadFlowLimitMB=5\r\n");  // the same size
    AgeFile(ini);
    ExpectReads(attach(), 5, 3, 4);
    ExpectReads(attach(), 5, 3, 0);

    WriteIni("[Upload]\r\nUploadFlowLimitMB=5\r\n");  // no LogFile: seven reads
    AgeFile(ini);
    ExpectReads(attach(), 4, 3, 4);

    DeleteFileA(ini.c_str());
    ExpectReads(attach(), 4, 3, 4);
    ExpectReads(attach(), 4, 3, 0);
}

// A save that keeps the size, perhaps in the same tick of the file system's
// clock as the attach before it, still shows at the next attach.
TEST_F(HookTest, ASameSizeSaveRightAfterAnAttachShowsAtTheNext)
{
    FixTime();
    WriteLoggingIni("", "UploadFlowLimitMB=1\r\nUploadBlockMsg=full\r\n");
    LoadHook();
    FixTime();
    WriteDword("UpLoadFileSize", 1500000);
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookRefuse);
    WriteLoggingIni("", "UploadFlowLimitMB=2\r\nUploadBlockMsg=full\r\n");
    StartThread();
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookContinue);
    WriteLoggingIni("", "UploadFlowLimitMB=1\r\nUploadBlockMsg=full\r\n");
    StartThread();
    EXPECT_EQ(Fire(Event(EventUploadRequest)), HookRefuse);
}

// The zone is read once per thread attach and by the first event of the
// process, not at every event; a kept zone converts across its own change of
// daylight time exactly as a fresh read does.
TEST_F(HookTest, AKeptZoneFollowsDaylightTimeAcrossItsChange)
{
    WriteLoggingIni();
    LoadHook();
    platform_faults::SetTimeZone(LondonZone());
    // 2024-03-31 00:59:59 UTC, a second before London's clocks go forward,
    // then the second after; and the same in October, when they go back.
    const struct {
        unsigned int Time;
        const char *Shown;
    } times[] = {
        {1711846799, "Sun 31Mar24 00:59:59"}, {1711846800, "Sun 31Mar24 02:00:00"},
        {1729990799, "Sun 27Oct24 01:59:59"}, {1729990800, "Sun 27Oct24 01:00:00"},
    };
    for (const auto &time : times) {
        platform_faults::SetClock(time.Time);
        Fire(Event(EventClose));
    }
    std::vector<std::string> lines = SplitCrLf(LogBytes());
    ASSERT_EQ(lines.size(), 4u) << LogBytes();
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i].substr(5, 20), times[i].Shown);
    EXPECT_EQ(platform_faults::Counts().TimeZone, 1);

    // A changed zone shows from the next thread's attach on.
    platform_faults::Reset();
    platform_faults::SetFixedOffset(-5 * 60);
    platform_faults::SetClock(TuesdayMorning);
    Fire(Event(EventClose));
    StartThread();
    Fire(Event(EventClose));
    lines = SplitCrLf(LogBytes());
    ASSERT_EQ(lines.size(), 6u) << LogBytes();
    EXPECT_EQ(lines[4].substr(5, 20), "Tue 05Mar02 09:05:07");
    EXPECT_EQ(lines[5].substr(5, 20), "Tue 05Mar02 04:05:07");
    EXPECT_EQ(platform_faults::Counts().TimeZone, 1);
}
