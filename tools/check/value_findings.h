// The findings about the values of a settings file, from the text as the
// profile read returns it and what the hook's reads make of it. Free of any
// platform call: the platform's integer read is handed in.
#ifndef TAVIKCTL_CHECK_VALUE_FINDINGS_H
#define TAVIKCTL_CHECK_VALUE_FINDINGS_H

#include <string>
#include <vector>

#include "settings/settings_schema.h"
#include "tools/check/findings.h"

// A byte limit key, as written and as the platform's integer read gives it.
struct ByteLimitValue {
    const FlowLimitKeys *Keys;
    std::string Text;
    int Read;
    int Line;
    bool MessageEmpty;     // the limit's reply text is missing or empty
    const char *Platform;  // "Wine" or "Windows": whose integer read gave Read
    bool MegabytesRule;    // the limit's megabyte key is above 0, so this key is not used
};

// Whether the hook's limit rule refuses every command a limit covers when
// the limit is below 0, as it does at a count of 0.
bool RefusesBelowZero();
void CheckByteLimit(const ByteLimitValue &value, Findings *findings);

// One entry of the exception list, as the hook reads it.
void CheckExceptEntry(const std::string &key, const std::string &entry, int line, Findings *findings);

// A megabyte limit key as written, beside its byte key.
struct MegabyteLimitValue {
    const FlowLimitKeys *Keys;
    std::string Text;
    int Line;
    std::string ByteText;  // the byte key as written
    int ByteLine;
    bool MessageEmpty;
};
void CheckMegabyteLimit(const MegabyteLimitValue &value, Findings *findings);

// The members of WarnPercent as ReadWarnLevels takes them, and what became
// of each.
enum WarnMemberFate { MemberKept, MemberRepeated, MemberNoDigit, MemberZero, MemberTooHigh, MemberPastFour };
struct WarnMember {
    std::string Text;
    WarnMemberFate Fate;
    long long Level;   // its leading number, when it has one
    std::string Rest;  // what follows the number
};
std::vector<WarnMember> WarnMembers(const std::string &text);
void CheckWarnLevels(const std::string &text, int line, Findings *findings);

// ResetPeriod as written, and PeriodStartDay as written and as the
// platform's integer read gives it.
void CheckResetPeriod(const std::string &text, int line, Findings *findings);
void CheckPeriodStartDay(const std::string &text, int read, ResetPeriodKind period, int line, Findings *findings);

#endif
