// Drives the shared counters against a real database, for the tests in this
// folder and by hand:
//   farmstore add CONNECTION FARM PERIOD SERVER BATCH UP DOWN [NONCE [CONTRIBUTION_UP [LEVEL]]]
//   farmstore read CONNECTION FARM PERIOD SERVER [CONTRIBUTION_UP [FOLLOWED_MARK]]
//   farmstore events CONNECTION FARM PERIOD SERVER COUNT read|add-read
//   farmstore share CONNECTION FARM PERIOD THREADS EVENTS SIZE PAUSE_MS SETTLE_S THRESHOLD
//   farmstore crash CONNECTION FARM PERIOD SIZE before|after [USER]
//   farmstore uadd CONNECTION FARM PERIOD SERVER BATCH NONCE UP DOWN USER...
//   farmstore uread CONNECTION FARM PERIOD SERVER USER...
//   farmstore reset CONNECTION FARM PERIOD MARK
//   farmstore ureset CONNECTION FARM PERIOD USER MARK
//   farmstore ucount CONNECTION FARM PERIOD USERS up|down SIZE THREADS EVENTS
//   farmstore uview CONNECTION FARM PERIOD USER
//   farmstore ustate USER
//   farmstore state
//   farmstore forget
// `add` and `read` are one call of the edge. `share` runs THREADS threads
// that each count EVENTS uploads of SIZE bytes through the hook's registry
// side (the farm state in HKCU\TavikHook under the counter lock, the sends
// outside it), then sends what is left for up to SETTLE_S seconds, and
// prints what it saw, with the adds whose farm upload total crossed
// THRESHOLD. `crash` counts one transfer (of USER, with a limit, when given) and dies before its batch goes
// out, or after the database committed it and before the registry learnt
// of it. `uadd` and `uread` are one call with users, each USER written
// NAME[:UP:DOWN[:CONTRIBUTION_UP:CONTRIBUTION_DOWN[:MARK:USER_MARK[:LEVEL]]]] (a
// read takes no UP:DOWN: NAME[:CONTRIBUTION_UP:CONTRIBUTION_DOWN]); each
// user's answer prints as NAME_key=value; LEVEL is the user's upload
// threshold of a 50% warning, its claims of this server NAME_claimed. `ucount` runs THREADS threads that
// each count EVENTS transfers of SIZE bytes of the users (a comma-separated
// list of identities, thread i counting the i-th, round) through the
// registry side as the hook counts a user with a limit, sends what is left
// for up to 30 seconds, then prints each user's view (NAME_view_up...).
// `uview` reads one user's view as a request does; `ustate` prints a
// user's stored state. `state` prints the stored state; `forget` deletes
// it, the users' keys with it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "sharing/farm_rules.h"
#include "accounting/counter_store.h"
#include "accounting/farm_sender.h"
#include "sharing/farm_store.h"

namespace {

double Milliseconds(const LARGE_INTEGER &from, const LARGE_INTEGER &to)
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    return double(to.QuadPart - from.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

LARGE_INTEGER Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now;
}

const char *OutcomeName(FarmOutcome outcome)
{
    return outcome == FarmAnswered ? "answered" : outcome == FarmFailed ? "failed" : "skipped";
}

const char *KindName(FarmAddKind kind)
{
    static const char *const names[] = {"apply", "replay", "foreign", "ahead", "none"};
    return names[kind];
}

void PrintCall(const FarmCall &call, const FarmAnswer &answer, double ms)
{
    int claims = 0;
    for (int flow = 0; flow < FarmFlowCount; flow++)
        for (int percent = 1; percent <= 99; percent++)
            claims += HasFarmClaim(&answer.OwnClaims, flow, percent) ? 1 : 0;
    std::printf("%s applied=%d kind=%s up=%llu down=%llu server_batch=%llu put_back_up=%llu mark=%llu followed=%d "
                "claims=%d sequence=%llu ms=%.1f began=%d ended=%d",
                OutcomeName(call.Outcome), call.Outcome == FarmAnswered && answer.Kind == FarmApply ? 1 : 0,
                KindName(answer.Kind), answer.Farm.Up, answer.Farm.Down, answer.ServerBatch, answer.PutBack.Up,
                answer.Mark, answer.FollowedMark ? 1 : 0, claims, answer.Sequence, ms, call.OutageBegan ? 1 : 0,
                call.OutageEnded ? 1 : 0);
    if (call.Outcome == FarmFailed) {
        char problem[1024];
        CopyFarmProblem(problem, sizeof problem);
        std::printf(" problem=%s", problem);
    }
    std::printf("\n");
}

// NAME[:a:b[:c:d[:e:f]]] into a user of the ask; `withPart` false: no a:b.
bool ParseUser(const char *text, bool withPart, FarmUserAddInput *user)
{
    *user = FarmUserAddInput{};
    std::vector<std::string> parts;
    std::string all = text;
    for (size_t at = 0;;) {
        size_t colon = all.find(':', at);
        parts.push_back(all.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (parts[0].empty() || parts[0].size() >= sizeof user->User)
        return false;
    std::snprintf(user->User, sizeof user->User, "%s", parts[0].c_str());
    std::vector<unsigned long long> numbers;
    for (size_t i = 1; i < parts.size(); i++)
        numbers.push_back(std::strtoull(parts[i].c_str(), nullptr, 10));
    if (!withPart)
        numbers.insert(numbers.begin(), {0, 0});
    numbers.resize(7, 0);
    user->Batch = {numbers[0], numbers[1]};
    user->Contribution = {numbers[2], numbers[3]};
    user->FollowedMark = numbers[4];
    user->FollowedUserMark = numbers[5];
    if (numbers[6])
        user->Levels[user->LevelCount++] = FarmLevel{FarmFlowUpload, 50, numbers[6]};
    return true;
}

void PrintUsers(const FarmAsk &ask, const FarmAnswer &answer)
{
    for (int i = 0; i < answer.UserCount; i++) {
        const FarmUserAnswer &user = answer.Users[i];
        const char *name = ask.Input.Users[i].User;
        std::printf("%s_acknowledged=%d %s_applied=%d %s_up=%llu %s_down=%llu %s_put_back_up=%llu "
                    "%s_put_back_down=%llu %s_server_batch=%llu %s_followed=%d %s_user_mark=%llu\n",
                    name, user.Acknowledged ? 1 : 0, name, user.Applied ? 1 : 0, name, user.Total.Up, name,
                    user.Total.Down, name, user.PutBack.Up, name, user.PutBack.Down, name, user.ServerBatch, name,
                    user.FollowedMark ? 1 : 0, name, user.UserMark);
        std::string claimed;
        for (int flow = 0; flow < FarmFlowCount; flow++)
            for (int percent = 1; percent <= 99; percent++)
                if (HasFarmClaim(&user.OwnClaims, flow, percent))
                    claimed += (claimed.empty() ? "" : ",") + std::string(FarmFlowName(flow)) + std::to_string(percent);
        std::printf("%s_claims_read=%d %s_claimed=%s\n", name, user.ClaimsRead ? 1 : 0, name, claimed.c_str());
    }
}

// uadd CONNECTION FARM PERIOD SERVER BATCH NONCE UP DOWN USER... and
// uread CONNECTION FARM PERIOD SERVER USER...
int UsersCall(int argc, char **argv, bool add)
{
    FarmAsk ask = {};
    ask.Farm = argv[2];
    ask.Period = argv[3];
    ask.ServerId = argv[4];
    int first = 5;
    if (add) {
        ask.Input.HasBatch = true;
        ask.Input.BatchId = std::strtoull(argv[5], nullptr, 10);
        ask.Input.Nonce = std::strtoull(argv[6], nullptr, 10);
        ask.Input.Batch = {std::strtoull(argv[7], nullptr, 10), std::strtoull(argv[8], nullptr, 10)};
        first = 9;
    }
    for (int i = first; i < argc && ask.Input.UserCount < FarmBatchUsers; i++)
        if (!ParseUser(argv[i], add, &ask.Input.Users[ask.Input.UserCount++]))
            return 2;
    FarmAnswer answer = {};
    LARGE_INTEGER start = Now();
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call = add ? AddToFarm(argv[1], &ask, &deadline, &answer) : ReadFarm(argv[1], &ask, &deadline, &answer);
    PrintCall(call, answer, Milliseconds(start, Now()));
    if (call.Outcome == FarmAnswered)
        PrintUsers(ask, answer);
    return call.Outcome == FarmAnswered ? 0 : 1;
}

// reset CONNECTION FARM PERIOD MARK: as tavikctl reset --farm.
int Reset(char **argv)
{
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call = ResetFarmPeriod(argv[1], argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), &deadline);
    FarmAnswer none = {};
    PrintCall(call, none, 0);
    return call.Outcome == FarmAnswered ? 0 : 1;
}

// ureset CONNECTION FARM PERIOD USER MARK: as tavikctl reset --user across the farm.
int ResetUser(char **argv)
{
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call =
        ResetFarmUserPeriod(argv[1], argv[2], argv[3], argv[4], std::strtoull(argv[5], nullptr, 10), &deadline);
    FarmAnswer none = {};
    PrintCall(call, none, 0);
    return call.Outcome == FarmAnswered ? 0 : 1;
}

// add CONNECTION FARM PERIOD SERVER BATCH UP DOWN [NONCE [CONTRIBUTION_UP [LEVEL_THRESHOLD]]]:
// a level of 50 percent of the upload past LEVEL_THRESHOLD bytes.
int Add(int argc, char **argv)
{
    FarmAsk ask = {};
    ask.Farm = argv[2];
    ask.Period = argv[3];
    ask.ServerId = argv[4];
    ask.Input.HasBatch = true;
    ask.Input.BatchId = std::strtoull(argv[5], nullptr, 10);
    ask.Input.Batch = {std::strtoull(argv[6], nullptr, 10), std::strtoull(argv[7], nullptr, 10)};
    ask.Input.Nonce = argc > 8 ? std::strtoull(argv[8], nullptr, 10) : 1;
    ask.Input.Contribution.Up = argc > 9 ? std::strtoull(argv[9], nullptr, 10) : 0;
    if (argc > 10)
        ask.Input.Levels[ask.Input.LevelCount++] = FarmLevel{FarmFlowUpload, 50, std::strtoull(argv[10], nullptr, 10)};
    FarmAnswer answer = {};
    LARGE_INTEGER start = Now();
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call = AddToFarm(argv[1], &ask, &deadline, &answer);
    PrintCall(call, answer, Milliseconds(start, Now()));
    return call.Outcome == FarmAnswered ? 0 : 1;
}

// read CONNECTION FARM PERIOD SERVER [CONTRIBUTION_UP [FOLLOWED_MARK]]
int Read(int argc, char **argv)
{
    FarmAsk ask = {};
    ask.Farm = argv[2];
    ask.Period = argv[3];
    ask.ServerId = argv[4];
    ask.Input.Contribution.Up = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0;
    ask.Input.FollowedMark = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 0;
    FarmAnswer answer = {};
    LARGE_INTEGER start = Now();
    FarmDeadline deadline = StartFarmDeadline();
    FarmCall call = ReadFarm(argv[1], &ask, &deadline, &answer);
    PrintCall(call, answer, Milliseconds(start, Now()));
    return call.Outcome == FarmAnswered ? 0 : 1;
}

// events CONNECTION FARM PERIOD SERVER COUNT read|add-read: COUNT events,
// each a read alone or an add and a read (as a request after an outage
// makes them) under one deadline per event; prints the longest event.
int Events(char **argv)
{
    bool adds = std::strcmp(argv[6], "add-read") == 0;
    FarmAsk ask = {};
    ask.Farm = argv[2];
    ask.Period = argv[3];
    ask.ServerId = argv[4];
    // Connected first, unhurried; then "warm", and the events once a line comes in.
    {
        FarmAnswer answer = {};
        FarmDeadline deadline = StartFarmDeadline();
        ReadFarm(argv[1], &ask, &deadline, &answer);
        std::printf("warm\n");
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    }
    int count = std::atoi(argv[5]);
    double longest = 0;
    int answered = 0, skipped = 0;
    for (int i = 0; i < count; i++) {
        LARGE_INTEGER start = Now();
        FarmDeadline deadline = StartFarmDeadline();
        FarmAnswer answer = {};
        ask.Input.HasBatch = true;
        ask.Input.BatchId = GetTickCount64() * 16 + (unsigned long long)i;
        ask.Input.Nonce = ask.Input.BatchId;
        ask.Input.Batch = {1, 0};
        FarmCall add = adds ? AddToFarm(argv[1], &ask, &deadline, &answer) : FarmCall{FarmSkipped, false, false};
        FarmCall read = ReadFarm(argv[1], &ask, &deadline, &answer);
        answered += (add.Outcome == FarmAnswered) + (read.Outcome == FarmAnswered);
        skipped += (adds && add.Outcome == FarmSkipped) + (read.Outcome == FarmSkipped);
        longest = std::max(longest, Milliseconds(start, Now()));
    }
    std::printf("events=%d answered=%d skipped=%d longest_ms=%.1f\n", count, answered, skipped, longest);
    return 0;
}

FarmTarget Target(const char *connection, const char *farm)
{
    FarmTarget target;
    std::snprintf(target.Connection, sizeof target.Connection, "%s", connection);
    std::snprintf(target.Farm, sizeof target.Farm, "%s", farm);
    return target;
}

HKEY UserKey(const char *identity);

// With TAVIK_USER_UPLOAD_LIMIT set, every user counted here has that upload
// limit and a warning at 50% of it, unnamed (the notice shows the identity).
const FarmUserWarnings *UserWarningsFor(const char *user)
{
    static FarmUserWarnings warnings = [] {
        FarmUserWarnings made = {};
        const char *limit = std::getenv("TAVIK_USER_UPLOAD_LIMIT");
        if (limit) {
            made.Limits[FarmFlowUpload] = std::strtoull(limit, nullptr, 10);
            made.Levels[made.LevelCount++] = FarmLevel{FarmFlowUpload, 50, made.Limits[FarmFlowUpload] / 2};
        }
        return made;
    }();
    return user && warnings.LevelCount ? &warnings : nullptr;
}

// Each user's warnings of the rounds this process saw, as "identity:percent".
std::mutex WarnedLock;
std::vector<std::string> Warned;

void NoteWarnings(const FarmRound &round)
{
    std::lock_guard<std::mutex> hold(WarnedLock);
    for (int i = 0; i < round.UserAnnouncements; i++)
        for (int percent = 1; percent <= 99; percent++)
            if (HasFarmClaim(&round.UserAnnounce[i].Claims, FarmFlowUpload, percent))
                Warned.push_back(std::string(round.UserAnnounce[i].Identity) + ":" + std::to_string(percent));
}

void PrintWarned()
{
    std::lock_guard<std::mutex> hold(WarnedLock);
    std::sort(Warned.begin(), Warned.end());
    std::string all;
    for (const std::string &one : Warned)
        all += (all.empty() ? "" : ",") + one;
    std::printf("user_warnings=%s\n", all.c_str());
}

// One upload counted as the hook counts it; with a user, as a transfer of
// that user with a limit.
bool CountOne(const FarmTarget &target, const char *period, unsigned long long size, FarmTicket *ticket,
              const char *user = nullptr, bool upload = true)
{
    LockCounters();
    HKEY key, userKey = user ? UserKey(user) : nullptr;
    bool counted = (!user || userKey) && OpenCounterStore(&key);
    if (counted) {
        FarmNotes notes;
        FarmUser farmUser = {user, userKey, UserWarningsFor(user)};
        counted = CountUserIntoFarm(key, user ? &farmUser : nullptr, &target, period, upload, size, ticket, &notes);
        CloseCounterStore(key);
    }
    if (userKey)
        RegCloseKey(userKey);
    UnlockCounters();
    return counted;
}

bool Left(FarmLedger *state)
{
    HKEY key;
    *state = FarmLedger{};
    if (OpenCounterStore(&key)) {
        ReadFarmLedger(key, state);
        CloseCounterStore(key);
    }
    return FarmBytesLeft(state);
}

unsigned long long PendingUp(const FarmLedger &state)
{
    unsigned long long up = 0;
    for (const FarmPending &pending : state.Pending)
        up += pending.Bytes.Up;
    return up;
}

struct Tally {
    std::atomic<int> Tried{0}, Failed{0}, Began{0}, Ended{0}, Replays{0}, Steps{0}, Crossings{0}, Unwritten{0};
    std::atomic<long long> LongestMicroseconds{0};
    unsigned long long Threshold = 0;

    void Add(const FarmRound &round, double ms)
    {
        Tried += round.Tried ? 1 : 0;
        Failed += round.Tried && !round.Answered ? 1 : 0;
        Began += round.OutageBegan ? 1 : 0;
        Ended += round.OutageEnded ? 1 : 0;
        Replays += round.Replays;
        Steps += round.Steps;
        for (int i = 0; i < round.Steps; i++)
            if (Threshold && round.Step[i].Before.Up <= Threshold && round.Step[i].After.Up > Threshold)
                Crossings++;
        long long spent = (long long)(ms * 1000.0), longest = LongestMicroseconds.load();
        while (spent > longest && !LongestMicroseconds.compare_exchange_weak(longest, spent)) {
        }
    }
};

int Share(char **argv)
{
    FarmTarget target = Target(argv[1], argv[2]);
    const char *period = argv[3];
    int threads = std::atoi(argv[4]), events = std::atoi(argv[5]);
    unsigned long long size = std::strtoull(argv[6], nullptr, 10);
    int pause = std::atoi(argv[7]);
    ULONGLONG settle = std::strtoull(argv[8], nullptr, 10) * 1000;
    Tally tally;
    tally.Threshold = std::strtoull(argv[9], nullptr, 10);
    std::atomic<unsigned long long> counted{0};

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&] {
            for (int i = 0; i < events; i++) {
                FarmTicket ticket;
                if (!CountOne(target, period, size, &ticket)) {
                    tally.Unwritten++;
                    continue;
                }
                counted += size;
                LARGE_INTEGER start = Now();
                FarmRound round;
                FarmDeadline deadline = StartFarmDeadline();
                SendToFarm(&target, &ticket, &round, &deadline);
                tally.Add(round, Milliseconds(start, Now()));
                if (pause > 0)
                    Sleep(pause);
            }
        });
    for (std::thread &worker : workers)
        worker.join();

    static FarmLedger state;
    ULONGLONG deadline = GetTickCount64() + settle;
    while (Left(&state) && GetTickCount64() < deadline) {
        LARGE_INTEGER start = Now();
        FarmRound round;
        FarmDeadline event = StartFarmDeadline();
        FlushToFarm(&target, &round, &event);
        tally.Add(round, Milliseconds(start, Now()));
        Sleep(100);
    }
    bool left = Left(&state);
    FarmTotals view = {};
    FarmRound read;
    FarmDeadline event = StartFarmDeadline();
    bool fresh = ReadFarmView(&target, period, &view, &read, &event);
    std::printf("counted=%llu tried=%d failed=%d began=%d ended=%d replays=%d steps=%d crossings=%d unwritten=%d "
                "longest_ms=%.1f batches=%llu left=%d view_up=%llu fresh=%d server=%s\n",
                counted.load(), tally.Tried.load(), tally.Failed.load(), tally.Began.load(), tally.Ended.load(), tally.Replays.load(),
                tally.Steps.load(), tally.Crossings.load(), tally.Unwritten.load(),
                tally.LongestMicroseconds.load() / 1000.0, state.LastBatchId, left ? 1 : 0, view.Up, fresh ? 1 : 0,
                state.ServerId);
    return left ? 1 : 0;
}

HKEY UserKey(const char *identity)
{
    HKEY key = nullptr;
    std::string path = std::string("TavikHook\\Users\\") + identity;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

std::vector<std::string> Split(const char *list)
{
    std::vector<std::string> items;
    std::string all = list;
    for (size_t at = 0; at <= all.size();) {
        size_t comma = all.find(',', at);
        if (comma == std::string::npos)
            comma = all.size();
        items.push_back(all.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

void PrintUserView(const FarmTarget &target, const char *period, const std::string &user)
{
    FarmTotals view = {}, userView = {};
    FarmRound round;
    FarmDeadline deadline = StartFarmDeadline();
    bool fresh = ReadFarmUserView(&target, period, user.c_str(), &view, &userView, &round, &deadline);
    std::printf("%s_view_up=%llu %s_view_down=%llu view_up=%llu view_down=%llu %s_fresh=%d\n", user.c_str(),
                userView.Up, user.c_str(), userView.Down, view.Up, view.Down, user.c_str(), fresh ? 1 : 0);
}

int UserCount(char **argv)
{
    FarmTarget target = Target(argv[1], argv[2]);
    const char *period = argv[3];
    std::vector<std::string> users = Split(argv[4]);
    bool upload = std::strcmp(argv[5], "up") == 0;
    unsigned long long size = std::strtoull(argv[6], nullptr, 10);
    int threads = std::atoi(argv[7]), events = std::atoi(argv[8]);
    std::atomic<int> unwritten{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++)
        workers.emplace_back([&, t] {
            const std::string &user = users[(size_t)t % users.size()];
            for (int i = 0; i < events; i++) {
                FarmTicket ticket;
                if (!CountOne(target, period, size, &ticket, user.c_str(), upload)) {
                    unwritten++;
                    continue;
                }
                FarmRound round;
                FarmDeadline deadline = StartFarmDeadline();
                SendToFarm(&target, &ticket, &round, &deadline);
                NoteWarnings(round);
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    static FarmLedger state;
    ULONGLONG deadline = GetTickCount64() + 30000;
    while (Left(&state) && GetTickCount64() < deadline) {
        FarmRound round;
        FarmDeadline event = StartFarmDeadline();
        FlushToFarm(&target, &round, &event);
        NoteWarnings(round);
        Sleep(50);
    }
    bool left = Left(&state);
    PrintWarned();
    std::printf("unwritten=%d left=%d batches=%llu\n", unwritten.load(), left ? 1 : 0,
                state.LastBatchId);
    std::vector<std::string> shown;
    for (const std::string &user : users)
        if (std::find(shown.begin(), shown.end(), user) == shown.end()) {
            PrintUserView(target, period, user);
            shown.push_back(user);
        }
    return left ? 1 : 0;
}

int UserView(char **argv)
{
    PrintUserView(Target(argv[1], argv[2]), argv[3], argv[4]);
    return 0;
}

int UserState(const char *identity)
{
    HKEY key;
    FarmUserLedger user = {};
    if (OpenCounterStore(&key)) {
        HKEY userKey;
        if (OpenFarmUserKey(key, identity, &userKey)) {
            ReadFarmUserLedger(userKey, &user);
            RegCloseKey(userKey);
        }
        CloseCounterStore(key);
    }
    unsigned long long pending = 0, contribution = 0;
    for (const FarmUserSlot &slot : user.Slots) {
        pending += slot.Pending.Up + slot.Pending.Down;
        contribution += slot.Contribution.Up + slot.Contribution.Down;
    }
    std::printf("server=%s pending=%llu in_batch=%d part=%llu contribution=%llu\n", user.ServerId, pending,
                user.Part.InBatch ? 1 : 0, user.Part.Bytes.Up + user.Part.Bytes.Down, contribution);
    return 0;
}

int Crash(int argc, char **argv)
{
    FarmTarget target = Target(argv[1], argv[2]);
    FarmTicket ticket;
    if (!CountOne(target, argv[3], std::strtoull(argv[4], nullptr, 10), &ticket, argc > 6 ? argv[6] : nullptr) ||
        !ticket.Send) {
        std::printf("nothing to send\n");
        return 1;
    }
    if (std::strcmp(argv[5], "after") == 0) {
        FarmAnswer answer = {};
        FarmAsk ask = {};
        ask.Farm = ticket.Key.Farm;
        ask.Period = ticket.Key.Period;
        ask.ServerId = ticket.ServerId;
        ask.Input.HasBatch = true;
        ask.Input.BatchId = ticket.BatchId;
        ask.Input.Nonce = ticket.Nonce;
        ask.Input.Batch = ticket.Batch;
        ask.Input.Contribution = ticket.Contribution;
        ask.Input.FollowedMark = ticket.FollowedMark;
        ask.Input.UserCount = ticket.UserCount;
        std::memcpy(ask.Input.Users, ticket.Users, sizeof ask.Input.Users);
        FarmDeadline deadline = StartFarmDeadline();
        FarmCall call = AddToFarm(target.Connection, &ask, &deadline, &answer);
        PrintCall(call, answer, 0);
    }
    std::printf("batch=%llu\n", ticket.BatchId);
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return 3;
}

int State()
{
    static FarmLedger state;
    bool left = Left(&state);
    const FarmSlot *slot = FindFarmSlot(&state, state.Farm, state.Known.Key.Period, false);
    std::printf("server=%s farm=%s batch=%llu in_flight=%d batch_up=%llu batch_server=%s pending_up=%llu "
                "known_up=%llu known_batch=%llu known_period=%s contribution_up=%llu left=%d\n",
                state.ServerId, state.Farm, state.LastBatchId, state.Batch.InFlight ? 1 : 0, state.Batch.Bytes.Up,
                state.Batch.ServerId, PendingUp(state), state.Known.Totals.Up, state.Known.ServerBatch,
                state.Known.Key.Period, slot ? slot->Contribution.Up : 0, left ? 1 : 0);
    return 0;
}

int Forget()
{
    HKEY key;
    if (!OpenCounterStore(&key))
        return 1;
    bool ok = true;
    for (const char *name : {FarmStateValueName, FarmLedgerValueName}) {
        LONG deleted = RegDeleteValueA(key, name);
        ok = ok && (deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND);
    }
    LONG users = RegDeleteTreeA(key, "Users");
    ok = ok && (users == ERROR_SUCCESS || users == ERROR_FILE_NOT_FOUND);
    CloseCounterStore(key);
    return ok ? 0 : 1;
}

}  // namespace

static int Run(int argc, char **argv)
{
    if (argc >= 9 && argc <= 12 && std::strcmp(argv[1], "add") == 0)
        return Add(argc - 1, argv + 1);
    if (argc >= 6 && argc <= 8 && std::strcmp(argv[1], "read") == 0)
        return Read(argc - 1, argv + 1);
    if (argc == 8 && std::strcmp(argv[1], "events") == 0)
        return Events(argv + 1);
    if (argc == 11 && std::strcmp(argv[1], "share") == 0)
        return Share(argv + 1);
    if ((argc == 7 || argc == 8) && std::strcmp(argv[1], "crash") == 0)
        return Crash(argc - 1, argv + 1);
    if (argc == 6 && std::strcmp(argv[1], "reset") == 0)
        return Reset(argv + 1);
    if (argc == 7 && std::strcmp(argv[1], "ureset") == 0)
        return ResetUser(argv + 1);
    if (argc >= 11 && std::strcmp(argv[1], "uadd") == 0)
        return UsersCall(argc - 1, argv + 1, true);
    if (argc >= 7 && std::strcmp(argv[1], "uread") == 0)
        return UsersCall(argc - 1, argv + 1, false);
    if (argc == 10 && std::strcmp(argv[1], "ucount") == 0)
        return UserCount(argv + 1);
    if (argc == 6 && std::strcmp(argv[1], "uview") == 0)
        return UserView(argv + 1);
    if (argc == 3 && std::strcmp(argv[1], "ustate") == 0)
        return UserState(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "state") == 0)
        return State();
    if (argc == 2 && std::strcmp(argv[1], "forget") == 0)
        return Forget();
    std::fprintf(stderr,
                 "usage: farmstore add CONNECTION FARM PERIOD SERVER BATCH UP DOWN [NONCE [CONTRIBUTION_UP [LEVEL]]]\n"
                 "       farmstore read CONNECTION FARM PERIOD SERVER [CONTRIBUTION_UP [FOLLOWED_MARK]]\n"
                 "       farmstore events CONNECTION FARM PERIOD SERVER COUNT read|add-read\n"
                 "       farmstore share CONNECTION FARM PERIOD THREADS EVENTS SIZE PAUSE_MS SETTLE_S THRESHOLD\n"
                 "       farmstore crash CONNECTION FARM PERIOD SIZE before|after [USER]\n"
                 "       farmstore uadd CONNECTION FARM PERIOD SERVER BATCH NONCE UP DOWN USER...\n"
                 "       farmstore uread CONNECTION FARM PERIOD SERVER USER...\n"
                 "       farmstore reset CONNECTION FARM PERIOD MARK\n"
                 "       farmstore ureset CONNECTION FARM PERIOD USER MARK\n"
                 "       farmstore ucount CONNECTION FARM PERIOD USERS up|down SIZE THREADS EVENTS\n"
                 "       farmstore uview CONNECTION FARM PERIOD USER | ustate USER\n"
                 "       farmstore state | forget\n");
    return 2;
}

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int code = Run(argc, argv);
    // As tavikctl does: the worker's thread is gone before the exit.
    StopFarmWorker(FarmWaitMilliseconds);
    return code;
}
