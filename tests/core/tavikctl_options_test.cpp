/*
 * Checks how a typed line becomes a parsed command and what the usage texts say. Words splits a
 * line, ParseCommandLine reads the words and Shown folds the outcome into one string, which a
 * table row compares as a whole. The usage tests take the error, command and page texts as plain
 * strings and look at their openings, hints and columns.
 */
#include "tools/tavikctl_options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Splits at blanks and knows no quotes, so it cannot give an empty word or one with a blank
// inside; the test of such values passes its words as a list instead.
std::vector<std::string> Words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The parsed line in one text, so a table row states all of it.
std::string Shown(const ParsedLine &parsed)
{
    const CommandLine &line = parsed.Line;
    // Only Run goes on past the switch. For the other outcomes the string leaves out arguments and
    // options, so a row for an error or for help does not state what else was parsed.
    switch (parsed.Outcome) {
    case LineOutcome::UsageError:
        return "error: " + parsed.Error;
    case LineOutcome::Help:
        return "help " + (line.Command.empty() ? std::string("page") : line.Command);
    case LineOutcome::Version:
        return "version";
    case LineOutcome::Run:
        break;
    }
    std::string text = line.Command;
    for (const std::string &argument : line.Arguments)
        text += " [" + argument + "]";
    if (!line.DllPath.empty())
        text += " dll=" + line.DllPath;
    if (!line.IniPath.empty())
        text += " ini=" + line.IniPath;
    if (line.Json)
        text += " json";
    // The names keep their dashes and come in name order, not as typed: --day before --csv on the
    // line shows as --csv, then --day. A repeated option appears once, with its last value.
    for (const auto &value : line.Values)
        text += " " + value.first + "=" + value.second;
    return text;
}

TEST(ParseCommandLine, OptionsWordsAndMistakes)
{
    // The rows fix which rule wins. An unknown command beats --help, --help beats --version and a
    // mistaken option, and a mistaken option beats a missing command, as "--jsn" alone shows. A
    // word that begins with two dashes is not taken as a value, so in "--html --json" the first
    // lacks one. After a bare -- the words are no longer options: "-- --help" asks for a command
    // named --help.
    struct {
        const char *Line;
        const char *Parsed;
    } const cases[] = {
        {"status", "status"},
        {"status --json", "status json"},
        {"--json status", "status json"},  // options may come before the command
        {"check C:\\a\\TavikHook.ini", "check [C:\\a\\TavikHook.ini]"},
        {"status --ini C:\\a", "status ini=C:\\a"},
        {"status --ini=C:\\a", "status ini=C:\\a"},
        {"status --ini=C:\\a=b", "status ini=C:\\a=b"},  // only the first = splits
        {"test-address --dll=x.dll 10.0.0.1", "test-address [10.0.0.1] dll=x.dll"},
        {"set upload -1", "set [upload] [-1]"},  // one dash is a word: a number, say
        {"report a.log --day 2026-12-18 --csv=s.csv --json", "report [a.log] json --csv=s.csv --day=2026-12-18"},
        {"report --day 2026-12-01 --day=2026-12-02", "report --day=2026-12-02"},
        {"report -- --odd.log", "report [--odd.log]"},
        {"rotate-log old.log --log=C:\\s\\TavikHook.log", "rotate-log [old.log] --log=C:\\s\\TavikHook.log"},
        {"reset --dll x.dll", "reset dll=x.dll"},

        {"status --jsn", "error: unknown option --jsn"},
        {"status --json=yes", "error: --json takes no value"},
        {"report --html", "error: --html needs a value"},
        {"report --html=", "error: --html needs a value"},
        {"report --html --json", "error: --html needs a value"},
        {"status --dll", "error: --dll needs a value"},
        {"check --json", "error: --json is not an option of check"},
        {"status --log x.log", "error: --log is not an option of status"},
        {"status --dll x.dll --ini y", "error: name the DLL or the settings file, not both"},
        {"status --jsn --bogus", "error: unknown option --jsn"},  // the first mistake
        {"", "error: no command given"},
        {"--json", "error: no command given"},
        {"--jsn", "error: unknown option --jsn"},
        {"frobnicate", "error: unknown command \"frobnicate\""},
        {"frobnicate --help", "error: unknown command \"frobnicate\""},
        {"-- --help", "error: unknown command \"--help\""},

        {"--help", "help page"},
        {"-h", "help page"},
        {"/?", "help page"},
        {"help", "help page"},
        {"help report", "help report"},
        {"report --help", "help report"},
        {"report --html --help", "help report"},  // not a file named --help
        {"status --jsn --help", "help status"},   // help wins over a mistake
        {"--help rotate-log", "help rotate-log"},
        {"--version", "version"},
        {"status --version", "version"},
        {"status --version --help", "help status"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Shown(ParseCommandLine(Words(c.Line))), c.Parsed) << c.Line;
}

TEST(ParseCommandLine, AnEmptyValueGivenApartNeedsOne)
{
    // An empty word counts as no value, as --html= does in the table above, and a blank inside a
    // value stays.
    EXPECT_EQ(Shown(ParseCommandLine({"report", "--csv", ""})), "error: --csv needs a value");
    EXPECT_EQ(Shown(ParseCommandLine({"report", "--csv", "a b.csv"})), "report --csv=a b.csv");
}

TEST(Usage, AnErrorIsOneLineAndAHint)
{
    // The hint names the command only when it is a known one; for an empty or unknown name it
    // points to the general help.
    EXPECT_EQ(UsageErrorText("status", "unknown option --jsn"),
              "tavikctl: unknown option --jsn\ntry 'tavikctl status --help'\n");
    EXPECT_EQ(UsageErrorText("", "no command given"), "tavikctl: no command given\ntry 'tavikctl --help'\n");
    EXPECT_EQ(UsageErrorText("frobnicate", "unknown command \"frobnicate\""),
              "tavikctl: unknown command \"frobnicate\"\ntry 'tavikctl --help'\n");
}

// A command's usage begins with its synopsis, lists --dll and --ini only
// where they choose what the command reads, and every command is on the page.
TEST(Usage, EachCommandHasItsOwn)
{
    struct {
        const char *Command;
        const char *FirstLine;
        bool ReadsSettings;
    } const cases[] = {
        {"check", "usage: tavikctl check [PATH]\n", true},
        {"status", "usage: tavikctl status [--user NAME | --users] [--json]\n", true},
        {"reset", "usage: tavikctl reset [--farm | --user NAME | --users]\n", true},  // the settings name the farm's database
        {"set", "usage: tavikctl set [--user NAME] upload|download AMOUNT\n", false},
        {"test-address", "usage: tavikctl test-address ADDRESS [--user NAME]\n", true},
        {"report", "usage: tavikctl report [LOGFILE] [--day YYYY-MM-DD | --from DATE --to DATE] [--json] [--csv FILE] "
                   "[--html FILE] [--full-day]\n", true},
        {"rotate-log", "usage: tavikctl rotate-log [NEWNAME] [--log PATH]\n", true},
    };
    std::string page = UsagePage();
    for (const auto &c : cases) {
        std::string usage = CommandUsage(c.Command);
        EXPECT_EQ(usage.rfind(c.FirstLine, 0), 0u) << usage;
        // The blanks on both sides match the option's own row in the list, not a mention of --ini
        // within a sentence.
        EXPECT_EQ(usage.find("  --ini PATH  ") != std::string::npos, c.ReadsSettings) << usage;
        EXPECT_NE(usage.find("\nexit codes: "), std::string::npos) << usage;
        // The blank after the name keeps a longer command that begins alike from passing for this
        // one.
        EXPECT_NE(page.find(std::string("tavikctl ") + c.Command + " "), std::string::npos) << c.Command;
    }
    EXPECT_EQ(CommandUsage("frobnicate"), "");
}

TEST(Usage, ThePageKeepsItsColumns)
{
    std::string page = UsagePage();
    EXPECT_EQ(page.compare(0, 7, "usage: "), 0);
    // This synopsis takes 28 characters and 11 blanks fill it up to 39, where the summaries start.
    // The 39 blanks looked for below are the same column, so the two must change together.
    EXPECT_EQ(page.find("usage: tavikctl check [PATH]           what the hook makes"), 0u) << page;
    // A synopsis too long for its column puts the summary under the column.
    EXPECT_NE(page.find("[--full-day]\n" + std::string(39, ' ') + "the days of the activity log"), std::string::npos)
        << page;
    EXPECT_NE(page.find("--ini=PATH is --ini PATH"), std::string::npos);
}

}  // namespace
