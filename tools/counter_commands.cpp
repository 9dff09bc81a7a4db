// tavikctl reset and set: the counters of the current account, written with
// the hook's counter store, in the hook's order of writes, under the hook's
// own lock, so that a server counting at the same moment loses nothing.
#include <windows.h>

#include <cstdio>
#include <string>

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "base/event_clock.h"
#include "tools/counter_access.h"
#include "tools/size_text.h"
#include "tools/command_support.h"
#include "tools/commands.h"
#include "tools/usage_figures.h"

namespace {

const char NoLastResetNote[] = "the next login sets both counters to 0";

// "DownLoadFileSize = 0, UpLoadFileSize = 0, ..." in the order written.
std::string WrittenValues(const CounterWrites &writes, unsigned int lastReset)
{
    std::string text;
    for (int i = 0; i < writes.Count; i++) {
        const CounterWrite &write = writes.Writes[i];
        std::string value = write.Value == LastResetValue ? DescribeTime(lastReset) : std::to_string(write.Number);
        text += (i ? ", " : "") + std::string(CounterValueName(write.Value)) + " = " + value;
    }
    return text;
}

}  // namespace

int RunReset(const CommandLine &line)
{
    if (!line.Arguments.empty())
        return UsageError("reset takes no arguments");
    unsigned int now = TakeEventTime();
    CounterWrites writes = ResetAllWrites(now);
    bool written;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        written = MakeCounterWrites(session.key(), &writes);
    }
    if (!written) {
        std::fprintf(stderr, "tavikctl: a counter could not be written; run tavikctl status to see what is stored\n");
        return 1;
    }
    std::printf("Counters reset: %s\n", WrittenValues(writes, now).c_str());
    return 0;
}

int RunSet(const CommandLine &line)
{
    if (line.Arguments.size() < 2)
        return UsageError("set takes a counter and an amount, as in: set download 12GB");
    const std::string &which = line.Arguments[0];
    if (which != "upload" && which != "download")
        return UsageError("the counter is upload or download, not " + Quoted(which));
    TransferDirection direction = which == "upload" ? UploadDirection : DownloadDirection;
    // "12 GB" may come as two words.
    std::string amount = line.Arguments[1];
    for (size_t i = 2; i < line.Arguments.size(); i++)
        amount += " " + line.Arguments[i];
    long long count = 0;
    switch (ReadByteAmount(amount, 1, WideCountCeiling, &count)) {
    case AmountOk:
        break;
    case AmountNotWhole:
        return UsageError(Quoted(amount) + " is not a whole number of bytes; give the bytes, as in 1500000");
    case AmountTooLarge:
        return UsageError(Quoted(amount) + " is more than a count can hold (9223372036854775807 bytes)");
    default:
        return UsageError(Quoted(amount) + " is not an amount: give bytes (1500000) or a number and a unit, B, KB, "
                                           "MB, GB or TB, counted in thousands (12GB, 1.5 TB)");
    }

    CounterWrites writes = {};
    DWORD lastReset = 0;
    bool haveLastReset;
    StoredValue lastResetStored;
    {
        CounterSession session;
        if (!session.open())
            return 1;
        haveLastReset = ReadCounterValue(session.key(), LastResetValueName, &lastReset);
        lastResetStored = Examine(session.key(), LastResetValueName);
        // A count past the ceiling is stamped with the period it belongs to;
        // without a LastReset there is none, and the next login zeroes it anyway.
        if (!haveLastReset && PlanCountWrite(count).Wide) {
            std::fprintf(stderr,
                         "tavikctl: LastReset is %s, so a count of 2147483647 or more has no period to be stamped "
                         "with, and the next login sets both counters to 0; run tavikctl reset first, then set\n",
                         lastResetStored.Note.c_str());
            return 1;
        }
        writes = SetWrites(direction, count, haveLastReset, lastReset);
        if (!MakeCounterWrites(session.key(), &writes)) {
            std::fprintf(stderr, "tavikctl: the %s count could not be written; run tavikctl status to see what is "
                                 "stored\n", which.c_str());
            return 1;
        }
    }
    std::string label = which;
    label[0] = (char)(label[0] - 'a' + 'A');
    std::printf("%s count set to %s: %s\n", label.c_str(), SizeWithBytes(count).c_str(),
                WrittenValues(writes, lastReset).c_str());
    if (!haveLastReset)
        std::printf("note: LastReset is %s, so %s\n", lastResetStored.Note.c_str(), NoLastResetNote);
    return 0;
}
