#include "tools/farm_status.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "accounting/counter_store.h"
#include "base/event_clock.h"
#include "settings/settings_file.h"
#include "tools/command_support.h"
#include "tools/commands.h"
#include "sharing/connection_text.h"
#include "accounting/farm_sender.h"
#include "sharing/farm_store.h"
#include "tools/ansi_json.h"
#include "tools/json_writer.h"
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
    FarmLedger State;
    FarmTotals Unsent;
};

// The period's row as the hook keys it: the local reset's period start.
void FarmPeriodOf(const HookSettingsData &settings, const LocalTime &now, char *key)
{
    CivilDate start = PeriodOfDay({now.Year, now.Month, now.Day}, settings.ResetPeriod, settings.PeriodStartDay).Start;
    FormatPeriodKey(start.Year, start.Month, start.Day, key, FarmPeriodKeySize);
}

void Look(const HookSettingsData &settings, const LocalTime &now, FarmLook *look)
{
    *look = {};
    look->Farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    RedactConnectionString(settings.SharedConnection, look->Redacted, sizeof look->Redacted);
    look->Usable = FarmNameUsable(look->Farm);
    if (!look->Usable)
        return;
    FarmPeriodOf(settings, now, look->Period);

    HKEY counters;
    if (OpenCounterStore(&counters)) {
        ReadFarmLedger(counters, &look->State);
        CloseCounterStore(counters);
    }
    // The hook's own read, repairing nothing: what the hook's next event
    // decides on, put-back of this server's row included.
    FarmAsk ask = {};
    ask.Farm = look->Farm;
    ask.Period = look->Period;
    ask.ServerId = look->State.ServerId;
    ask.LookOnly = true;
    if (const FarmSlot *slot = FindFarmSlot(&look->State, look->Farm, look->Period, false)) {
        ask.Input.Contribution = slot->Contribution;
        ask.Input.FollowedMark = slot->Mark;
    }
    FarmAnswer answer = {};
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call = ReadFarm(settings.SharedConnection, &ask, &deadline, &answer);
    StopFarmWorker(FarmWaitMilliseconds);
    look->Reached = call.Outcome == FarmAnswered;
    FarmLedger decided = look->State;
    if (look->Reached) {
        MakeFarmKey(&decided.Known.Key, look->Farm, look->Period);
        decided.Known.Totals = answer.Farm;
        decided.Known.ServerBatch = answer.ServerBatch;
    } else {
        CopyFarmProblem(look->Problem, sizeof look->Problem);
    }
    // As the hook: the database's counts, or the last known, and this
    // server's bytes they do not hold yet.
    look->Counts = FarmView(&decided, look->Farm, look->Period);
    for (const FarmPending &pending : look->State.Pending) {
        look->Unsent.Up += pending.Bytes.Up;
        look->Unsent.Down += pending.Bytes.Down;
    }
    if (look->State.Batch.InFlight) {
        look->Unsent.Up += look->State.Batch.Bytes.Up;
        look->Unsent.Down += look->State.Batch.Bytes.Down;
    }
}

}  // namespace

namespace {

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
    std::vector<JsonMember> members = {{"connection", Json(look.Redacted)},
                                       {"farm", Json(look.Farm)},
                                       {"farm_usable", look.Usable ? "true" : "false"}};
    if (look.Usable) {
        auto number = [](long long value) { return std::to_string(value); };
        members.push_back({"period", Json(look.Period)});
        members.push_back({"reached", look.Reached ? "true" : "false"});
        members.push_back({"problem", look.Reached ? "null" : Json(look.Problem)});
        members.push_back({"counts_from", look.Reached ? "\"database\"" : "\"last_known\""});
        members.push_back({"counts", JsonObject({{"upload", number(Shown(look.Counts.Up))},
                                                 {"download", number(Shown(look.Counts.Down))},
                                                 {"total", number(Shown(look.Counts.Up + look.Counts.Down))}})});
        members.push_back({"server_id", look.State.ServerId[0] ? Json(look.State.ServerId) : "null"});
        members.push_back({"pending", JsonObject({{"upload", number(Shown(look.Unsent.Up))},
                                                  {"download", number(Shown(look.Unsent.Down))}})});
    }
    std::printf("%s", JsonObject(members).c_str());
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

int RunFarmReset(const CommandLine &line)
{
    if (!line.Arguments.empty())
        return UsageError("reset --farm takes no arguments");
    std::string path, why;
    if (!LocateSettingsFile(line, &path, &why)) {
        std::fprintf(stderr, "tavikctl: %s\n", why.c_str());
        return 2;
    }
    static HookSettingsData settings;
    ReadSettingsFile(path.c_str(), &settings);
    if (settings.SharedConnection[0] == '\0')
        return UsageError("the settings file " + Quoted(path) + " has no [Shared] Connection: there is no farm to reset");
    const char *farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    if (!FarmNameUsable(farm))
        return UsageError(Quoted(farm) + " is no usable farm name");
    EventZone zone;
    TakeEventZone(&zone);
    unsigned int seconds = TakeEventTime();
    LocalTime now;
    ToLocalTime(seconds, &zone, &now);
    char period[FarmPeriodKeySize];
    FarmPeriodOf(settings, now, period);
    // The mark's id: its time in the high bits, random ones below, so that
    // no two resets (of any server, at any time) share one.
    unsigned int random = 0;
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    typedef BOOLEAN(WINAPI * GenRandomCall)(PVOID, ULONG);
    GenRandomCall generate = advapi ? (GenRandomCall)(void *)GetProcAddress(advapi, "SystemFunction036") : nullptr;
    if (!generate || !generate(&random, sizeof random))
        random = GetTickCount() ^ GetCurrentProcessId();
    unsigned long long mark = ((unsigned long long)seconds << 31) | (random & 0x7FFFFFFFu);
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call = ResetFarmPeriod(settings.SharedConnection, farm, period, mark, &deadline);
    StopFarmWorker(FarmWaitMilliseconds);
    if (call.Outcome != FarmAnswered) {
        char problem[TextBufferSize];
        CopyFarmProblem(problem, sizeof problem);
        std::fprintf(stderr, "tavikctl: the farm's counts were not reset: %s\n",
                     call.Outcome == FarmSkipped ? "the database was not asked" : problem);
        return 1;
    }
    std::printf("Farm \"%s\", the period from %s: counts reset to 0 (mark %llu); each server follows the reset at its "
                "next event, and what it has not sent yet counts after it\n",
                farm, period, mark);
    return 0;
}
