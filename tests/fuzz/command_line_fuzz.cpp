// The bytes of a control connection, whatever a client sends and however the
// network cuts them up. The first byte picks the size of the pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ftp/command_line.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

struct Outcome {
    std::vector<std::string> Lines;
    bool TooLong = false;
};

void Drain(CommandLineReader &reader, Outcome *outcome)
{
    std::string line;
    LineStatus status;
    while (!outcome->TooLong && (status = reader.next(&line)) != LineStatus::NeedMore) {
        if (status == LineStatus::TooLong)
            outcome->TooLong = true;
        else
            outcome->Lines.push_back(line);
    }
}

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

void CheckCommand(const std::string &line)
{
    FUZZ_CHECK(line.size() <= MaxCommandLine);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    Command command;
    if (!ParseCommand(line, &command))
        return;
    FUZZ_CHECK(!command.Verb.empty() && command.Verb.size() <= 8);
    for (char c : command.Verb)
        FUZZ_CHECK(c >= 'A' && c <= 'Z');
    // What the session acts on never holds a byte that could end a reply
    // line or reach a file name as a control character.
    for (unsigned char c : command.Argument)
        FUZZ_CHECK(!IsControl(c));
    FUZZ_CHECK(command.Argument.size() < line.size());
    std::string rebuilt = line.substr(0, command.Verb.size());
    for (char &c : rebuilt)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    FUZZ_CHECK(rebuilt == command.Verb);
    if (line.size() > command.Verb.size())
        FUZZ_CHECK(line[command.Verb.size()] == ' ' && line.substr(command.Verb.size() + 1) == command.Argument);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = data[0] % 64 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    size--;

    CommandLineReader whole;
    Outcome all;
    whole.append(bytes, size);
    Drain(whole, &all);

    CommandLineReader pieces;
    Outcome cut;
    for (size_t offset = 0; offset < size && !cut.TooLong; offset += piece) {
        pieces.append(bytes + offset, size - offset < piece ? size - offset : piece);
        Drain(pieces, &cut);
    }

    // Where the network cuts the stream must not change a single command.
    FUZZ_CHECK(all.Lines == cut.Lines);
    FUZZ_CHECK(all.TooLong == cut.TooLong);
    // Every LF ends one command, none is lost or made up.
    if (!all.TooLong)
        FUZZ_CHECK(all.Lines.size() == static_cast<size_t>(std::count(bytes, bytes + size, '\n')));
    for (const std::string &line : all.Lines)
        CheckCommand(line);
    return 0;
}
