/*
 * Works out the amount a limit's text means and writes it back as a settings line. MeantBytes
 * rewrites the text in steps, first dropping digit grouping and then an exponent, so that
 * ReadByteAmount sees plain digits with at most a unit. LimitLine then chooses between the byte
 * key and the megabyte key.
 */
#include "tools/check/limit_advice.h"

#include "tools/usage_figures.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string Trimmed(const std::string &text)
{
    size_t start = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// "2,000,000,000" -> "2000000000": groups of three digits after the first
// one to three, all with the same separator. A single "." is a decimal point.
std::string Ungrouped(const std::string &text)
{
    size_t end = 0;
    while (end < text.size() && IsDigit(text[end]))
        end++;
    // More than three leading digits cannot be a first group, so "2000,000" comes back unchanged.
    if (end == 0 || end > 3 || end == text.size())
        return text;
    char separator = text[end];
    if (separator != ',' && separator != '.' && separator != ' ' && separator != '_' && separator != '\'')
        return text;
    std::string digits = text.substr(0, end);
    size_t at = end;
    int groups = 0;
    // Each group is the separator and exactly three digits; a fourth digit ends the grouping, so
    // "1,0000" has no group at all.
    while (at + 4 <= text.size() && text[at] == separator && IsDigit(text[at + 1]) && IsDigit(text[at + 2]) &&
           IsDigit(text[at + 3]) && (at + 4 == text.size() || !IsDigit(text[at + 4]))) {
        digits += text.substr(at + 1, 3);
        at += 4;
        groups++;
    }
    // One "." group may be a decimal: "1.500" stays as it is, while "1.500.000" becomes "1500000".
    if (groups == 0 || (separator == '.' && groups < 2))
        return text;
    // What follows the last group is kept, so "10,000 MB" becomes "10000 MB" and its unit
    // survives.
    return digits + text.substr(at);
}

// "1.5e9" -> "1500000000", exactly.
bool WithoutExponent(const std::string &text, std::string *out)
{
    size_t e = text.find_first_of("eE");
    if (e == std::string::npos || e == 0)
        return false;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+')
        exponent = exponent.substr(1);
    // Two digits at most keep the conversion and the run of zeros below small.
    if (exponent.empty() || exponent.size() > 2)
        return false;
    for (char c : exponent)
        if (!IsDigit(c))
            return false;
    size_t point = mantissa.find('.');
    std::string whole = mantissa.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : mantissa.substr(point + 1);
    for (char c : whole + fraction)
        if (!IsDigit(c))
            return false;
    size_t shift = (size_t)std::stoi(exponent);
    // More decimals than the exponent shifts would leave a fraction of a byte, as in "1.25e1". For
    // "1.5e9" the digits "15" get 9 - 1 = 8 zeros.
    if (fraction.size() > shift)
        return false;
    *out = whole + fraction + std::string(shift - fraction.size(), '0');
    return true;
}

}  // namespace

bool MeantBytes(const std::string &text, long long unitless, long long *bytes)
{
    std::string meant = Ungrouped(Trimmed(text));
    std::string expanded;
    // A text without a usable exponent leaves meant as it was, so units still reach
    // ReadByteAmount.
    if (WithoutExponent(meant, &expanded))
        meant = expanded;
    return ReadByteAmount(meant, unitless, MaxLimitMegabytes * BytesPerMegabyte, bytes) == AmountOk;
}

std::string LimitLine(const FlowLimitKeys &keys, long long bytes, bool preferMegabytes)
{
    bool fits = bytes <= 2147483647LL;
    bool wholeMegabytes = bytes % BytesPerMegabyte == 0;
    // The byte key is used only up to the signed 32-bit maximum. Even when megabytes are
    // preferred, an amount that fits but is not a whole number of them stays in bytes, so nothing
    // is rounded needlessly.
    if (fits && (!preferMegabytes || !wholeMegabytes))
        return std::string(keys.ByteKey) + "=" + std::to_string(bytes);
    // Adding half a megabyte before dividing rounds to the nearest: 3000600000 bytes give 3001.
    long long megabytes = (bytes + BytesPerMegabyte / 2) / BytesPerMegabyte;
    return std::string(keys.MegabyteKey) + "=" + std::to_string(megabytes) +
           (wholeMegabytes ? "" : " (the nearest whole megabyte)");
}
