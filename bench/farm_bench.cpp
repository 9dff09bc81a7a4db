// farmbench: what a counted event costs with shared counters, beside the
// registry-only floor, on a real database reached through odbc32.
//   farmbench CONNECTION [--rounds N] [--per-round N] [--dll PATH]
// The floor is the counter write of a finished transfer as the hook makes
// it: the in-process lock, the named mutex, the key's open, a read, a write
// and the close. With shared counters the event also sends its batch
// (AddToFarm: one transaction of two updates and a read) and a request reads
// the farm's row (ReadFarm). Then the same through the real DLL's
// HandleEventHook, an upload request and its upload done, without and with
// [Shared], beside the floor of those two events. Rounds alternate; figures
// are printed for a reader to judge, never compared with a bound.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/event_floor.h"
#include "host/event_record.h"
#include "sharing/farm_store.h"

namespace {

// Microseconds since from, on the benchmark's one clock.
double MicrosecondsSince(double from)
{
    return (bench::Now() - from) * 1e6;
}

const char BenchKey[] = "Software\\TavikHook reference host\\FarmBench";
SRWLOCK ProcessLock = SRWLOCK_INIT;
HANDLE Mutex;

bool RegistryRound()
{
    AcquireSRWLockExclusive(&ProcessLock);
    WaitForSingleObject(Mutex, INFINITE);
    HKEY key;
    bool ok = RegCreateKeyA(HKEY_CURRENT_USER, BenchKey, &key) == ERROR_SUCCESS;
    if (ok) {
        DWORD value = 0, size = sizeof value, type = 0;
        RegQueryValueExA(key, "UpLoadFileSize", NULL, &type, (BYTE *)&value, &size);
        value++;
        ok = RegSetValueExA(key, "UpLoadFileSize", 0, REG_DWORD, (const BYTE *)&value, sizeof value) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ReleaseMutex(Mutex);
    ReleaseSRWLockExclusive(&ProcessLock);
    return ok;
}

struct Figures {
    std::vector<double> Rounds;  // mean microseconds per operation, one a round
    double Median() const
    {
        std::vector<double> sorted = Rounds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
    double Min() const { return Rounds.empty() ? 0 : *std::min_element(Rounds.begin(), Rounds.end()); }
    double Max() const { return Rounds.empty() ? 0 : *std::max_element(Rounds.begin(), Rounds.end()); }
};

void Print(const char *what, const Figures &figures, double floor)
{
    std::printf("  %-44s %9.1f  %9.1f..%-9.1f", what, figures.Median(), figures.Min(), figures.Max());
    if (floor > 0)
        std::printf("  x%.1f", figures.Median() / floor);
    std::printf("\n");
}

EventFields Fields(DWORD code)
{
    EventFields fields;
    fields.Code = code;
    fields.Connection = 1;
    fields.User = "benchuser";
    fields.Client = "192.0.2.10";
    fields.Local = "192.0.2.1";
    fields.Size = 1000;
    fields.Reply = "host reply";
    fields.FileName = "D:\\ftp\\incoming\\upload.bin";
    return fields;
}

// One stage's pairs of an upload request and its upload done, hook and
// floor rounds alternating. Staged once: two copies of the DLL cannot be
// loaded side by side, and a hook with [Shared] keeps its sender thread.
bool MeasureDll(const std::string &dll, const std::string &ini, int rounds, int perRound, Figures *hookPairs,
                Figures *floorPairs)
{
    static const std::string root = bench::ScratchRoot("FarmBench");
    std::string folder = bench::NewStageFolder(root);
    static HookLibrary hook;
    if (!bench::StageHook(hook, dll, folder, ini))
        return false;
    bench::DeleteCounters();
    bench::FloorTarget floor;
    floor.SettingsPath = folder + "\\TavikHook.ini";
    floor.Calls = platform_faults::RedirectedCalls();
    EventRecord login(Fields(EventLogin));
    hook.call(login.get());
    for (int round = 0; round < rounds; round++) {
        for (int side = 0; side < 2; side++) {
            bool ofHook = (side + round) % 2 == 0;
            double from = bench::Now();
            for (int i = 0; i < perRound; i++) {
                if (ofHook) {
                    EventRecord request(Fields(EventUploadRequest));
                    hook.call(request.get());
                    EventRecord done(Fields(EventUploadDone));
                    hook.call(done.get());
                } else {
                    bench::FloorEvent(bench::EventKind::UploadRequest, floor);
                    bench::FloorEvent(bench::EventKind::UploadDone, floor);
                }
            }
            (ofHook ? hookPairs : floorPairs)->Rounds.push_back(MicrosecondsSince(from) / perRound);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: farmbench CONNECTION [--rounds N] [--per-round N] [--dll PATH] [--baseline PATH]\n");
        return 2;
    }
    const char *connection = argv[1];
    int rounds = 9, perRound = 200;
    std::string dll = ProgramFolder() + "TavikHook.dll";
    std::string baseline;  // another build of the DLL (an earlier release) measured beside this one
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--per-round") == 0)
            perRound = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dll") == 0)
            dll = argv[i + 1];
        else if (std::strcmp(argv[i], "--baseline") == 0)
            baseline = argv[i + 1];
    }
    Mutex = CreateMutexA(NULL, FALSE, "Local\\TavikHook.FarmBench");
    char server[64];
    std::snprintf(server, sizeof server, "bench-%08lx", GetTickCount());
    const char *farm = "farmbench", *period = "2026-12-18";

    // The first call starts the worker, loads odbc32 and connects.
    FarmAnswer answer = {};
    unsigned long long id = 1;
    FarmAsk ask = {};
    ask.Farm = farm;
    ask.Period = period;
    ask.ServerId = server;
    ask.Input.HasBatch = true;
    ask.Input.Batch = FarmTotals{1000, 0};
    auto add = [&](FarmAnswer *into) {
        ask.Input.BatchId = id;
        ask.Input.Nonce = id++;
        FarmDeadline deadline = StartFarmDeadline();
        FarmCall call = AddToFarm(connection, &ask, &deadline, into);
        // The ledger's side: what the database acknowledged of this server.
        if (call.Outcome == FarmAnswered)
            ask.Input.Contribution.Up += ask.Input.Batch.Up;
        return call;
    };
    auto look = [&](FarmAnswer *into) {
        FarmDeadline deadline = StartFarmDeadline();
        return ReadFarm(connection, &ask, &deadline, into);
    };
    double start = bench::Now();
    FarmCall first = add(&answer);
    double firstUs = MicrosecondsSince(start);
    if (first.Outcome != FarmAnswered) {
        char problem[1024];
        CopyFarmProblem(problem, sizeof problem);
        std::fprintf(stderr, "farmbench: the database did not answer: %s\n", problem);
        return 1;
    }

    Figures registry, adds, read, event;
    for (int round = 0; round < rounds; round++) {
        for (int side = 0; side < 3; side++) {
            int which = (side + round) % 3;  // which goes first alternates
            double from = bench::Now();
            for (int i = 0; i < perRound; i++) {
                if (which == 0)
                    RegistryRound();
                else if (which == 1)
                    add(&answer);
                else
                    look(&answer);
            }
            double us = MicrosecondsSince(from) / perRound;
            (which == 0 ? registry : which == 1 ? adds : read).Rounds.push_back(us);
        }
        event.Rounds.push_back(registry.Rounds.back() + adds.Rounds.back());
    }
    // The new work, each beside the same floor: a replay (the batch found
    // applied, its claims read back), a read that finds this server's row
    // below what it acknowledged (the repair transaction after it), and an
    // add that crosses a warning level (its claim and the read-back).
    Figures replays, repairs, claims;
    unsigned long long claimFarm = 0;
    int claimsMade = 0, repairsMade = 0, replaysSeen = 0;
    for (int round = 0; round < rounds; round++) {
        double from = bench::Now();
        for (int i = 0; i < perRound; i++) {
            FarmDeadline deadline = StartFarmDeadline();
            FarmAsk again = ask;
            again.Input.BatchId = id - 1;
            again.Input.Nonce = id - 1;
            again.Input.Contribution.Up -= again.Input.Batch.Up;
            if (AddToFarm(connection, &again, &deadline, &answer).Outcome == FarmAnswered && answer.Kind == FarmReplay)
                replaysSeen++;
        }
        replays.Rounds.push_back(MicrosecondsSince(from) / perRound);
        from = bench::Now();
        for (int i = 0; i < perRound; i++) {
            FarmDeadline deadline = StartFarmDeadline();
            FarmAsk repair = ask;
            repair.Input.Contribution.Up += 1;  // one byte more than the row: put back
            if (ReadFarm(connection, &repair, &deadline, &answer).Outcome == FarmAnswered && answer.PutBack.Up == 1)
                repairsMade++;
            ask.Input.Contribution.Up += 1;
        }
        repairs.Rounds.push_back(MicrosecondsSince(from) / perRound);
        from = bench::Now();
        for (int i = 0; i < perRound; i++) {
            // A farm of its own each time: its first add crosses a level of 1 byte.
            char name[64];
            std::snprintf(name, sizeof name, "farmbench-claims-%s-%llu", server, claimFarm++);
            FarmAsk crossing = ask;
            crossing.Farm = name;
            crossing.Input.Contribution = FarmTotals{0, 0};
            crossing.Input.LevelCount = 1;
            crossing.Input.Levels[0] = FarmLevel{FarmFlowUpload, 50, 1};
            FarmDeadline deadline = StartFarmDeadline();
            if (AddToFarm(connection, &crossing, &deadline, &answer).Outcome == FarmAnswered &&
                HasFarmClaim(&answer.OwnClaims, FarmFlowUpload, 50))
                claimsMade++;
        }
        claims.Rounds.push_back(MicrosecondsSince(from) / perRound);
    }

    std::printf("farmbench: %d rounds of %d operations each; microseconds per operation, median (min..max)\n", rounds,
                perRound);
    std::printf("  %-44s %9.0f\n", "first call (thread, odbc32, connect, table)", firstUs);
    Print("registry counter write (the floor)", registry, 0);
    Print("AddToFarm: one batch, one transaction", adds, registry.Median());
    Print("ReadFarm: the farm's row and ours", read, registry.Median());
    Print("counted event with shared counters", event, registry.Median());
    Print("AddToFarm sent again: a replay, claims read back", replays, registry.Median());
    Print("ReadFarm finding a row gone back: + repair", repairs, registry.Median());
    Print("AddToFarm crossing a level: first add + claim", claims, registry.Median());
    std::printf("  (done: %d replays, %d repairs, %d claims of %d each)\n", replaysSeen, repairsMade, claimsMade,
                rounds * perRound);
    std::printf("  (x: beside the floor; the farm row holds %llu bytes up after the run)\n", answer.Farm.Up);

    // The limit is far above what the rounds count, so no request is refused.
    std::string limits = "[GLOBAL]\nLogging=OFF\n[Upload]\nUploadFlowLimitMB=100000\n";
    std::string shared = limits + "[Shared]\nConnection=" + connection + "\nFarm=farmbench-dll\n";
    Figures plainHook, plainFloor, sharedHook, sharedFloor;
    if (!MeasureDll(dll, limits, rounds, perRound, &plainHook, &plainFloor) ||
        !MeasureDll(dll, shared, rounds, perRound, &sharedHook, &sharedFloor))
        return 1;
    std::printf("\nthrough HandleEventHook of the DLL: an upload request and its upload done, microseconds per pair\n");
    Print("floor: their registry and profile calls", plainFloor, 0);
    Print("TavikHook.dll, registry only", plainHook, plainFloor.Median());
    Print("floor, again beside the next", sharedFloor, 0);
    Print("TavikHook.dll with [Shared], this database", sharedHook, sharedFloor.Median());
    if (!baseline.empty()) {
        std::string base = limits + "[Shared]\nConnection=" + connection + "\nFarm=farmbench-baseline\n";
        Figures baseHook, baseFloor;
        if (!MeasureDll(baseline, base, rounds, perRound, &baseHook, &baseFloor))
            return 1;
        Print("floor, again beside the baseline", baseFloor, 0);
        Print("the baseline DLL with [Shared]", baseHook, baseFloor.Median());
    }
    std::printf("  (x: beside the floor of the same rounds)\n");
    return 0;
}
