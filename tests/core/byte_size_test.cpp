// The one size form of every output.
#include "base/byte_size.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tools/size_text.h"

namespace {

std::string Formatted(long long bytes)
{
    char text[ByteSizeTextSize];
    FormatByteSize(bytes, text, sizeof text);
    return text;
}

TEST(ByteSize, ThreeFiguresInDecimalUnits)
{
    const struct {
        long long Bytes;
        const char *Text;
    } cases[] = {
        {0, "0 B"},
        {1, "1 B"},
        {999, "999 B"},
        {1000, "1.00 kB"},
        {1005, "1.01 kB"},  // half up
        {9994, "9.99 kB"},
        {9995, "10.0 kB"},  // the rounding adds a digit: one decimal fewer
        {99949, "99.9 kB"},
        {99950, "100 kB"},
        {999499, "999 kB"},
        {999500, "1.00 MB"},  // not "1000 kB"
        {5000000, "5.00 MB"},
        {20000001, "20.0 MB"},  // the exact bytes stand beside it
        {25000000, "25.0 MB"},
        {585400320, "585 MB"},
        {2147483647, "2.15 GB"},    // a counter at its ceiling
        {4294967294LL, "4.29 GB"},  // both counters at the ceiling
        {999999999999LL, "1.00 TB"},
        {1234567890123456LL, "1.23 PB"},
        {999500000000000000LL, "1.00 EB"},
        {LLONG_MAX, "9.22 EB"},
        {-1, "-1 B"},
        {-999, "-999 B"},
        {-5000000, "-5.00 MB"},  // status's remaining, past the limit
        {-2147483648LL, "-2.15 GB"},
        {LLONG_MIN, "-9.22 EB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Formatted(c.Bytes), c.Text) << c.Bytes;
        EXPECT_EQ(DecimalSize(c.Bytes), c.Text) << c.Bytes;
    }
}

TEST(ByteSize, StaysWithinTheBufferItIsGiven)
{
    char text[6] = "xxxxx";
    EXPECT_EQ(FormatByteSize(-5000000, text, sizeof text), 8);  // the length it needed
    EXPECT_STREQ(text, "-5.00");
    char guard[2] = {'x', 'y'};
    FormatByteSize(123, guard, 1);
    EXPECT_EQ(guard[0], '\0');
    EXPECT_EQ(guard[1], 'y');
    FormatByteSize(123, nullptr, 0);
}

TEST(ByteSize, ExactBytesBesideTheUnitFromOneKilobyte)
{
    EXPECT_EQ(SizeWithBytes(25000000), "25.0 MB (25000000 bytes)");
    EXPECT_EQ(SizeWithBytes(-12000000), "-12.0 MB (-12000000 bytes)");
    EXPECT_EQ(SizeWithBytes(1000), "1.00 kB (1000 bytes)");
    EXPECT_EQ(SizeWithBytes(999), "999 B");
    EXPECT_EQ(SizeWithBytes(-999), "-999 B");
}

}  // namespace
