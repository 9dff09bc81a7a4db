// The names check suggests for the ones the hook does not know, and the
// sorting of a file's lines into the keys the hook reads.
#include "tools/check/line_sorting.h"
#include "tools/check/name_suggestions.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> AllKeys()
{
    std::vector<std::string> keys;
    for (int i = 0; i < SettingKeyCount; i++)
        keys.push_back(SettingKeys[i].Key);
    return keys;
}

TEST(ClosestName, ATypoOrACutButNothingFarOff)
{
    struct {
        const char *Written;
        const char *Meant;  // "" for no suggestion
    } const cases[] = {
        {"DownloadFlowLimt", "DownloadFlowLimit"},
        {"downloadflowlimit", "DownloadFlowLimit"},  // case alone is no typo, but still the nearest
        {"ServerBlockMessage", "ServerBlockMsg"},
        {"LogFileName", "LogFile"},  // one the start of the other
        {"TotalFlowLimitGB", "TotalFlowLimitMB"},
        {"ResetPeriode", "ResetPeriod"},
        {"PeriodStart", "PeriodStartDay"},
        {"WarnPercentage", "WarnPercent"},
        {"Colour", ""},
        {"Log", ""},  // too short to be the start of anything
    };
    std::vector<std::string> keys = AllKeys();
    for (const auto &c : cases)
        EXPECT_EQ(ClosestName(c.Written, keys), c.Meant) << c.Written;
    EXPECT_EQ(NameDistance("Upload", "UPLOAD"), 0);
    EXPECT_EQ(NameDistance("Uploads", "Upload"), 1);
}

// A file with one trap a line, and what sorting says of each.
TEST(SortIniLines, EveryLineTheHookNeverReadsHasItsReason)
{
    const std::string file = "TotalFlowLimit=5\n"          // 1 above every section
                             "[GLOBAL]\n"                  // 2
                             "LogFile=C:\\a.log\n"         // 3 read
                             "UploadFlowLimit=10\n"        // 4 wrong section
                             "ExceptIp1=10.*\n"            // 5 read
                             "ExceptIp02=10.0.0.2\n"       // 6 leading zero
                             "ExceptIp0=10.0.0.3\n"        // 7 no entry 0
                             "ExceptIpX=10.0.0.4\n"        // 8 no number
                             "#LogFile=old.log\n"          // 9 hash comment
                             "TotalFlowLimt 5\n"           // 10 no =
                             "=5\n"                        // 11 no key
                             "[Uploads]\n"                 // 12 unknown section
                             "UploadFlowLimit=1\n"         // 13
                             "[Download\n"                 // 14 unclosed
                             "[Upload]\n"                  // 15
                             "ExceptIp3=10.0.0.5\n"        // 16 not GLOBAL
                             "UploadFlowLimitMB=7\n"       // 17 read
                             "ExeptIp2=1.2.3.4\n";         // 18 typo keeps its number
    Findings findings;
    std::vector<IniLine> lines = SplitIniLines(file);  // the sorted lines point into it
    SortedLines sorted = SortIniLines(lines, &findings);
    const std::pair<int, const char *> expected[] = {
        {1, "TotalFlowLimit stands above the first [section], where the hook never reads: it belongs in [GLOBAL]"},
        {4, "UploadFlowLimit in [GLOBAL] is never read: it belongs in [Upload]"},
        {6, "ExceptIp02 is never read: the hook asks for ExceptIp2, without leading zeros"},
        {7, "ExceptIp0 is never read: the list starts at ExceptIp1"},
        {8, "ExceptIpX is never read: an exception key is ExceptIp followed by a number, as in ExceptIp1"},
        {9, "#LogFile in [GLOBAL] is not a key the hook reads (only ; starts a comment): did you mean LogFile?"},
        {10, "\"TotalFlowLimt 5\" has no =, so it sets nothing"},
        {11, "an entry without a key name sets nothing"},
        {12, "[Uploads] is not a section the hook reads, so the entry in it has no effect: did you mean [Upload]?"},
        {14, "[Download has no closing ], so the line is ignored and what follows still belongs to [Uploads]"},
        {16, "ExceptIp3 in [Upload] is never read: exception entries belong in [GLOBAL]"},
        {18, "ExeptIp2 in [Upload] is not a key the hook reads: did you mean ExceptIp2, in [GLOBAL]?"},
    };
    std::vector<Finding> all = findings.sorted();
    ASSERT_EQ(all.size(), std::size(expected));
    for (size_t i = 0; i < all.size(); i++) {
        EXPECT_EQ(all[i].Line, expected[i].first);
        EXPECT_EQ(all[i].Text, expected[i].second);
        EXPECT_TRUE(all[i].Warning);
    }
    EXPECT_EQ(sorted.Keys[FindSettingKey(GlobalSection, LogFileKey)].size(), 1u);
    EXPECT_EQ(sorted.Keys[FindSettingKey(UploadSection, UploadFlowLimitMBKey)].size(), 1u);
    EXPECT_EQ(sorted.Keys.count(FindSettingKey(UploadSection, UploadFlowLimitKey)), 0u);  // line 13 is in [Uploads]
    ASSERT_EQ(sorted.ExceptKeys.size(), 1u);
    EXPECT_EQ(sorted.ExceptKeys[1][0]->Number, 5);
    EXPECT_EQ(sorted.FirstHeader[GlobalSection], 2);
    EXPECT_EQ(sorted.FirstHeader[UploadSection], 15);
}

}  // namespace
