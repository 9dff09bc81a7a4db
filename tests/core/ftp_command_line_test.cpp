/*
 * Feeds raw bytes to a reader that cuts them into command lines, then checks the parser that
 * splits one line into verb and argument. The reader keeps unfinished bytes between appends, and
 * repeated next calls take out finished lines until it reports that it needs more or that a line
 * is too long.
 */
#include "host/ftp/command_line.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Lines(CommandLineReader &reader, LineStatus *last)
{
    std::vector<std::string> lines;
    std::string line;
    while ((*last = reader.next(&line)) == LineStatus::Complete)
        lines.push_back(line);
    return lines;
}

TEST(CommandLineReader, SplitsOnLfOrCrLfAcrossReads)
{
    CommandLineReader reader;
    LineStatus status;
    reader.append("USER al", 7);
    EXPECT_TRUE(Lines(reader, &status).empty());
    EXPECT_EQ(status, LineStatus::NeedMore);
    reader.append("ice\r\nPASS x\nNO", 14);
    EXPECT_EQ(Lines(reader, &status), (std::vector<std::string>{"USER alice", "PASS x"}));
    // A CR at the end of a read neither ends the line nor stays in it once the LF arrives.
    reader.append("OP\r", 3);
    EXPECT_TRUE(Lines(reader, &status).empty());
    reader.append("\n", 1);
    EXPECT_EQ(Lines(reader, &status), (std::vector<std::string>{"NOOP"}));
}

TEST(CommandLineReader, LineOverTheBoundIsTooLongWithOrWithoutItsEnd)
{
    // The five characters of the verb and space count too, so this line is exactly at the bound;
    // its CR LF comes on top.
    std::string longest = "RETR " + std::string(MaxCommandLine - 5, 'a');
    CommandLineReader fits;
    LineStatus status;
    std::string line = longest + "\r\n";
    fits.append(line.data(), line.size());
    EXPECT_EQ(Lines(fits, &status), std::vector<std::string>{longest});

    CommandLineReader ended;
    line = longest + "a\r\n";
    ended.append(line.data(), line.size());
    EXPECT_TRUE(Lines(ended, &status).empty());
    EXPECT_EQ(status, LineStatus::TooLong);

    // A client that never sends a line end must not make the buffer grow.
    CommandLineReader endless;
    std::string chunk(MaxCommandLine + 2, 'x');
    endless.append(chunk.data(), chunk.size());
    EXPECT_EQ(endless.next(&line), LineStatus::TooLong);
}

TEST(CommandLineReader, TelnetControlsAreTakenOut)
{
    CommandLineReader reader;
    LineStatus status;
    // IAC IP, IAC DM (the sync before ABOR), an option refusal, a doubled IAC.
    const char bytes[] = "\xff\xf4\xff\xf2" "ABOR\r\n\xff\xfc\x01NOOP\r\nSTOR a\xff\xff.bin\r\n";
    // The literal is split before ABOR because A and B are hex digits and would join the escape
    // before them. The size leaves out the closing NUL.
    reader.append(bytes, sizeof bytes - 1);
    EXPECT_EQ(Lines(reader, &status), (std::vector<std::string>{"ABOR", "NOOP", "STOR a\xff.bin"}));
}

struct ParseCase {
    const char *Line;
    bool Good;
    const char *Verb;
    const char *Argument;
};

// The verb is put in upper case, and just one space parts it from the argument, so a second space
// stays as part of the name.
const ParseCase ParseCases[] = {
    {"retr a.bin", true, "RETR", "a.bin"},
    {"STOR Q4 results.zip", true, "STOR", "Q4 results.zip"},
    {"STOR  leading", true, "STOR", " leading"},
    {"PWD", true, "PWD", ""},
    {"", false, nullptr, nullptr},
    {" NOOP", false, nullptr, nullptr},
    {"RE7R x", false, nullptr, nullptr},
    {"ABCDEFGHI", false, nullptr, nullptr},
    {"STOR a\tb", false, nullptr, nullptr},
    {"\x01\x02\x03", false, nullptr, nullptr},
    {"\xc3\xa9t\xc3\xa9", false, nullptr, nullptr},
};

TEST(ParseCommand, VerbAndArgumentOrRefusal)
{
    for (const ParseCase &c : ParseCases) {
        Command command;
        ASSERT_EQ(ParseCommand(c.Line, &command), c.Good) << c.Line;
        if (c.Good) {
            EXPECT_EQ(command.Verb, c.Verb);
            EXPECT_EQ(command.Argument, c.Argument);
        }
    }
    Command command;
    // The length is given because the string would otherwise end at the NUL and pass as a plain
    // RETR a.
    EXPECT_FALSE(ParseCommand(std::string("RETR a\0b", 8), &command)) << "a NUL inside a line";
}

}  // namespace
