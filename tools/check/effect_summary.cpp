/*
 * Builds the summary by joining clauses with "; ", in a fixed order: limits, warning levels,
 * exceptions, reset period, log. Each helper turns one part of the settings into its clause and
 * gives words even when that part is empty ("no limits", "nobody excepted"), so no separator is
 * left without text. The Event Log clause is the one that appears only when it is on, and so
 * brings its own separator.
 */
#include "tools/check/effect_summary.h"

#include "tools/check/address_shape.h"
#include "tools/check/value_findings.h"
#include "tools/size_text.h"

namespace {

std::string Counted(int count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Limits(const HookSettingsData &settings)
{
    std::string limits;
    for (const FlowLimitKeys &keys : FlowLimitTable) {
        long long limit = FlowLimitOf(&settings, keys.Id);
        // A limit of 0 is left out as no limit. One below 0 is listed only where
        // RefusesBelowZero() holds, so a negative limit that gets past this line is one that
        // refuses commands.
        if (limit == 0 || (limit < 0 && !RefusesBelowZero()))
            continue;
        std::string shown = limit > 0 ? DecimalSize(limit) : std::string("below 0, refusing every ") + keys.Covers +
                                                                  " command";
        limits += (limits.empty() ? "" : ", ") + std::string(keys.Name) + " " + shown;
    }
    return limits.empty() ? "no limits" : "limits: " + limits;
}

std::string Warnings(const WarnLevelSet &levels)
{
    if (levels.Count == 0)
        return "no warning";
    std::string text = "warn at ";
    // Levels 50, 80 and 95 give "warn at 50%, 80% and 95%": the last gets " and ", but a single
    // level gets no joiner because i == 0 is tested first.
    for (int i = 0; i < levels.Count; i++)
        text += (i == 0 ? "" : i + 1 == levels.Count ? " and " : ", ") + std::to_string(levels.Levels[i]) + "%";
    return text;
}

std::string Exceptions(const std::vector<std::string> &excepted)
{
    int ranges = 0, addresses = 0;
    for (const std::string &entry : excepted) {
        switch (ShapeOfEntry(entry)) {
        case EntryMatchesAll:
            // One such entry settles the clause, whatever was counted before it.
            return "everyone excepted";
        case EntryExact:
            addresses++;
            break;
        case EntryPrefix:
        case EntryTextAfterStar:
            ranges++;
            break;
        default:
            break;  // matches nobody
        }
    }
    if (ranges + addresses == 0)
        return "nobody excepted";
    std::string text;
    if (addresses)
        text = Counted(addresses, "excepted address", "excepted addresses");
    // "excepted" is said once: "2 excepted addresses and 1 range", but "1 excepted range" when
    // there are no addresses.
    if (ranges)
        text += (text.empty() ? "" : " and ") + Counted(ranges, addresses ? "range" : "excepted range",
                                                         addresses ? "ranges" : "excepted ranges");
    return text;
}

std::string Period(const HookSettingsData &settings)
{
    int start = EffectiveStartDay(settings.ResetPeriod, settings.PeriodStartDay);
    switch (settings.ResetPeriod) {
    case PeriodWeek:
        return std::string("reset each week on ") + WeekdayName(start);
    case PeriodMonth:
        return "reset each month on the " + (start == 31 ? std::string("last day") : Ordinal(start));
    default:
        return "reset each day";
    }
}

}  // namespace

std::string Ordinal(int day)
{
    // The tens digit is tested first because 11, 12 and 13 take "th": 12 has tens 1 and gives
    // "12th", while 22 has tens 2 and gives "22nd".
    int tens = day % 100 / 10;
    int ones = day % 10;
    const char *suffix = tens == 1 ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return std::to_string(day) + suffix;
}

std::string EffectSummary(const HookSettingsData &settings, const std::vector<std::string> &excepted)
{
    return Limits(settings) + "; " + Warnings(settings.WarnLevels) + "; " + Exceptions(excepted) + "; " +
           Period(settings) + "; " + (settings.Logging ? "log on" : "no log") +
           (settings.EventLog ? "; Event Log on" : "");
}
