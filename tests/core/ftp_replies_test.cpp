/*
 * Checks the text the FTP server sends and the settings it starts with. The reply tests compare
 * whole strings, since clients parse them by position and punctuation. The option tests run the
 * address checks alone, then the command line parser, first for its defaults, then for accepted
 * values, then for lines it must refuse.
 */
#include "host/ftp/ftp_options.h"
#include "host/ftp/ftp_replies.h"

#include <gtest/gtest.h>

namespace {

TEST(FtpReplies, PassiveAddressesAsClientsParseThem)
{
    // The port goes out as high and low byte: 195 * 256 + 80 is 50000. A port below 256 still
    // needs its zero high byte.
    EXPECT_EQ(PasvReply("127.0.0.1", 50000), "227 Entering Passive Mode (127,0,0,1,195,80).");
    EXPECT_EQ(PasvReply("192.0.2.10", 255), "227 Entering Passive Mode (192,0,2,10,0,255).");
    EXPECT_EQ(EpsvReply(65535), "229 Entering Extended Passive Mode (|||65535|)");
}

TEST(FtpReplies, ListLinesInTheUnixForm)
{
    // The fields run from year to second, as the MDTM reply below shows. A listing gives the time
    // when the stamp's year equals the year passed last, and the year otherwise.
    FileStamp stamp = {2026, 12, 8, 9, 5, 7};
    EXPECT_EQ(ListLine("a b.bin", false, 5000000, stamp, 2026),
              "-rw-r--r-- 1 ftp ftp      5000000 Dec  8 09:05 a b.bin");
    EXPECT_EQ(ListLine("old", true, 0, stamp, 2027), "drwxr-xr-x 1 ftp ftp            0 Dec  8  2026 old");
    // Too large for 32 bits. The size is right-aligned in twelve columns, so the date stays in
    // place.
    EXPECT_EQ(ListLine("big", false, 5000000000ull, stamp, 2026),
              "-rw-r--r-- 1 ftp ftp   5000000000 Dec  8 09:05 big");
    EXPECT_EQ(MdtmReply(stamp), "213 20261208090507");
}

TEST(FtpReplies, FolderQuotesAreDoubled)
{
    EXPECT_EQ(QuotedFolder("/"), "\"/\"");
    EXPECT_EQ(QuotedFolder("/say \"hi\""), "\"/say \"\"hi\"\"\"");
}

TEST(FtpReplies, SettingsTextsStayOneLine)
{
    EXPECT_EQ(OneLineText("Daily volume used up.", "fallback"), "Daily volume used up.");
    EXPECT_EQ(OneLineText("", "fallback"), "fallback");
    // CR and LF each become a space, hence the two. Left in, they would make a client read the
    // rest as a second reply, and 230 means logged in.
    EXPECT_EQ(OneLineText("used up\r\n230 forged", "fallback"), "used up  230 forged");
    EXPECT_EQ(OneLineText("tab\there", "fallback"), "tab here");
}

TEST(FtpOptions, AddressesAndListeningRule)
{
    for (const char *good : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "192.0.2.1"})
        EXPECT_TRUE(IsIpv4Address(good)) << good;
    for (const char *bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "0001.2.3.4",
                            "::1", "localhost"})
        EXPECT_FALSE(IsIpv4Address(bad)) << bad;
    EXPECT_TRUE(IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
    EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
    EXPECT_FALSE(IsLoopbackAddress("192.168.1.127"));
}

TEST(FtpOptions, CommandLine)
{
    auto parse = [](std::vector<const char *> args, FtpOptions *options, std::string *error) {
        // The parser is told to start at index 2, past these two words. The list is a copy, so the
        // caller's stays as it was.
        args.insert(args.begin(), {"tavikhost", "ftp"});
        return ParseFtpOptions(static_cast<int>(args.size()), const_cast<char **>(args.data()), 2, options, error);
    };
    FtpOptions options;
    std::string error;
    ASSERT_TRUE(parse({"--root", "C:\\srv", "--accounts", "a.txt"}, &options, &error)) << error;
    EXPECT_EQ(options.Listen, "127.0.0.1") << "loopback unless asked otherwise";
    EXPECT_EQ(options.Port, 2121u);
    EXPECT_FALSE(options.Anonymous);
    EXPECT_EQ(options.LoginTimeout, 30u);
    EXPECT_EQ(options.MaxPerAddress, 8u);
    EXPECT_EQ(options.BanFailures, 10u);
    EXPECT_EQ(options.BanWindow, 600u);

    ASSERT_TRUE(parse({"--root", "r", "--accounts", "a", "--login-timeout", "2", "--max-per-address", "1",
                       "--ban-failures", "100", "--ban-window", "86400"},
                      &options, &error))
        << error;
    EXPECT_EQ(options.LoginTimeout, 2u);
    EXPECT_EQ(options.MaxPerAddress, 1u);
    EXPECT_EQ(options.BanFailures, 100u);
    EXPECT_EQ(options.BanWindow, 86400u);

    // Anonymous upload turns on anonymous login as well, and then no accounts file is needed.
    ASSERT_TRUE(parse({"--root", "r", "--anonymous-upload", "--port", "0", "--listen", "0.0.0.0"}, &options, &error));
    EXPECT_TRUE(options.Anonymous && options.AnonymousUpload);
    EXPECT_EQ(options.Port, 0u);
    EXPECT_EQ(options.Listen, "0.0.0.0");

    // The first two lack a way to log in and a root. An option without its value fails, so the
    // unknown --verbose gets one, to be refused for its name.
    const std::vector<std::vector<const char *>> bad = {
        {"--root", "r"},
        {"--accounts", "a"},
        {"--root", "r", "--accounts", "a", "--port", "65536"},
        {"--root", "r", "--accounts", "a", "--port", "-1"},
        {"--root", "r", "--accounts", "a", "--listen", "localhost"},
        {"--root", "r", "--accounts", "a", "--max-connections", "0"},
        {"--root", "r", "--accounts", "a", "--idle-timeout"},
        {"--root", "r", "--accounts", "a", "--login-timeout", "0"},
        {"--root", "r", "--accounts", "a", "--max-per-address", "0"},
        {"--root", "r", "--accounts", "a", "--ban-failures", "101"},
        {"--root", "r", "--accounts", "a", "--ban-window", "0"},
        {"--root", "r", "--accounts", "a", "--verbose", "x"},
    };
    for (const auto &args : bad)
        EXPECT_FALSE(parse(args, &options, &error)) << args.back();
}

}  // namespace
