/*
 * Keeps two kinds of output from mixing on stdout: one lock guards the stream, the mid-line flag
 * and the held notices, which are printed once the window text ends a line.
 */
#include "host/ftp/console_lines.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex OutputLock;
bool MidLine = false;
std::string Held;

void Write(const std::string &text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void PrintWindowText(const std::string &text)
{
    // A terminal or a pipe would show a CR before each LF twice.
    std::string out;
    for (char c : text)
        if (c != '\r')
            out += c;
    std::lock_guard<std::mutex> lock(OutputLock);
    Write(out);
    // A piece with nothing left after the CRs are removed does not change whether a line is open.
    if (!out.empty())
        MidLine = out.back() != '\n';
    if (!MidLine && !Held.empty()) {
        Write(Held);
        Held.clear();
    }
}

void PrintServerLine(const std::string &line)
{
    std::lock_guard<std::mutex> lock(OutputLock);
    if (MidLine) {
        Held += line + "\n";
        return;
    }
    Write(line + "\n");
}
