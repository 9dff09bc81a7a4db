// The line to write for a limit whose text cannot say what its writer meant
// ("10GB", "2,000,000,000", "3000000000" past the 32-bit read).
#ifndef TAVIKCTL_CHECK_LIMIT_ADVICE_H
#define TAVIKCTL_CHECK_LIMIT_ADVICE_H

#include <string>

#include "settings/settings_schema.h"

// The bytes a limit's text plainly means: a number with its digits grouped
// ("2,000,000,000", "2 000 000 000", "2.000.000.000"), with an exponent
// ("1.5e9"), or with a unit ("10GB", "1.5 TB"). A bare number counts
// `unitless` bytes apiece (1 for a byte key, 1,000,000 for a megabyte key).
// False when it says no one amount.
bool MeantBytes(const std::string &text, long long unitless, long long *bytes);

// "TotalFlowLimit=2000000000", or the megabyte key for what the byte key
// cannot hold or what was written in units ("DownloadFlowLimitMB=10000");
// a number of bytes no key can hold exactly gets the nearest megabyte.
std::string LimitLine(const FlowLimitKeys &keys, long long bytes, bool preferMegabytes);

#endif
