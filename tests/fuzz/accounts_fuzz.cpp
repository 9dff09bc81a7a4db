// The accounts file, a login's name and password against it, and an
// account written into it. Input: the file, NUL, a user name, NUL, a
// password (which may hold any byte).
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/ftp/accounts.h"
#include "host/ftp/password_hash.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// A derivation costs each iteration twice; fuzzing cannot wait for the
// hundred thousand of a real account, and the loop is the same at 3.
const unsigned MaxCheckedIterations = 64;

bool SameAccount(const Account &a, const Account &b)
{
    return a.Name == b.Name && a.Iterations == b.Iterations && a.Salt == b.Salt && a.Hash == b.Hash;
}

std::map<std::string, Account> ByName(const std::vector<Account> &accounts)
{
    std::map<std::string, Account> byName;
    for (const Account &account : accounts) {
        // The first of two lines with one name counts; the parse drops the other.
        FUZZ_CHECK(byName.count(account.Name) == 0);
        byName[account.Name] = account;
    }
    return byName;
}

void CheckAccounts(const std::vector<Account> &accounts, const std::vector<std::string> &errors)
{
    for (const Account &account : accounts) {
        FUZZ_CHECK(ValidAccountName(account.Name));
        FUZZ_CHECK(account.Iterations >= 1 && account.Iterations <= 10000000);
        FUZZ_CHECK(account.Salt.size() >= 8 && account.Salt.size() <= 64);
        FUZZ_CHECK(account.Hash.size() == Sha256Size);
    }
    for (const std::string &error : errors)
        FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
}

std::string Field(const std::string &input, size_t *pos)
{
    size_t end = input.find('\0', *pos);
    std::string field = input.substr(*pos, end == std::string::npos ? std::string::npos : end - *pos);
    *pos = end == std::string::npos ? input.size() : end + 1;
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    size_t pos = 0;
    std::string text = Field(input, &pos);
    std::string name = Field(input, &pos);
    std::string password = input.substr(pos);

    std::vector<std::string> errors;
    std::vector<Account> accounts = ParseAccounts(text, &errors);
    CheckAccounts(accounts, errors);
    std::map<std::string, Account> before = ByName(accounts);

    auto found = before.find(name);
    if (found != before.end() && found->second.Iterations <= MaxCheckedIterations)
        CheckPassword(accounts, name, password);

    if (!ValidAccountName(name))
        return 0;
    // The file rewritten with a new password for name: that account now
    // takes exactly that password, and every other account is as it was.
    std::vector<unsigned char> salt(8 + size % 57, static_cast<unsigned char>(size));
    unsigned iterations = 1 + static_cast<unsigned>(size % 3);
    std::string line = FormatAccountLine(name, password, salt, iterations);
    FUZZ_CHECK(!line.empty());
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    std::string rewritten = ReplaceAccountLine(text, name, line);
    FUZZ_CHECK(ReplaceAccountLine(rewritten, name, line) == rewritten);

    std::vector<std::string> errorsAfter;
    std::vector<Account> after = ParseAccounts(rewritten, &errorsAfter);
    CheckAccounts(after, errorsAfter);
    std::map<std::string, Account> afterByName = ByName(after);
    auto written = afterByName.find(name);
    FUZZ_CHECK(written != afterByName.end());
    FUZZ_CHECK(written->second.Iterations == iterations && written->second.Salt == salt);
    FUZZ_CHECK(CheckPassword(after, name, password));
    FUZZ_CHECK(!CheckPassword(after, name, password + "x"));
    for (const auto &[other, account] : before) {
        if (other == name)
            continue;
        auto kept = afterByName.find(other);
        FUZZ_CHECK(kept != afterByName.end() && SameAccount(kept->second, account));
    }
    return 0;
}
