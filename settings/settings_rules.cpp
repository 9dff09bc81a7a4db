/*
 * Works out where the settings file lies and reads text by the rules of the platform's profile
 * functions, without calling them. FindSectionValue walks a section already in memory, matches
 * names with NameIs and hands the text after the equals sign to CopyProfileValue; IntegerReadOf
 * can then turn such text into a number. The remaining tests judge one string each: a switch, an
 * exception entry, a path. No state is kept between calls, and buffers belong to the caller.
 */
#include "settings/settings_rules.h"

#include <string.h>

static const char SettingsFileName[] = "TavikHook.ini";

bool BuildSettingsPath(const char *modulePath, char *out, size_t size)
{
    out[0] = '\0';
    const char *slash = strrchr(modulePath, '\\');
    size_t folderLength = slash ? (size_t)(slash - modulePath) + 1 : strlen(modulePath);
    // sizeof counts the NUL, so a path that fills out exactly still passes: a folder of 5
    // characters needs 5 + 14 = 19 bytes.
    if (folderLength + sizeof SettingsFileName > size)
        return false;
    memcpy(out, modulePath, folderLength);
    memcpy(out + folderLength, SettingsFileName, sizeof SettingsFileName);
    return true;
}

bool LoggingValueIsOn(const char *value)
{
    return (value[0] == 'O' || value[0] == 'o') && (value[1] == 'N' || value[1] == 'n') && value[2] == '\0';
}

bool MatchesExceptEntry(const char *entry, const char *address)
{
    // "10.0.*" compares the first 5 bytes only, and "*" alone compares none and so matches every
    // address. Text after the last asterisk plays no part.
    const char *star = strrchr(entry, '*');
    if (!star)
        return strcmp(entry, address) == 0;
    return strncmp(entry, address, (size_t)(star - entry)) == 0;
}

// Besides blanks and tabs the profile functions drop Ctrl-Z, the old
// end-of-file mark, around names and values.
static bool IsProfileBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

static char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

static bool NameIs(const char *name, size_t length, const char *key)
{
    // name is a slice with no NUL of its own, so length bounds it, while the NUL test keeps key
    // from running past its end.
    for (size_t i = 0; i < length; i++, key++)
        if (*key == '\0' || UpperAscii(name[i]) != UpperAscii(*key))
            return false;
    return *key == '\0';
}

// One entry's value into value, as the read of its key copies it: a value
// that begins and ends with the same quote loses both, but the closing one
// only if the whole value fitted.
static void CopyProfileValue(const char *start, const char *end, char *value, size_t size)
{
    while (start < end && IsProfileBlank(*start))
        start++;
    while (end > start && IsProfileBlank(end[-1]))
        end--;
    // A lone quote begins and ends with itself; asking for two characters keeps it as plain text.
    bool quoted = end - start >= 2 && (*start == '"' || *start == '\'') && end[-1] == *start;
    if (quoted)
        start++;
    size_t length = (size_t)(end - start);
    size_t copied = length < size - 1 ? length : size - 1;
    memcpy(value, start, copied);
    // Only the opening quote is gone so far: "abc" in quotes has length 4 here, and with size 5
    // all 4 are copied, then the closing quote is taken off. The test of copied keeps a one-byte
    // buffer from wrapping below 0.
    if (quoted && size >= length && copied > 0)
        copied--;
    value[copied] = '\0';
}

void FindSectionValue(const char *entries, size_t length, const char *key, char *value, size_t size)
{
    value[0] = '\0';
    size_t at = 0;
    while (at < length && entries[at] != '\0') {
        const char *entry = entries + at;
        size_t entryLength = strnlen(entry, length - at);
        at += entryLength + 1;
        size_t nameStart = 0;
        while (nameStart < entryLength && IsProfileBlank(entry[nameStart]))
            nameStart++;
        // The name ends at the first equals sign, so a value may hold more of them:
        // Connection=Driver=x gives Driver=x.
        size_t equals = nameStart;
        while (equals < entryLength && entry[equals] != '=')
            equals++;
        size_t nameEnd = equals;
        while (nameEnd > nameStart && IsProfileBlank(entry[nameEnd - 1]))
            nameEnd--;
        if ((nameStart < entryLength && entry[nameStart] == ';') || !NameIs(entry + nameStart, nameEnd - nameStart, key))
            continue;
        if (equals < entryLength)
            CopyProfileValue(entry + equals + 1, entry + entryLength, value, size);
        return;  // the first of a name hides any later one
    }
}

static int DigitOf(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    // Above every base in use, so a character that is no digit ends the number.
    return 99;
}

int IntegerReadOf(const char *value)
{
    const unsigned char *p = (const unsigned char *)value;
    while (*p != '\0' && *p <= ' ')
        p++;
    bool minus = *p == '-';
    if (*p == '+' || *p == '-')
        p++;
    unsigned int base = 10;
    // The prefix letter must be lower case: "0x1F" gives 31, but "0X1F" gives 0, since X is no
    // decimal digit.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
        base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
        p += 2;
    }
    unsigned int total = 0;  // wraps as the platform's 32-bit total does
    for (; *p != '\0' && (unsigned int)DigitOf((char)*p) < base; p++)
        total = total * base + (unsigned int)DigitOf((char)*p);
    // Negated while unsigned, where wrapping is defined; "-5" becomes 4294967291, which as an int
    // is -5.
    return (int)(minus ? 0u - total : total);
}

static bool IsPathSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsRelativePath(const char *path)
{
    bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    // Each test runs only if the one before it held, so a short path such as "C:" is not read past
    // its NUL.
    bool driveRoot = letter && path[1] == ':' && IsPathSeparator(path[2]);
    bool share = IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
    return !driveRoot && !share;
}
