/*
 * Explains why an address that no exception entry matched is not excepted. An address that is not
 * in the server's own form ends the search at once with a single hint. Otherwise the lines are
 * gone through in file order, and an exception key takes one of two paths: the first line of a
 * number the walk reached is judged by the form of its value, while a line the walk does not read
 * is reported with the reason, if its value would match or was meant to cover the address. The
 * result may be empty.
 */
#include "tools/check/address_hints.h"

#include <cstring>

#include "settings/settings_rules.h"
#include "settings/settings_schema.h"
#include "tools/check/address_shape.h"

namespace {

std::string Quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// The number of an ExceptIp key as written: -1 when it is no plain number,
// 0 for leading zeros or 0 itself (names the walk never asks for).
int EntryNumber(const std::string &name, bool *leadingZero)
{
    std::string digits = name.substr(strlen(ExceptKeyPrefix));
    *leadingZero = false;
    // At most nine digits keep std::stoi within an int: 999999999 passes, a tenth digit gives -1.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    *leadingZero = digits[0] == '0';
    return *leadingZero ? 0 : std::stoi(digits);
}

bool IsExceptName(const std::string &name)
{
    // At least one character must follow the prefix. EntryNumber relies on this test, since its
    // substr throws on a name shorter than the prefix.
    size_t prefix = strlen(ExceptKeyPrefix);
    return name.size() > prefix && SameName(name.substr(0, prefix), ExceptKeyPrefix);
}

// What the entry's writer got wrong, for an entry the walk reads.
std::string ReadEntryHint(const std::string &shown, const std::string &entry, const std::string &address)
{
    std::string cure = EntryCure(entry);
    std::string use = cure.empty() ? "" : ": use " + cure;
    switch (ShapeOfEntry(entry)) {
    case EntryNetworkMask:
        return EntryMeantToCover(entry, address)
                   ? shown + " looks meant to cover it, but the hook compares addresses as text and knows no network "
                             "masks" + (cure.empty() ? std::string("; list the prefixes the network holds") : use)
                   : "";
    case EntryStarsBeforeLast:
        return EntryMeantToCover(entry, address)
                   ? shown + " looks meant to cover it, but only the last * makes a prefix; the ones before it stand "
                             "for themselves" + use
                   : "";
    case EntryLeadingZeros:
        return EntryMeantToCover(entry, address)
                   ? shown + " looks meant to cover it, but the server writes addresses without leading zeros" + use
                   : "";
    case EntryHostName:
        if (EntryMeantToCover(entry, address))
            return shown + " looks meant to cover it, but it is a host name, and the hook sees only addresses" + use;
        return shown + " is a host name, and the hook sees only the client's address, so it matches no client; if "
                       "it names this machine, write its address instead";
    default:
        return "";
    }
}

}  // namespace

std::vector<std::string> AddressHints(const std::string &address, const std::vector<IniLine> &lines,
                                      const std::vector<std::string> &read)
{
    std::vector<std::string> hints;
    if (!FitsIpv4(address, true)) {
        std::string canonical = CanonicalIpv4(address);
        if (!canonical.empty())
            hints.push_back("the server writes this address as " + canonical + ", without leading zeros, and the "
                            "hook compares addresses as text: try test-address " + canonical);
        else
            hints.push_back("the server hands the hook each client's address as four numbers 0 to 255 with dots "
                            "between, never a host name or other text, so no entry is tested against this one");
        return hints;
    }

    // The header's line number tells the first such section from later ones of the same name; 0
    // means there is none.
    int firstGlobal = 0;
    for (const IniLine &line : lines)
        if (line.Kind == SectionLine && SameName(line.Section, GlobalSection) && !firstGlobal)
            firstGlobal = line.Number;

    std::vector<bool> seen(read.size() + 1, false);  // the line the walk reads for each number
    for (const IniLine &line : lines) {
        if (line.Kind != EntryLine || !IsExceptName(line.Name))
            continue;
        std::string shown = line.Name + " = " + Quoted(line.Value) + " (line " + std::to_string(line.Number) + ")";
        bool leadingZero = false;
        int number = EntryNumber(line.Name, &leadingZero);
        bool inList = line.SectionStart == firstGlobal && firstGlobal != 0 && number >= 1 &&
                      number <= (int)read.size();
        // The value judged is the one the walk returned, not the line's own text. A repeat of a
        // number already seen falls through and is reported as unread.
        if (inList && !seen[number]) {
            seen[number] = true;
            std::string hint = ReadEntryHint(shown, read[number - 1], address);
            if (!hint.empty())
                hints.push_back(hint);
            continue;
        }
        // Unread entries that have nothing to do with this address are passed over.
        if (!MatchesExceptEntry(line.Value.c_str(), address.c_str()) && !EntryMeantToCover(line.Value, address))
            continue;
        // The order matters: place is tested before number, so the last branch is left with a
        // repeated key in the right section and within the list. With two entries read, number 4
        // is told that the list ends at 3.
        std::string why;
        if (line.Section.empty())
            why = "it stands above the first [section]";
        else if (!SameName(line.Section, GlobalSection))
            why = "it is in [" + line.Section + "], and the hook reads exception entries only in [" +
                  GlobalSection + "]";
        else if (line.SectionStart != firstGlobal)
            why = "it is in a second [" + line.Section + "], and the profile read looks only in the first";
        else if (leadingZero) {
            // A number of 7 written as 007 is shown as the 7 the hook asks for; zeros alone leave
            // no digit to show.
            size_t significant = line.Name.find_first_not_of("0", strlen(ExceptKeyPrefix));
            why = significant == std::string::npos
                      ? std::string("the list starts at ") + ExceptKeyPrefix + "1"
                      : "the hook asks for " + std::string(ExceptKeyPrefix) + line.Name.substr(significant) +
                            ", without leading zeros";
        }
        else if (number < 0)
            why = std::string("an exception key is ") + ExceptKeyPrefix + " followed by a number";
        else if (number > (int)read.size())
            why = "the list ends at " + std::string(ExceptKeyPrefix) + std::to_string(read.size() + 1) +
                  ", which is missing or empty";
        else
            why = line.Name + " is set on an earlier line, and that one counts";
        hints.push_back(shown + " would except it, but is never read: " + why);
    }
    return hints;
}
