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
