/*
 * Sorts exception entries by their written form, rewrites those in a mistaken form as text the
 * hook can match, and decides whether an entry was meant for an address. The rewrite starts from
 * the shape, and the coverage test runs the rewritten entry through MatchesExceptEntry; only
 * network masks are compared by bits instead. Numbers are read in two ways: strictly, as the
 * server writes them, and loosely, with leading zeros allowed. What passes loosely but not
 * strictly is how leading zeros are recognised.
 */
#include "tools/check/address_shape.h"

#include <vector>

#include "settings/settings_rules.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::vector<std::string> Split(const std::string &text, char separator)
{
    // There is at least one part, even for empty text, so back() is valid. A separator at the end
    // leaves an empty last part: "10.0." gives "10", "0" and "".
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

bool AllDigits(const std::string &text)
{
    // Empty text must fail here, because callers pass what succeeds to std::stoi, which throws on
    // it.
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsDigit(c))
            return false;
    return true;
}

// A number of the server's form: 0 to 255, no leading zero.
bool Octet(const std::string &digits)
{
    return AllDigits(digits) && digits.size() <= 3 && (digits.size() == 1 || digits[0] != '0') &&
           std::stoi(digits) <= 255;
}

// 0 to 255 with up to three digits, leading zeros allowed; -1 otherwise.
int LooseOctet(const std::string &digits)
{
    if (!AllDigits(digits) || digits.size() > 3)
        return -1;
    int value = std::stoi(digits);
    return value <= 255 ? value : -1;
}

bool LooseAddress(const std::string &text, unsigned int *address)
{
    std::vector<std::string> parts = Split(text, '.');
    if (parts.size() != 4)
        return false;
    unsigned int value = 0;
    for (const std::string &part : parts) {
        int octet = LooseOctet(part);
        if (octet < 0)
            return false;
        value = value << 8 | (unsigned int)octet;
    }
    *address = value;
    return true;
}

std::string AddressText(unsigned int address)
{
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 255) + "." +
           std::to_string(address >> 8 & 255) + "." + std::to_string(address & 255);
}

// "10.0.0.0/8" as its network and the length of its mask.
bool NetworkAndMask(const std::string &entry, unsigned int *network, int *bits)
{
    size_t slash = entry.find('/');
    // The slash and at most two digits may remain, which keeps std::stoi in range; "/32" is three
    // characters long.
    if (slash == std::string::npos || !AllDigits(entry.substr(slash + 1)) || entry.size() - slash > 3)
        return false;
    *bits = std::stoi(entry.substr(slash + 1));
    return *bits <= 32 && LooseAddress(entry.substr(0, slash), network);
}

unsigned int MaskOf(int bits)
{
    // Shifting a 32-bit value by 32 is undefined, so a mask of 0 bits needs its own case. 12 bits
    // give 0xFFF00000.
    return bits == 0 ? 0u : 0xFFFFFFFFu << (32 - bits);
}

bool IsHostName(const std::string &entry)
{
    // Without the demand for a letter, an unfinished address such as 10.0.0 would pass as a host
    // name.
    bool letter = false;
    for (char c : entry) {
        if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '.')
            return false;
        letter = letter || IsLetter(c);
    }
    return letter;
}

// "192.168.*.*" and "192.168.*": numbers, then stars standing for whole
// numbers; the count of numbers before the first star, or -1.
int NumbersBeforeStars(const std::string &entry)
{
    std::vector<std::string> parts = Split(entry, '.');
    if (parts.size() > 4)
        return -1;
    int numbers = 0;
    while (numbers < (int)parts.size() && LooseOctet(parts[numbers]) >= 0)
        numbers++;
    // Numbers without a star are no pattern. "192.168.*.*" gives 2, "*.*" gives 0, and "10.*.5.*"
    // gives -1 in the loop below.
    if (numbers == (int)parts.size())
        return -1;
    for (size_t i = numbers; i < parts.size(); i++)
        if (parts[i] != "*")
            return -1;
    return numbers;
}

// The prefix of the first `numbers` numbers of an entry, in the server's form.
std::string CanonicalPrefix(const std::string &entry, int numbers)
{
    // The count must come from NumbersBeforeStars, so that LooseOctet cannot give -1 here:
    // "010.001.*" with 2 becomes "10.1.*".
    std::vector<std::string> parts = Split(entry, '.');
    std::string prefix;
    for (int i = 0; i < numbers; i++)
        prefix += std::to_string(LooseOctet(parts[i])) + ".";
    return prefix + "*";
}

}  // namespace

bool FitsIpv4(const std::string &text, bool whole)
{
    std::vector<std::string> parts = Split(text, '.');
    if (parts.size() > 4)
        return false;
    // Numbers followed by a dot are finished and must be complete, even in a prefix; only the last
    // part may be cut short or empty. So "10.0." and "" fit as prefixes, but "10.." does not.
    for (size_t i = 0; i + 1 < parts.size(); i++)
        if (!Octet(parts[i]))
            return false;
    const std::string &last = parts.back();
    if (whole)
        return parts.size() == 4 && Octet(last);
    // A prefix may stop anywhere within a number: "10.0.0.1" of "10.0.0.123".
    return last.empty() || (AllDigits(last) && last.size() <= 3 && (last.size() == 1 || last[0] != '0') &&
                            std::stoi(last) <= 255);
}

std::string CanonicalIpv4(const std::string &text)
{
    unsigned int address;
    return LooseAddress(text, &address) ? AddressText(address) : "";
}

EntryShape ShapeOfEntry(const std::string &entry)
{
    size_t last = entry.rfind('*');
    if (last == std::string::npos) {
        if (FitsIpv4(entry, true))
            return EntryExact;
        unsigned int network;
        int bits;
        if (NetworkAndMask(entry, &network, &bits))
            return EntryNetworkMask;
        // The strict test has failed already, so an address that still reads loosely has a leading
        // zero somewhere.
        if (!CanonicalIpv4(entry).empty())
            return EntryLeadingZeros;
        if (IsHostName(entry) && entry.find("..") == std::string::npos)
            return EntryHostName;
        return EntryNeverMatches;
    }
    std::string prefix = entry.substr(0, last);
    if (prefix.find('*') != std::string::npos)
        return EntryStarsBeforeLast;
    // "010.*" lands here and is rewritten as "10.*", hence leading zeros; "300.*" holds no valid
    // number and can match nothing.
    if (!FitsIpv4(prefix, false)) {
        int numbers = NumbersBeforeStars(entry);
        return numbers > 0 && CanonicalPrefix(entry, numbers) != entry ? EntryLeadingZeros : EntryNeverMatches;
    }
    if (last + 1 < entry.size())
        return EntryTextAfterStar;
    return prefix.empty() ? EntryMatchesAll : EntryPrefix;
}

std::string EntryCure(const std::string &entry)
{
    switch (ShapeOfEntry(entry)) {
    case EntryNetworkMask: {
        unsigned int network;
        int bits;
        NetworkAndMask(entry, &network, &bits);
        // Only a mask of whole numbers is a text prefix.
        if (bits % 8 != 0 || (network & ~MaskOf(bits)) != 0)
            return "";
        if (bits == 32)
            return AddressText(network);
        std::string text = AddressText(network);
        std::string prefix;
        for (int i = 0, dots = 0; i < (int)text.size() && dots < bits / 8; i++) {
            prefix += text[i];
            dots += text[i] == '.';
        }
        return prefix + "*";
    }
    case EntryStarsBeforeLast:
    case EntryLeadingZeros: {
        std::string canonical = CanonicalIpv4(entry);
        if (!canonical.empty())
            return canonical;
        // A star rules out a whole address, so patterns are handled here: "192.168.*.*" becomes
        // "192.168.*", and "10.*.5.*" has no cure because a number follows a star.
        int numbers = NumbersBeforeStars(entry);
        return numbers < 0 ? "" : numbers == 0 ? "*" : CanonicalPrefix(entry, numbers);
    }
    case EntryHostName: {
        std::string lowered;
        for (char c : entry)
            lowered += (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return lowered == "localhost" ? "127.0.0.1" : "";
    }
    default:
        return "";
    }
}

bool EntryMeantToCover(const std::string &entry, const std::string &address)
{
    unsigned int client;
    if (!FitsIpv4(address, true) || !LooseAddress(address, &client))
        return false;
    unsigned int network;
    int bits;
    if (NetworkAndMask(entry, &network, &bits))
        return (client & MaskOf(bits)) == (network & MaskOf(bits));
    // An entry already in a form that can match has no cure and gives false, which is why
    // AddressHints tries MatchesExceptEntry on the value as well.
    std::string cure = EntryCure(entry);
    return !cure.empty() && MatchesExceptEntry(cure.c_str(), address.c_str());
}
