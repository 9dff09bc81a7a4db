// What a number in the settings file says, beside what the platform's
// integer read (GetPrivateProfileInt) makes of it: the byte limits and
// PeriodStartDay are read that way, and the two differ in ways that are easy
// to miss ("2,000,000,000" is 2; Wine passes "-5" through, Windows makes it 0).
#ifndef TAVIKCTL_CHECK_INTEGER_READ_H
#define TAVIKCTL_CHECK_INTEGER_READ_H

#include <string>

struct IntegerText {
    std::string Number;  // what the number stands in: all of the text, or what precedes "; comment"
    bool CommentAfter;   // "1000 ; bytes": profile files know no comment after a value
    bool Plain;          // Number is an optional sign and decimal digits, nothing else
    long long Written;   // the number as written, when Plain; beyond 2^40 it is 2^40
};

IntegerText ReadIntegerText(const std::string &text);

enum IntegerReadVerdict {
    ReadEmpty,           // nothing written: the default
    ReadAsWritten,       // the read gives what the text says
    ReadNotPlain,        // "2,000,000,000", "1.5e9", "10GB": the read stops at the first sign that is no digit
    ReadPast32Bits,      // the number does not fit in a signed 32-bit integer
    ReadNegativeAsZero,  // negative, and this platform's read makes it 0 (as Windows documents)
    ReadNegative,        // negative, and this platform's read passes it through (as Wine does)
    ReadOtherwise,       // plain, and yet the read gives another number
};

IntegerReadVerdict JudgeIntegerRead(const IntegerText &text, int platformValue);

#endif
