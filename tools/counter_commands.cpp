// tavikctl reset and set: the counters of the current account, written with
// the hook's counter store, under the hook's own lock, so that a server
// counting at the same moment loses nothing.
#include <windows.h>

#include <cstdio>
#include <string>

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "base/event_clock.h"
#include "tools/counter_access.h"
#include "tools/tavikctl.h"

namespace {

const char NoLastResetNote[] = "the next login sets both counters to 0";

// Plain decimal digits within the counter range; anything else is refused
// rather than guessed at.
bool ParseCount(const std::string &text, int *out)
{
    if (text.empty() || text.size() > 10)
        return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > CounterCeiling)
        return false;
    *out = (int)value;
    return true;
}

}  // namespace

int RunReset(const CommandLine &line)
{
    if (!line.Arguments.empty())
        return UsageError("reset takes no arguments");
    unsigned int now = TakeEventTime();
    bool written;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        written = WriteResetCounters(session.key(), now);
    }
    if (!written) {
        std::fprintf(stderr, "tavikctl: a counter could not be written; run status to see what is stored\n");
        return 1;
    }
    std::printf("Counters reset: %s = 0, %s = 0, %s = %s\n", DownloadValueName, UploadValueName, LastResetValueName,
                DescribeTime(now).c_str());
    return 0;
}

int RunSet(const CommandLine &line)
{
    if (line.Arguments.size() != 2)
        return UsageError("set takes a counter and a number");
    const std::string &which = line.Arguments[0];
    const char *name = which == "upload" ? UploadValueName : which == "download" ? DownloadValueName : nullptr;
    if (!name)
        return UsageError("the counter is upload or download");
    int value = 0;
    if (!ParseCount(line.Arguments[1], &value))
        return UsageError("the number is plain decimal digits, 0 to 2147483647");

    StoredValue lastReset;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        if (!WriteCounterValue(session.key(), name, (DWORD)value)) {
            std::fprintf(stderr, "tavikctl: %s could not be written\n", name);
            return 1;
        }
        lastReset = Examine(session.key(), LastResetValueName);
    }
    std::printf("%s = %d\n", name, value);
    if (!lastReset.Valid)
        std::printf("note: LastReset is %s, so %s\n", lastReset.Note.c_str(), NoLastResetNote);
    return 0;
}
