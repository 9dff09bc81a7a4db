// tavikctl's command line: the commands, their options and their usage
// texts. Free of any platform call, so that the parsing is tested natively.
#ifndef TAVIKCTL_TAVIKCTL_OPTIONS_H
#define TAVIKCTL_TAVIKCTL_OPTIONS_H

#include <map>
#include <string>
#include <vector>

struct CommandLine {
    std::string Command;
    std::vector<std::string> Arguments;  // the words after the command that are not options
    std::string DllPath;                 // --dll
    std::string IniPath;                 // --ini
    bool Json = false;                   // --json
    // The command's other options, "--day" -> "2026-12-18"; the last given wins.
    std::map<std::string, std::string> Values;

    // The value of an option of the command, empty when it was not given.
    std::string Value(const std::string &option) const;
};

enum class LineOutcome { Run, Help, Version, UsageError };

struct ParsedLine {
    LineOutcome Outcome = LineOutcome::Run;
    CommandLine Line;   // Line.Command also names the command whose help to print; empty for the whole page
    std::string Error;  // for a usage error: one line, without the "tavikctl: "
};

// argv without the program's name. "--opt=value" is "--opt value"; "--"
// ends the options; --help (-h, /?) anywhere, or "help COMMAND", asks for
// help, which wins over any mistake on the line but an unknown command.
ParsedLine ParseCommandLine(const std::vector<std::string> &words);

// The whole usage page: every command, the shared options, the exit codes.
std::string UsagePage();
// One command's usage, its options and exit codes; empty for no such command.
std::string CommandUsage(const std::string &command);
// What stderr gets for a usage error: the reason and where to read more.
std::string UsageErrorText(const std::string &command, const std::string &why);

#endif
