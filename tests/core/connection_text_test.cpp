#include "sharing/connection_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

TEST(FindConnectionPassword, FindsAValueGivenInTheClear)
{
    struct {
        const char *Text;
        int At;
    } const cases[] = {
        {"DSN=TavikQuota", -1},
        {"DSN=TavikQuota;UID=tavik;PWD=secret", 29},
        {"DSN=q;pwd=secret", 10},
        {"DSN=q; Password = secret", 18},
        {"DSN=q;PASSWORD={se;cret}", 15},
        {"DSN=q;PWD=", -1},
        {"DSN=q;PWD={}", -1},
        {"DSN=q;PWD= ;Trusted_Connection=yes", -1},
        {"DSN=q;PWDX=1;OldPWD=1", -1},  // other keys that merely contain it
        {"DSN=q;PWD=;PWD=second", 15},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindConnectionPassword(c.Text), c.At) << c.Text;
}

TEST(ConnectionNamesSource, NeedsDsnFileDsnOrDriver)
{
    EXPECT_TRUE(ConnectionNamesSource("DSN=TavikQuota"));
    EXPECT_TRUE(ConnectionNamesSource("filedsn=C:\\q.dsn"));
    EXPECT_TRUE(ConnectionNamesSource("Driver={PostgreSQL ANSI};Server=db"));
    EXPECT_FALSE(ConnectionNamesSource("SERVER=db;DATABASE=tavik"));
    EXPECT_FALSE(ConnectionNamesSource("DSN=;SERVER=db"));
    EXPECT_FALSE(ConnectionNamesSource(""));
}

TEST(RedactConnectionString, HidesEveryPasswordAndKeepsTheRest)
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
    };
    for (const auto &c : cases) {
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
    RedactConnectionString("DSN=quota;SERVER=farawayhost", shown, sizeof shown);
    EXPECT_STREQ(shown, "DSN=quota");
    RedactConnectionString("DSN=q;PWD=longsecret", shown, sizeof shown);
    EXPECT_STREQ(shown, "DSN=q;PWD=***");
    char one[1];
    RedactConnectionString("DSN=q", one, sizeof one);
    EXPECT_STREQ(one, "");
}

}  // namespace
