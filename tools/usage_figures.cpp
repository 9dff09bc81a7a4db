/*
 * Turns raw counts, limits and typed text into figures and sentences: how far a count is into its
 * limit, which stored value a count was read from and why, a text bar, and a number of bytes. The
 * public functions keep no state and do not call one another; the helpers in the unnamed namespace
 * serve ReadByteAmount. Thresholds and the choice between stored values are asked of
 * WarnThreshold, CountFromStoredValues, NeedsWideCount and WideCountHolds, so a change to those
 * rules shows up here without an edit. Nothing is printed or thrown on bad input: the result
 * itself says so.
 */
#include "tools/usage_figures.h"

#include <numeric>

#include "accounting/warning_rules.h"
#include "base/civil_time.h"

LimitUsage DescribeLimit(long long count, long long limit, const WarnLevelSet &levels)
{
    LimitUsage usage = {};
    usage.WarnAbove = -1;
    // The division below needs a limit other than 0. The caller gets zeros, false flags and a
    // WarnAbove of -1, since 0 would read as a real threshold.
    if (limit == 0)
        return usage;
    usage.Limited = true;
    usage.Remaining = limit - count;
    usage.Percent = 100.0 * (double)count / (double)limit;
    usage.AtLimit = count == limit;
    usage.Passed = count > limit;
    // Leaves after the figures are set but before any threshold is worked out, so LevelCount stays
    // 0 and WarnAbove stays -1.
    if (limit < 0)
        return usage;
    // Relies on the levels coming in ascending order: HighestPassed is overwritten by each level
    // passed, so the last one stands, and Thresholds[0] is taken below as the lowest. Skipped
    // levels leave no gap, because LevelCount advances only for the usable ones.
    for (int i = 0; i < levels.Count; i++) {
        if (!WarnPercentUsable(levels.Levels[i]))
            continue;
        long long threshold = WarnThreshold(limit, levels.Levels[i]);
        usage.Levels[usage.LevelCount] = levels.Levels[i];
        usage.Thresholds[usage.LevelCount++] = threshold;
        if (count > threshold)
            usage.HighestPassed = levels.Levels[i];
    }
    if (usage.LevelCount > 0) {
        usage.WarnAbove = usage.Thresholds[0];
        usage.Warned = count > usage.WarnAbove;
    }
    return usage;
}

CountSource DescribeCountSource(const CountSourceFacts &facts)
{
    const StoredCount &stored = facts.Stored;
    std::string narrow = facts.NarrowName;
    std::string wide = facts.WideName;
    std::string stamp = facts.StampName;
    long long count = CountFromStoredValues(&stored, facts.HaveLastReset, facts.LastReset);
    // Without the 32-bit value the wide one is not even mentioned: the text says the count is 0
    // whatever else is stored.
    if (!stored.Has32)
        return {false, narrow + ", which is missing or not a 4-byte REG_DWORD: the count is 0"};
    std::string shown = narrow + " = " + std::to_string(stored.Value32);
    if (!NeedsWideCount(stored.Has32, stored.Value32)) {
        if (stored.Value32 > (unsigned int)CounterCeiling)
            return {false, shown + ", past the ceiling: read as " + std::to_string(count)};
        if (stored.Has64 && stored.Value64 != 0)
            return {false, shown + ": below the ceiling the 32-bit value is the count, so " + wide + " (" +
                               std::to_string(stored.Value64) + ") is not used; it is left from an earlier count"};
        return {false, shown};
    }
    // At the ceiling: the wide value counts only when it is there, stamped
    // in this period, and past the ceiling itself.
    if (WideCountHolds(&stored, facts.HaveLastReset, facts.LastReset))
        return {true, wide + " = " + std::to_string(count) + ", stamped by " + stamp + " in this period (" + narrow +
                          " stands at the ceiling, 2147483647)"};
    // The tests run in order, and each wording relies on the earlier ones having failed. The last
    // branch has no test of its own: the value is there, large enough and stamped, and LastReset
    // is known, so only a stamp from another period is left.
    std::string value = wide + " = " + std::to_string(stored.Value64);
    std::string why;
    if (!stored.Has64)
        why = facts.WideShape.empty() ? wide + " is missing"
                                      : wide + " is " + facts.WideShape + ", not an 8-byte REG_QWORD";
    else if (stored.Value64 < (unsigned long long)CounterCeiling)
        why = value + " is below the ceiling, which a count past it never is";
    else if (!facts.HaveLastReset)
        why = value + " has no LastReset to belong to";
    else if (!stored.HasStamp)
        why = value + " has no stamp: " + stamp +
              (facts.StampShape.empty() ? " is missing" : " is " + facts.StampShape + ", not a 4-byte REG_DWORD");
    else
        why = value + " was counted in another period (" + stamp + " = " + std::to_string(stored.Stamp) +
              ", LastReset = " + std::to_string(facts.LastReset) + "), as a reset by an older hook leaves it";
    return {false, shown + ", at the ceiling: " + why + ", so the hook counts 2147483647"};
}

std::string ShareBar(long long count, long long limit, int width)
{
    if (limit <= 0 || width <= 0)
        return "";
    // Rounded down, so that the bar is full only at the limit itself; in
    // long double, since count * width may pass 63 bits.
    long long marks = count <= 0 ? 0 : count >= limit ? width : (long long)((long double)count * width / limit);
    // The quotient can still round up to the full width when count is just short of a very large
    // limit; this keeps the last mark for the limit itself. With count 999, limit 1000 and width
    // 10 the division gives 9.99, so 9 marks.
    if (marks >= width && count < limit)
        marks = width - 1;
    return "[" + std::string((size_t)marks, '#') + std::string((size_t)(width - marks), '-') + "]" +
           (count > limit ? "+" : "");
}

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

char Upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// Units in any case: "gb" is as plain as "GB", and no one means bits here.
bool SameUnit(const std::string &written, const char *unit)
{
    size_t i = 0;
    for (; unit[i]; i++)
        if (i >= written.size() || Upper(written[i]) != Upper(unit[i]))
            return false;
    // The loop proves only that the unit is a prefix of what was written; the lengths must match
    // too, or "GBx" would pass as "GB".
    return i == written.size();
}

// The bytes of a unit, 0 for none known.
long long UnitBytes(const std::string &unit, long long unitless)
{
    // A multiplier of 0 makes a bare number come back as AmountUnknownUnit, because the caller
    // takes 0 for no known unit.
    if (unit.empty())
        return unitless;
    const struct {
        const char *Name;
        long long Bytes;
    } units[] = {
        {"B", 1},          {"byte", 1},       {"bytes", 1},
        {"k", 1000LL},     {"kB", 1000LL},    {"M", 1000000LL},           {"MB", 1000000LL},
        {"G", 1000000000LL}, {"GB", 1000000000LL}, {"T", 1000000000000LL}, {"TB", 1000000000000LL},
        {"KiB", 1LL << 10}, {"MiB", 1LL << 20}, {"GiB", 1LL << 30},       {"TiB", 1LL << 40},
    };
    for (const auto &known : units)
        if (SameUnit(unit, known.Name))
            return known.Bytes;
    return 0;
}

}  // namespace

AmountRead ReadByteAmount(const std::string &text, long long unitlessMultiplier, long long largest, long long *bytes)
{
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        at++;
    std::string whole, fraction;
    while (at < text.size() && IsDigit(text[at]))
        whole += text[at++];
    // Digits may be missing on one side of the point: "5." and ".5" are both read, while "." alone
    // is AmountNoNumber.
    if (at < text.size() && text[at] == '.') {
        at++;
        while (at < text.size() && IsDigit(text[at]))
            fraction += text[at++];
    }
    if (whole.empty() && fraction.empty())
        return AmountNoNumber;
    while (at < text.size() && IsBlank(text[at]))
        at++;
    // Whatever follows the number, less its trailing blanks, must be a unit as a whole, so "1,000"
    // fails with the unit ",000".
    size_t end = text.size();
    while (end > at && IsBlank(text[end - 1]))
        end--;
    long long unit = UnitBytes(text.substr(at, end - at), unitlessMultiplier);
    if (unit == 0)
        return AmountUnknownUnit;

    // Exact in whole numbers: digits times the unit, then the fraction's
    // digits times the unit, which must come out whole.
    long long value = 0;
    for (char c : whole)
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
            return AmountTooLarge;
    if (__builtin_mul_overflow(value, unit, &value))
        return AmountTooLarge;
    // Zeros at the end change nothing but would enlarge scale: "1.50" is handled as "1.5", and a
    // long run of zeros cannot end in AmountNotWhole.
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    long long part = 0;
    long long scale = 1;
    for (char c : fraction) {
        if (__builtin_mul_overflow(scale, 10, &scale))
            return AmountNotWhole;  // more places than any unit has
        // Needs no overflow check: part stays below scale, which has just been checked.
        part = part * 10 + (c - '0');
    }
    if (part != 0) {
        // part / scale of a unit is whole when scale / gcd divides part.
        long long common = std::gcd(unit, scale);
        // For "1.5 KiB", part is 5, scale 10, unit 1024 and common 2: 5 divides by 5, so 1 * 512
        // is added to 1024, giving 1536. For "0.3 KiB", 3 does not divide by 5, and the amount is
        // not whole.
        if (part % (scale / common) != 0)
            return AmountNotWhole;
        long long added;
        if (__builtin_mul_overflow(part / (scale / common), unit / common, &added) ||
            __builtin_add_overflow(value, added, &value))
            return AmountTooLarge;
    }
    // Checked last, on the full sum. *bytes is written only on AmountOk, so a caller's earlier
    // value survives a failure.
    if (value > largest)
        return AmountTooLarge;
    *bytes = value;
    return AmountOk;
}
