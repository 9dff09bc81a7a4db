/*
 * Builds the whole report as one JSON string by appending hand-written pieces to a single buffer:
 * the context first, then the counting periods, then the days with their hours, users and
 * addresses. The helpers either return a finished value or append to the buffer, and each has its
 * own agreement with its caller about who writes the comma after it. Text taken from the log or
 * the settings goes through the JsonWriter for quoting, while numbers, dates and times are written
 * directly. Limits come in arrays of three, and one index has the same meaning in all of them.
 */
#include "tools/report/report_json.h"

#include "tools/report/period_totals.h"
#include "tools/report/report_format.h"

namespace {

// These are the output's keys, and their order is the index order of the three-element arrays: 0
// total, 1 upload, 2 download. Reordering them would put counts under the wrong key without any
// error.
const char *const LimitNames[] = {"total", "upload", "download"};

// For unsigned counts only. The limits are signed and go straight to std::to_string, since a -1
// passed here would come out as 18446744073709551615.
std::string Number(std::uint64_t value)
{
    return std::to_string(value);
}

// A negative second marks a moment that never came. 0 is a real time, the start of the day, so the
// test must stay below zero.
std::string TimeOrNull(int second)
{
    return second < 0 ? "null" : "\"" + TimeOfDay(second) + "\"";
}

// Appends four fields with no braces and no comma at either end. Days, hours and parties all pass
// through here, which keeps the field names the same at each level.
void VolumeFields(std::string &out, const Volume &v)
{
    out += "\"uploaded\": " + Number(v.Uploaded) + ", \"downloaded\": " + Number(v.Downloaded) +
           ", \"excepted_uploaded\": " + Number(v.ExceptedUploaded) +
           ", \"excepted_downloaded\": " + Number(v.ExceptedDownloaded);
}

// Leaves the object open and ends without a comma, so that UserFields can add more, starting with
// its own comma, before Parties closes it.
void PartyFields(std::string &out, const PartyTotals &p)
{
    VolumeFields(out, p);
    std::vector<JsonMember> refusals;
    for (int i = 0; i < 3; i++)
        refusals.push_back({LimitNames[i], Number(p.Refusals[i])});
    out += ", \"sessions\": " + Number(p.Sessions) + ", \"refusals\": " + JsonObject(refusals);
}

// The reference to an array of exactly three lets the compiler turn down a plain pointer or an
// array of another length, which the loop could not check.
std::string ByLimit(const std::uint64_t (&counts)[3])
{
    std::vector<JsonMember> members;
    for (int i = 0; i < 3; i++)
        members.push_back({LimitNames[i], Number(counts[i])});
    return JsonObject(members);
}

// A user's own limits and the period's counts by the day's end; null without.
std::string OwnLimitsField(const JsonWriter &json, const OwnLimitUse &use)
{
    if (use.Source == UserLimitSource::None)
        return "null";
    std::vector<JsonMember> limits, percents;
    for (int i = 0; i < 3; i++) {
        // The limit is written as it stands, but a percentage needs a limit above 0. A limit of 0
        // therefore gives 0 under "limits" and null under "percent".
        long long limit = OwnLimit(use.Usage, i);
        limits.push_back({LimitNames[i], std::to_string(limit)});
        percents.push_back({LimitNames[i], limit > 0 ? std::to_string(SharePercent(OwnCount(use.Usage, i), limit))
                                                     : std::string("null")});
    }
    return JsonObject({{"key", json.String(use.Key)},
                       {"identity", json.String(use.Usage.Identity)},
                       {"limits", JsonObject(limits)},
                       {"uploaded", std::to_string(use.Usage.Upload)},
                       {"downloaded", std::to_string(use.Usage.Download)},
                       {"percent", JsonObject(percents)}});
}

// Begins with a comma because it continues the object PartyFields left open. The refusals come
// from the party's own totals, while the own limits are looked up by day and name.
void UserFields(std::string &out, const JsonWriter &json, const DayTotals &day, const std::string &name,
                const PartyTotals &p, const ReportContext &context)
{
    out += ", \"user_refusals\": " + ByLimit(p.UserRefusals) + ", \"table_full\": " + Number(p.TableFull) +
           ", \"own_limits\": " + OwnLimitsField(json, OwnLimitsOf(day, name, context));
}

// Writes two keys: the list itself, and the same name with "_not_listed" for the totals kept
// outside it. A non-null usersOf turns on the fields only users have, and context must then be
// given too, since it is dereferenced without a check. The last object gets no comma; the caller
// adds one if more follows.
void Parties(std::string &out, const JsonWriter &json, const char *field, const char *key,
             const std::map<std::string, PartyTotals> &parties, const PartyTotals &other,
             const DayTotals *usersOf = nullptr, const ReportContext *context = nullptr)
{
    out += std::string("      \"") + field + "\": [";
    bool first = true;
    // The first flag does two jobs: it picks the separator before an entry, and if it is still
    // true after the loop the list was empty and closes as [] on the same line.
    for (const auto &entry : Ranked(parties)) {
        out += first ? "\n" : ",\n";
        first = false;
        out += std::string("        {\"") + key + "\": " + json.String(entry.first) + ", ";
        PartyFields(out, entry.second);
        if (usersOf)
            UserFields(out, json, *usersOf, entry.first, entry.second, *context);
        out += "}";
    }
    out += first ? "],\n" : "\n      ],\n";
    out += std::string("      \"") + field + "_not_listed\": {";
    PartyFields(out, other);
    // No own_limits here: these totals belong to no single name that could be looked up.
    if (usersOf)
        out += ", \"user_refusals\": " + ByLimit(other.UserRefusals) + ", \"table_full\": " + Number(other.TableFull);
    out += "}";
}

void Tallies(std::string &out, const char *field, const NoticeTally (&tallies)[3], bool warnings)
{
    std::vector<JsonMember> limits;
    for (int i = 0; i < 3; i++) {
        const NoticeTally &t = tallies[i];
        // A First below 0 means no notice was seen. The notice count is still written, and the
        // values that describe the first notice become null instead of a misleading 0.
        bool seen = t.First >= 0;
        std::vector<JsonMember> tally = {{"notices", Number(t.Notices)},
                                         {"first", TimeOrNull(t.First)},
                                         {"count", seen ? Number(t.FirstCount) : "null"},
                                         {"log_count", seen ? Number(t.LogCount) : "null"}};
        // With warnings false these two keys are absent, not null, so "limit_reached" and
        // "warnings" differ in shape.
        if (warnings) {
            tally.push_back({"percent", seen ? std::to_string(t.Percent) : "null"});
            tally.push_back({"limit", seen ? std::to_string(t.Limit) : "null"});
        }
        limits.push_back({LimitNames[i], JsonObject(tally)});
    }
    out += std::string("      \"") + field + "\": " + JsonObject(limits) + ",\n";
}

// 0 stands for no date, as in an open end of the range asked for.
std::string DateOrNull(int key)
{
    return key == 0 ? "null" : "\"" + DateKeyText(key) + "\"";
}

// Writes the whole array with its closing comma, so something must follow it in the enclosing
// object.
void Periods(std::string &out, const std::vector<PeriodTotals> &periods, const ReportContext &context)
{
    out += "  \"periods\": [";
    bool first = true;
    for (const PeriodTotals &p : periods) {
        out += first ? "\n" : ",\n";
        first = false;
        // Needs at least one day in the period: front and back of an empty vector are undefined.
        const DayTotals &firstDay = *p.Days.front(), &lastDay = *p.Days.back();
        // "start" and "end" bound the period itself and "days" is its length, while "first_day"
        // and "last_day" below are the days the log has of it. The two ranges can differ.
        out += std::string("    {\"kind\": \"") + PeriodWord(p.Period.Kind) + "\", \"start\": \"" + DateText(p.Start) +
               "\", \"end\": \"" + DateText(p.End) + "\", \"days\": " + std::to_string(p.Length) + ",\n";
        out += "     \"first_day\": \"" + DateText(firstDay.Year, firstDay.Month, firstDay.Day) + "\", \"last_day\": \"" +
               DateText(lastDay.Year, lastDay.Month, lastDay.Day) + "\", \"days_before_from\": " +
               Number(p.EarlierDays) + ", \"starts_before_log\": " + (p.StartsBeforeLog ? "true" : "false") + ",\n";
        out += "     \"uploaded\": " + Number(p.Uploaded) + ", \"downloaded\": " + Number(p.Downloaded) +
               ", \"total\": " + Number(p.Uploaded + p.Downloaded) + ",\n     \"limits\": {";
        for (int i = 0; i < 3; i++) {
            const PeriodLimitUse &use = p.Limits[i];
            long long limit = context.Limits[i];
            // "passed_exact" has three states: null when the limit was not passed, otherwise true
            // or false for how well the moment is known. A PassedDate of 0 means not passed, and
            // makes "passed" null as well.
            out += std::string(i ? ", " : "") + "\"" + LimitNames[i] + "\": {\"limit\": " + std::to_string(limit) +
                   ", \"count\": " + Number(use.Highest) + ", \"percent\": " +
                   (limit > 0 ? std::to_string(SharePercent(use.Highest, limit)) : std::string("null")) +
                   ", \"passed\": " +
                   (use.PassedDate ? "\"" + DateKeyText(use.PassedDate) + " " + TimeOfDay(use.PassedSecond) + "\""
                                   : std::string("null")) +
                   ", \"passed_exact\": " + (use.PassedDate ? (use.PassedExact ? "true" : "false") : "null") + "}";
        }
        out += "}}";
    }
    out += first ? "],\n" : "\n  ],\n";
}

}  // namespace

// Each top-level piece ends with its own comma, and the days come last because their closing text
// also closes the whole object. A key added after them would have to change that ending.
std::string ReportJson(const LogReport &report, const ReportContext &context, const JsonWriter &json)
{
    std::string out = "{\n";
    out += "  \"log_file\": " + json.String(context.LogFile) + ",\n";
    out += "  \"settings_file\": " + (context.SettingsFile.empty() ? std::string("null") : json.String(context.SettingsFile)) +
           ",\n";
    out += "  \"limits\": ";
    if (context.LimitsKnown) {
        out += "{";
        for (int i = 0; i < 3; i++)
            out += std::string(i ? ", " : "") + "\"" + LimitNames[i] + "\": " + std::to_string(context.Limits[i]);
        out += "},\n";
        // "limits" holds what the hook reads; this says what it does with a value that does not read as written.
        out += "  \"limit_readings\": {";
        // An empty LimitEffect gives null for that limit; otherwise the effect and its reason are
        // written together.
        for (int i = 0; i < 3; i++)
            out += std::string(i ? ", " : "") + "\"" + LimitNames[i] + "\": " +
                   (context.LimitEffect[i].empty() ? std::string("null")
                                                   : "{\"effect\": " + json.String(context.LimitEffect[i]) +
                                                         ", \"why\": " + json.String(context.LimitWhy[i]) + "}");
        out += "},\n";
    } else {
        // Both keys stay in place as null when the limits are not known.
        out += "null,\n  \"limit_readings\": null,\n";
    }
    out += "  \"users_file\": " + (context.UsersKnown ? json.String(context.UsersFile) : std::string("null")) + ",\n";
    out += "  \"farm\": ";
    if (context.Farm) {
        // The farm can decide the limits while its counts are not known. Then the object is there
        // and only "counts_now" is null, unlike a null "farm", which means the farm does not
        // decide.
        out += "{\"decides_limits\": true, \"period_start\": " + DateOrNull(context.FarmPeriodKey) + ", \"counts_now\": ";
        out += context.FarmCountsKnown ? "{\"uploaded\": " + Number(context.FarmUploaded) + ", \"downloaded\": " +
                                             Number(context.FarmDownloaded) + ", \"total\": " +
                                             Number(context.FarmUploaded + context.FarmDownloaded) + "}"
                                       : std::string("null");
        out += "},\n";
    } else {
        out += "null,\n";
    }
    CountingPeriod period = report.Period();
    // A start day makes sense only for a period longer than a day, so daily counting gives null.
    out += "  \"reset_period\": " + (context.LimitsKnown ? "\"" + std::string(PeriodWord(period.Kind)) + "\"" : "null") +
           ", \"period_start_day\": " + (period.Kind != CalendarDay ? std::to_string(period.StartDay) : "null") + ",\n";
    out += "  \"from\": " + DateOrNull(context.FromDate) + ",\n  \"to\": " + DateOrNull(context.ToDate) + ",\n";
    out += "  \"lines_read\": " + Number(report.LinesRead()) + ",\n";
    out += "  \"skipped_lines\": " + Number(report.SkippedLines()) + ",\n";
    Periods(out, PeriodsOf(report, context), context);
    out += "  \"days\": [";
    bool firstDay = true;
    for (const auto &entry : report.Days()) {
        const DayTotals &d = entry.second;
        out += firstDay ? "\n" : ",\n";
        firstDay = false;
        out += "    {\n      \"date\": \"" + DateText(d.Year, d.Month, d.Day) + "\", \"period_start\": " +
               (period.Kind != CalendarDay ? DateOrNull(d.PeriodKey) : std::string("null")) +
               ", \"carried_uploaded\": " + Number(d.CarriedUploaded) +
               ", \"carried_downloaded\": " + Number(d.CarriedDownloaded) + ",\n      ";
        VolumeFields(out, d);
        out += ",\n      \"files_uploaded\": " + Number(d.FilesUploaded) +
               ", \"files_downloaded\": " + Number(d.FilesDownloaded) +
               ", \"excepted_files_uploaded\": " + Number(d.ExceptedFilesUploaded) +
               ", \"excepted_files_downloaded\": " + Number(d.ExceptedFilesDownloaded) + ",\n";
        out += "      \"sessions\": " + Number(d.Sessions) + ", \"logins\": " + Number(d.Logins) +
               ", \"unclosed_sessions\": " + Number(d.UnclosedSessions) + ",\n";
        // "total" here is the number of refusals by the total limit, not the sum of the three.
        // With 2, 1 and 0 notices it says 2, and the day had 3.
        out += "      \"refusals\": {\"total\": " + Number(d.Refusals[0].Notices) +
               ", \"upload\": " + Number(d.Refusals[1].Notices) + ", \"download\": " + Number(d.Refusals[2].Notices) +
               ", \"first\": {\"total\": " + TimeOrNull(d.Refusals[0].First) +
               ", \"upload\": " + TimeOrNull(d.Refusals[1].First) +
               ", \"download\": " + TimeOrNull(d.Refusals[2].First) + "}},\n";
        Tallies(out, "limit_reached", d.Reached, false);
        Tallies(out, "warnings", d.Warnings, true);
        out += "      \"user_limits\": {\"refusals\": " + ByLimit(d.UserRefusals) + ", \"reached\": " +
               ByLimit(d.UserReached) + ", \"warnings\": " + ByLimit(d.UserWarnings) +
               ", \"table_full\": " + Number(d.UserTableFull) + "},\n";
        out += "      \"resets\": " + Number(d.Resets) + ", \"counters_created\": " + Number(d.CountersCreated) +
               ", \"counter_errors\": " + Number(d.CounterErrors) + ",\n";
        out += "      \"hours\": [";
        // All 24 hours are written, also those without traffic, so an entry's place in the array
        // equals its hour.
        for (int h = 0; h < 24; h++) {
            out += std::string(h ? ",\n" : "\n") + "        {\"hour\": " + std::to_string(h) + ", ";
            VolumeFields(out, d.Hours[h]);
            out += "}";
        }
        out += "\n      ],\n";
        // Only users get the day and the context, which adds their own limits; addresses keep the
        // plain fields. The comma between the two calls is written here because Parties leaves it
        // off.
        Parties(out, json, "users", "name", d.Users, d.OtherUsers, &d, &context);
        out += ",\n";
        Parties(out, json, "addresses", "address", d.Addresses, d.OtherAddresses);
        out += "\n    }";
    }
    out += firstDay ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}
