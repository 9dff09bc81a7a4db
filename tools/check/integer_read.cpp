/*
 * Splits a value's text into the number it shows and what follows, then compares that number with
 * what the platform read. JudgeIntegerRead relies on Written only after checking Plain, since
 * ReadIntegerText leaves it 0 otherwise.
 */
#include "tools/check/integer_read.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

IntegerText ReadIntegerText(const std::string &text)
{
    IntegerText read = {text, false, false, 0};
    bool sign = !text.empty() && (text[0] == '-' || text[0] == '+');
    size_t start = sign ? 1 : 0;
    size_t end = start;
    while (end < text.size() && IsDigit(text[end]))
        end++;
    // A blank must stand before the semicolon: "1000 ;x" gives Number "1000", but "1000;x" stays
    // whole and is not Plain.
    size_t rest = text.find_first_not_of(" \t", end);
    // "1000 ; bytes": the integer read stops at the blank, so the number is
    // the one it seems to be, comment or not.
    if (end > start && rest != std::string::npos && rest > end && text[rest] == ';') {
        read.Number = text.substr(0, end);
        read.CommentAfter = true;
    }
    const std::string &number = read.Number;
    read.Plain = number.size() > start;
    for (size_t i = start; i < number.size(); i++)
        read.Plain = read.Plain && IsDigit(number[i]);
    if (!read.Plain)
        return read;
    const long long saturated = 1LL << 40;
    long long magnitude = 0;
    // Capping at a tenth of 2^40, before multiplying, keeps any length of digits from overflowing;
    // once capped, the value stays there.
    for (size_t i = start; i < number.size(); i++)
        magnitude = magnitude >= saturated / 10 ? saturated : magnitude * 10 + (number[i] - '0');
    read.Written = number[0] == '-' ? -magnitude : magnitude;
    return read;
}

IntegerReadVerdict JudgeIntegerRead(const IntegerText &text, int platformValue)
{
    if (text.Number.empty())
        return ReadEmpty;
    if (!text.Plain)
        return ReadNotPlain;
    // Tested before platformValue is looked at, so "3000000000" gets this verdict whatever the
    // read returned.
    if (text.Written > 2147483647LL || text.Written < -2147483648LL)
        return ReadPast32Bits;
    if (text.Written < 0 && platformValue == 0)
        return ReadNegativeAsZero;
    if (text.Written != platformValue)
        return ReadOtherwise;
    return text.Written < 0 ? ReadNegative : ReadAsWritten;
}
