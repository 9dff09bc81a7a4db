/*
 * Tests the accounts file from text to login and back: ParseAccounts reads lines of name, scheme,
 * iterations, salt and hash, CheckPassword checks a name and password against the result,
 * FormatAccountLine writes such a line and ReplaceAccountLine puts one into a file's text.
 * Reference lines with known hashes tie the hashing to an outside result, and some tests feed the
 * output of one function to the next. Error texts are compared word for word, so a change to their
 * wording must be made here too.
 */
#include "host/ftp/accounts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ftp/password_hash.h"

namespace {

// Written by Python's hashlib.pbkdf2_hmac('sha256', password, salt, n), the
// way the end-to-end tests write their accounts files.
// alice / "correct horse", 1000 rounds, lower-case hex.
const std::string AliceLine =
    "alice:pbkdf2-sha256:1000:00112233445566778899aabbccddeeff:"
    "4c5805526868c915a4cba43d75ec6b0a07152bb7b9ca30501c96ea0f91886829";
// bob / "s3cret: with colon", 2000 rounds, 8-byte salt, upper-case hex.
const std::string BobLine =
    "bob:pbkdf2-sha256:2000:DEADBEEFCAFEF00D:"
    "D4B553AE2440285479A7B0D6155FA817D50D21974E46CD0754CAA414E50528F0";
// alice / "new password" with another salt.
const std::string NewAliceLine =
    "alice:pbkdf2-sha256:1000:0f0e0d0c0b0a09080706050403020100:"
    "a646d921ed5805555fae754ab4b9f3e0fe942e87bf21a4768cbc02c0c0800abc";

// The numbers in these two names count bytes, not hex digits: 32 digits for the salt, 64 for the
// hash. Both are the ones in AliceLine, so they fit "correct horse" at 1000 rounds.
const std::string Salt16 = "00112233445566778899aabbccddeeff";
const std::string Hash32 = "4c5805526868c915a4cba43d75ec6b0a07152bb7b9ca30501c96ea0f91886829";

// Takes two digits at a time, in either case. An odd last digit is dropped, so "0a1" gives the one
// byte 0x0a, and a pair such as "gg" makes std::stoi throw.
std::vector<unsigned char> Bytes(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Joins the fields as given and checks nothing, which lets a test spoil one field and leave the
// rest good.
std::string Line(const std::string &name, const std::string &scheme, const std::string &iterations,
                 const std::string &salt, const std::string &hash)
{
    return name + ":" + scheme + ":" + iterations + ":" + salt + ":" + hash;
}

// The hash stays the same whatever the salt and iterations, so these lines are good in form only.
// They suit tests of parsing, which has no password to check the hash against, but not tests of
// passwords.
std::string Good(const std::string &name, const std::string &iterations = "1000", const std::string &salt = Salt16)
{
    return Line(name, "pbkdf2-sha256", iterations, salt, Hash32);
}

TEST(ValidAccountName, CharactersAndLength)
{
    // 39 characters is the longest name allowed; the 40 in the next list are one too many.
    const std::string good[] = {"a", "alice", "Alice.Smith", "user_1", "back-up", "ftp@example.org",
                                std::string(39, 'n')};
    for (const auto &name : good)
        EXPECT_TRUE(ValidAccountName(name)) << name;

    // The name with a zero byte needs its length of 6, since a string built from the bare literal
    // would end at the zero and be the good name "al". The literal after \xb8 is split because a
    // hex escape takes in all hex digits that follow, and b is one.
    const std::string bad[] = {"",       std::string(40, 'n'), "al:ice", "al ice", " alice", "alice ",
                               "al\tice", "al\rice",           "al\x7f", "b\xc3\xb8" "b", std::string("al\0ice", 6),
                               "a/b",    "a\\b",               "a*",     "#alice"};
    for (const auto &name : bad)
        EXPECT_FALSE(ValidAccountName(name)) << name;
}

TEST(ParseAccounts, ReadsEveryKindOfGoodLine)
{
    // The edge lines take both ends of the ranges: 1 and 10000000 iterations, a salt of 16 digits
    // (8 bytes) and one of 128 (64 bytes), and a name of 39 characters. CRLF, LF and a last line
    // with no end are mixed in one text, so the kind of line end can't be settled once for the
    // whole file.
    const std::string longName(39, 'n');
    const std::string text = "# accounts\r\n"
                             "\r\n" +
                             AliceLine + "\r\n" + BobLine + "\n" +
                             "  \t\n"
                             "# edge values\n" +
                             Good("one", "1", "0011223344556677") + "\n" +
                             Good(longName, "10000000", std::string(128, 'f')) + "\r\n" +
                             Good("last.line@end", "100000");  // no line end

    std::vector<std::string> errors;
    std::vector<Account> accounts = ParseAccounts(text, &errors);
    EXPECT_EQ(std::vector<std::string>(), errors);
    // Stops the test on a wrong count, since the checks below index up to accounts[4].
    ASSERT_EQ(5u, accounts.size());

    EXPECT_EQ("alice", accounts[0].Name);
    EXPECT_EQ(1000u, accounts[0].Iterations);
    EXPECT_EQ(Bytes(Salt16), accounts[0].Salt);
    EXPECT_EQ(Bytes(Hash32), accounts[0].Hash);

    EXPECT_EQ("bob", accounts[1].Name);
    EXPECT_EQ(2000u, accounts[1].Iterations);
    // The file has these digits in upper case, which must give the same bytes.
    EXPECT_EQ(Bytes("deadbeefcafef00d"), accounts[1].Salt);
    EXPECT_EQ(Bytes("d4b553ae2440285479a7b0d6155fa817d50d21974e46cd0754caa414e50528f0"), accounts[1].Hash);

    EXPECT_EQ("one", accounts[2].Name);
    EXPECT_EQ(1u, accounts[2].Iterations);
    EXPECT_EQ(8u, accounts[2].Salt.size());

    EXPECT_EQ(longName, accounts[3].Name);
    EXPECT_EQ(10000000u, accounts[3].Iterations);
    EXPECT_EQ(std::vector<unsigned char>(64, 0xff), accounts[3].Salt);

    EXPECT_EQ("last.line@end", accounts[4].Name);
    EXPECT_EQ(100000u, accounts[4].Iterations);

    // Errors are optional.
    EXPECT_EQ(5u, ParseAccounts(text, nullptr).size());
}

TEST(ParseAccounts, SkipsAByteOrderMarkOnlyAtTheStart)
{
    std::vector<std::string> errors;
    std::vector<Account> accounts = ParseAccounts("\xEF\xBB\xBF" + AliceLine + "\n", &errors);
    EXPECT_EQ(std::vector<std::string>(), errors);
    ASSERT_EQ(1u, accounts.size());
    EXPECT_EQ("alice", accounts[0].Name);

    // errors is still empty after the first parse, so the one message expected below can only come
    // from this call.
    accounts = ParseAccounts(AliceLine + "\n\xEF\xBB\xBF" + BobLine + "\n", &errors);
    EXPECT_EQ(1u, accounts.size());
    EXPECT_EQ(std::vector<std::string>{"line 2: bad user name (1 to 39 of A-Z a-z 0-9 . _ - @)"}, errors);
}

// Each bad line sits on line 3, between a comment and good accounts, so
// the numbering and the lines around it are checked too.
TEST(ParseAccounts, RefusesBadLinesWithTheirReason)
{
    // In the cases for a field only that field is wrong, so the test doesn't depend on which field
    // is checked first.
    const std::string shape = "expected name:pbkdf2-sha256:iterations:salt:hash";
    const std::string name = "bad user name (1 to 39 of A-Z a-z 0-9 . _ - @)";
    const std::string scheme = "unknown scheme (only pbkdf2-sha256)";
    const std::string iterations = "iterations must be a whole number from 1 to 10000000";
    const std::string salt = "salt must be 8 to 64 bytes in hex";
    const std::string hash = "hash must be 32 bytes in hex";
    const std::string s = "pbkdf2-sha256";

    // Lengths are tried just outside their bounds: 14 salt digits are 7 bytes, 130 are 65, and 15
    // make no whole number of bytes; the hash is tried with 31 and 33 bytes. A lone \r within a
    // name is a bad character and not a line end.
    struct {
        std::string Line, Why;
    } const cases[] = {
        {"carol", shape},
        {"carol:" + s + ":1000:" + Salt16, shape},
        {Good("carol") + ":", shape},
        {Good("carol") + ":extra", shape},
        {" # a comment must start the line", shape},

        {Line("", s, "1000", Salt16, Hash32), name},
        {Line(std::string(40, 'n'), s, "1000", Salt16, Hash32), name},
        {Line(" carol", s, "1000", Salt16, Hash32), name},
        {Line("car ol", s, "1000", Salt16, Hash32), name},
        {Line("car\rol", s, "1000", Salt16, Hash32), name},
        {Line("c\xc3\xa4rol", s, "1000", Salt16, Hash32), name},

        {Line("carol", "PBKDF2-SHA256", "1000", Salt16, Hash32), scheme},
        {Line("carol", "pbkdf2-sha1", "1000", Salt16, Hash32), scheme},
        {Line("carol", "pbkdf2-sha256 ", "1000", Salt16, Hash32), scheme},
        {Line("carol", "", "1000", Salt16, Hash32), scheme},

        {Good("carol", "0"), iterations},
        {Good("carol", "10000001"), iterations},
        {Good("carol", ""), iterations},
        {Good("carol", "-1"), iterations},
        {Good("carol", "+1000"), iterations},
        {Good("carol", " 1000"), iterations},
        {Good("carol", "01000"), iterations},
        {Good("carol", "1e3"), iterations},
        {Good("carol", "0x10"), iterations},
        // Wraps to 1 in 32 bits.
        {Good("carol", "4294967297"), iterations},
        {Good("carol", "99999999999999999999999"), iterations},

        {Good("carol", "1000", "00112233445566"), salt},
        {Good("carol", "1000", std::string(130, 'a')), salt},
        {Good("carol", "1000", "001122334455667"), salt},
        {Good("carol", "1000", "0011223344556g77"), salt},
        {Good("carol", "1000", "0x11223344556677"), salt},
        {Good("carol", "1000", ""), salt},

        {Line("carol", s, "1000", Salt16, Hash32.substr(2)), hash},
        {Line("carol", s, "1000", Salt16, Hash32 + "00"), hash},
        {Line("carol", s, "1000", Salt16, Hash32.substr(1)), hash},
        {Line("carol", s, "1000", Salt16, "g" + Hash32.substr(1)), hash},
        {Line("carol", s, "1000", Salt16, Hash32 + " "), hash},
        {Line("carol", s, "1000", Salt16, ""), hash},
    };
    for (const auto &c : cases) {
        std::vector<std::string> errors;
        std::vector<Account> accounts =
            ParseAccounts("# list\r\n" + AliceLine + "\r\n" + c.Line + "\r\n" + BobLine + "\r\n", &errors);
        EXPECT_EQ(std::vector<std::string>{"line 3: " + c.Why}, errors) << c.Line;
        ASSERT_EQ(2u, accounts.size()) << c.Line;
        EXPECT_EQ("alice", accounts[0].Name);
        EXPECT_EQ("bob", accounts[1].Name);
    }
}

TEST(ParseAccounts, TheFirstGoodLineOfANameWins)
{
    const std::string text = Good("carol", "1000", "0000000000000000") + "\n" +  // line 1
                             Good("dave") + "\n" +                                // line 2
                             Good("carol", "2000", "1111111111111111") + "\n" +  // line 3, a duplicate
                             Good("Carol", "3000") + "\n" +                      // another name
                             Good("erin", "0") + "\n" +                          // line 5, bad
                             Good("erin", "5000") + "\n";                        // line 6, erin's only good one
    std::vector<std::string> errors;
    std::vector<Account> accounts = ParseAccounts(text, &errors);
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the comma
    // inside the braces.
    EXPECT_EQ((std::vector<std::string>{"line 3: user name carol is already on line 1",
                                        "line 5: iterations must be a whole number from 1 to 10000000"}),
              errors);
    ASSERT_EQ(4u, accounts.size());
    EXPECT_EQ("carol", accounts[0].Name);
    EXPECT_EQ(1000u, accounts[0].Iterations);
    EXPECT_EQ(Bytes("0000000000000000"), accounts[0].Salt);
    EXPECT_EQ("dave", accounts[1].Name);
    EXPECT_EQ("Carol", accounts[2].Name);
    EXPECT_EQ("erin", accounts[3].Name);
    EXPECT_EQ(5000u, accounts[3].Iterations);
}

TEST(CheckPassword, AcceptsOnlyTheRightNameAndPassword)
{
    std::vector<Account> accounts = ParseAccounts(AliceLine + "\n" + BobLine + "\n", nullptr);
    ASSERT_EQ(2u, accounts.size());

    EXPECT_TRUE(CheckPassword(accounts, "alice", "correct horse"));
    // The file holds a hash and not the password, so a password may contain the colon that parts
    // the fields.
    EXPECT_TRUE(CheckPassword(accounts, "bob", "s3cret: with colon"));

    // The near misses for alice change the last letter, add a blank, change the case of one letter
    // or leave a letter out. The swapped passwords show that a password counts only for its own
    // name.
    struct {
        std::string Name, Password;
    } const refused[] = {
        {"alice", "correct horsf"},
        {"alice", "correct horse "},
        {"alice", "Correct horse"},
        {"alice", "correct hors"},
        {"alice", ""},
        {"alice", "s3cret: with colon"},
        {"bob", "correct horse"},
        // Unknown names, with a password that opens another account.
        {"Alice", "correct horse"},
        {"", "correct horse"},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(CheckPassword(accounts, c.Name, c.Password)) << c.Name << " / " << c.Password;
    EXPECT_FALSE(CheckPassword({}, "alice", "correct horse"));
}

// Accounts may be made by hand as well as parsed; one that no line could
// give must not let anybody in (an empty hash would compare equal to
// anything, over zero bytes).
TEST(CheckPassword, AnAccountWithoutAProperHashOpensForNobody)
{
    // Only Hash is left unset here; the name, iterations and salt are proper.
    Account noHash;
    noHash.Name = "nohash";
    noHash.Iterations = 1;
    noHash.Salt = Bytes(Salt16);

    Account noRounds = ParseAccounts(AliceLine, nullptr).at(0);
    noRounds.Name = "norounds";
    noRounds.Iterations = 0;

    // The 16 bytes kept are the true first half of the hash for "correct horse", the password
    // tried below, so a comparison over the stored length alone would let it in.
    Account shortHash = ParseAccounts(AliceLine, nullptr).at(0);
    shortHash.Name = "shorthash";
    shortHash.Hash.resize(16);

    const std::vector<Account> accounts = {noHash, noRounds, shortHash};
    for (const Account &account : accounts)
        EXPECT_FALSE(CheckPassword(accounts, account.Name, "correct horse")) << account.Name;
}

TEST(FormatAccountLine, WritesWhatPythonWritesAndParsesBack)
{
    // 64 bytes, 0x00 to 0x3f, is the longest salt allowed. With the 4-byte block number that
    // PBKDF2 adds to it, it no longer fits one 64-byte block of SHA-256.
    std::vector<unsigned char> salt;
    for (int i = 0; i < 64; i++)
        salt.push_back((unsigned char)i);
    const std::string line = FormatAccountLine("carol", "p\xc3\xa4ssw\xc3\xb6rd", salt, 3);
    EXPECT_EQ("carol:pbkdf2-sha256:3:"
              "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
              "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f:"
              "8a7346fe0ec071083d0f995316095809a81c8632db549304ff8017a3df473ef1",
              line);

    // These are the inputs behind AliceLine, so the output must match it to the letter, with
    // lower-case hex and no line end.
    EXPECT_EQ(AliceLine, FormatAccountLine("alice", "correct horse", Bytes(Salt16), 1000));

    std::vector<std::string> errors;
    std::vector<Account> accounts = ParseAccounts(line, &errors);
    EXPECT_EQ(std::vector<std::string>(), errors);
    EXPECT_TRUE(CheckPassword(accounts, "carol", "p\xc3\xa4ssw\xc3\xb6rd"));
}

// The limits are the parser's own, tried one step outside: a name of 40 characters, salts of 7 and
// 65 bytes, 0 and 10000001 iterations. The refusal shows in the returned text alone, so a caller
// must test for it before storing the line.
TEST(FormatAccountLine, GivesNothingForWhatParsingWouldRefuse)
{
    const std::vector<unsigned char> salt = Bytes(Salt16);
    EXPECT_EQ("", FormatAccountLine("", "pw", salt, 1000));
    EXPECT_EQ("", FormatAccountLine("al:ice", "pw", salt, 1000));
    EXPECT_EQ("", FormatAccountLine(std::string(40, 'n'), "pw", salt, 1000));
    EXPECT_EQ("", FormatAccountLine("alice", "pw", std::vector<unsigned char>(7), 1000));
    EXPECT_EQ("", FormatAccountLine("alice", "pw", std::vector<unsigned char>(65), 1000));
    EXPECT_EQ("", FormatAccountLine("alice", "pw", salt, 0));
    EXPECT_EQ("", FormatAccountLine("alice", "pw", salt, 10000001));
}

// A name that isn't found has its line added at the end. A last line without a line end gets one
// first, or the two would run together: "alice:1" becomes "alice:1\nbob:NEW\n".
TEST(ReplaceAccountLine, ChangesOnlyThatLine)
{
    const std::string bom = "\xEF\xBB\xBF";
    // These short lines are not good accounts, so the edit must work on the text alone: the name
    // is what stands before the first colon, or the whole line if it has none. A replaced line
    // keeps the line end it had, and a last line without one stays so.
    struct {
        std::string File, Result;
        bool Replaced;
    } const cases[] = {
        {"alice:1\r\nbob:2\r\ncarol:3\r\n", "alice:1\r\nbob:NEW\r\ncarol:3\r\n", true},
        {"alice:1\r\n\n  \n# bob:0\r\nbob:2\ncarol:3", "alice:1\r\n\n  \n# bob:0\r\nbob:NEW\ncarol:3", true},
        {"alice:1\nbob:2", "alice:1\nbob:NEW", true},
        {bom + "bob:2\n", bom + "bob:NEW\n", true},
        // Only the first of duplicates, which is the one that counts.
        {"bob:1\nbob:2\n", "bob:NEW\nbob:2\n", true},
        // A bad line holding the name is the one to mend.
        {"bob\nbob:2\n", "bob:NEW\nbob:2\n", true},

        // Appended, with the file's kind of line end.
        {"", "bob:NEW\n", false},
        {"alice:1\n", "alice:1\nbob:NEW\n", false},
        {"alice:1", "alice:1\nbob:NEW\n", false},
        {"alice:1\r\ncarol:3\r\n", "alice:1\r\ncarol:3\r\nbob:NEW\r\n", false},
        {"alice:1\r\ncarol:3", "alice:1\r\ncarol:3\r\nbob:NEW\r\n", false},
        {bom, bom + "bob:NEW\n", false},
        // Names that only look alike.
        {"# bob:1\nbobby:1\nbo:1\nBob:1\n bob:1\n", "# bob:1\nbobby:1\nbo:1\nBob:1\n bob:1\nbob:NEW\n", false},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of what is expected, so a call that leaves it unset fails the
        // check.
        bool replaced = !c.Replaced;
        EXPECT_EQ(c.Result, ReplaceAccountLine(c.File, "bob", "bob:NEW", &replaced)) << c.File;
        EXPECT_EQ(c.Replaced, replaced) << c.File;
    }
}

// Ties the editing to the reading: both must settle on the first good line of a name, or a new
// password would go to a line that the parser ignores.
TEST(ReplaceAccountLine, TheNewLineIsTheOneInForce)
{
    // alice is on line 2 and again, as a duplicate, on line 4.
    const std::string file = "# users\r\n" + AliceLine + "\r\n" + BobLine + "\r\n" + AliceLine + "\r\n";
    const std::string changed = ReplaceAccountLine(file, "alice", NewAliceLine);
    EXPECT_EQ("# users\r\n" + NewAliceLine + "\r\n" + BobLine + "\r\n" + AliceLine + "\r\n", changed);

    std::vector<std::string> errors;
    std::vector<Account> accounts = ParseAccounts(changed, &errors);
    EXPECT_EQ(std::vector<std::string>{"line 4: user name alice is already on line 2"}, errors);
    EXPECT_TRUE(CheckPassword(accounts, "alice", "new password"));
    EXPECT_FALSE(CheckPassword(accounts, "alice", "correct horse"));
    EXPECT_TRUE(CheckPassword(accounts, "bob", "s3cret: with colon"));
}

}  // namespace
