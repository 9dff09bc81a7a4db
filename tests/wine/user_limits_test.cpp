// A volume per user (TavikUsers.ini beside TavikHook.ini): each user with a
// limit counted in a subkey of its own, beside the server's counts, and
// refused past its own limits while others and the server's limits are not.
#include <atomic>
#include <fstream>
#include <memory>
#include <vector>
#include "child_process.h"
#include "counter_test_support.h"
#include "fixed_clock_fixture.h"
#include "host/event_threads.h"

namespace {

// Fires server events at the hook with a TavikUsers.ini in place and checks what comes back: the
// reply to each request, the notices in the window and the counts in the registry. Start writes
// both settings files, loads the hook and dates the server's period. Login then ties a connection
// number to a user, and the transfers and requests after it carry the number alone, so a test has
// to log a connection in before it can expect a user's count or limit. TakeNotices empties the
// window as it reads, so a test calls it once to drop the setup's notices and again for those it
// checks.
const char *const HostReply = "host reply";
const std::string UsersKey = "TavikHook\\Users\\";

// Gives no value for a missing key, a missing value, another type or another size, so a comparison
// with 0 passes only when a real REG_DWORD of 0 is stored.
std::optional<DWORD> UserDword(const std::string &identity, const std::string &name)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, (UsersKey + identity).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    // The size goes in as the room in value and comes back as the bytes stored. Longer data makes
    // the query fail, and shorter data is caught by the size check below.
    LONG read = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_DWORD || size != 4)
        return std::nullopt;
    return value;
}

// Creates the subkey if it is not there, so a test can set up a user's counts before that user's
// first login. The function returns void because ASSERT_EQ needs it; a failed assertion leaves
// only this function, and the test goes on.
void WriteUserDword(const std::string &identity, const std::string &name, DWORD value)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, (UsersKey + identity).c_str(), &key), ERROR_SUCCESS);
    RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
    RegCloseKey(key);
}

// Looks for the subkey alone, whatever values it holds, which tells a user who was never counted
// from one whose count is 0.
bool UserKeyExists(const std::string &identity)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, (UsersKey + identity).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The total limit blocks both directions, so its notice says "Total" for the flow but "Upload &
// Download" for the commands. With alice, "Total" and 1000001 it reads "User alice Total Flow
// Reach 1000001, Subsequence Upload & Download Command Will Be Blocked".
std::string UserReached(const std::string &user, const std::string &kind, long long count)
{
    const std::string commands = kind == "Total" ? "Upload & Download" : kind;
    return "[TavikHook] User " + user + " " + kind + " Flow Reach " + std::to_string(count) + ", Subsequence " +
           commands + " Command Will Be Blocked";
}

// Unlike the reached notice, this one has no word for the total limit itself: "Total" becomes
// "Upload & Download" even when only one direction was asked for.
std::string UserRefused(const std::string &user, const std::string &kind)
{
    return "[TavikHook] User " + user + " " + (kind == "Total" ? "Upload & Download" : kind) + " Command Is Blocked";
}

using Texts = std::vector<std::string>;

class UserLimitTest : public FixedClockTest {
protected:
    // The server's limits are far above every user's, unless a test sets them.
    void Start(const std::string &users, const std::string &global = "UserBlockMsg=User over\r\n",
               const std::string &upload = "", const std::string &download = "")
    {
        // A test that passes its own global text replaces the default, UserBlockMsg included, so
        // it must repeat that line to keep the "User over" reply. The reply tests pass an empty
        // text to leave it out.
        WriteLoggingIni("TotalFlowLimitMB=1000\r\nServerBlockMsg=Total over\r\n" + global,
                        "UploadBlockMsg=Upload over\r\n" + upload, "DownloadBlockMsg=Download over\r\n" + download);
        WriteUsers(users);
        LoadHook();
        WriteDword("LastReset", TuesdayMorning);  // the server's period is this one
    }
    // Puts the section header before the lines, so callers pass only "name=limits" entries. It can
    // be called again after Start, since the hook reads this file at login.
    void WriteUsers(const std::string &lines)
    {
        WriteFileBytes(folder_ + "\\TavikUsers.ini", "[Users]\r\n" + lines);
    }

    // The one helper that gives the hook a user for a connection number. A second login on the
    // same number replaces what the first one set.
    void Login(LONG connection, const std::string &user, const std::string &client = "192.0.2.10")
    {
        EventFields fields = Event(EventLogin, connection, client);
        fields.User = user;
        Fire(fields);
    }
    // Takes a user as well as a number, so a test can send a close that does not belong to the
    // user now on that connection.
    void Close(LONG connection, const std::string &user)
    {
        EventFields fields = Event(EventClose, connection);
        fields.User = user;
        Fire(fields);
    }
    // As the server sends them: no user name past the login.
    void Done(DWORD code, LONG connection, LONG size, const std::string &client = "192.0.2.10")
    {
        EventFields fields = Event(code, connection, client);
        fields.User = "";
        fields.Size = size;
        Fire(fields);
    }
    // The reply the request leaves; nullptr when it goes on.
    const char *Request(DWORD code, LONG connection)
    {
        EventFields fields = Event(code, connection);
        fields.User = "";
        // Preset to a known pointer, so that a reply left alone by the hook can be told from one
        // it put there.
        fields.Reply = HostReply;
        const char *reply = nullptr;
        WORD result = Fire(fields, &reply);
        // Compares pointers, not text: a refusal must have replaced the reply, and a request that
        // goes on must have left it alone. The check runs in every test that makes a request,
        // whatever else that test looks at.
        EXPECT_EQ(result == HookRefuse, reply != HostReply);
        return result == HookRefuse ? reply : nullptr;
    }
    // Copies the reply into a string so that tests compare text. A request that goes on gives
    // "(goes on)", which is none of the block messages configured here, so one comparison covers
    // both outcomes.
    std::string Reply(DWORD code, LONG connection)
    {
        const char *reply = Request(code, connection);
        return reply ? reply : "(goes on)";
    }

    // The notice texts in the window since the last call, prefixes cut off.
    Texts TakeNotices()
    {
        Texts texts;
        for (const std::string &line : SplitCrLf(WindowText())) {
            // Cuts off what stands before the marker, such as the time. A line without the marker
            // is kept whole, so unexpected output makes the comparison fail instead of vanishing.
            size_t at = line.find("[TavikHook]");
            texts.push_back(at == std::string::npos ? line : line.substr(at));
        }
        window_.clearLog();
        return texts;
    }
};

// Each kind of a user's limit: alice past hers is refused, by that limit
// alone; bob, who moved the same bytes under a larger limit, and the
// server, which counted both, are not.
struct KindCase {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char *Name;
    // Total, upload and download in that order, in units of 1000000 bytes. A field that is 0,
    // empty or left out sets no limit: "0, 1" limits uploads alone and ",,1" downloads alone.
    const char *AliceLimit;  // bob's is 5 MB of each kind
    LONG Up, Down;           // alice's and bob's transfers
    // Empty, with a count of 0, in the case where nothing is refused and no notice is expected.
    const char *Kind;        // the limit that refuses alice
    long long Count;
    bool UploadRefused, DownloadRefused;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const KindCase &c, std::ostream *out)
{
    *out << c.Name;
}

class UserKindTest : public UserLimitTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(UserKindTest, RefusesThatUserAloneByThatLimit)
{
    const KindCase &c = GetParam();
    // Bob moves at most 1000001 + 3000000 = 4000001 bytes, which is under his 5000000 for each
    // direction and for the total.
    Start(std::string("alice=") + c.AliceLimit + "\r\nbob=5,5,5\r\n");
    Login(1, "alice");
    Login(2, "bob");
    for (LONG connection : {1, 2}) {
        Done(EventUploadDone, connection, c.Up);
        Done(EventDownloadDone, connection, c.Down);
    }
    // Drops what the logins and transfers printed, so the next call returns the requests' notices
    // alone.
    TakeNotices();

    EXPECT_EQ(Reply(EventUploadRequest, 1), c.UploadRefused ? "User over" : "(goes on)");
    EXPECT_EQ(Reply(EventDownloadRequest, 1), c.DownloadRefused ? "User over" : "(goes on)");
    Texts expected;
    // The first refused request prints both notices. Under the total limit that is the upload
    // request, and the download request after it adds only a refusal.
    if (c.UploadRefused || c.DownloadRefused)
        expected = {UserReached("alice", c.Kind, c.Count), UserRefused("alice", c.Kind)};
    if (c.UploadRefused && c.DownloadRefused)
        expected.push_back(UserRefused("alice", c.Kind));  // reached once per connection
    EXPECT_EQ(TakeNotices(), expected);

    EXPECT_EQ(Reply(EventUploadRequest, 2), "(goes on)");
    EXPECT_EQ(Reply(EventDownloadRequest, 2), "(goes on)");
    EXPECT_EQ(TakeNotices(), Texts{});

    EXPECT_EQ(ReadDword("UpLoadFileSize"), DWORD(2 * c.Up));
    EXPECT_EQ(ReadDword("DownLoadFileSize"), DWORD(2 * c.Down));
    for (const char *user : {"alice", "bob"}) {
        EXPECT_EQ(UserDword(user, "UpLoadFileSize"), DWORD(c.Up)) << user;
        EXPECT_EQ(UserDword(user, "DownLoadFileSize"), DWORD(c.Down)) << user;
    }
}

// The two total cases stand on either side of the edge: 600000 + 400000 is exactly the limit and
// passes, and one byte more, 1000001, is refused. The other two move 3000000 bytes in the
// direction without a limit to show that it stays open.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UserKindTest,
    ::testing::Values(KindCase{"Total", "1", 600000, 400001, "Total", 1000001, true, true},
                      KindCase{"TotalEqualPasses", "1", 600000, 400000, "", 0, false, false},
                      KindCase{"Upload", "0, 1", 1000001, 3000000, "Upload", 1000001, true, false},
                      KindCase{"Download", ",,1", 3000000, 1000001, "Download", 1000001, false, true}),
    [](const ::testing::TestParamInfo<KindCase> &info) { return std::string(info.param.Name); });

TEST_F(UserLimitTest, ServersLimitsAreDecidedFirstAndNameTheirLimit)
{
    // The server's upload limit of 100 bytes and alice's 1000000 are both passed by 1000001 bytes,
    // so the reply and the notices show which of the two is looked at first.
    Start("alice=0,1\r\n", "UserBlockMsg=User over\r\n", "UploadFlowLimit=100\r\n");
    Login(1, "alice");
    Done(EventUploadDone, 1, 1000001);
    TakeNotices();
    EXPECT_EQ(Reply(EventUploadRequest, 1), "Upload over");
    EXPECT_EQ(TakeNotices(), (Texts{notice::UploadReached(1000001), notice::UploadRefused}));
}

TEST_F(UserLimitTest, TheAnyKeyCountsEachUserApart)
{
    // Alice and bob have no line of their own and take the limit of "*", while carol's 0 keeps her
    // from it.
    Start("*=0,1\r\ncarol=0\r\n");
    Login(1, "alice");
    Login(2, "bob");
    Login(3, "carol");  // a key of her own: no limit
    for (LONG connection : {1, 2, 3})
        Done(EventUploadDone, connection, 600000);
    // Counted together they would be past the limit.
    EXPECT_EQ(Reply(EventUploadRequest, 1), "(goes on)");
    EXPECT_EQ(Reply(EventUploadRequest, 2), "(goes on)");
    // Brings alice to 600000 + 400001 = 1000001, one byte past, while bob stays at 600000.
    Done(EventUploadDone, 1, 400001);
    EXPECT_EQ(Reply(EventUploadRequest, 1), "User over");
    EXPECT_EQ(Reply(EventUploadRequest, 2), "(goes on)");
    for (int i = 0; i < 3; i++)
        Done(EventUploadDone, 3, 1000000);
    EXPECT_EQ(Reply(EventUploadRequest, 3), "(goes on)");
    EXPECT_EQ(UserDword("alice", "UpLoadFileSize"), 1000001u);
    EXPECT_EQ(UserDword("bob", "UpLoadFileSize"), 600000u);
    EXPECT_FALSE(UserKeyExists("carol")) << "a user without a limit has no counts";
    // "%2A" is "*" in the escaped form that subkey names take, so this checks that no shared count
    // is kept under the key itself.
    EXPECT_FALSE(UserKeyExists("%2A"));
    // The server counts all three, carol included: 1000001 + 600000 + 3600000.
    EXPECT_EQ(ReadDword("UpLoadFileSize"), 5200001u);
}

TEST_F(UserLimitTest, ReachedOncePerConnectionWarnedOncePerCrossing)
{
    Start("alice=0,1\r\n", "UserBlockMsg=User over\r\nWarnPercent=50,90\r\n");
    Login(1, "alice");
    // Exactly 50% of 1000000, which does not warn yet. The next byte makes 500001 and warns,
    // 500002 stays silent, and the last transfer reaches 1000002 and crosses 90%.
    Done(EventUploadDone, 1, 500000);
    Done(EventUploadDone, 1, 1);
    Done(EventUploadDone, 1, 1);
    Done(EventUploadDone, 1, 500000);
    EXPECT_EQ(TakeNotices(), (Texts{"[TavikHook] User alice Upload Flow Warning: Count 500001 Passed 50% Of Limit 1000000",
                                    "[TavikHook] User alice Upload Flow Warning: Count 1000002 Passed 90% Of Limit 1000000"}));
    Request(EventUploadRequest, 1);
    Request(EventUploadRequest, 1);
    EXPECT_EQ(TakeNotices(),
              (Texts{UserReached("alice", "Upload", 1000002), UserRefused("alice", "Upload"), UserRefused("alice", "Upload")}));
    // Another connection of hers announces it again; a settings load does not.
    StartThread();
    Request(EventUploadRequest, 1);
    // The new connection goes by the count alice already has, so its first request is refused
    // without any transfer of its own.
    Login(2, "alice");
    Request(EventUploadRequest, 2);
    EXPECT_EQ(TakeNotices(),
              (Texts{UserRefused("alice", "Upload"), UserReached("alice", "Upload", 1000002), UserRefused("alice", "Upload")}));
}

struct ReplyCase {
    const char *Name;
    const char *Global;
    const char *AliceLimit;
    DWORD Request;
    const char *Reply;
};

void PrintTo(const ReplyCase &c, std::ostream *out)
{
    *out << c.Name;
}

class UserReplyTest : public UserLimitTest, public ::testing::WithParamInterface<ReplyCase> {};

// Both directions move 1000001 bytes, so the total is 2000002 and passes even the limit of 2 in
// the last case. An empty UserBlockMsg acts like a missing one: the reply is then the server's
// message for the kind of limit that refused.
TEST_P(UserReplyTest, UserBlockMsgOrTheServersReplyOfThatKind)
{
    const ReplyCase &c = GetParam();
    Start(std::string("alice=") + c.AliceLimit + "\r\n", c.Global);
    Login(1, "alice");
    Done(EventUploadDone, 1, 1000001);
    Done(EventDownloadDone, 1, 1000001);
    EXPECT_EQ(Reply(c.Request, 1), c.Reply);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UserReplyTest,
    ::testing::Values(ReplyCase{"Set", "UserBlockMsg=User over\r\n", "0,1", EventUploadRequest, "User over"},
                      ReplyCase{"SetForTotal", "UserBlockMsg=User over\r\n", "1", EventDownloadRequest, "User over"},
                      ReplyCase{"MissingUpload", "", "0,1", EventUploadRequest, "Upload over"},
                      ReplyCase{"EmptyDownload", "UserBlockMsg=\r\n", "0,0,1", EventDownloadRequest, "Download over"},
                      ReplyCase{"MissingTotal", "", "2", EventUploadRequest, "Total over"}),
    [](const ::testing::TestParamInfo<ReplyCase> &info) { return std::string(info.param.Name); });

// Names as the server may send them: one identity whatever the case, bytes
// beyond ASCII as they are, and names that cannot be a key taking "*".
struct NameCase {
    const char *Name;
    std::string User;
    // The subkey's name: ASCII letters in lower case, and the other bytes in these cases as "%"
    // with two hex digits. An empty name gets "%00", so it still has a subkey of its own.
    std::string Identity;
    // The name as notices print it: the case is kept as sent, but a line end becomes visible text,
    // so that a name cannot start a new line in the window.
    std::string Shown;
    // Whether a line of the user's own sets the limit; otherwise the one of "*" does.
    bool OwnKey;
};

void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.Name;
}

class UserNameTest : public UserLimitTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(UserNameTest, OneIdentityAndTheRightKey)
{
    const NameCase &c = GetParam();
    // Own keys allow 1 MB of uploads, "*" 2 MB.
    Start("alice=0,1\r\n\xC3\xA9t\xC3\xA9=0,1\r\n*=0,2\r\n");
    Login(1, c.User);
    // Lies between the two limits, so the next request tells which line was used: 1500000 is past
    // an own key's 1000000 but under the 2000000 of "*".
    Done(EventUploadDone, 1, 1500000);
    TakeNotices();
    EXPECT_EQ(Reply(EventUploadRequest, 1), c.OwnKey ? "User over" : "(goes on)");
    // At 2500000 the user is past either limit, so every name must be refused from here on.
    Done(EventUploadDone, 1, 1000000);
    TakeNotices();
    EXPECT_EQ(Reply(EventUploadRequest, 1), "User over");
    // Only the last notice is compared, because a reached notice comes before it when this is the
    // connection's first refusal, as it is for the names that take "*".
    EXPECT_EQ(TakeNotices().back(), UserRefused(c.Shown, "Upload"));
    EXPECT_EQ(UserDword(c.Identity, "UpLoadFileSize"), 2500000u);
    // Its close, in another case, ends the entry: a new login of no limit on
    // the number is not limited by it either way.
    Close(1, c.User);
    EXPECT_EQ(Reply(EventUploadRequest, 1), "(goes on)");
}

// A \x escape runs on through every hex digit after it. The "t" in the non-ASCII name ends one,
// but a letter from a to f in that place would be taken into the byte.
INSTANTIATE_TEST_SUITE_P(
    Names, UserNameTest,
    ::testing::Values(NameCase{"Lower", "alice", "alice", "alice", true},
                      NameCase{"Upper", "ALICE", "alice", "ALICE", true},
                      NameCase{"NonAscii", "\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9", true},
                      NameCase{"Equals", "a=b", "a%3Db", "a=b", false},
                      NameCase{"Semicolon", "a;b", "a%3Bb", "a;b", false},
                      NameCase{"Bracket", "[x", "%5Bx", "[x", false},
                      NameCase{"LineEnd", "ev\r\nil", "ev%0D%0Ail", "ev\\x0d\\x0ail", false},
                      NameCase{"Percent", "%s%n", "%25s%25n", "%s%n", false},
                      NameCase{"Empty", "", "%00", "", false}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.Name); });

TEST_F(UserLimitTest, CloseOfAnotherUserLeavesTheEntry)
{
    Start("alice=0,1\r\n");
    Login(1, "alice");
    Done(EventUploadDone, 1, 1000001);
    Close(1, "bob");  // late, of an earlier login on the number
    EXPECT_EQ(Reply(EventUploadRequest, 1), "User over");
    // Differs from the login in case only and still counts as the same user, so this close does
    // end the entry.
    Close(1, "Alice");
    EXPECT_EQ(Reply(EventUploadRequest, 1), "(goes on)");
    Login(1, "bob");  // a login without a limit ends the entry too
    Login(2, "alice");
    // Alice's count is already past her limit, so connection 2 would be refused if bob's login had
    // left her entry on it.
    Login(2, "bob");
    EXPECT_EQ(Reply(EventUploadRequest, 2), "(goes on)");
}

// The user's values are written after the server's, in the same hold of
// the lock: a failure of the user's write leaves the server's count, and says so.
TEST_F(UserLimitTest, AUsersWriteThatFailsIsSaidAndTheServersCountStands)
{
    Start("alice=0,1\r\n");
    Login(1, "alice");
    TakeNotices();
    // Lets the first write of this value through, which is the server's, and fails the second,
    // which is alice's.
    platform_faults::FailRegSetValue(1, 1, "DownLoadFileSize");
    Done(EventDownloadDone, 1, 42);
    EXPECT_EQ(TakeNotices(), (Texts{notice::SetFailed("DownLoadFileSize", 42)}));
    EXPECT_EQ(ReadDword("DownLoadFileSize"), 42u);
    // A stored 0, not a missing value: the login had created alice's counts before the write
    // failed.
    EXPECT_EQ(UserDword("alice", "DownLoadFileSize"), 0u);
}

TEST_F(UserLimitTest, ExceptedClientsCountIntoNoUser)
{
    Start("alice=0,1\r\n", "UserBlockMsg=User over\r\nExceptIp1=192.0.2.99\r\n");
    Login(1, "alice");
    Login(2, "alice", "192.0.2.99");
    // Five times alice's limit under her own name, so one counted transfer would be enough to
    // refuse her other connection below.
    Done(EventUploadDone, 2, 5000000, "192.0.2.99");
    EXPECT_EQ(UserDword("alice", "UpLoadFileSize"), 0u);
    EXPECT_EQ(Reply(EventUploadRequest, 1), "(goes on)");
}

TEST_F(UserLimitTest, FirstLoginOfANewPeriodResetsThatUserAlone)
{
    Start("*=0,1\r\n");
    for (const char *user : {"alice", "bob"}) {
        // Both users start a byte past their limit with a LastReset one day old, so whether a
        // count was reset shows in the values and, for alice, in the request at the end.
        WriteUserDword(user, "UpLoadFileSize", 1000001);
        WriteUserDword(user, "DownLoadFileSize", 7);
        WriteUserDword(user, "LastReset", TuesdayMorning - 86400);
    }
    Login(1, "alice");
    Login(2, "alice");  // the second login of the period finds it done
    Done(EventUploadDone, 2, 5);
    EXPECT_EQ(UserDword("alice", "UpLoadFileSize"), 5u);
    EXPECT_EQ(UserDword("alice", "DownLoadFileSize"), 0u);
    EXPECT_EQ(UserDword("alice", "LastReset"), TuesdayMorning);
    EXPECT_EQ(UserDword("bob", "UpLoadFileSize"), 1000001u);
    EXPECT_EQ(UserDword("bob", "DownLoadFileSize"), 7u);
    EXPECT_EQ(UserDword("bob", "LastReset"), TuesdayMorning - 86400);
    EXPECT_EQ(ReadDword("LastReset"), TuesdayMorning) << "the server's counts are not reset by a user's";
    EXPECT_EQ(Reply(EventUploadRequest, 1), "(goes on)");
}

TEST_F(UserLimitTest, AFullTableFailsClosedAndAnOverflowRefusesConnectionsWithoutEntry)
{
    Start("alice=0,1\r\n");
    // The places in the connection table, and how many further logins can still be remembered by
    // number once it is full. The test depends on both being exactly what the hook uses.
    const LONG Table = 4096, Reserve = 256;
    for (LONG c = 1; c <= Table; c++)
        Login(c, "alice");
    Login(2, "bob");  // no limit: no entry, a place is free again
    Login(Table + 1, "carol");
    EXPECT_EQ(TakeNotices(), Texts{});  // carol has no limit, no place needed
    // Takes the place that bob's login on 2 gave up, which fills the table again. The login after
    // it finds no place and brings the notice.
    Login(Table + 2, "alice");
    Login(Table + 3, "alice");
    EXPECT_EQ(TakeNotices(), (Texts{"[TavikHook] User alice Not In The Connection Table: It Is Full, Subsequence "
                                    "Upload & Download Command Will Be Blocked"}));
    // Refused without a count to go by, never let through.
    EXPECT_EQ(Reply(EventDownloadRequest, Table + 3), "User over");
    // No reached notice comes first, as there is no count behind this refusal.
    EXPECT_EQ(TakeNotices(), (Texts{UserRefused("alice", "Download")}));
    EXPECT_EQ(Reply(EventUploadRequest, Table + 2), "(goes on)");
    EXPECT_EQ(Reply(EventUploadRequest, 1), "(goes on)");
    // Carol's connection has no entry either, but as long as the reserve holds each login that
    // found no place, no entry still means no limit.
    EXPECT_EQ(Reply(EventUploadRequest, Table + 1), "(goes on)");

    // Past the reserve a lost login cannot be told from one without a limit.
    for (LONG c = Table + 4; c < Table + 3 + Reserve; c++)
        Login(c, "alice");
    TakeNotices();
    // The logins from Table + 3 to Table + 258 have used all 256 places of the reserve, so this
    // one is lost. From then on carol's connection, which has no limit, is refused as well.
    Login(100000, "alice");
    TakeNotices();
    EXPECT_EQ(Reply(EventUploadRequest, Table + 1), "User over");
    EXPECT_EQ(TakeNotices(),
              (Texts{"[TavikHook] Connection Table Overflowed, Command Of A Connection Without Entry Is Blocked"}));
    EXPECT_EQ(Reply(EventUploadRequest, 1), "(goes on)") << "a connection with an entry goes by it";
}

TEST_F(UserLimitTest, TwoUsersOnSixteenThreadsEachAndTwoProcessesCountExactly)
{
    // The other processes read the real clock: a login on another day would
    // reset what this one counted.
    platform_faults::UseRealClock();
    platform_faults::UseRealTimeZone();
    // Limits far out of reach: nothing is refused, but a user needs a limit to be counted at all.
    Start("alice=9000000\r\n*=9000000\r\n");
    const int Threads = 32, Transfers = 300, Lines = 1000;
    std::string scenario = folder_ + "\\users.txt";
    {
        // Binary mode keeps the line ends as written. The block closes the file before the child
        // processes open it.
        std::ofstream out(scenario, std::ios::binary);
        out << "connect conn=1 client=192.0.2.10 local=192.0.2.1\nlogin conn=1 user=alice\n"
               "connect conn=2 client=192.0.2.10 local=192.0.2.1\nlogin conn=2 user=bob\n";
        for (int i = 0; i < Lines; i++)
            out << (i % 2 ? "download-done conn=2 size=5 file=f\n" : "upload-done conn=1 size=3 file=f\n");
    }
    std::unique_ptr<ChildProcess> hosts[2];
    for (auto &host : hosts) {
        // Each process loads the same DLL and counts into the same registry values, so the sums
        // below hold only if updates exclude one another between processes as well as threads.
        host = std::make_unique<ChildProcess>("tavikhost.exe", "replay \"" + scenario + "\" --dll \"" + folder_ +
                                                                   "\\TavikHook.dll\" --live-counters");
        ASSERT_TRUE(host->started()) << GetLastError();
    }
    RunOnThreads(Threads, [&](int index) {
        bool alice = index < Threads / 2;
        LONG connection = 10 + index;
        // Written "Bob" here and "bob" in the scenario, so both spellings have to add to one
        // count.
        Login(connection, alice ? "alice" : "Bob");
        for (int i = 0; i < Transfers; i++) {
            // The sizes differ by user and direction, so bytes added to the wrong count change the
            // sums.
            Done(EventUploadDone, connection, alice ? 7 : 11);
            Done(EventDownloadDone, connection, alice ? 13 : 17);
        }
    });
    for (auto &host : hosts)
        EXPECT_EQ(host->finish(), 0) << host->output();

    // 16 threads of 300 transfers make 4800 for each user. Alice's uploads come to 4800 * 7 + 2 *
    // 500 * 3 = 36600, and the server's to 4800 * 18 + 3000 = 89400.
    const DWORD perThreads = Threads / 2 * Transfers;
    EXPECT_EQ(UserDword("alice", "UpLoadFileSize"), perThreads * 7 + 2 * (Lines / 2) * 3);
    EXPECT_EQ(UserDword("alice", "DownLoadFileSize"), perThreads * 13);
    EXPECT_EQ(UserDword("bob", "UpLoadFileSize"), perThreads * 11);
    EXPECT_EQ(UserDword("bob", "DownLoadFileSize"), perThreads * 17 + 2 * (Lines / 2) * 5);
    EXPECT_EQ(ReadDword("UpLoadFileSize"), perThreads * 18 + 2 * (Lines / 2) * 3);
    EXPECT_EQ(ReadDword("DownLoadFileSize"), perThreads * 30 + 2 * (Lines / 2) * 5);
}

// The users file is read at login only, and without it (or for a user
// without a limit) every event makes the calls it made before.
TEST_F(UserLimitTest, ProfileAndRegistryCallsOfEachEvent)
{
    struct Calls {
        long Profile, Create, Query, Set;
        bool operator==(const Calls &) const = default;
    };
    // Fires one event and returns how far each call counter moved, so only that event's calls are
    // in the result.
    auto callsOf = [&](DWORD code, const std::string &user) {
        platform_faults::CallCounts before = platform_faults::Counts();
        EventFields fields = Event(code, 1);
        fields.User = code == EventLogin || code == EventClose ? user : "";
        fields.Size = 10;
        Fire(fields);
        platform_faults::CallCounts after = platform_faults::Counts();
        return Calls{after.ProfileString - before.ProfileString, after.RegCreateKey - before.RegCreateKey,
                     after.RegQueryValue - before.RegQueryValue, after.RegSetValue - before.RegSetValue};
    };
    // In the order of a real session. The login must stay second, since the checks below read its
    // baseline as without[1].
    const DWORD codes[] = {EventConnect, EventLogin, EventUploadDone, EventDownloadDone,
                           EventUploadRequest, EventDownloadRequest, EventClose};
    Start("");
    // The baseline is taken with no users file at all, not with the empty one that Start has just
    // written.
    DeleteFileA((folder_ + "\\TavikUsers.ini").c_str());
    StartThread();
    std::vector<Calls> without;
    for (DWORD code : codes)
        without.push_back(callsOf(code, "dave"));

    WriteUsers("alice=0,9\r\n");
    StartThread();
    for (size_t i = 0; i < std::size(codes); i++) {
        Calls own = callsOf(codes[i], "dave");
        Calls expected = without[i];
        if (codes[i] == EventLogin)
            expected.Profile += 2;  // dave's key, then "*"
        // Compares all four counters, so a registry call added for a user without a limit fails
        // here as much as a profile read.
        EXPECT_EQ(own, expected) << "event " << codes[i];
    }
    WriteUsers("dave=0\r\n");
    StartThread();
    Calls login = callsOf(EventLogin, "dave");
    EXPECT_EQ(login.Profile, without[1].Profile + 1) << "a key of his own: one read";
    // "da=ve" cannot be the name of a line in the file, so only "*" is looked up.
    Calls unkeyed = callsOf(EventLogin, "da=ve");
    EXPECT_EQ(unkeyed.Profile, without[1].Profile + 1) << "a name that is no key reads \"*\" alone";

    // A user with a limit: the subkey's calls, and still no profile read past the login.
    WriteUsers("alice=0,9\r\n");
    StartThread();
    callsOf(EventLogin, "alice");
    // Only profile reads are compared, since alice's subkey adds registry calls of its own. Login
    // and close are left out, which keeps her logged in through the loop.
    for (size_t i = 0; i < std::size(codes); i++)
        if (codes[i] != EventLogin && codes[i] != EventClose)
            EXPECT_EQ(callsOf(codes[i], "alice").Profile, without[i].Profile) << "event " << codes[i];
}

}  // namespace
