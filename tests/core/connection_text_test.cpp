/*
 * Checks how an ODBC connection string is split into attributes, searched for passwords, tested
 * for a data source and shown with its secrets masked. Both iterators are driven alike: the caller
 * starts a position at 0 and hands it back on each call until the result is false, and each hit is
 * given as offsets and lengths into the text. Two helpers turn the hits into lists of strings, so
 * a table row compares the whole sequence, order included. The redaction is compared as finished
 * text, first with room to spare and then in buffers that are too small.
 */
#include "sharing/connection_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the iterator to its end and spells each attribute out again. The '=' is added only when
// HasValue is set, which keeps "PWD=" apart from a bare "PWD", and " (empty)" shows the Empty
// flag: "PWD={}" has a value span of two braces and is still empty.
std::vector<std::string> Attributes(const char *text)
{
    std::vector<std::string> found;
    int position = 0;
    ConnectionAttribute attribute;
    while (NextConnectionAttribute(text, &position, &attribute)) {
        std::string key(text + attribute.KeyStart, attribute.KeyLength);
        std::string value(text + attribute.ValueStart, attribute.ValueLength);
        found.push_back(key + (attribute.HasValue ? "=" + value : "") + (attribute.Empty ? " (empty)" : ""));
    }
    return found;
}

// Spaces around keys and unbraced values are dropped, while a braced value keeps its braces in the
// reported span. In "PWD={a;b}};c};UID=x" the doubled brace does not close the value, so the next
// semicolon still belongs to it; the single brace before ";UID" ends it.
TEST(NextConnectionAttribute, SplitsKeysValuesAndBraces)
{
    using List = std::vector<std::string>;
    struct {
        const char *Text;
        List Found;
    } const cases[] = {
        {"DSN=TavikQuota", {"DSN=TavikQuota"}},
        {" DSN = TavikQuota ; UID=sa ;", {"DSN=TavikQuota", "UID=sa"}},
        {";;DSN=a;;", {"DSN=a"}},
        {"", {}},
        {"DRIVER={ODBC Driver 18 for SQL Server};SERVER=db,1433",
         {"DRIVER={ODBC Driver 18 for SQL Server}", "SERVER=db,1433"}},
        {"PWD={a;b}};c};UID=x", {"PWD={a;b}};c}", "UID=x"}},  // "}}" is a brace inside
        {"PWD={open;UID=x", {"PWD={open;UID=x"}},          // never closed: runs to the end
        {"PWD={}", {"PWD={} (empty)"}},
        {"PWD=;UID=x", {"PWD= (empty)", "UID=x"}},
        {"PWD=   ;UID=x", {"PWD= (empty)", "UID=x"}},
        {"Trusted_Connection", {"Trusted_Connection (empty)"}},
        {"PWD={x} junk;UID=y", {"PWD={x}", "UID=y"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Attributes(c.Text), c.Found) << c.Text;
}

// Each password as check names it: the key, and the option inside its value.
std::vector<std::string> Secrets(const char *text)
{
    std::vector<std::string> found;
    int position = 0;
    ConnectionSecret secret;
    while (NextConnectionSecret(text, &position, &secret)) {
        // An OptionLength of 0 means that the attribute's own key names the password; otherwise
        // the option lies inside that attribute's value.
        std::string key(text + secret.KeyStart, secret.KeyLength);
        found.push_back(secret.OptionLength ? key + ": " + std::string(text + secret.OptionStart, secret.OptionLength)
                                            : key);
    }
    return found;
}

// An empty password is no finding, whether it is written as nothing, spaces, {} or ''. The search
// goes on behind it, so "PWD=;PWD=second" still gives one hit, for the second.
TEST(NextConnectionSecret, FindsEveryPasswordGivenInTheClear)
{
    using List = std::vector<std::string>;
    struct {
        const char *Text;
        List Found;
    } const cases[] = {
        {"DSN=TavikQuota", {}},
        {"DSN=TavikQuota;UID=tavik;PWD=secret", {"PWD"}},
        {"DSN=q;pwd=secret", {"pwd"}},
        {"DSN=q; Password = secret", {"Password"}},
        {"DSN=q;PASSWORD={se;cret}", {"PASSWORD"}},
        {"DSN=q;PWD=", {}},
        {"DSN=q;PWD={}", {}},
        {"DSN=q;PWD= ;Trusted_Connection=yes", {}},
        {"DSN=q;PWD=;PWD=second", {"PWD"}},
        // Other keys a driver may read a secret from, however spelt.
        {"DSN=q;OldPWD=1;PWD2=2;Passwd=3;KeyStoreSecret=4;AccessToken=5", {"OldPWD", "PWD2", "Passwd",
                                                                          "KeyStoreSecret", "AccessToken"}},
        // psqlODBC's libpq options, and an option string under any key.
        {"Driver={PostgreSQL ANSI};Server=db;pqopt={password=s3cret}", {"pqopt: password"}},
        {"DSN=q;pqopt={sslmode=require password = 's e;c' application_name=x}", {"pqopt: password"}},
        {"DSN=q;pqopt={password='' sslmode=require}", {}},
        {"DSN=q;pqopt={password=}", {}},
        {"DSN=q;pqopt={sslmode=require}", {}},
        {"DSN=q;pqopt={passfile=C:\\p.conf}", {}},  // names a file, no password (status hides it all the same)
        {"DSN=q;Extra={a=1 pwd=2 x_password=3}", {"Extra: pwd", "Extra: x_password"}},
        {"DSN=q;pqopt={password}", {}},  // no '=': no option
    };
    for (const auto &c : cases)
        EXPECT_EQ(Secrets(c.Text), c.Found) << c.Text;
}

// Key case does not matter, but the key needs a value: "DSN=;SERVER=db" names no source.
TEST(ConnectionNamesSource, NeedsDsnFileDsnOrDriver)
{
    EXPECT_TRUE(ConnectionNamesSource("DSN=TavikQuota"));
    EXPECT_TRUE(ConnectionNamesSource("filedsn=C:\\q.dsn"));
    EXPECT_TRUE(ConnectionNamesSource("Driver={PostgreSQL ANSI};Server=db"));
    EXPECT_FALSE(ConnectionNamesSource("SERVER=db;DATABASE=tavik"));
    EXPECT_FALSE(ConnectionNamesSource("DSN=;SERVER=db"));
    EXPECT_FALSE(ConnectionNamesSource(""));
}

// The text is put together again from its attributes, so outer spaces and a closing semicolon
// disappear. An empty password stays "PWD=", which tells the reader that none was given, where ***
// would suggest one.
TEST(RedactConnectionString, ShowsOnlyWhatIsKnownToHoldNoSecret)
{
    struct {
        const char *Text, *Shown;
    } const cases[] = {
        {"DSN=TavikQuota", "DSN=TavikQuota"},
        {"DRIVER={PostgreSQL ANSI};SERVER=db;UID=tavik;PWD=s3cret;",
         "DRIVER={PostgreSQL ANSI};SERVER=db;UID=tavik;PWD=***"},
        {"pwd={a;b}}c};password=x", "pwd=***;password=***"},
        {"PWD=;DSN=q", "PWD=;DSN=q"},
        {" DSN = q ; Trusted_Connection ", "DSN=q;Trusted_Connection"},
        {"Driver={PostgreSQL Unicode};Server=db;Port=5432;Database=tavik;pqopt={sslmode=require password=x}",
         "Driver={PostgreSQL Unicode};Server=db;Port=5432;Database=tavik;pqopt=***"},
        // A key nobody listed may be some driver's password.
        {"DSN=q;Secret2=x;Foo=bar", "DSN=q;Secret2=***;Foo=***"},
        // A listed key whose value is an option string may carry one too.
        {"DSN=q;SERVER={db password=x}", "DSN=q;SERVER=***"},
        {"DRIVER={ODBC Driver 18 for SQL Server};Server=tcp:db,1433;Encrypt=yes;Authentication=ActiveDirectoryPassword;"
         "UID=a@b;PWD=x",
         "DRIVER={ODBC Driver 18 for SQL Server};Server=tcp:db,1433;Encrypt=yes;Authentication=ActiveDirectoryPassword;"
         "UID=a@b;PWD=***"},
        {"dsn=q;uid=u;trusted_connection=yes", "dsn=q;uid=u;trusted_connection=yes"},
    };
    for (const auto &c : cases) {
        // Larger than each expected text, so no row loses an attribute for lack of room.
        char shown[1024];
        RedactConnectionString(c.Text, shown, sizeof shown);
        EXPECT_STREQ(shown, c.Shown) << c.Text;
    }
}

TEST(RedactConnectionString, LeavesOutAnAttributeThatDoesNotFitWhole)
{
    // A cut could show the first letters of a password written under a key
    // the redaction does not know; whole attributes only.
    char shown[16];
    // "DSN=quota" takes 9 characters, and with ";SERVER=farawayhost" it would take 28, more than
    // the 15 that fit before the NUL.
    RedactConnectionString("DSN=quota;SERVER=farawayhost", shown, sizeof shown);
    EXPECT_STREQ(shown, "DSN=quota");
    // The masked form is what has to fit: "DSN=q;PWD=***" is 13 characters, although the text
    // given has 20.
    RedactConnectionString("DSN=q;PWD=longsecret", shown, sizeof shown);
    EXPECT_STREQ(shown, "DSN=q;PWD=***");
    // Room for the NUL alone must still give a terminated, empty string.
    char one[1];
    RedactConnectionString("DSN=q", one, sizeof one);
    EXPECT_STREQ(one, "");
}

}  // namespace
