/*
 * Turns each value of a settings file into warnings and notes, by comparing the text as written
 * with what the hook makes of it. The functions share no state: each takes the text, the number
 * already read and a line number, and adds to the Findings it is handed. Where a suggestion can be
 * worked out, it goes along as the finding's cure; an empty cure means there is none. The two
 * limit checks belong together, since CheckByteLimit stays silent where the megabyte key rules and
 * CheckMegabyteLimit reports the unused byte key instead.
 */
#include "tools/check/value_findings.h"

#include <algorithm>

#include "accounting/counter_rules.h"
#include "accounting/warning_rules.h"
#include "tools/check/address_shape.h"
#include "tools/check/effect_summary.h"
#include "tools/check/integer_read.h"
#include "tools/check/limit_advice.h"
#include "tools/check/name_suggestions.h"
#include "tools/ini_lines.h"
#include "tools/size_text.h"

namespace {

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// What a limit of this many bytes does, by the hook's own rule.
std::string Consequence(long long value, const char *covers)
{
    // A negative value lands here only when the hook's rule takes it as no limit; otherwise it
    // falls through to the refusal text below. Zero means no limit under either rule.
    if (value == 0 || (value < 0 && !RefusesBelowZero()))
        return std::to_string(value) + ", which means no limit";
    if (value < 0)
        return std::to_string(value) + ", which refuses every " + covers + " command";
    return std::to_string(value) + ", a limit of " + SizeWithBytes(value);
}

// What a negative limit comes to, on Windows and on this machine.
std::string NegativeLimit(const ByteLimitValue &value, long long written)
{
    // The two platforms differ on a negative number, so the sentence gives both readings. On
    // Windows the number Wine would give is taken from the written text, because value.Read no
    // longer shows it.
    std::string hookRule = RefusesBelowZero() ? std::string("the hook refuses every ") + value.Keys->Covers +
                                                    " command at a limit below 0"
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
    // Asks DecideFlow itself, with a first limit of -1 and counts of 0, so that the messages
    // follow the hook's rule if that rule changes.
    FlowLimits limits = {-1, 0, 0};
    return DecideFlow(false, 0, 0, &limits).By != RefuseNone;
}

// Compares three things: the text, the number the platform read (value.Read) and the number the
// writer seems to have meant. The first two choose the finding; the third only supplies the cure.
void CheckByteLimit(const ByteLimitValue &value, Findings *findings)
{
    if (value.MegabytesRule)
        return;  // the megabyte key's findings say that this one is not used
    const FlowLimitKeys &keys = *value.Keys;
    const char *covers = keys.Covers;
    IntegerText text = ReadIntegerText(value.Text);
    std::string shown = std::string(keys.ByteKey) + " = " + Quoted(value.Text);
    if (text.CommentAfter)
        findings->note(value.Line, shown + ": the integer read stops at the blank; what follows is part of the value, "
                                           "not a comment");

    long long meant = 0;
    bool hasMeant = MeantBytes(value.Text, 1, &meant);
    // A unit says the writer counts in units, and the megabyte key does.
    bool inUnits = hasMeant && value.Text.find_first_of("kKMGTB") != std::string::npos;
    // No cure is offered when the meant size equals the one read, since the suggested line would
    // change nothing in effect.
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
    // Both verdicts share one message, because NegativeLimit already tells the platforms apart.
    // The cure cannot be worked out from the number, so it offers 0 or a limit of the user's
    // choice.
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
    // Stands outside the switch, so it is added to whatever the switch reported. A value read as 0
    // sets no limit and so needs no reply text.
    if (value.Read != 0 && value.MessageEmpty)
        findings->warn(value.Line, std::string(keys.ByteKey) + " is set but " + keys.MessageKey +
                                       " is missing or empty, so refused clients get an empty reply");
}

// Explains why an entry will not match as it seems to say. Exact addresses and plain prefixes give
// no finding; an entry that excepts everybody is a note, since it works as written.
void CheckExceptEntry(const std::string &key, const std::string &entry, int line, Findings *findings)
{
    std::string shown = key + " = " + Quoted(entry);
    size_t last = entry.rfind('*');
    // The cut is at the last star: "10.0.*" gives the prefix "10.0.", while "10.*.*" gives
    // "10.*.", which still holds a star that no address contains. Without a star the whole entry
    // is kept.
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
                               "matches only addresses that begin with " + Quoted(prefix) +
                           ", and no client address does",
                       cure);
        break;
    // With text after the star the entry still works, only more widely than it looks: "10.1.*5"
    // excepts all that begins with "10.1.", and "*5" has an empty prefix, so it excepts every
    // client.
    case EntryTextAfterStar:
        findings->warn(line, shown + ": what follows the * is ignored, so it excepts " +
                                 (prefix.empty() ? std::string("every client")
                                                 : "every address that begins with " + Quoted(prefix)));
        break;
    case EntryNetworkMask:
        // The advice to list several prefixes appears only when EntryCure found no single entry to
        // suggest; otherwise the cure says what to write.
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
        // What is left is told apart by the star alone: without one the whole entry had to equal
        // an address, with one the prefix had to begin it.
        if (last == std::string::npos)
            findings->warn(line, shown + " can never match: an entry without * must equal a client address in full, "
                                         "and those are " + form);
        else
            findings->warn(line, shown + " can never match: no client address (" + form + ") begins with " +
                                     Quoted(prefix));
        break;
    }
}

namespace {

std::string Trimmed(const std::string &text)
{
    size_t start = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    // Text of blanks alone gives "", because start is then npos and must not reach substr.
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// "2000 MB (2.00 GB)"
std::string Megabytes(long long megabytes)
{
    return std::to_string(megabytes) + " MB (" + DecimalSize(megabytes * BytesPerMegabyte) + ")";
}

// The digits of a number that says more than the cap it is read up to.
bool PastCap(const std::string &text, long long cap)
{
    // Compares digits as text, so a number too long for any integer type cannot overflow. Leading
    // zeros go first; then the longer string is the larger number, and at equal length text order
    // is number order. With a cap of 1000, "0999" becomes "999" and is not past it, while "1001
    // MB" becomes "1001" and is.
    std::string digits = Trimmed(text);
    size_t end = 0;
    while (end < digits.size() && digits[end] >= '0' && digits[end] <= '9')
        end++;
    digits = digits.substr(0, end);
    // For digits that are all zeros find_first_not_of gives npos; the min turns that into the full
    // length, so the string ends up empty and counts as below the cap.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    std::string largest = std::to_string(cap);
    return digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest);
}

// Three items give "50%, 80% and 95%", two give "50% and 80%", one stands alone and none gives "".
std::string Joined(const std::vector<std::string> &items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); i++)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

}  // namespace

// Reports first what the text itself does, then how it stands beside the byte key of the same
// limit. An empty text is no finding here, as the byte key's own check then speaks.
void CheckMegabyteLimit(const MegabyteLimitValue &value, Findings *findings)
{
    const FlowLimitKeys &keys = *value.Keys;
    if (value.Text.empty())
        return;
    std::string shown = std::string(keys.MegabyteKey) + " = " + Quoted(value.Text);
    long long megabytes = 0;
    const char *restStart = nullptr;
    // restStart points into value.Text, to what follows the digits. It is kept untrimmed beside
    // rest, because a blank before a semicolon decides below whether the text looks like a
    // comment.
    bool digits = ReadLeadingNumber(value.Text.c_str(), MaxLimitMegabytes, &megabytes, &restStart);
    std::string rest = Trimmed(restStart ? restStart : "");
    long long meant = 0;
    bool hasMeant = MeantBytes(value.Text, BytesPerMegabyte, &meant);
    std::string cure = hasMeant && meant != megabytes * BytesPerMegabyte
                           ? "write " + LimitLine(keys, meant, true) + " instead"
                           : "";
    std::string byteKey = keys.ByteKey;
    std::string decides = value.ByteText.empty() ? "there is no " + std::string(keys.Name) + " limit"
                                                 : byteKey + " = " + Quoted(value.ByteText) + " decides";

    // Without a leading digit no megabyte limit exists, so the checks below, which compare it with
    // the byte key, do not apply.
    if (!digits) {
        findings->warn(value.Line,
                       shown + " does not begin with a digit" +
                           (value.Text[0] == '-' || value.Text[0] == '+' ? " (a megabyte limit has no sign)" : "") +
                           ", so it sets no limit and " + decides,
                       cure);
        return;
    }
    // At most one of these three is reported, and the cap comes first since it changes the number
    // itself. "2000 ;note" is taken for a comment and "2 GB" for a unit that is ignored, leaving 2
    // MB. A rest that is not empty also shows that restStart is set, so its first character can be
    // read.
    if (PastCap(value.Text, MaxLimitMegabytes))
        findings->warn(value.Line, shown + " is more than the largest limit, so it reads as " +
                                       Megabytes(MaxLimitMegabytes));
    else if (!rest.empty() && rest[0] == ';' && (restStart[0] == ' ' || restStart[0] == '\t'))
        findings->warn(value.Line,
                       shown + " reads as " + Megabytes(megabytes) +
                           ": profile files know no comments after a value, and what follows the number is ignored",
                       "write " + std::string(keys.MegabyteKey) + "=" + std::to_string(megabytes) +
                           ", and the comment on a line of its own");
    else if (!rest.empty())
        findings->warn(value.Line,
                       shown + " reads as " + Megabytes(megabytes) +
                           ": the key counts megabytes, and what follows the leading digits is ignored",
                       cure);

    // Zero hands the decision to the byte key. That is worth saying only when a byte key is
    // written; past this return megabytes is above 0 and the megabyte key rules.
    if (megabytes == 0) {
        if (!value.ByteText.empty())
            findings->note(value.Line, shown + " sets no limit, so " + decides);
        return;
    }
    // A byte key of 0 beside it, as the shipped file has them, says nothing
    // the megabyte key contradicts: which key rules is worth a note only.
    IntegerText byteNumber = ReadIntegerText(value.ByteText);
    if (byteNumber.Plain && byteNumber.Written == 0 && !byteNumber.CommentAfter)
        findings->note(value.ByteLine, byteKey + " = 0 is not used: " + keys.MegabyteKey + " = " + Quoted(value.Text) +
                                           " rules the " + keys.Name + " limit");
    else if (!value.ByteText.empty())
        findings->warn(value.ByteLine, byteKey + " is not used: " + keys.MegabyteKey + " = " + Quoted(value.Text) +
                                           " is set too, and a megabyte limit above 0 rules the " + keys.Name +
                                           " limit");
    if (value.MessageEmpty)
        findings->warn(value.Line, std::string(keys.MegabyteKey) + " is set but " + keys.MessageKey +
                                       " is missing or empty, so refused clients get an empty reply");
}

// Splits at commas and blanks and records a fate for each piece, in the order written. It has to
// follow the same rules as ReadWarnLevels, whose result CheckWarnLevels shows next to these
// reasons.
std::vector<WarnMember> WarnMembers(const std::string &text)
{
    std::vector<WarnMember> members;
    std::vector<long long> kept;
    size_t at = 0;
    auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t'; };
    while (at < text.size()) {
        while (at < text.size() && separator(text[at]))
            at++;
        // Separators at the end of the text leave nothing to read, so they must not add an empty
        // member.
        if (at == text.size())
            break;
        size_t end = at;
        while (end < text.size() && !separator(text[end]))
            end++;
        WarnMember member = {text.substr(at, end - at), MemberKept, 0, ""};
        at = end;
        // As the hook reads it: at most 31 characters of a member count.
        std::string read = member.Text.substr(0, 31);
        const char *rest = nullptr;
        // The cap of 1000 lies above 99, so a larger number still ends as too high. A repeat is
        // tested before the count of kept levels: in "50,80,80,90,95,99" the second 80 is
        // repeated, 90 and 95 fill the four places, and 99 is past four. A second 80 at the end
        // would still be called repeated.
        if (!ReadLeadingNumber(read.c_str(), 1000, &member.Level, &rest))
            member.Fate = MemberNoDigit;
        else if (member.Level < 1)
            member.Fate = MemberZero;
        else if (member.Level > 99)
            member.Fate = MemberTooHigh;
        else if (std::find(kept.begin(), kept.end(), member.Level) != kept.end())
            member.Fate = MemberRepeated;
        else if (kept.size() == MaxWarnLevels)
            member.Fate = MemberPastFour;
        else
            kept.push_back(member.Level);
        // rest points into read, which ends with this turn of the loop, so its text has to be
        // copied into the member now.
        member.Rest = rest ? rest : "";
        members.push_back(member);
    }
    return members;
}

// Sorts the members into dropped, misread and repeated, then says in one sentence what the hook
// does as a result. The levels in effect come from ReadWarnLevels itself, not from the members.
void CheckWarnLevels(const std::string &text, int line, Findings *findings)
{
    if (text.empty())
        return;
    std::string shown = std::string(WarnPercentKey) + " = " + Quoted(text);
    std::vector<WarnMember> members = WarnMembers(text);
    std::vector<std::string> dropped, misread, repeated;
    bool pastFour = false;
    for (const WarnMember &member : members) {
        if (member.Text == "%")
            continue;  // "80 %": the sign stands apart and is ignored
        // "80%" is taken as meant, but "80.5" is kept as level 80 with ".5" left over, which the
        // writer may not expect.
        if (member.Fate == MemberKept && !member.Rest.empty() && member.Rest != "%")
            misread.push_back(Quoted(member.Text) + " reads as " + std::to_string(member.Level));
        else if (member.Fate == MemberRepeated)
            repeated.push_back(std::to_string(member.Level));
        else if (member.Fate != MemberKept)
            dropped.push_back(member.Fate == MemberNoDigit ? Quoted(member.Text) : member.Text);
        pastFour = pastFour || member.Fate == MemberPastFour;
    }
    WarnLevelSet levels = ReadWarnLevels(text.c_str()).Set;
    std::string kept;
    std::vector<std::string> percents;
    for (int i = 0; i < levels.Count; i++) {
        kept += (i ? "," : "") + std::to_string(levels.Levels[i]);
        percents.push_back(std::to_string(levels.Levels[i]) + "%");
    }
    std::string effect = levels.Count ? "so the hook warns at " + Joined(percents) : "so the warning is off";
    // With no level left there is nothing to suggest, so the cure stays empty.
    std::string cure = levels.Count ? "write " + std::string(WarnPercentKey) + "=" + kept : "";
    // Dropped and misread members go into one warning, so the effect and the cure are given once.
    // Repeats change nothing in effect and get a note of their own.
    if (!dropped.empty()) {
        std::string why = pastFour ? "a level is a whole number from 1 to 99, and only the first four count"
                                   : "a level is a whole number from 1 to 99";
        findings->warn(line,
                       shown + ": " + Joined(dropped) + (dropped.size() == 1 ? " is" : " are") + " dropped (" + why +
                           ")" + (misread.empty() ? "" : ", and " + Joined(misread)) + ", " + effect,
                       cure);
    } else if (!misread.empty()) {
        findings->warn(line, shown + ": " + Joined(misread) + ", " + effect, cure);
    }
    if (!repeated.empty())
        findings->note(line, shown + ": " + Joined(repeated) + " stands there more than once; each level warns once");
}

void CheckResetPeriod(const std::string &text, int line, Findings *findings)
{
    if (text.empty())
        return;
    const char *const names[] = {"Day", "Week", "Month"};
    for (const char *name : names)
        if (SameName(text, name))
            return;
    std::string shown = std::string(ResetPeriodKey) + " = " + Quoted(text);
    // The pair of pointers is a range over names, so it makes a list of three strings.
    std::string meant = ClosestName(text, {names, names + 3});
    // A last try for words too far off for ClosestName: "Monatlich" is at least 4 edits from
    // "Month", yet shares "Mon" with it. The three names differ in their first three letters, so
    // at most one fits.
    if (meant.empty() && (text.size() >= 3))
        for (const char *name : names)
            if (SameName(text.substr(0, 3), std::string(name).substr(0, 3)))
                meant = name;  // "Daily", "Weekly", "Monthly"
    findings->warn(line, shown + " is not Day, Week or Month (in any case), so the hook resets each day",
                   meant.empty() ? "" : "write " + std::string(ResetPeriodKey) + "=" + meant);
}

// read is the platform's integer for the same text, and EffectiveStartDay turns it into the day in
// use. A difference between the two means that the written day is out of range.
void CheckPeriodStartDay(const std::string &text, int read, ResetPeriodKind period, int line, Findings *findings)
{
    if (text.empty())
        return;
    std::string shown = std::string(PeriodStartDayKey) + " = " + Quoted(text);
    if (period == PeriodDay) {
        findings->note(line, shown + " has no effect: " + ResetPeriodKey + " is Day (Week or Month takes a start day)");
        return;
    }
    bool week = period == PeriodWeek;
    int used = EffectiveStartDay(period, read);
    std::string usedText = week ? std::to_string(used) + " (" + WeekdayName(used) + ")"
                                : std::to_string(used) + " (the " + Ordinal(used) + ")";
    std::string range = week ? "1 (Monday) to 7 (Sunday) for a weekly reset" : "1 to 31 for a monthly reset";
    // A weekday written as a name, as people say it.
    std::string cure;
    // Runs for a weekly reset only. "Friday" holds no number to read, so the day for the cure is
    // found by name, here 5.
    for (int day = 1; week && day <= 7; day++)
        if (SameName(Trimmed(text), WeekdayName(day)) || SameName(Trimmed(text), std::string(WeekdayName(day), 3)))
            cure = "write " + std::string(PeriodStartDayKey) + "=" + std::to_string(day);
    IntegerText number = ReadIntegerText(text);
    IntegerReadVerdict verdict = JudgeIntegerRead(number, read);
    if (verdict == ReadNotPlain || verdict == ReadOtherwise || verdict == ReadPast32Bits) {
        // A weekday found above is the better cure. Failing that, the number read is offered, but
        // only if it is in range; otherwise nothing sensible can be suggested.
        bool inRange = used == read;
        findings->warn(line,
                       shown + " is not a plain number; the platform's integer read makes it " + std::to_string(read) +
                           (inRange ? "" : ", which is outside " + range) + ", so the hook uses " + usedText,
                       cure.empty() && inRange ? "write " + std::string(PeriodStartDayKey) + "=" + std::to_string(read)
                                               : cure);
        return;
    }
    // Plain numbers out of range end here, as do negative ones, whose verdicts the test above
    // leaves out.
    if (used != read) {
        findings->warn(line, shown + " is outside " + range + ", so the hook uses " + usedText, cure);
        return;
    }
    // 28 is the last day that every month has. A start day of 29 or 30 moves in shorter months,
    // and 31 means the last day throughout.
    if (!week && used > 28)
        findings->note(line, shown + (used == 31 ? ": each month's last day starts a period"
                                                 : ": in a month shorter than that, its last day starts the period"));
}

