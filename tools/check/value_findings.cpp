#include "tools/check/value_findings.h"

#include "accounting/counter_rules.h"
#include "accounting/warning_rules.h"
#include "tools/check/address_shape.h"
#include "tools/check/integer_read.h"
#include "tools/check/limit_advice.h"

namespace {

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

std::string Bytes(long long value)
{
    return std::to_string(value) + (value == 1 ? " byte" : " bytes");
}

// What a limit of this many bytes does, by the hook's own rule.
std::string Consequence(long long value, const char *covers)
{
    if (value == 0 || (value < 0 && !RefusesBelowZero()))
        return std::to_string(value) + ", which means no limit";
    if (value < 0)
        return std::to_string(value) + ", which refuses every " + covers + " command";
    return std::to_string(value) + ", a limit of " + Bytes(value);
}

// What a negative limit comes to, on Windows and on this machine.
std::string NegativeLimit(const ByteLimitValue &value, long long written)
{
    std::string hookRule = RefusesBelowZero()
                               ? std::string("the hook refuses every ") + value.Keys->Covers + " command at a limit below 0"
                               : std::string("the hook takes a limit of 0 or less as none");
    std::string platform = value.Platform;
    if (platform == "Windows")
        return "Windows reads it as 0: no limit (Wine reads it as " + std::to_string(written) + ", and " + hookRule +
               ")";
    return "Windows reads it as 0: no limit; " + platform + " reads it as " + std::to_string(value.Read) + ", and " +
           hookRule;
}

}  // namespace

bool RefusesBelowZero()
{
    FlowLimits limits = {-1, 0, 0};
    return DecideFlow(false, 0, 0, &limits).By != RefuseNone;
}

void CheckByteLimit(const ByteLimitValue &value, Findings *findings)
{
    const FlowLimitKeys &keys = *value.Keys;
    const char *covers = keys.Covers;
    IntegerText text = ReadIntegerText(value.Text);
    std::string shown = std::string(keys.ByteKey) + " = " + Quoted(value.Text);
    if (text.CommentAfter)
        findings->note(value.Line,
                       shown + ": the integer read stops at the blank; what follows is part of the value, not a comment");

    long long meant = 0;
    bool hasMeant = MeantBytes(value.Text, 1, &meant);
    // A unit says the writer counts in units, and the megabyte key does.
    bool inUnits = hasMeant && value.Text.find_first_of("kKMGTB") != std::string::npos;
    std::string cure = hasMeant && meant != value.Read ? "write " + LimitLine(keys, meant, inUnits) + " instead" : "";
    switch (JudgeIntegerRead(text, value.Read)) {
    case ReadNotPlain:
        findings->warn(value.Line,
                       shown + " is not a plain decimal number; the platform's integer read makes it " +
                           Consequence(value.Read, covers),
                       cure);
        break;
    case ReadPast32Bits:
        findings->warn(value.Line,
                       shown + " does not fit in 32 bits (the largest limit in bytes is 2147483647); the platform's "
                               "integer read makes it " + Consequence(value.Read, covers),
                       cure);
        break;
    case ReadNegativeAsZero:
    case ReadNegative:
        findings->warn(value.Line, shown + " is negative. " + NegativeLimit(value, text.Written),
                       std::string("write ") + keys.ByteKey + "=0 for no limit, or the limit you mean");
        break;
    case ReadOtherwise:
        findings->warn(value.Line, shown + ": the platform's integer read makes it " + Consequence(value.Read, covers),
                       cure);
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
    std::string meant = EntryCure(entry);
    std::string cure = meant.empty() ? "" : "use " + meant + ": write " + key + "=" + meant;
    const char *form = "four numbers 0 to 255 with dots between and no leading zeros";
    switch (ShapeOfEntry(entry)) {
    case EntryExact:
    case EntryPrefix:
        break;
    case EntryMatchesAll:
        findings->note(line, shown + " excepts every client: nothing is counted and nothing is refused");
        break;
    case EntryStarsBeforeLast:
        findings->warn(line,
                       shown + ": only the last * makes a prefix, and the ones before it stand for themselves, so it "
                               "matches only addresses that begin with " + Quoted(prefix) + ", and no client address does",
                       cure);
        break;
    case EntryTextAfterStar:
        findings->warn(line, shown + ": what follows the * is ignored, so it excepts " +
                                 (prefix.empty() ? std::string("every client")
                                                 : "every address that begins with " + Quoted(prefix)));
        break;
    case EntryNetworkMask:
        findings->warn(line,
                       shown + " can never match: the hook compares the client's address as text, and knows no "
                               "network masks" +
                           (meant.empty() ? "; a prefix such as 10.* covers whole numbers only, so list one entry for "
                                            "each prefix the network holds"
                                          : ""),
                       cure);
        break;
    case EntryLeadingZeros:
        findings->warn(line, shown + " can never match: the server writes client addresses as " + form, cure);
        break;
    case EntryHostName:
        findings->warn(line,
                       shown + " can never match: it is a host name, and the server hands the hook the client's "
                               "address (" + form + "), never a name",
                       cure);
        break;
    default:
        if (last == std::string::npos)
            findings->warn(line, shown + " can never match: an entry without * must equal a client address in full, "
                                         "and those are " + form);
        else
            findings->warn(line, shown + " can never match: no client address (" + form + ") begins with " +
                                     Quoted(prefix));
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
