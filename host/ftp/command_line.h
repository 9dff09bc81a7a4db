// Control-connection input: bytes from the client become command lines,
// within a bound, whatever the client sends.
#pragma once

#include <cstddef>
#include <string>

// The longest command line accepted, its CR LF not counted: 1024
// bytes is more than any path the server accepts needs.
const size_t MaxCommandLine = 1024;

enum class LineStatus { Complete, NeedMore, TooLong };

class CommandLineReader {
public:
    void append(const char *data, size_t size) { pending_.append(data, size); }
    // Takes the next whole line, without its LF or CR LF and with Telnet
    // control sequences taken out. A line over the bound is TooLong, and the
    // connection cannot be read further: where the next line starts is lost.
    LineStatus next(std::string *line);

private:
    std::string pending_;
};

struct Command {
    std::string Verb;      // upper case
    std::string Argument;  // everything after the first space, spaces kept
};

// False for a line no client sends: an empty or over-long verb, a verb
// that is not letters, or a NUL or other control byte anywhere.
bool ParseCommand(const std::string &line, Command *command);
