#include "settings/settings_rules.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const size_t PathSize = 1024;

// The result goes into a heap block of exactly PathSize bytes, pre-filled,
// so that ASan catches any write past it and a leftover shows.
bool Build(const std::string &modulePath, std::string *result)
{
    std::vector<char> out(PathSize, 'X');
    bool ok = BuildSettingsPath(modulePath.c_str(), out.data(), out.size());
    *result = std::string(out.data(), strnlen(out.data(), out.size()));
    return ok;
}

TEST(BuildSettingsPath, ReplacesTheFileNameAfterTheLastBackslash)
{
    struct {
        std::string Module, Settings;
    } const cases[] = {
        {"C:\\Server\\Hooks\\TavikHook.dll", "C:\\Server\\Hooks\\TavikHook.ini"},
        {"C:\\Server\\Hooks\\other.dll", "C:\\Server\\Hooks\\TavikHook.ini"},
        {"C:\\TavikHook.dll", "C:\\TavikHook.ini"},
        {"C:\\Server\\", "C:\\Server\\TavikHook.ini"},
        {"\\\\host\\share\\hook.dll", "\\\\host\\share\\TavikHook.ini"},
        // A forward slash is no folder separator here.
        {"C:\\Server/Hooks/hook.dll", "C:\\TavikHook.ini"},
        // Without any backslash the whole text stays and the name follows it.
        {"C:/Server/hook.dll", "C:/Server/hook.dllTavikHook.ini"},
        {"hook.dll", "hook.dllTavikHook.ini"},
        {"", "TavikHook.ini"},
    };
    for (const auto &c : cases) {
        std::string result;
        EXPECT_TRUE(Build(c.Module, &result)) << c.Module;
        EXPECT_EQ(c.Settings, result) << c.Module;
    }
}

TEST(BuildSettingsPath, LengthLimit)
{
    const size_t nameLength = sizeof "TavikHook.ini" - 1;
    // The folder with its backslash, the name and the NUL must fit in 1024.
    const std::string fits = std::string(PathSize - nameLength - 2, 'd') + "\\";
    const std::string tooLong = std::string(PathSize - nameLength - 1, 'd') + "\\";

    std::string result;
    EXPECT_TRUE(Build(fits + "hook.dll", &result));
    EXPECT_EQ(fits + "TavikHook.ini", result);
    EXPECT_EQ(PathSize - 1, result.size());

    // Only the folder counts: a long file name after it is dropped anyway.
    EXPECT_TRUE(Build("C:\\" + std::string(3000, 'n'), &result));
    EXPECT_EQ("C:\\TavikHook.ini", result);

    // A path cut short could name another file, so nothing is left at all.
    EXPECT_FALSE(Build(tooLong + "hook.dll", &result));
    EXPECT_EQ("", result);
    EXPECT_FALSE(Build(std::string(PathSize - nameLength, 'p'), &result));
    EXPECT_EQ("", result);
    EXPECT_TRUE(Build(std::string(PathSize - nameLength - 1, 'p'), &result));
    EXPECT_EQ(PathSize - 1, result.size());
}

// As the hook's open of LogFile takes a path: only a drive with its root or
// a share names one file whatever the server's current folder and drive.
TEST(IsRelativePath, OnlyADriveWithItsRootOrAShareIsFull)
{
    struct {
        const char *Path;
        bool Relative;
    } const cases[] = {
        {"C:\\a", false},
        {"\\a", true},  // the root of the current drive
        {"a", true},
        {".\\a", true},
        {"\\\\server\\share\\a", false},
        {"C:a", true},  // drive C's current folder
        {"", true},
        {"/a", true},
        {"\\logs\\a.log", true},
        {"C:\\Logs\\TavikHook.log", false},
        {"c:/Logs/TavikHook.log", false},
        {"//nas/logs/a.log", false},
        {"\\\\?\\C:\\a.log", false},
        {"Logs\\TavikHook.log", true},
        {"C:", true},
        {"1:\\a.log", true},  // no drive letter
        {"\\", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsRelativePath(c.Path), c.Relative) << c.Path;
}

TEST(LoggingValueIsOn, OnlyOnInAnyCase)
{
    struct {
        const char *Value;
        bool On;
    } const cases[] = {
        {"ON", true},   {"on", true},   {"On", true},    {"oN", true},
        {"", false},    {"O", false},   {"N", false},    {"ON ", false}, {" ON", false},
        {"ONE", false}, {"1", false},   {"YES", false},  {"TRUE", false}, {"OFF", false},
        {"0N", false},  {"\xCF\xCE", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.On, LoggingValueIsOn(c.Value)) << "\"" << c.Value << "\"";
}

TEST(MatchesExceptEntry, Table)
{
    struct {
        const char *Entry, *Address;
        bool Match;
    } const cases[] = {
        {"192.168.1.10", "192.168.1.10", true},
        {"192.168.1.10", "192.168.1.100", false},
        {"192.168.1.10", "192.168.1.1", false},
        {"192.168.1.*", "192.168.1.77", true},
        {"192.168.1.*", "192.168.10.5", false},
        {"10.0.0.1*", "10.0.0.123", true},
        {"10.0.0.1*", "10.0.0.1", true},
        {"10.0.0.1*", "10.0.0", false},
        {"192.168.*.*", "192.168.5.5", false},
        {"192.168.*.*", "192.168.*.9", true},
        {"10.*xyz", "10.20.30.40", true},
        {"*", "203.0.113.7", true},
        {"*", "", true},
        {"*10", "203.0.113.7", true},
        // Byte-wise: letters keep their case and blanks count.
        {"ABC*", "abc123", false},
        {"ABC*", "ABC", true},
        {"ABC*", "ABCdef", true},
        {"abc", "ABC", false},
        {"10.0.0.5", "10.0.0.5 ", false},
        {"10.0.0.5 *", "10.0.0.5", false},
        {"10.0.0.5", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Match, MatchesExceptEntry(c.Entry, c.Address)) << c.Entry << " vs " << c.Address;
}

}  // namespace

// A section as the section read hands it over: each entry ended by a NUL,
// and the whole in a heap block of exactly its length, so that ASan sees a
// read past it.
std::string SectionValue(const std::vector<std::string> &entries, const char *key, size_t room = 1024)
{
    std::string joined;
    for (const std::string &entry : entries)
        joined += entry + '\0';
    std::vector<char> block(joined.begin(), joined.end());
    std::vector<char> value(room, 'X');
    FindSectionValue(block.data(), block.size(), key, value.data(), value.size());
    return std::string(value.data(), strnlen(value.data(), value.size()));
}

TEST(FindSectionValue, GivesWhatTheReadOfThatOneKeyGives)
{
    struct {
        const char *Name;
        std::vector<std::string> Entries;
        const char *Key;
        std::string Value;
    } const cases[] = {
        {"plain", {"LogFile=x.log", "WarnPercent=80"}, "WarnPercent", "80"},
        {"names ignore ASCII case", {"warnpercent=70"}, "WarnPercent", "70"},
        {"the first of a name wins", {"WarnPercent=50", "WARNPERCENT=90"}, "WarnPercent", "50"},
        {"a line without = hides a later value", {"WarnPercent", "WarnPercent=90"}, "WarnPercent", ""},
        {"missing", {"LogFile=x.log"}, "WarnPercent", ""},
        {"empty section", {}, "WarnPercent", ""},
        {"blanks around name and value", {" \tWarnPercent \t= \t80 \x1a"}, "WarnPercent", "80"},
        {"blanks inside stay", {"ServerBlockMsg=Daily  volume used up."}, "ServerBlockMsg", "Daily  volume used up."},
        {"a comment is no entry", {";WarnPercent=10", "WarnPercent=20"}, "WarnPercent", "20"},
        {"no comment after a value", {"WarnPercent=80 ; percent"}, "WarnPercent", "80 ; percent"},
        {"= in the value", {"Connection=DSN=farm;UID=a"}, "Connection", "DSN=farm;UID=a"},
        {"a prefix of the name is another key", {"WarnPercentX=1", "Warn=2"}, "WarnPercent", ""},
        {"an empty name", {"=5"}, "WarnPercent", ""},
        {"double quotes", {"Farm=\"north farm\""}, "Farm", "north farm"},
        {"single quotes", {"Farm='north'"}, "Farm", "north"},
        {"mixed quotes stay", {"Farm=\"north'"}, "Farm", "\"north'"},
        {"an opening quote alone stays", {"Farm=\"north"}, "Farm", "\"north"},
        {"one quote character stays", {"Farm=\""}, "Farm", "\""},
        {"two quotes are empty", {"Farm=\"\""}, "Farm", ""},
        {"quotes inside stay", {"Farm=a\"b\"c"}, "Farm", "a\"b\"c"},
        {"only one pair goes", {"Farm=\"\"x\"\""}, "Farm", "\"x\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SectionValue(c.Entries, c.Key), c.Value) << c.Name;
}

// The last entry of a block need not end in a NUL: what the read returned
// is all there is.
TEST(FindSectionValue, StopsAtTheLengthTheReadReturned)
{
    const char entries[] = "Farm=north\0WarnPercent=80";
    char value[16];
    FindSectionValue(entries, sizeof entries - 2, "WarnPercent", value, sizeof value);
    EXPECT_STREQ(value, "8");
    FindSectionValue(entries, 11, "WarnPercent", value, sizeof value);
    EXPECT_STREQ(value, "");
}

TEST(FindSectionValue, CutsToTheBufferAsTheReadDoes)
{
    const std::string long1500(1500, 'a');
    EXPECT_EQ(SectionValue({"Farm=" + long1500}, "Farm"), std::string(1023, 'a'));
    EXPECT_EQ(SectionValue({"Farm=abcdef"}, "Farm", 4), "abc");
    // Quoted: the closing quote goes only when the value after the opening
    // one fits the buffer, and then takes the last character copied with it.
    EXPECT_EQ(SectionValue({"Farm=\"" + std::string(1022, 'b') + "\""}, "Farm"), std::string(1022, 'b'));
    EXPECT_EQ(SectionValue({"Farm=\"" + std::string(1023, 'b') + "\""}, "Farm"), std::string(1022, 'b'));
    EXPECT_EQ(SectionValue({"Farm=\"" + std::string(1024, 'b') + "\""}, "Farm"), std::string(1023, 'b'));
    EXPECT_EQ(SectionValue({"Farm=\"abcdef\""}, "Farm", 4), "abc");
}

TEST(IntegerReadOf, ConvertsAsThePlatformsIntegerRead)
{
    struct {
        const char *Text;
        int Value;
    } const cases[] = {
        {"", 0},           {"7", 7},           {"007", 7},          {"12abc", 12},      {"abc", 0},
        {"+5", 5},         {"-5", -5},         {"- 5", 0},          {"\x01\x02 3", 3},  {"3 4", 3},
        {"0x1F", 31},      {"0x1f", 31},       {"0X1F", 0},         {"0o17", 15},       {"0b101", 5},
        {"0b102", 2},      {"0x", 0},          {"-0x10", -16},      {"2,000", 2},       {"1.5e9", 1},
        {"2147483647", 2147483647},            {"2147483648", -2147483647 - 1},         {"4294967299", 3},
        {"\xb2", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IntegerReadOf(c.Text), c.Value) << c.Text;
}

