/*
 * Turns the words of a tavikctl command line into a command with its arguments and options, and
 * builds the usage and error texts. One table of commands serves both jobs. The words are first
 * split with the option names of all commands together, since the command may come after its
 * options; once it is known, each option is checked against that command's own list. Nothing is
 * printed or run here: the caller gets a ParsedLine and acts on its outcome.
 */
#include "tools/tavikctl_options.h"

#include <algorithm>

namespace {

// ValueName does two jobs: it is shown in the help, and its presence tells the parser that the
// option takes a value.
struct OptionEntry {
    const char *Name;
    const char *ValueName;  // nullptr for a flag
    const char *Help;
};

// CommandUsage puts a newline after Summary and ExitCodes but none after Details, so each line of
// Details has to end in its own.
struct CommandEntry {
    const char *Name;
    const char *Synopsis;
    const char *Summary;
    const char *Details;  // for the command's own usage only; may be empty
    std::vector<OptionEntry> Options;
    // Steers only the help text, where CommandUsage adds the shared options. The parser accepts
    // those with every command.
    bool ReadsSettings;  // --dll and --ini mean something to it
    const char *ExitCodes;
};

const OptionEntry DllOption = {"--dll", "PATH",
                              "the TavikHook.dll whose settings file to use (default: the one beside tavikctl.exe)"};
const OptionEntry IniOption = {"--ini", "PATH",
                              "a settings file, or the folder that holds it, instead"};
const std::vector<OptionEntry> SharedOptions = {DllOption, IniOption};

// The order of the rows is the order on the usage page. Names are matched exactly, and main needs
// a branch for each. The eventlog row lists --dll itself because it means the DLL to register
// there; with ReadsSettings false the shared --dll is not listed a second time.
const CommandEntry Commands[] = {
    {"check", "[PATH]", "what the hook makes of a settings file, and what will surprise",
     "PATH is a settings file or its folder, as --ini PATH is.\n", {}, true,
     "0 nothing to warn of, 1 warnings, 2 the file cannot be read or a usage error"},
    {"status", "[--user NAME | --users] [--json]", "the counters, the limits in force and what is refused now",
     "--user NAME: that user's counts (HKEY_CURRENT_USER\\TavikHook\\Users\\IDENTITY) against the user's own limits\n"
     "from TavikUsers.ini, and what the hook does now with the user's commands (the server's limits first).\n"
     "--users: every user with a count this period, largest first, with the share of their own limits.\n",
     {{"--json", nullptr, "the same as JSON, for scripts"},
      {"--user", "NAME", "one user of the server, by the name the user logs in with"},
      {"--users", nullptr, "every user with a count this period"}}, true,
     "0 done, 1 the registry could not be read, 2 a usage error"},
    {"metrics", "[--textfile FOLDER]", "what status shows, in the Prometheus text format",
     "With --textfile, writes FOLDER\\tavikhook.prom whole (a temporary file, then a replace), for\n"
     "windows_exporter's textfile collector; run it every minute from the Task Scheduler.\n",
     {{"--textfile", "FOLDER", "write tavikhook.prom into FOLDER instead of printing"},
      {"--users-top", "N", "with TavikUsers.ini, the N users nearest their limits (default 100; 0 for none)"}}, true,
     "0 done, 1 the registry could not be read or the file written, 2 a usage error"},
    {"reset", "[--farm | --user NAME | --users]", "both counters to 0 and LastReset to now, as a new period does",
     "With --farm, the farm's counts of the period instead ([Shared], on any one server): every\n"
     "server's row and the farm's to 0, its warnings to warn again, and a new reset mark that each\n"
     "server follows at its next event, forgiving what it counted before. Deleting rows by hand\n"
     "forgives nothing: the servers put back what they counted.\n"
     "With --user NAME, that user's counters instead; with --users, every user's. The server's stay.\n",
     {{"--farm", nullptr, "the farm's counts of the period, in the [Shared] database"},
      {"--user", "NAME", "one user's counters, by the name the user logs in with"},
      {"--users", nullptr, "every user's counters"}}, true,
     "0 done, 1 a counter could not be written or the database did not answer, 2 a usage error (nothing is changed)"},
    {"set", "[--user NAME] upload|download AMOUNT", "one counter to AMOUNT: bytes, or with a unit (12GB, 1.5 TB)",
     "AMOUNT is exact bytes, or a number and a unit: B, KB, MB, GB, TB (1 KB = 1,000 bytes), KiB to TiB\n"
     "(1 KiB = 1,024 bytes); \"12GB\" and \"12 GB\" alike. From 2147483647 on, the count goes to the 64-bit\n"
     "value, stamped with the current LastReset, as the hook writes it. With --user NAME, that user's counter;\n"
     "a user without counters yet gets them as a login makes them (both 0, LastReset now) first.\n",
     {{"--user", "NAME", "one user's counter, by the name the user logs in with"}}, false,
     "0 done, 1 the counter could not be written, 2 a usage error (nothing is changed)"},
    {"test-address", "ADDRESS [--user NAME]", "whether a client is excepted, and what the test costs",
     "With --user NAME, also what the hook decides now for that user's commands from ADDRESS: the server's\n"
     "limits first, then the user's own from TavikUsers.ini.\n",
     {{"--user", "NAME", "the user who logs in from ADDRESS"}}, true,
     "0 excepted, 1 not excepted, 2 a usage error, no settings file can be named, or (--user) the user's counters "
     "cannot be read"},
    {"report", "[LOGFILE] [--day YYYY-MM-DD | --from DATE --to DATE] [--json] [--csv FILE] [--html FILE] [--full-day]",
     "the days of the activity log: volume, sessions, refusals, users",
     "Without LOGFILE, the log that the settings file's LogFile names, when that is a full path.\n",
     {{"--day", "YYYY-MM-DD", "that day only"},
      {"--from", "DATE", "from that day on (YYYY-MM-DD)"},
      {"--to", "DATE", "up to that day (YYYY-MM-DD)"},
      {"--json", nullptr, "the days as JSON, for scripts"},
      {"--csv", "FILE", "one row per session, written to FILE"},
      {"--html", "FILE", "a page of the days with charts, written to FILE"},
      {"--full-day", nullptr, "chart every day whole, even one whose activity fits in a few hours"}},
     true, "0 done, 1 the log cannot be read or an output written, 2 a usage error or no log named"},
    {"rotate-log", "[NEWNAME] [--log PATH]", "renames the activity log between two events, to a dated name by default",
     "Without NEWNAME the log NAME.EXT becomes NAME-YYYYMMDD-HHMMSS.EXT (local time) beside it; a relative\n"
     "NEWNAME is beside the log, and a folder gets the dated name inside it. An existing file is never\n"
     "replaced. The server has the log open during each event, so a busy log is tried again for 5 s.\n",
     {{"--log", "PATH", "the activity log, when the settings file names none or a relative one"}}, true,
     "0 moved, 1 not moved (no log, still in use, the new name taken), 2 a usage error or no log named"},
    {"eventlog", "install|uninstall [--dll PATH]", "registers the hook's event source for Event Viewer, or removes it",
     "install writes HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\TavikHook\n"
     "with EventMessageFile, the DLL's full path, and TypesSupported 7, so that Event Viewer and monitoring\n"
     "agents show the text of the hook's events; uninstall removes the key. Both need an administrator. The\n"
     "hook writes events only with EventLog=On in [GLOBAL] of TavikHook.ini, with or without the key.\n",
     {{"--dll", "PATH", "the TavikHook.dll to register (default: the one beside tavikctl.exe)"}}, false,
     "0 done (uninstall also when nothing was registered), 1 not done (no administrator, no such DLL), 2 a usage "
     "error"},
};

// Returns a pointer into the constant table, which stays valid for the whole run, or nullptr for
// an unknown or empty name. Callers use that nullptr to tell that no command was given.
const CommandEntry *FindCommand(const std::string &name)
{
    for (const CommandEntry &command : Commands)
        if (name == command.Name)
            return &command;
    return nullptr;
}

const OptionEntry *FindIn(const std::vector<OptionEntry> &options, const std::string &name)
{
    for (const OptionEntry &option : options)
        if (name == option.Name)
            return &option;
    return nullptr;
}

// Any command's option of that name: the same name takes a value, or not,
// in every command, so the line can be read before the command is known.
const OptionEntry *FindAnyOption(const std::string &name)
{
    // The first match is enough, because the parser uses the result only to see whether the option
    // takes a value. Whether the command has the option is checked later.
    if (const OptionEntry *option = FindIn(SharedOptions, name))
        return option;
    for (const CommandEntry &command : Commands)
        if (const OptionEntry *option = FindIn(command.Options, name))
            return option;
    return nullptr;
}

bool IsHelpWord(const std::string &word)
{
    return word == "--help" || word == "-h" || word == "/?";
}

// A bare "--" is too short to be an option; the parser handles it as the end of options. Words
// with a single dash, such as "-5", are ordinary words and can be values or arguments.
bool IsOptionWord(const std::string &word)
{
    return word.size() > 2 && word.compare(0, 2, "--") == 0;
}

// Text that is already wide enough comes back whole, never cut, so callers that need a gap have to
// add it to the width.
std::string Padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

const std::size_t SynopsisWidth = 32;

std::string Synopsis(const CommandEntry &command)
{
    std::string text = std::string("tavikctl ") + command.Name;
    if (*command.Synopsis)
        text += std::string(" ") + command.Synopsis;
    return text;
}

std::string OptionLabel(const OptionEntry &option)
{
    return option.ValueName ? std::string(option.Name) + " " + option.ValueName : option.Name;
}

// Goes through the options twice: first for the longest label, then to write the lines. "--dll
// PATH" has 10 characters, so with the indent of 2 and the gap of 2 the help of the shared options
// starts after 14 columns.
std::string OptionLines(const std::vector<OptionEntry> &options)
{
    std::size_t width = 0;
    for (const OptionEntry &option : options)
        width = std::max(width, OptionLabel(option).size());
    std::string text;
    for (const OptionEntry &option : options)
        text += "  " + Padded(OptionLabel(option), width + 2) + option.Help + "\n";
    return text;
}

// An option as found on the line, kept until the command is known and can be asked whether it has
// it. Value is empty for a flag.
struct Given {
    std::string Name;
    std::string Value;
};

}  // namespace

// An empty result means that the option was not given or that it is a flag, as the parser refuses
// an empty value for the others. Ask Values.count for a flag, as main does for --farm.
std::string CommandLine::Value(const std::string &option) const
{
    auto found = Values.find(option);
    return found == Values.end() ? std::string() : found->second;
}

std::string UsagePage()
{
    std::string text;
    for (const CommandEntry &command : Commands) {
        std::string synopsis = Synopsis(command);
        text += &command == &Commands[0] ? "usage: " : "       ";
        // A synopsis of up to 30 characters shares its line with the summary, two spaces or more
        // apart. "tavikctl check [PATH]" has 21 and is padded to 32; a longer one gets its own
        // line, and the summary goes below it in the same column, 7 + 32 spaces in.
        if (synopsis.size() + 2 > SynopsisWidth)
            text += synopsis + "\n" + std::string(7 + SynopsisWidth, ' ');
        else
            text += Padded(synopsis, SynopsisWidth);
        text += std::string(command.Summary) + "\n";
    }
    text += "       tavikctl COMMAND --help         that command's usage, options and exit codes\n"
            "options:\n" +
            OptionLines(SharedOptions) +
            "  --version   the version of tavikctl (status shows the DLL's)\n"
            "  An option's value may also follow it after \"=\": --ini=PATH is --ini PATH.\n"
            "exit codes: check 0 nothing to warn of, 1 warnings, 2 the file cannot be read;\n"
            "            test-address 0 excepted, 1 not excepted; report 0 done, 1 the log cannot be read or an\n"
            "            output written, 2 no log named; rotate-log 0 moved, 1 not moved, 2 no log named;\n"
            "            others 0 done, 1 failed; usage errors 2\n";
    return text;
}

std::string CommandUsage(const std::string &name)
{
    const CommandEntry *command = FindCommand(name);
    if (!command)
        return std::string();
    std::string text = "usage: " + Synopsis(*command) + "\n" + command->Summary + "\n" + command->Details;
    std::vector<OptionEntry> options = command->Options;
    // The command's own options come first and the shared ones after them, in a copy, so the table
    // stays as it is.
    if (command->ReadsSettings)
        options.insert(options.end(), SharedOptions.begin(), SharedOptions.end());
    if (!options.empty())
        text += "options:\n" + OptionLines(options);
    text += std::string("exit codes: ") + command->ExitCodes + "\n";
    return text;
}

std::string UsageErrorText(const std::string &command, const std::string &why)
{
    // Points to the command's own help only when there is such a command, so the suggested line
    // always works.
    std::string help = FindCommand(command) ? "tavikctl " + command + " --help" : "tavikctl --help";
    return "tavikctl: " + why + "\ntry '" + help + "'\n";
}

// Reads all the words before deciding, and the outcomes have a fixed rank: an unknown command
// first, then help, then version, then any other mistake. So "report --bogus --help" shows the
// help of report instead of complaining about --bogus.
ParsedLine ParseCommandLine(const std::vector<std::string> &words)
{
    ParsedLine parsed;
    CommandLine &line = parsed.Line;
    bool help = false, version = false, optionsEnded = false;
    std::string mistake;  // the first one on the line
    std::vector<Given> given;
    // Later mistakes are often only results of the first, so the first one is kept and reported.
    auto fault = [&](const std::string &why) {
        if (mistake.empty())
            mistake = why;
    };

    for (std::size_t i = 0; i < words.size(); i++) {
        const std::string &word = words[i];
        // After "--" each word is the command or an argument, even one that starts with dashes.
        // This is how a file with such a name can be given.
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && IsHelpWord(word)) {
            help = true;
        } else if (!optionsEnded && word == "--version") {
            version = true;
        } else if (!optionsEnded && IsOptionWord(word)) {
            // Splits at the first "=" only, so "--ini=C:\a=b" keeps "C:\a=b" as its value. Without
            // one, equals is npos and substr returns the whole word as the name.
            std::size_t equals = word.find('=');
            std::string name = word.substr(0, equals);
            const OptionEntry *option = FindAnyOption(name);
            if (!option) {
                fault("unknown option " + name);
            } else if (!option->ValueName) {
                if (equals != std::string::npos)
                    fault(name + " takes no value");
                given.push_back({name, ""});
            } else {
                std::string value;
                // A following word that looks like an option is not taken as the value: "--log
                // --json" reports that --log needs a value, and --json is still read by itself.
                // The form with "=" takes anything but empty text, so it can carry a value that
                // starts with dashes.
                if (equals != std::string::npos)
                    value = word.substr(equals + 1);
                else if (i + 1 < words.size() && !IsOptionWord(words[i + 1]))
                    value = words[++i];
                if (value.empty())
                    fault(name + " needs a value");
                else
                    given.push_back({name, value});
            }
        } else if (line.Command.empty()) {
            line.Command = word;
        } else {
            line.Arguments.push_back(word);
        }
    }

    // "help COMMAND" is "COMMAND --help".
    if (line.Command == "help") {
        // "help set" becomes the command set with help wanted, and words after it are dropped.
        // "help" alone leaves the command empty, for which main prints the whole usage page.
        help = true;
        line.Command = line.Arguments.empty() ? "" : line.Arguments[0];
        line.Arguments.clear();
    }
    const CommandEntry *command = FindCommand(line.Command);
    if (!line.Command.empty() && !command) {
        parsed.Outcome = LineOutcome::UsageError;
        parsed.Error = "unknown command \"" + line.Command + "\"";
        return parsed;
    }
    if (help) {
        parsed.Outcome = LineOutcome::Help;
        return parsed;
    }
    if (version) {
        parsed.Outcome = LineOutcome::Version;
        return parsed;
    }
    // This also protects the loop below. It uses command without a test for nullptr, and a line
    // without a command never gets that far because the mistake ends the loop first.
    if (mistake.empty() && !command)
        mistake = "no command given";
    for (const Given &option : given) {
        if (!mistake.empty())
            break;
        // The shared options and --json go to fields of their own and do not appear in Values; the
        // rest are stored there under their full name with the dashes. An option given twice keeps
        // its last value.
        if (!FindIn(SharedOptions, option.Name) && !FindIn(command->Options, option.Name))
            mistake = option.Name + " is not an option of " + line.Command;
        else if (option.Name == "--dll")
            line.DllPath = option.Value;
        else if (option.Name == "--ini")
            line.IniPath = option.Value;
        else if (option.Name == "--json")
            line.Json = true;
        else
            line.Values[option.Name] = option.Value;
    }
    // Both choose the settings file, so neither could be followed without ignoring the other.
    if (mistake.empty() && !line.DllPath.empty() && !line.IniPath.empty())
        mistake = "name the DLL or the settings file, not both";
    if (!mistake.empty()) {
        parsed.Outcome = LineOutcome::UsageError;
        parsed.Error = mistake;
    }
    return parsed;
}
