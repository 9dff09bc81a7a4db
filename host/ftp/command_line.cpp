/*
 * Collects client bytes until a line feed arrives, then hands out the line for ParseCommand to
 * split into verb and argument. Bytes after the line feed stay pending, so several commands
 * received together come out one by one.
 */
#include "host/ftp/command_line.h"

namespace {

const unsigned char TelnetIac = 255;
const unsigned char TelnetWill = 251;
const unsigned char TelnetDont = 254;
const size_t MaxVerb = 8;

// Clients send Telnet's interrupt and sync ahead of ABOR; they are not
// part of any command. IAC IAC stands for the byte 255 itself.
std::string WithoutTelnetControls(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c != TelnetIac) {
            out += line[i];
            continue;
        }
        // A lone IAC at the end of the line is dropped.
        if (i + 1 >= line.size())
            break;
        unsigned char next = static_cast<unsigned char>(line[i + 1]);
        if (next == TelnetIac) {
            out += line[i];
            i++;
        } else if (next >= TelnetWill && next <= TelnetDont) {
            // With the loop's own step this skips three bytes; a sequence cut short by the line's
            // end simply ends the loop.
            i += 2;  // option negotiation: IAC, verb, option
        } else {
            i++;
        }
    }
    return out;
}

}  // namespace

LineStatus CommandLineReader::next(std::string *line)
{
    size_t end = pending_.find('\n');
    // The extra byte allows for a CR whose LF has not come yet: 1025 pending bytes may still be a
    // line of 1024.
    if (end == std::string::npos)
        return pending_.size() > MaxCommandLine + 1 ? LineStatus::TooLong : LineStatus::NeedMore;
    size_t length = end > 0 && pending_[end - 1] == '\r' ? end - 1 : end;
    if (length > MaxCommandLine)
        return LineStatus::TooLong;
    *line = WithoutTelnetControls(pending_.substr(0, length));
    // A line that is TooLong is not removed, so further calls keep returning TooLong.
    pending_.erase(0, end + 1);
    return LineStatus::Complete;
}

bool ParseCommand(const std::string &line, Command *command)
{
    // Reading the bytes as unsigned lets those from 0x80 up through; as negative values they would
    // count as control characters.
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7f)
            return false;
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    if (verb.empty() || verb.size() > MaxVerb)
        return false;
    Command parsed;
    for (char c : verb) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter)
            return false;
        // The result is built in a local, so the caller's command stays untouched when a later
        // letter is refused.
        parsed.Verb += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    }
    if (space != std::string::npos)
        parsed.Argument = line.substr(space + 1);
    *command = parsed;
    return true;
}
