/*
 * Asks the shared database for the farm's counts, joins them with what this server keeps in its
 * registry ledger, and resets counts in the database. Look does the joining for every reader: it
 * loads the ledgers, puts one question and works out totals and unsent bytes in a FarmLook, which
 * the two printers and ReadFarmHealth then only shape. The resets bypass Look: they take the
 * current period, make a mark and send one call under a deadline. Whoever has called the database
 * stops the farm worker before returning. The large buffers are static, so these functions must
 * not run at the same time on two threads.
 */
#include "tools/farm_status.h"
#include "base/count_ceiling.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "accounting/counter_store.h"
#include "base/record_text.h"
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

// A total above the ceiling is shown as the ceiling, so the cast to a signed number never has to
// take a value it cannot hold.
long long Shown(unsigned long long bytes)
{
    return bytes > WideCountCeilingUnsigned ? WideCountCeiling : (long long)bytes;
}

// What both outputs tell, asked of the database once.
struct FarmLook {
    char Redacted[TextBufferSize];
    // Points into the settings given to Look, or at the default name, so those settings must
    // outlive this struct.
    const char *Farm;
    // When false, Look stopped at this point and the fields below are still zero.
    bool Usable;
    char Period[FarmPeriodKeySize];
    bool Reached;
    char Problem[TextBufferSize];
    FarmTotals Counts;  // the database's, or the last known and this server's since
    // The ledger as stored in the registry, without the database's new answer.
    FarmLedger State;
    // All pending entries of the ledger, and the batch in flight if there is one.
    FarmTotals Unsent;
    // The users asked with the farm, in the order asked.
    int UserCount;
    bool UserReached[FarmBatchUsers];  // the answer held the user's totals
    FarmTotals UserCounts[FarmBatchUsers];  // as a request of the user decides on them
    FarmTotals UserUnsent[FarmBatchUsers];  // this server's bytes of the user not in the database yet
};

// Expects a to be at least b in both directions; the difference is not clamped.
FarmTotals Minus(const FarmTotals &a, const FarmTotals &b)
{
    return {a.Up - b.Up, a.Down - b.Down};
}

// The period's row as the hook keys it: the local reset's period start.
void FarmPeriodOf(const HookSettingsData &settings, const LocalTime &now, char *key)
{
    FarmPeriodKeyOf({now.Year, now.Month, now.Day}, settings.ResetPeriod, settings.PeriodStartDay, key);
}

// The period's row of now, as the hook keys it; returns now, Unix time.
unsigned int PeriodNow(const HookSettingsData &settings, char *period)
{
    EventZone zone;
    TakeEventZone(&zone);
    // One reading of the clock serves both the period key and the returned seconds, so a reset's
    // mark and its period cannot fall on different sides of a period's end.
    unsigned int seconds = TakeEventTime();
    LocalTime now;
    ToLocalTime(seconds, &zone, &now);
    FarmPeriodOf(settings, now, period);
    return seconds;
}

std::string ProblemOf(const FarmCall &call)
{
    // A skipped call gets a fixed text. Otherwise the text comes from CopyFarmProblem, which is
    // not told which call is meant, so ask here before making another database call.
    if (call.Outcome == FarmSkipped)
        return "the database was not asked";
    char problem[TextBufferSize];
    CopyFarmProblem(problem, sizeof problem);
    return problem;
}

// A reset mark's id: its time in the high bits, random ones below, so that
// no two resets (of any server, at any time) share one.
unsigned long long NewResetMark(unsigned int seconds)
{
    unsigned int random = 0;
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    typedef BOOLEAN(WINAPI * GenRandomCall)(PVOID, ULONG);
    // SystemFunction036 is the name under which advapi32 exports RtlGenRandom. If it cannot be
    // found or reports failure, the tick count mixed with the process id fills the low bits
    // instead.
    GenRandomCall generate = advapi ? (GenRandomCall)(void *)GetProcAddress(advapi, "SystemFunction036") : nullptr;
    if (!generate || !generate(&random, sizeof random))
        random = GetTickCount() ^ GetCurrentProcessId();
    // The seconds sit above 31 lower bits, so a mark of a later second is always the larger one,
    // and 32 bits of seconds plus 31 leave the top bit clear. With seconds 1 and random 5 the mark
    // is 2147483648 + 5 = 2147483653.
    return ((unsigned long long)seconds << 31) | (random & 0x7FFFFFFFu);
}

// With users (at most FarmBatchUsers identities), their rows come in the
// same question, as a request of a user with a limit asks them.
void Look(const HookSettingsData &settings, const LocalTime &now, const std::string *users, int userCount,
          FarmLook *look)
{
    *look = {};
    look->Farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    RedactConnectionString(settings.SharedConnection, look->Redacted, sizeof look->Redacted);
    look->Usable = FarmNameUsable(look->Farm);
    // With an unusable name neither the ledgers are read nor the database asked.
    if (!look->Usable)
        return;
    FarmPeriodOf(settings, now, look->Period);

    // The users' ledgers, read without the lock as the hook's reads do.
    static FarmUserLedger ledgers[FarmBatchUsers];
    // Users beyond one question's worth are dropped here, since the arrays hold no more;
    // ReadFarmHealth therefore cuts longer lists into batches itself.
    look->UserCount = userCount < (int)FarmBatchUsers ? userCount : (int)FarmBatchUsers;
    // The array is static and still holds the previous call's users, so each entry in use has to
    // be emptied; a user without a key of their own then keeps an empty ledger.
    for (int i = 0; i < look->UserCount; i++)
        ledgers[i] = {};
    HKEY counters;
    // A store that cannot be opened is not an error: the ledgers stay empty and the database is
    // asked all the same.
    if (OpenCounterStore(&counters)) {
        // Has to come before the users' ledgers, because TakeUserServerId is given the ServerId
        // read here.
        ReadFarmLedger(counters, &look->State);
        for (int i = 0; i < look->UserCount; i++) {
            HKEY userKey;
            if (OpenFarmUserKey(counters, users[i].c_str(), &userKey)) {
                ReadFarmUserLedger(userKey, &ledgers[i]);
                TakeUserServerId(&ledgers[i], look->State.ServerId);
                RegCloseKey(userKey);
            }
        }
        CloseCounterStore(counters);
    }
    // The hook's own read, repairing nothing: what the hook's next event
    // decides on, put-back of this server's row included.
    FarmAsk ask = {};
    ask.Farm = look->Farm;
    ask.Period = look->Period;
    ask.ServerId = look->State.ServerId;
    ask.LookOnly = true;
    // Without a slot for this farm and period, the contribution and the mark keep their initial
    // values.
    if (const FarmSlot *slot = FindFarmSlot(&look->State, look->Farm, look->Period, false)) {
        ask.Input.Contribution = slot->Contribution;
        ask.Input.FollowedMark = slot->Mark;
    }
    for (int i = 0; i < look->UserCount; i++) {
        // Users are added in the order given, so index i means the same user in users, ledgers,
        // the question and the answer; the loops below depend on it.
        FarmUserAddInput *input = &ask.Input.Users[ask.Input.UserCount++];
        CopyBoundedText(input->User, sizeof input->User, users[i].c_str());
        if (const FarmUserSlot *own = FindUserSlot(&ledgers[i], look->Farm, look->Period, false)) {
            input->Contribution = own->Contribution;
            input->FollowedMark = own->Mark;
            input->FollowedUserMark = own->UserMark;
        }
    }
    static FarmAnswer answer;
    // Cleared each time, because the static still holds the answer to the question before, and
    // ReadFarmHealth may ask several in a row.
    answer = {};
    // Started only now, so the time spent reading the registry is not taken from the database
    // call.
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call = ReadFarm(settings.SharedConnection, &ask, &deadline, &answer);
    look->Reached = call.Outcome == FarmAnswered;
    // The answer goes into a copy, which leaves look->State as the registry has it for the sums
    // and the server id. When the database was not reached, the copy is unchanged and FarmView
    // works from the last known totals.
    FarmLedger decided = look->State;
    if (look->Reached) {
        // Key, totals and batch number are replaced together, as they describe one and the same
        // answer.
        MakeFarmKey(&decided.Known.Key, look->Farm, look->Period);
        decided.Known.Totals = answer.Farm;
        decided.Known.ServerBatch = answer.ServerBatch;
    } else {
        CopyFarmProblem(look->Problem, sizeof look->Problem);
    }
    // As the hook: the database's counts, or the last known, and this
    // server's bytes they do not hold yet.
    look->Counts = FarmView(&decided, look->Farm, look->Period);
    // Pending uploads of 300 and 200 bytes and a batch in flight of 50 make 550 bytes unsent.
    for (const FarmPending &pending : look->State.Pending) {
        look->Unsent.Up += pending.Bytes.Up;
        look->Unsent.Down += pending.Bytes.Down;
    }
    if (look->State.Batch.InFlight) {
        look->Unsent.Up += look->State.Batch.Bytes.Up;
        look->Unsent.Down += look->State.Batch.Bytes.Down;
    }
    // Each user as the hook decides: the database's total now, or the
    // newest the user's ledger keeps; beyond it, what this server has not
    // sent of the user.
    for (int i = 0; i < look->UserCount; i++) {
        // The answer may hold fewer users than were asked. One past its end is treated as if the
        // database had not been reached, and UserReached tells the caller so.
        const FarmUserAnswer *told = look->Reached && i < answer.UserCount ? &answer.Users[i] : nullptr;
        const FarmUserSlot *own = FindUserSlot(&ledgers[i], look->Farm, look->Period, false);
        // The database's total comes first, then the ledger's last known one, then zero. The
        // unsent bytes are measured from this same base: a view of 900 over a base of 700 leaves
        // 200.
        FarmTotals base = told ? told->Total : own ? own->Known : FarmTotals{0, 0};
        look->UserReached[i] = told != nullptr;
        look->UserCounts[i] = FarmUserView(&ledgers[i], look->Farm, look->Period, told ? &told->Total : nullptr,
                                           told ? told->ServerBatch : 0);
        look->UserUnsent[i] = Minus(look->UserCounts[i], base);
    }
}

}  // namespace

namespace {

std::string Json(const char *text) { return AnsiJson().String(text); }

}  // namespace

// Prints nothing when no shared database is set, so a caller need not check for one.
void PrintFarmStatus(const HookSettingsData &settings, const LocalTime &now)
{
    if (settings.SharedConnection[0] == '\0')
        return;
    static FarmLook look;  // texts of 1 KiB each
    Look(settings, now, nullptr, 0, &look);
    // All figures have been copied into look by now, so the worker can be stopped before anything
    // is printed.
    StopFarmWorker(FarmWaitMilliseconds);
    std::printf("\n%-18s %s\n", "Shared database:", VisibleText(look.Redacted).c_str());
    if (!look.Usable) {
        std::printf("%-18s \"%s\" is no usable farm name: the hook counts this server alone\n", "Farm:", VisibleText(look.Farm).c_str());
        return;
    }
    std::printf("%-18s \"%s\", the period from %s\n", "Farm:", look.Farm, look.Period);
    if (look.Reached) {
        std::printf("%-18s reached\n", "Database:");
        // The total is capped after the sum is taken, so it can show the ceiling while neither
        // upload nor download does.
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

// Prints a single JSON value without a line end: null when no shared database is set, an object
// otherwise, so the caller supplies whatever surrounds it.
void PrintFarmStatusJson(const HookSettingsData &settings, const LocalTime &now)
{
    if (settings.SharedConnection[0] == '\0') {
        std::printf("null");
        return;
    }
    static FarmLook look;
    Look(settings, now, nullptr, 0, &look);
    StopFarmWorker(FarmWaitMilliseconds);
    std::vector<JsonMember> members = {{"connection", Json(look.Redacted)},
                                       {"farm", Json(look.Farm)},
                                       {"farm_usable", look.Usable ? "true" : "false"}};
    // For an unusable farm name the object ends after farm_usable, as Look has filled in nothing
    // further.
    if (look.Usable) {
        auto number = [](long long value) { return std::to_string(value); };
        members.push_back({"period", Json(look.Period)});
        members.push_back({"reached", look.Reached ? "true" : "false"});
        members.push_back({"problem", look.Reached ? "null" : Json(look.Problem)});
        // Tells a reader how far to trust the counts: last_known ones lack whatever the other
        // servers have sent since this server's ledger was last updated.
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

// False leaves *upload and *download untouched. True does not mean that the database answered: if
// it did not, the counts are the last known ones with this server's own since.
bool FarmCountsForLimits(const HookSettingsData &settings, const LocalTime &now, long long *upload,
                         long long *download)
{
    // The time only feeds LastAnswer, which is not used here, so 0 will do.
    FarmHealth health = ReadFarmHealth(settings, now, 0);
    if (!health.Usable)
        return false;
    *upload = health.Upload;
    *download = health.Download;
    return true;
}

// Fills the result in stages, so a caller has to look at Shared and then Usable before it reads
// the period, the counts or the users. The farm's own figures come from the first question alone,
// and later questions add only users.
FarmHealth ReadFarmHealth(const HookSettingsData &settings, const LocalTime &now, unsigned int nowUnix,
                          const std::vector<std::string> &users)
{
    FarmHealth health;
    if (settings.SharedConnection[0] == '\0')
        return health;
    // Two buffers, because the first answer must survive while the second is overwritten by each
    // further batch.
    static FarmLook look, more;
    int first = users.size() < (size_t)FarmBatchUsers ? (int)users.size() : (int)FarmBatchUsers;
    Look(settings, now, users.data(), first, &look);
    health.Shared = true;
    health.Farm = look.Farm;
    health.Connection = look.Redacted;
    health.Usable = look.Usable;
    if (!look.Usable)
        return health;
    health.Period = look.Period;
    health.ServerId = look.State.ServerId;
    health.Answered = look.Reached;
    health.Problem = look.Reached ? "" : look.Problem;
    health.Upload = Shown(look.Counts.Up);
    health.Download = Shown(look.Counts.Down);
    health.UnsentUpload = Shown(look.Unsent.Up);
    health.UnsentDownload = Shown(look.Unsent.Down);
    health.LastAnswerKnown = look.Reached;
    // Only an answer to this very call counts; the time is the caller's nowUnix, and 0 stands for
    // none.
    health.LastAnswer = look.Reached ? nowUnix : 0;
    // Past the first question's users, as many more as a question carries:
    // one round trip for each FarmBatchUsers users.
    for (size_t start = 0; start < users.size(); start += FarmBatchUsers) {
        const FarmLook *asked = &look;
        // The first batch was answered before the loop. If a question carried 8 users, 20 users
        // would take three: 8 from look, then 8 and 4 through more.
        if (start > 0) {
            size_t count = std::min(users.size() - start, (size_t)FarmBatchUsers);
            Look(settings, now, users.data() + start, (int)count, &more);
            asked = &more;
        }
        // No call above passes more users than a question carries, so UserCount is the number
        // passed and start + i stays inside users.
        for (int i = 0; i < asked->UserCount; i++) {
            FarmUserCounts user;
            user.Identity = users[start + i];
            user.Answered = asked->UserReached[i];
            user.Upload = Shown(asked->UserCounts[i].Up);
            user.Download = Shown(asked->UserCounts[i].Down);
            user.UnsentUpload = Shown(asked->UserUnsent[i].Up);
            user.UnsentDownload = Shown(asked->UserUnsent[i].Down);
            health.Users.push_back(user);
        }
    }
    // Stopped once, after the last batch, rather than between questions.
    StopFarmWorker(FarmWaitMilliseconds);
    return health;
}

// Resets the current period's counts in the database and writes none of this server's registry
// counters itself. Returns 2 when the settings file cannot be located and 1 when the database did
// not confirm the reset.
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
    char period[FarmPeriodKeySize];
    unsigned int seconds = PeriodNow(settings, period);
    unsigned long long mark = NewResetMark(seconds);
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call = ResetFarmPeriod(settings.SharedConnection, farm, period, mark, &deadline);
    StopFarmWorker(FarmWaitMilliseconds);
    // Any outcome but an answer counts as a failure, a skipped call included.
    if (call.Outcome != FarmAnswered) {
        std::fprintf(stderr, "tavikctl: the farm's counts were not reset: %s\n", ProblemOf(call).c_str());
        return 1;
    }
    std::printf("Farm \"%s\", the period from %s: counts reset to 0 (mark %llu); each server follows the reset at its "
                "next event, and what it has not sent yet counts after it\n",
                farm, period, mark);
    return 0;
}

// Gives the caller three cases. Shared false: no usable farm, so RunUserReset goes on with the
// local counters alone. Shared without Done: the database did not confirm, and the local counters
// must stay as they are. Both true: the local reset may follow.
FarmUserReset ResetFarmUser(const HookSettingsData &settings, const std::string &identity)
{
    FarmUserReset reset;
    if (settings.SharedConnection[0] == '\0')
        return reset;
    reset.Farm = settings.SharedFarm[0] ? settings.SharedFarm : DefaultFarmName;
    // Farm is already filled in at this point, so a name in it does not show that the farm is
    // usable; Shared does.
    if (!FarmNameUsable(reset.Farm.c_str()))
        return reset;
    reset.Shared = true;
    char period[FarmPeriodKeySize];
    unsigned int seconds = PeriodNow(settings, period);
    reset.Period = period;
    // Period and Mark are set before the call and so say nothing about its success; only Done
    // does.
    reset.Mark = NewResetMark(seconds);
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call =
        ResetFarmUserPeriod(settings.SharedConnection, reset.Farm.c_str(), period, identity.c_str(), reset.Mark, &deadline);
    StopFarmWorker(FarmWaitMilliseconds);
    reset.Done = call.Outcome == FarmAnswered;
    if (!reset.Done)
        reset.Problem = ProblemOf(call);
    return reset;
}
