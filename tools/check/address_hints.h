// Why a client address is not excepted when the settings file plainly meant
// it to be: an entry in a form the hook's text test cannot match, or one
// that would match where the hook never reads it.
#ifndef TAVIKCTL_CHECK_ADDRESS_HINTS_H
#define TAVIKCTL_CHECK_ADDRESS_HINTS_H

#include <string>
#include <vector>

#include "tools/ini_lines.h"

// `read` holds the entries the hook's walk found, from ExceptIp1 on; the
// address is one that none of them matched.
std::vector<std::string> AddressHints(const std::string &address, const std::vector<IniLine> &lines,
                                      const std::vector<std::string> &read);

#endif
