#include "tools/farm_status.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "accounting/counter_store.h"
#include "sharing/connection_text.h"
#include "accounting/farm_sender.h"
#include "sharing/farm_store.h"
#include "tools/ansi_json.h"
#include "tools/report/visible_text.h"
#include "tools/size_text.h"

namespace {

long long Shown(unsigned long long bytes)
{
    return bytes > 0x7FFFFFFFFFFFFFFFULL ? 0x7FFFFFFFFFFFFFFFLL : (long long)bytes;
}

// What both outputs tell, asked of the database once.
struct FarmLook {
    char Redacted[TextBufferSize];
    const char *Farm;
    bool Usable;
    char Period[FarmPeriodKeySize];
    bool Reached;
    char Problem[TextBufferSize];
    FarmTotals Counts;  // the database's, or the last known and this server's since
    FarmState State;
    FarmTotals Unsent;
};

void Look(const HookSettingsData &settings, const LocalTime &now, FarmLook *look)
{
    *look = {};
    look->Farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    RedactConnectionString(settings.SharedConnection, look->Redacted, sizeof look->Redacted);
    look->Usable = FarmNameUsable(look->Farm);
    if (!look->Usable)
        return;
    // The period's row as the hook keys it: the local reset's period start.
    CalendarPeriod period = settings.ResetPeriod == PeriodWeek    ? CalendarWeek
                            : settings.ResetPeriod == PeriodMonth ? CalendarMonth
                                                                  : CalendarDay;
    CivilDate start = PeriodStart({now.Year, now.Month, now.Day}, period,
                                  EffectiveStartDay(settings.ResetPeriod, settings.PeriodStartDay));
    FormatPeriodKey(start.Year, start.Month, start.Day, look->Period, sizeof look->Period);

    HKEY counters;
    if (OpenCounterStore(&counters)) {
        ReadFarmStateValue(counters, &look->State);
        CloseCounterStore(counters);
    }
    FarmAnswer answer = {};
    FarmCall call = ReadFarm(settings.SharedConnection, look->Farm, look->Period, look->State.ServerId, &answer);
    look->Reached = call.Outcome == FarmAnswered;
    if (look->Reached) {
        look->Counts = answer.Farm;
    } else {
        CopyFarmProblem(look->Problem, sizeof look->Problem);
        look->Counts = FarmView(&look->State, look->Period);
    }
    look->Unsent = look->State.Pending;
    if (look->State.InFlight) {
        look->Unsent.Up += look->State.Batch.Up;
        look->Unsent.Down += look->State.Batch.Down;
    }
}

std::string Json(const char *text) { return AnsiJson().String(text); }

}  // namespace

void PrintFarmStatus(const HookSettingsData &settings, const LocalTime &now)
{
    if (settings.SharedConnection[0] == '\0')
        return;
    static FarmLook look;  // texts of 1 KiB each
    Look(settings, now, &look);
    std::printf("\n%-18s %s\n", "Shared database:", VisibleText(look.Redacted).c_str());
    if (!look.Usable) {
        std::printf("%-18s \"%s\" is no usable farm name: the hook counts this server alone\n", "Farm:", VisibleText(look.Farm).c_str());
        return;
    }
    std::printf("%-18s \"%s\", the period from %s\n", "Farm:", look.Farm, look.Period);
    if (look.Reached) {
        std::printf("%-18s reached\n", "Database:");
        std::printf("%-18s upload %s, download %s, total %s\n", "Farm counts:",
                    SizeWithBytes(Shown(look.Counts.Up)).c_str(), SizeWithBytes(Shown(look.Counts.Down)).c_str(),
                    SizeWithBytes(Shown(look.Counts.Up + look.Counts.Down)).c_str());
    } else {
        std::printf("%-18s not reached: %s\n", "Database:", VisibleText(look.Problem).c_str());
        std::printf("%-18s upload %s, download %s (the last known, and what this server counted since)\n",
                    "Farm counts:", SizeWithBytes(Shown(look.Counts.Up)).c_str(),
                    SizeWithBytes(Shown(look.Counts.Down)).c_str());
    }
    std::printf("%-18s %s, upload %s and download %s not yet in the database\n", "This server:",
                look.State.ServerId[0] ? VisibleText(look.State.ServerId).c_str() : "(no id yet)",
                SizeWithBytes(Shown(look.Unsent.Up)).c_str(), SizeWithBytes(Shown(look.Unsent.Down)).c_str());
}

void PrintFarmStatusJson(const HookSettingsData &settings, const LocalTime &now)
{
    if (settings.SharedConnection[0] == '\0') {
        std::printf("null");
        return;
    }
    static FarmLook look;
    Look(settings, now, &look);
    std::printf("{\"connection\": %s, \"farm\": %s, \"farm_usable\": %s", Json(look.Redacted).c_str(),
                Json(look.Farm).c_str(), look.Usable ? "true" : "false");
    if (!look.Usable) {
        std::printf("}");
        return;
    }
    std::printf(", \"period\": %s, \"reached\": %s, \"problem\": %s, ", Json(look.Period).c_str(),
                look.Reached ? "true" : "false", look.Reached ? "null" : Json(look.Problem).c_str());
    std::printf("\"counts_from\": \"%s\", \"counts\": {\"upload\": %lld, \"download\": %lld, \"total\": %lld}, ",
                look.Reached ? "database" : "last_known", Shown(look.Counts.Up), Shown(look.Counts.Down),
                Shown(look.Counts.Up + look.Counts.Down));
    std::printf("\"server_id\": %s, \"pending\": {\"upload\": %lld, \"download\": %lld}}",
                look.State.ServerId[0] ? Json(look.State.ServerId).c_str() : "null", Shown(look.Unsent.Up),
                Shown(look.Unsent.Down));
}

bool FarmCountsForLimits(const HookSettingsData &settings, const LocalTime &now, long long *upload,
                         long long *download)
{
    FarmHealth health = ReadFarmHealth(settings, now, 0);
    if (!health.Usable)
        return false;
    *upload = health.Upload;
    *download = health.Download;
    return true;
}

FarmHealth ReadFarmHealth(const HookSettingsData &settings, const LocalTime &now, unsigned int nowUnix)
{
    FarmHealth health;
    if (settings.SharedConnection[0] == '\0')
        return health;
    static FarmLook look;
    Look(settings, now, &look);
    health.Shared = true;
    health.Farm = look.Farm;
    health.Usable = look.Usable;
    if (!look.Usable)
        return health;
    health.Answered = look.Reached;
    health.Upload = Shown(look.Counts.Up);
    health.Download = Shown(look.Counts.Down);
    health.LastAnswerKnown = look.Reached;
    health.LastAnswer = look.Reached ? nowUnix : 0;
    return health;
}
