#include "tools/check/value_findings.h"

#include "accounting/warning_rules.h"
#include "tools/check/address_shape.h"
#include "tools/check/integer_read.h"

namespace {

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string Bytes(long long value)
{
    return std::to_string(value) + (value == 1 ? " byte" : " bytes");
}

// What a limit of this many bytes does.
std::string Consequence(long long value, const char *covers)
{
    if (value == 0)
        return "0, which means no limit";
    if (value < 0)
        return std::to_string(value) + ", which refuses every " + covers + " command";
    return std::to_string(value) + ", a limit of " + Bytes(value);
}

}  // namespace

void CheckByteLimit(const ByteLimitValue &value, Findings *findings)
{
    const FlowLimitKeys &keys = *value.Keys;
    const char *covers = keys.Covers;
    IntegerText text = ReadIntegerText(value.Text);
    std::string shown = std::string(keys.ByteKey) + " = " + Quoted(value.Text);
    if (text.CommentAfter)
        findings->note(value.Line,
                       shown + ": the integer read stops at the blank; what follows is part of the value, not a comment");

    switch (JudgeIntegerRead(text, value.Read)) {
    case ReadNotPlain:
        findings->warn(value.Line, shown + " is not a plain decimal number; the platform's integer read makes it " +
                                       Consequence(value.Read, covers));
        break;
    case ReadPast32Bits:
        findings->warn(value.Line, shown + " does not fit in 32 bits (the largest limit is 2147483647); the "
                                           "platform's integer read makes it " + Consequence(value.Read, covers));
        break;
    case ReadNegativeAsZero:
        findings->warn(value.Line, shown + " is negative, and this platform's integer read makes it 0, which means "
                                           "no limit; where negative numbers pass through, it refuses every " +
                                       covers + " command");
        break;
    case ReadOtherwise:
        findings->warn(value.Line, shown + ": the platform's integer read makes it " + Consequence(value.Read, covers));
        break;
    case ReadNegative:
        findings->warn(value.Line, shown + " is negative: it refuses every " + std::string(covers) +
                                       " command (where the platform's integer read makes negative numbers 0, there "
                                       "is no limit)");
        break;
    case ReadEmpty:
    case ReadAsWritten:
        break;
    }
    if (value.Read != 0 && value.MessageEmpty)
        findings->warn(value.Line, std::string(keys.ByteKey) + " is set but " + keys.MessageKey +
                                       " is missing or empty, so refused clients get an empty reply");
}

void CheckExceptEntry(const std::string &key, const std::string &entry, int line, Findings *findings)
{
    std::string shown = key + " = " + Quoted(entry);
    size_t last = entry.rfind('*');
    std::string prefix = last == std::string::npos ? entry : entry.substr(0, last);
    switch (ShapeOfEntry(entry)) {
    case EntryExact:
    case EntryPrefix:
        break;
    case EntryMatchesAll:
        findings->note(line, shown + " excepts every client: nothing is counted and nothing is refused");
        break;
    case EntryStarsBeforeLast:
        findings->warn(line, shown + ": only the last * makes a prefix, and the ones before it stand for themselves, "
                                     "so it matches only addresses that begin with " + Quoted(prefix) +
                                 ", and no client address does");
        break;
    case EntryTextAfterStar:
        findings->warn(line, shown + ": what follows the * is ignored, so it excepts " +
                                 (prefix.empty() ? std::string("every client")
                                                 : "every address that begins with " + Quoted(prefix)));
        break;
    default:
        if (last == std::string::npos)
            findings->warn(line, shown + " can never match: an entry without * must equal a client address in full, "
                                         "and those are four numbers 0 to 255 with dots between and no leading zeros");
        else
            findings->warn(line, shown + " can never match: no client address (four numbers 0 to 255 with dots "
                                         "between and no leading zeros) begins with " + Quoted(prefix));
        break;
    }
}

void CheckWarnPercent(const std::string &text, int read, int line, Findings *findings)
{
    if (text.empty())
        return;
    std::string shown = std::string(WarnPercentKey) + " = " + Quoted(text);
    std::string effect = WarnPercentUsable(read)
                             ? "the hook warns once a count passes " + std::to_string(read) + "% of its limit"
                             : "the warning is off";
    IntegerText number = ReadIntegerText(text);
    if (!number.Plain || number.CommentAfter) {
        findings->warn(line, shown + " is not a whole number; the platform's integer read makes it " +
                                 std::to_string(read) + ", so " + effect);
        return;
    }
    if (number.Written != read)
        findings->warn(line, shown + ": the platform's integer read makes it " + std::to_string(read) + ", so " + effect);
    else if (read < 0)
        findings->warn(line, shown + " is negative, so the warning is off; a warning wants a whole number from 1 to 99");
    else if (read == 0)
        findings->warn(line, shown + " is 0, so the warning is off; a warning wants a whole number from 1 to 99");
    else if (read >= 100)
        findings->warn(line, shown + " is 100 or more, so the warning is off; a warning wants a whole number from 1 "
                                     "to 99");
}
