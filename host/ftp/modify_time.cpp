/*
 * Reads and writes times of 14 digits for the commands that set a file's modification time.
 * ParseTimeAndPath cuts the argument at its first space and leaves the front part to
 * ParseTimeValue, which checks the shape, then the ranges, and stores last. When either returns
 * false, the caller's outputs are unchanged.
 */
#include "host/ftp/modify_time.h"

#include <cstdio>

#include "base/civil_time.h"

namespace {

bool AllDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The text must already have passed AllDigits, since stoi throws when it finds no number.
int Number(const std::string &text, size_t at, size_t length)
{
    return std::stoi(text.substr(at, length));
}

}  // namespace

bool ParseTimeValue(const std::string &text, FileStamp *stamp)
{
    const size_t Whole = 14;
    std::string digits = text.substr(0, Whole);
    if (digits.size() != Whole || !AllDigits(digits))
        return false;
    if (text.size() > Whole) {
        // In bounds even when the text ends in the dot: the fraction is then empty, and AllDigits
        // refuses it.
        std::string fraction = text.substr(Whole + 1);
        if (text[Whole] != '.' || fraction.size() > 3 || !AllDigits(fraction))
            return false;
    }
    FileStamp parsed = {Number(digits, 0, 4), Number(digits, 4, 2),  Number(digits, 6, 2),
                        Number(digits, 8, 2), Number(digits, 10, 2), Number(digits, 12, 2)};
    // The month is checked before DaysInMonth is called with it. Hours, minutes and seconds need
    // no lower bound, as digits alone cannot make a negative number.
    if (parsed.Year < 1601 || parsed.Month < 1 || parsed.Month > 12 || parsed.Day < 1 ||
        parsed.Day > DaysInMonth(parsed.Year, parsed.Month) || parsed.Hour > 23 || parsed.Minute > 59 ||
        parsed.Second > 59)
        return false;
    *stamp = parsed;
    return true;
}

bool ParseTimeAndPath(const std::string &argument, FileStamp *stamp, std::string *path)
{
    size_t space = argument.find(' ');
    if (space == std::string::npos || space + 1 >= argument.size())
        return false;
    if (!ParseTimeValue(argument.substr(0, space), stamp))
        return false;
    *path = argument.substr(space + 1);
    return true;
}

std::string ModifyReply(const FileStamp &stamp, const std::string &path)
{
    char when[48];
    std::snprintf(when, sizeof when, "213 Modify=%04d%02d%02d%02d%02d%02d; ", stamp.Year, stamp.Month, stamp.Day,
                  stamp.Hour, stamp.Minute, stamp.Second);
    return when + path;
}
