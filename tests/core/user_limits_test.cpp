#include "settings/user_limits.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

const long long MB = 1000000;

TEST(UserLimits, MembersReadAsTotalUploadDownloadInMegabytes)
{
    struct {
        const char *Value;
        long long Total, Upload, Download;
        bool Any;
        int Members;
        bool Ignored[3];
    } const cases[] = {
        {"10000", 10000 * MB, 0, 0, true, 1, {}},
        {"0, 2000, 5000", 0, 2000 * MB, 5000 * MB, true, 3, {}},
        {" 1 ,2,\t3 ", 1 * MB, 2 * MB, 3 * MB, true, 3, {}},
        {",,7", 0, 0, 7 * MB, true, 3, {}},
        {"0", 0, 0, 0, false, 1, {}},
        {"0,0,0", 0, 0, 0, false, 3, {}},
        {"", 0, 0, 0, false, 0, {}},
        {"   ", 0, 0, 0, false, 1, {}},
        // Text after the digits is ignored, as the ...MB keys ignore it, and said.
        {"500MB, 2 GB", 500 * MB, 2 * MB, 0, true, 2, {true, true, false}},
        // No digit: no limit of that kind, and said unless blank.
        {"ten, , -5", 0, 0, 0, false, 3, {true, false, true}},
        // A fourth member is counted and ignored.
        {"1,2,3,4", 1 * MB, 2 * MB, 3 * MB, true, 4, {}},
        // The cap of the ...MB keys: its bytes still fit in 63 bits.
        {"99999999999999999999", MaxLimitMegabytes * MB, 0, 0, true, 1, {}},
    };
    for (const auto &c : cases) {
        UserLimitsRead read;
        memset(&read, 0x5A, sizeof read);  // nothing is left from before
        ReadUserLimits(c.Value, &read);
        EXPECT_EQ(read.Limits.Total, c.Total) << '"' << c.Value << '"';
        EXPECT_EQ(read.Limits.Upload, c.Upload) << '"' << c.Value << '"';
        EXPECT_EQ(read.Limits.Download, c.Download) << '"' << c.Value << '"';
        EXPECT_EQ(read.Any, c.Any) << '"' << c.Value << '"';
        EXPECT_EQ(read.Members, c.Members) << '"' << c.Value << '"';
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(read.Ignored[i], c.Ignored[i]) << '"' << c.Value << "\" member " << i;
    }
}

TEST(UserIdentity, OneFormWhateverTheCaseOrCodePage)
{
    struct {
        const char *Name;
        const char *Identity;
    } const cases[] = {
        {"alice", "alice"},
        {"Alice", "alice"},
        {"ALICE", "alice"},
        {"bob.smith_2-x", "bob.smith_2-x"},
        {"a b", "a%20b"},
        {"a%b", "a%25b"},  // the escape's own byte is escaped, so no two names meet
        {"a\\b/c", "a%5Cb%2Fc"},
        {"a=b;c[", "a%3Db%3Bc%5B"},
        {"*", "%2A"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},  // bytes, not letters: no code page folds them
        {"\xC9T\xC9", "%C9t%C9"},
        {"", "%00"},  // no name holds a NUL: no other name meets it
    };
    for (const auto &c : cases) {
        char out[UserIdentitySize];
        ASSERT_TRUE(BuildUserIdentity(c.Name, UserNameRoom, out, sizeof out)) << c.Name;
        EXPECT_STREQ(out, c.Identity) << c.Name;
    }
}

TEST(UserIdentity, ReadsAtMostTheRoomOfTheRecordsField)
{
    // The record's field need not end in a NUL.
    char field[UserNameRoom + 8];
    memset(field, 'Z', sizeof field);
    char out[UserIdentitySize];
    ASSERT_TRUE(BuildUserIdentity(field, UserNameRoom, out, sizeof out));
    EXPECT_EQ(std::string(out), std::string(UserNameRoom, 'z'));

    // The longest identity: every byte of the room escaped, and the NUL.
    memset(field, '%', sizeof field);
    ASSERT_TRUE(BuildUserIdentity(field, UserNameRoom - 1, out, sizeof out));
    EXPECT_EQ(strlen(out), (size_t)UserIdentitySize - 1);
}

TEST(UserIdentity, FailsEmptyRatherThanCutWhenTheBufferIsShort)
{
    char out[8];
    memset(out, 'x', sizeof out);
    EXPECT_FALSE(BuildUserIdentity("alice;", 40, out, 7));  // "alice%3B" needs 9
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(BuildUserIdentity("abcdefg", 40, out, 8));
    EXPECT_STREQ(out, "abcdefg");
    EXPECT_FALSE(BuildUserIdentity("abcdefgh", 40, out, 8));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(BuildUserIdentity("a", 40, out, 0));
}

TEST(UserNameKey, NamesTheProfileReadCannotFindTakeTheAnyLimit)
{
    struct {
        const char *Name;
        bool CanBeKey;
    } const cases[] = {
        {"alice", true},
        {"Alice Smith", true},       // a blank inside is kept by the profile read
        {"\xC3\xA9t\xC3\xA9", true},  // non-ASCII bytes are bytes of a key
        {"a[b]", true},              // only a leading bracket starts a section
        {"*", true},                 // the user named "*" reads the "*" limit anyway
        {"", false},
        {"a=b", false},
        {"a;b", false},
        {";a", false},
        {"[a", false},
        {" a", false},
        {"a ", false},
        {"\ta", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\x7F", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UserNameCanBeKey(c.Name, UserNameRoom), c.CanBeKey) << '"' << c.Name << '"';
}

TEST(UserNameKey, AFieldWithoutNulIsReadToItsRoom)
{
    char field[UserNameRoom + 1];
    memset(field, 'a', sizeof field);
    field[UserNameRoom] = '=';  // past the room: not part of the name
    EXPECT_TRUE(UserNameCanBeKey(field, UserNameRoom));
    field[UserNameRoom - 1] = ' ';
    EXPECT_FALSE(UserNameCanBeKey(field, UserNameRoom));
}

TEST(UsersPath, BesideTheSettingsFile)
{
    struct {
        const char *Settings;
        const char *Users;
    } const cases[] = {
        {"C:\\Server\\TavikHook.ini", "C:\\Server\\TavikUsers.ini"},
        {"C:\\a/b\\TavikHook.ini", "C:\\a/b\\TavikUsers.ini"},
        {"C:\\a\\b/TavikHook.ini", "C:\\a\\b/TavikUsers.ini"},
        {"\\\\host\\share\\TavikHook.ini", "\\\\host\\share\\TavikUsers.ini"},
        {"TavikHook.ini", "TavikUsers.ini"},
    };
    for (const auto &c : cases) {
        char out[256];
        ASSERT_TRUE(BuildUsersPath(c.Settings, out, sizeof out)) << c.Settings;
        EXPECT_STREQ(out, c.Users) << c.Settings;
    }
}

TEST(UsersPath, FailsEmptyWhenItWouldNotFit)
{
    const char *settings = "C:\\ab\\TavikHook.ini";
    size_t need = strlen("C:\\ab\\TavikUsers.ini") + 1;
    char out[64];
    EXPECT_TRUE(BuildUsersPath(settings, out, need));
    EXPECT_STREQ(out, "C:\\ab\\TavikUsers.ini");
    memset(out, 'x', sizeof out);
    EXPECT_FALSE(BuildUsersPath(settings, out, need - 1));
    EXPECT_STREQ(out, "");
    EXPECT_FALSE(BuildUsersPath(settings, out, 0));
}

}  // namespace
