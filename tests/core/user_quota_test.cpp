// What the tools decide about users' own limits: which key a login reads,
// names back from their identities, the order of the users' lists, and
// what check finds in TavikUsers.ini.
#include "tools/user_quota.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Own stands for the value read under the user's name, Any for the one under "*". An empty Own
// falls through to Any, while a non-empty one ends the search even when it sets no limit: dave's
// "0" holds although "*" says 100.
TEST(ResolveUserLimits, OwnKeyThenStarAsALoginReads)
{
    const long long MB = BytesPerMegabyte;
    struct {
        const char *Name, *Own, *Any;
        UserLimitSource Source;
        // Key tells two kinds of None apart: dave's own key decided, so it is named, while eve has
        // nothing under either key and gets an empty one.
        const char *Key;
        long long Total, Upload, Download;
    } const cases[] = {
        {"alice", "10000", "", UserLimitSource::OwnKey, "alice", 10000 * MB, 0, 0},
        {"bob", "0, 2000, 5000", "100", UserLimitSource::OwnKey, "bob", 0, 2000 * MB, 5000 * MB},
        {"carol", "", "100", UserLimitSource::AnyKey, "*", 100 * MB, 0, 0},  // found nothing: "*"
        {"dave", "0", "100", UserLimitSource::None, "dave", 0, 0, 0},      // own "no limit": "*" not read
        {"eve", "", "", UserLimitSource::None, "", 0, 0, 0},
        // A name that cannot be a key reads "*" alone, whatever its own read says.
        {"a;b", "500", "100", UserLimitSource::AnyKey, "*", 100 * MB, 0, 0},
        {"x=y", "500", "", UserLimitSource::None, "", 0, 0, 0},
        {"[ops", "500", "7", UserLimitSource::AnyKey, "*", 7 * MB, 0, 0},
        {"", "500", "7", UserLimitSource::AnyKey, "*", 7 * MB, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ResolvedUserLimits resolved = ResolveUserLimits(c.Name, c.Own, c.Any);
        EXPECT_EQ(resolved.Source, c.Source);
        EXPECT_EQ(resolved.Key, c.Key);
        EXPECT_EQ(resolved.Read.Limits.Total, c.Total);
        EXPECT_EQ(resolved.Read.Limits.Upload, c.Upload);
        EXPECT_EQ(resolved.Read.Limits.Download, c.Download);
    }
}

TEST(UserIdentity, NamesComeBackFromTheirSubkeys)
{
    // Letter case folds; every other byte comes back as it was.
    struct {
        // Back differs from Name only where a letter was folded. The "%41" row holds decoding to
        // one pass: its % is escaped to %25, and "%2541" must come back as "%41", not go on to
        // "A".
        const char *Name, *Identity, *Back;
    } const cases[] = {
        {"Alice", "alice", "alice"},
        {"a b;c=d", "a%20b%3Bc%3Dd", "a b;c=d"},
        {"%41", "%2541", "%41"},
        {"J\xC3\xB6rg", "j%C3%B6rg", "j\xC3\xB6rg"},
        {"tab\there", "tab%09here", "tab\there"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(IdentityOf(c.Name), c.Identity);
        EXPECT_EQ(NameOfIdentity(c.Identity), c.Back);
    }
    // UserNameRoom letters leave no byte for a closing NUL. The refusal is an empty string rather
    // than the identity of a cut name, which could be another user's.
    EXPECT_EQ(IdentityOf(std::string(UserNameRoom, 'a')), "");  // longer than the record holds
    EXPECT_EQ(NameOfIdentity("50%"), "50%");                      // not an escape: as it stands
}

TEST(UserOrder, NearestLimitFirstAndByVolume)
{
    const long long GB = 1000000000;
    // After the two names come bytes uploaded, then bytes downloaded, the reverse of the direction
    // order inside the limits. In 9 * GB / 10 the multiplication must come first, as 9 / 10 in
    // integers is 0.
    std::vector<UserUsage> users = {
        {"big", "big", 400 * GB, 0, {1000 * GB, 0, 0}},        // 40% of its total
        // FlowLimits run total, download, upload.
        {"small", "small", 0, 9 * GB / 10, {0, 1 * GB, 0}},    // 90% of its download limit
        {"past", "past", 3 * GB, 0, {0, 0, 2 * GB}},           // 150% of its upload limit
        {"free", "free", 900 * GB, 900 * GB, {0, 0, 0}},       // no limit any more: last
        {"tie-b", "tie-b", 1 * GB, 0, {10 * GB, 0, 0}},
        {"tie-a", "tie-a", 1 * GB, 0, {10 * GB, 0, 0}},
    };
    // The share is not capped at 1, so users over a limit still rank by how far. With -1, a user
    // without limits falls below one who has a limit and has used nothing, whose share is 0.
    EXPECT_DOUBLE_EQ(NearestShare(users[2]), 1.5);
    EXPECT_DOUBLE_EQ(NearestShare(users[3]), -1);

    // Both sorts work in place, so each gets its own copy of the starting order. There tie-b
    // stands before tie-a, so a sort that merely kept equal users in place would fail: the name
    // breaks the tie.
    std::vector<UserUsage> nearest = users;
    SortByNearestLimit(&nearest);
    std::vector<std::string> names;
    for (const UserUsage &user : nearest)
        names.push_back(user.Name);
    // The shares in this order are 1.5, 0.9, 0.4, 0.1, 0.1 and -1.
    EXPECT_EQ(names, (std::vector<std::string>{"past", "small", "big", "tie-a", "tie-b", "free"}));

    std::vector<UserUsage> volume = users;
    SortByVolume(&volume);
    names.clear();
    for (const UserUsage &user : volume)
        names.push_back(user.Name);
    // Upload plus download gives 1800, 400, 3, 1, 1 and 0.9 GB; limits play no part here.
    EXPECT_EQ(names, (std::vector<std::string>{"free", "big", "past", "tie-a", "tie-b", "small"}));
}

TEST(UserRefusalReply, UserBlockMsgElseTheServersReplyOfThatLimit)
{
    // The empty braces zero the whole struct, so a message not written below is an empty string.
    // That is why a refusal by upload without a user message has an empty reply.
    HookSettingsData settings = {};
    snprintf(settings.ServerBlockMsg, sizeof settings.ServerBlockMsg, "server full");
    snprintf(settings.DownloadBlockMsg, sizeof settings.DownloadBlockMsg, "down full");
    EXPECT_EQ(UserRefusalReply("", settings, RefuseByTotal), "server full");
    EXPECT_EQ(UserRefusalReply("", settings, RefuseByDownload), "down full");
    EXPECT_EQ(UserRefusalReply("", settings, RefuseByUpload), "");
    EXPECT_EQ(UserRefusalReply("your volume is used up", settings, RefuseByUpload), "your volume is used up");
    EXPECT_EQ(UserRefusalReply("your volume is used up", settings, RefuseNone), "");
}

// The findings of a file, as "line: warning|note: text => cure".
std::vector<std::string> FindingsOf(const std::string &file, std::map<std::string, std::string> platformReads = {})
{
    // Everything the lookup needs sits in one object, because the lambda captures nothing and gets
    // only a void pointer. The object must outlive the CheckUsersFile call, which reaches it
    // through facts.
    struct Reads {
        std::vector<IniLine> Lines;
        std::map<std::string, std::string> Overrides;
    } reads{SplitIniLines(file), platformReads};
    UsersFileFacts facts = {reads.Lines,
                            [](void *context, const std::string &key) {
                                Reads *r = (Reads *)context;
                                auto found = r->Overrides.find(key);
                                if (found != r->Overrides.end())
                                    return found->second;
                                for (const UsersFileEntry &entry : UsersFileEntries(r->Lines))
                                    if (SameName(entry.Key, key))
                                        return entry.Value;
                                return std::string();
                            },
                            &reads};
    Findings findings;
    CheckUsersFile(facts, &findings);
    std::vector<std::string> texts;
    for (const Finding &f : findings.sorted())
        texts.push_back(std::to_string(f.Line) + ": " + (f.Warning ? "warning: " : "note: ") + f.Text +
                        (f.Cure.empty() ? "" : " => " + f.Cure));
    return texts;
}

TEST(CheckUsersFile, EachFaultWithTheLineToWrite)
{
    std::vector<std::string> found = FindingsOf("[Users]\r\n"
                                                "alice=10000\r\n"            // 2: fine
                                                "bob=10GB, 2000\r\n"         // 3: a unit
                                                "carol=1,2,3,4\r\n"          // 4: a fourth member
                                                "Alice=5\r\n"                // 5: one identity with line 2
                                                "bob=7\r\n"                  // 6: listed again
                                                "a;b=100\r\n"                // 7: cannot be a key
                                                "dave=ten\r\n"               // 8: no number, no cure
                                                "erin=0\r\n"                 // 9: own "no limit"
                                                "frank=\r\n"                 // 10: found nothing: "*"
                                                "*=500\r\n"                  // 11: fine
                                                "[Other]\r\n"
                                                "gina=5\r\n");               // 13: never read
    // The cure for bob converts the unit, 10 * 1000 = 10000 MB, although the value as written
    // reads as 10 MB. The cure for carol only drops the ignored member, so her limits stay the
    // same.
    std::vector<std::string> expected = {
        "3: warning: bob = \"10GB, 2000\": the total member \"10GB\" is not a plain number of megabytes and reads as "
        "10 MB => write bob=10000, 2000 instead",
        "4: warning: carol = \"1,2,3,4\": a value has three members at most (TOTAL, UPLOAD, DOWNLOAD), and \"4\" "
        "after them is ignored => write carol=1, 2, 3 instead",
        "5: warning: Alice and alice (line 2) are one user: names are counted without letter case (as alice), and "
        "the hook uses the line 2: \"10000\"",
        "6: warning: bob is listed again here, and the hook uses the line 3: \"10GB, 2000\"",
        "7: warning: \"a;b\" can never be a user's key (a name that holds = or ; or a control byte, starts with [ or "
        "is blank at an end): that user gets the * limit",
        "8: warning: dave = \"ten\": the total member \"ten\" is not a plain number of megabytes and sets no limit",
        "9: note: erin = \"0\" sets no limit: erin has none, and the * limit is not read for erin",
        "10: note: frank is empty, which the hook reads as no key: frank gets the * limit, if there is one",
        "13: warning: \"gina\" is never read: it is in [Other], and the hook reads users from [Users] alone",
    };
    EXPECT_EQ(found, expected);
}

TEST(CheckUsersFile, NoSectionAndAPlatformThatFoldsOtherwise)
{
    std::vector<std::string> none = FindingsOf("alice=10000\r\n");
    ASSERT_EQ(none.size(), 2u);
    EXPECT_NE(none[0].find("0: warning: there is no [Users] section"), std::string::npos) << none[0];
    EXPECT_NE(none[1].find("above the first section"), std::string::npos) << none[1];

    // Two names the identity keeps apart, which the platform's read takes for one key.
    std::vector<std::string> folded =
        FindingsOf("[Users]\r\n\xC9mile=100\r\n\xE9mile=200\r\n", {{"\xE9mile", "100"}});
    ASSERT_EQ(folded.size(), 1u);
    EXPECT_NE(folded[0].find("3: warning: the profile read of \xE9mile returns \"100\", not this line's \"200\""),
              std::string::npos)
        << folded[0];
}

}  // namespace
