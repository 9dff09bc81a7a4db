// The reference FTP server's accounts file: one account a line,
//   name:pbkdf2-sha256:ITERATIONS:SALT_HEX:HASH_HEX
// with '#' comment lines and blank lines. No password is kept in the clear.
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

// 1 to 39 characters of A-Z a-z 0-9 . _ - @: it must fit the hook's
// 40-byte user name field, and never hold a ':' or a control character.
bool ValidAccountName(const std::string &name);

// Reads every good line; each bad one adds "line N: why" to errors.
std::vector<Account> ParseAccounts(const std::string &text, std::vector<std::string> *errors);

// True when name has an account and password is its password. An unknown
// name costs the same work as a known one, so timing tells no names.
bool CheckPassword(const std::vector<Account> &accounts, const std::string &name,
                   const std::string &password);

std::string FormatAccountLine(const std::string &name, const std::string &password,
                              const std::vector<unsigned char> &salt, unsigned iterations);

// The file's text with name's line replaced by line, or line appended;
// comments and other accounts stay as they were.
std::string ReplaceAccountLine(const std::string &fileText, const std::string &name,
                               const std::string &line);
