#include "tools/farm_status.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "accounting/counter_store.h"
#include "sharing/connection_text.h"
#include "sharing/farm_sender.h"
#include "sharing/farm_store.h"
#include "tools/size_text.h"

static long long Shown(unsigned long long bytes)
{
    return bytes > 0x7FFFFFFFFFFFFFFFULL ? 0x7FFFFFFFFFFFFFFFLL : (long long)bytes;
}

void PrintFarmStatus(const HookSettingsData &settings, const LocalTime &now)
{
    if (settings.SharedConnection[0] == '\0')
        return;
    const char *farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    char redacted[TextBufferSize];
    RedactConnectionString(settings.SharedConnection, redacted, sizeof redacted);
    std::printf("\n%-18s %s\n", "Shared database:", redacted);
    if (!FarmNameUsable(farm)) {
        std::printf("%-18s \"%s\" is no usable farm name: the hook counts this server alone\n", "Farm:", farm);
        return;
    }
    // The period's row as the hook keys it: the local reset's period start.
    CalendarPeriod period = settings.ResetPeriod == PeriodWeek    ? CalendarWeek
                            : settings.ResetPeriod == PeriodMonth ? CalendarMonth
                                                                  : CalendarDay;
    CivilDate start = PeriodStart({now.Year, now.Month, now.Day}, period,
                                  EffectiveStartDay(settings.ResetPeriod, settings.PeriodStartDay));
    char key[FarmPeriodKeySize];
    FormatPeriodKey(start.Year, start.Month, start.Day, key, sizeof key);

    FarmState state = {};
    HKEY counters;
    if (OpenCounterStore(&counters)) {
        ReadFarmStateValue(counters, &state);
        CloseCounterStore(counters);
    }
    FarmAnswer answer = {};
    FarmCall call = ReadFarm(settings.SharedConnection, farm, key, state.ServerId, &answer);
    std::printf("%-18s \"%s\", the period from %s\n", "Farm:", farm, key);
    if (call.Outcome == FarmAnswered) {
        std::printf("%-18s reached\n", "Database:");
        std::printf("%-18s upload %s, download %s, total %s\n", "Farm counts:", SizeWithBytes(Shown(answer.Farm.Up)).c_str(),
                    SizeWithBytes(Shown(answer.Farm.Down)).c_str(),
                    SizeWithBytes(Shown(answer.Farm.Up + answer.Farm.Down)).c_str());
    } else {
        char problem[TextBufferSize];
        CopyFarmProblem(problem, sizeof problem);
        std::printf("%-18s not reached: %s\n", "Database:", problem);
        FarmTotals view = FarmView(&state, key);
        std::printf("%-18s upload %s, download %s (the last known, and what this server counted since)\n",
                    "Farm counts:", SizeWithBytes(Shown(view.Up)).c_str(), SizeWithBytes(Shown(view.Down)).c_str());
    }
    FarmTotals unsent = state.Pending;
    if (state.InFlight) {
        unsent.Up += state.Batch.Up;
        unsent.Down += state.Batch.Down;
    }
    std::printf("%-18s %s, upload %s and download %s not yet in the database\n", "This server:",
                state.ServerId[0] ? state.ServerId : "(no id yet)", SizeWithBytes(Shown(unsent.Up)).c_str(),
                SizeWithBytes(Shown(unsent.Down)).c_str());
}
