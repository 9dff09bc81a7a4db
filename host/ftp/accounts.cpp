/*
 * Turns the text of the accounts file into Account records and back, and checks passwords against
 * them. SplitLines gives each line as offsets into the text, so ParseAccounts can view a line
 * without copying it and ReplaceAccountLine can cut the text exactly at its edges. ParseLine takes
 * one line apart and returns an empty reason for a good one. FormatAccountLine and CheckPassword
 * derive the hash through the same function, so a formatted line matches the password it was made
 * from.
 */
#include "host/ftp/accounts.h"

#include <map>
#include <string_view>

#include "host/ftp/password_hash.h"

namespace {

const char Scheme[] = "pbkdf2-sha256";
const unsigned MaxIterations = 10000000;
const size_t MinSaltSize = 8;
const size_t MaxSaltSize = 64;
const size_t MaxNameLength = 39;
const char Utf8Mark[] = "\xEF\xBB\xBF";

// One line of the file: [Start, End) is its text without the line end,
// Next is where the following line starts.
struct LineSpan {
    size_t Start, End, Next;
};

// An editor may save the file with a UTF-8 byte order mark; it belongs to
// no account, so the first line starts after it.
std::vector<LineSpan> SplitLines(const std::string &text)
{
    std::vector<LineSpan> lines;
    size_t pos = text.compare(0, 3, Utf8Mark) == 0 ? 3 : 0;
    while (pos < text.size()) {
        size_t newline = text.find('\n', pos);
        // A last line without a newline ends the loop by setting Next to the size of the text.
        size_t next = newline == std::string::npos ? text.size() : newline + 1;
        size_t end = newline == std::string::npos ? text.size() : newline;
        // On an empty line the byte before end belongs to the previous line or lies before the
        // text, hence the test against pos.
        if (end > pos && text[end - 1] == '\r')
            end--;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

bool IsBlank(std::string_view line)
{
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool IsComment(std::string_view line)
{
    // The mark counts only in the first column; an indented one reaches ParseLine and is reported
    // as a bad line.
    return !line.empty() && line[0] == '#';
}

std::string_view NameField(std::string_view line)
{
    // Without a colon, find gives npos and the whole line is the name.
    return line.substr(0, line.find(':'));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool DecodeHex(std::string_view hex, std::vector<unsigned char> *out)
{
    if (hex.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        // The even size checked above guarantees a second digit. "1f" gives 1 and 15, so the byte
        // is 1 * 16 + 15 = 31. On a bad digit, out keeps the bytes decoded so far.
        int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out->push_back((unsigned char)(high << 4 | low));
    }
    return true;
}

// No sign, no spaces and no leading zero: a count that reads one way only.
bool ParseIterations(std::string_view text, unsigned *out)
{
    // Eight digits are enough for MaxIterations and reach at most 99999999, so the sum below
    // cannot overflow before the limit is tested.
    if (text.empty() || text.size() > 8 || text[0] == '0')
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (unsigned)(c - '0');
    }
    if (value > MaxIterations)
        return false;
    *out = value;
    return true;
}

// Returns why the line is no account, or an empty text.
std::string ParseLine(std::string_view line, Account *account)
{
    std::string_view fields[5];
    size_t count = 0, pos = 0;
    // Fields past the fifth are counted but not stored, so an extra colon, even a trailing one,
    // makes the count 6 and the line is refused.
    for (;;) {
        size_t colon = line.find(':', pos);
        if (count < 5)
            fields[count] = line.substr(pos, colon == std::string_view::npos ? colon : colon - pos);
        count++;
        if (colon == std::string_view::npos)
            break;
        pos = colon + 1;
    }
    if (count != 5)
        return "expected name:pbkdf2-sha256:iterations:salt:hash";
    if (!ValidAccountName(std::string(fields[0])))
        return "bad user name (1 to 39 of A-Z a-z 0-9 . _ - @)";
    if (fields[1] != Scheme)
        return "unknown scheme (only pbkdf2-sha256)";
    if (!ParseIterations(fields[2], &account->Iterations))
        return "iterations must be a whole number from 1 to 10000000";
    if (!DecodeHex(fields[3], &account->Salt) || account->Salt.size() < MinSaltSize ||
        account->Salt.size() > MaxSaltSize)
        return "salt must be 8 to 64 bytes in hex";
    if (!DecodeHex(fields[4], &account->Hash) || account->Hash.size() != Sha256Size)
        return "hash must be 32 bytes in hex";
    // The name is filled in last; after a refusal the account may hold iterations, salt or hash
    // from the bad line and must not be used.
    account->Name = std::string(fields[0]);
    return std::string();
}

}  // namespace

std::string EncodeHex(const unsigned char *bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; i++) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

bool ValidAccountName(const std::string &name)
{
    if (name.empty() || name.size() > MaxNameLength)
        return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-' || c == '@';
        if (!ok)
            return false;
    }
    return true;
}

std::vector<Account> ParseAccounts(const std::string &text, std::vector<std::string> *errors)
{
    std::vector<Account> accounts;
    std::map<std::string, size_t> lineOfName;
    size_t number = 0;
    for (const LineSpan &span : SplitLines(text)) {
        // Blank and comment lines are counted too, so the number in an error is the one an editor
        // shows.
        number++;
        std::string_view line(text.data() + span.Start, span.End - span.Start);
        if (IsBlank(line) || IsComment(line))
            continue;
        Account account;
        std::string why = ParseLine(line, &account);
        if (why.empty()) {
            // Only good lines enter the map, so a malformed line does not reserve its name and a
            // later good one with that name is still accepted.
            auto earlier = lineOfName.find(account.Name);
            if (earlier == lineOfName.end()) {
                lineOfName[account.Name] = number;
                accounts.push_back(account);
                continue;
            }
            why = "user name " + account.Name + " is already on line " + std::to_string(earlier->second);
        }
        if (errors)
            errors->push_back("line " + std::to_string(number) + ": " + why);
    }
    return accounts;
}

bool CheckPassword(const std::vector<Account> &accounts, const std::string &name, const std::string &password)
{
    const Account *found = nullptr;
    for (const Account &account : accounts) {
        if (account.Name == name) {
            found = &account;
            break;
        }
    }

    // An unknown name, or an account that could never match, still pays for
    // a full derivation against a salt of the usual size.
    static const unsigned char dummySalt[16] = {0};
    // The hash size is tested here because the comparison at the end reads Sha256Size bytes from
    // it.
    bool usable = found && found->Iterations >= 1 && found->Hash.size() == Sha256Size;
    const unsigned char *salt = usable ? found->Salt.data() : dummySalt;
    size_t saltSize = usable ? found->Salt.size() : sizeof dummySalt;
    unsigned iterations = usable ? found->Iterations : DefaultIterations;

    unsigned char derived[Sha256Size];
    Pbkdf2Sha256(password.data(), password.size(), salt, saltSize, iterations, derived, sizeof derived);
    // The derivation has already run by now, whether or not the account is usable; moving this
    // test ahead of it would let unknown names return early.
    return usable && SameBytes(derived, found->Hash.data(), Sha256Size);
}

std::string FormatAccountLine(const std::string &name, const std::string &password,
                              const std::vector<unsigned char> &salt, unsigned iterations)
{
    // The same limits as in ParseLine, tested before the costly derivation, so a line that would
    // not parse back is never produced.
    if (!ValidAccountName(name) || salt.size() < MinSaltSize || salt.size() > MaxSaltSize || iterations < 1 ||
        iterations > MaxIterations)
        return std::string();
    unsigned char hash[Sha256Size];
    Pbkdf2Sha256(password.data(), password.size(), salt.data(), salt.size(), iterations, hash, sizeof hash);
    return name + ":" + Scheme + ":" + std::to_string(iterations) + ":" + EncodeHex(salt.data(), salt.size()) + ":" +
           EncodeHex(hash, sizeof hash);
}

std::string ReplaceAccountLine(const std::string &fileText, const std::string &name, const std::string &line,
                               bool *replaced)
{
    std::vector<LineSpan> lines = SplitLines(fileText);
    for (const LineSpan &span : lines) {
        std::string_view text(fileText.data() + span.Start, span.End - span.Start);
        // The name is compared without parsing the rest, so a malformed line that starts with this
        // name is replaced as well.
        if (!IsBlank(text) && !IsComment(text) && NameField(text) == name) {
            if (replaced)
                *replaced = true;
            // The old line end begins at span.End and is kept, which is why line must come without
            // one.
            return fileText.substr(0, span.Start) + line + fileText.substr(span.End);
        }
    }
    if (replaced)
        *replaced = false;

    // Appended in the style of the file's first line end.
    std::string lineEnd = "\n";
    // For "ab\r\n" End is 2 and Next is 4, more than 3, so CRLF is used; for "ab\n" Next is 3 and
    // LF stays.
    if (!lines.empty() && lines[0].Next > lines[0].End + 1)
        lineEnd = "\r\n";
    std::string result = fileText;
    // An unfinished last line is closed first, or the new account would run on from it. A file
    // holding just the byte order mark needs no line end, as the account becomes its first line.
    if (!result.empty() && result.back() != '\n' && result != Utf8Mark)
        result += lineEnd;
    return result + line + lineEnd;
}
