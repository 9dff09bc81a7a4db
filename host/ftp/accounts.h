// The reference FTP server's accounts file: one account a line,
//   name:pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX
// with '#' comment lines and blank lines. No password is kept in the clear.
// SALT_HEX is 8 to 64 bytes, HASH_HEX 32, in either case of hex; lines end
// in LF or CRLF; a leading UTF-8 byte order mark is skipped. Names match
// exactly, case included.
#pragma once

#include <string>
#include <vector>

struct Account {
    std::string Name;
    unsigned Iterations = 0;
    std::vector<unsigned char> Salt;
    std::vector<unsigned char> Hash;  // Sha256Size bytes
};

const unsigned DefaultIterations = 100000;

// Lowercase hexadecimal, two digits a byte, as the file keeps salts and hashes.
std::string EncodeHex(const unsigned char *bytes, size_t size);

// 1 to 39 characters of A-Z a-z 0-9 . _ - @: it must fit the hook's
// 40-byte user name field, and never hold a ':' or a control character.
bool ValidAccountName(const std::string &name);

// Reads every good line; each bad one adds "line N: why" to errors (which
// may be null). Of two lines with one name the first counts, the later is
// an error.
std::vector<Account> ParseAccounts(const std::string &text, std::vector<std::string> *errors);

// True when name has an account and password is its password. An unknown
// name costs the work of an account with DefaultIterations, so timing tells
// no names.
bool CheckPassword(const std::vector<Account> &accounts, const std::string &name,
                   const std::string &password);

// The line, without a line end, for a new salt and password; empty when
// name, salt size or iterations are ones ParseAccounts would refuse.
std::string FormatAccountLine(const std::string &name, const std::string &password,
                              const std::vector<unsigned char> &salt, unsigned iterations);

// The file's text with the first line that holds name replaced by line
// (given without a line end), or line appended with the file's kind of line
// end; every other byte stays as it was. Either way line is then the first
// to hold name, so ParseAccounts takes it over any later duplicate.
// replaced, when given, tells which of the two it was.
std::string ReplaceAccountLine(const std::string &fileText, const std::string &name, const std::string &line,
                               bool *replaced = nullptr);
