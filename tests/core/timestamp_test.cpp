#include "reporting/timestamp.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <time.h>

#include <string>

namespace {

// Exactly the room a timestamp needs, so ASan sees any write past it.
std::string Render(unsigned int seconds)
{
    LocalTime t = {};
    CivilFromUnix(seconds, &t);
    char out[TimestampLength + 1];
    FormatTimestamp(&t, out, sizeof out);
    return out;
}

TEST(FormatTimestamp, KnownMoments)
{
    struct {
        unsigned int Seconds;
        const char *Text;
    } const cases[] = {
        {1015319107U, "Tue 05Mar02 09:05:07"},
        {978307200U, "Mon 01Jan01 00:00:00"},
        {0U, "Thu 01Jan70 00:00:00"},
        {951782400U + 86399U, "Tue 29Feb00 23:59:59"},
        {2147483648U, "Tue 19Jan38 03:14:08"},
        {4107542400U, "Mon 01Mar00 00:00:00"},
        {4294967295U, "Sun 07Feb06 06:28:15"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.Text, Render(c.Seconds)) << c.Seconds;
}

// The server's own lines come from strftime in the POSIX locale; ours must
// read the same, character for character.
TEST(FormatTimestamp, MatchesStrftimeInPosixLocale)
{
    locale_t posix = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    ASSERT_NE((locale_t)0, posix);
    locale_t previous = uselocale(posix);

    const unsigned long long step = 86400ULL * 5 + 7919ULL;
    for (unsigned long long s = 0; s <= 0xFFFFFFFFULL; s += step) {
        time_t reference = (time_t)s;
        struct tm fields;
        ASSERT_NE(nullptr, gmtime_r(&reference, &fields));
        char expected[64];
        ASSERT_EQ((size_t)TimestampLength, strftime(expected, sizeof expected, "%a %d%b%y %X", &fields)) << s;
        std::string actual = Render((unsigned int)s);
        ASSERT_EQ(expected, actual) << s;
    }

    uselocale(previous);
    freelocale(posix);
}

}  // namespace
