// taviksoak: a long mixed run of the real DLL in the reference host, with
// everything an operator and a server do going on at once: threads that
// start and end (settings reloads), the settings file rewritten, exception
// entries added and removed, limits crossed and reset by a new day on the
// injected clock, the log renamed away. It ends by checking the counters
// against the exact sums, every log line, and handles and memory.
//   taviksoak [--events N] [--threads N] [--phases N] [--no-rename] [--no-rewrite] [--dll PATH]
// --no-rename and --no-rewrite leave the log or the settings alone, to tell
// which of the changes a failure comes with.
// Exit status 0 when every check holds, 1 when one does not, 2 when the run
// could not be set up.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include "bench/bench_support.h"
#include "bench/memory_probe.h"
#include "bench/soak_log_check.h"
#include "host/event_record.h"
#include "host/hook_library.h"
#include "host/platform_faults.h"

using soak::Client;
using soak::Expect;
using soak::Kind;

namespace {

struct Options {
    long Events = 1000000;
    int Threads = 16;
    int Phases = 10;
    long Batch = 1000;  // events of one server thread before it ends and another starts
    bool Rename = true, Rewrite = true;
    std::string Dll;
};
Options Opt;

// Set from the events of a phase so that every phase crosses them midway.
int UploadLimit, DownloadLimit;
int TotalLimit;  // in force in every other version of the settings
const unsigned int FirstDay = 1780315200;  // 2026-06-01 12:00 UTC

HookLibrary Hook;
std::string Folder, IniPath, LogPath;
std::vector<soak::EventNote> Notes;
std::atomic<std::uint32_t> NextConnection{1};
std::atomic<long> Quota{0};

struct Retries {
    std::atomic<long> Renames{0}, RenameTries{0}, RenameGaveUp{0};
    std::atomic<long> Rewrites{0}, RewriteTries{0}, RewriteGaveUp{0};
    std::atomic<long> ThreadStarts{0};
};
Retries Stats;

// Replaces a file by a rename, retrying while an open handle holds it
// without delete sharing, as the hook's log handle and the profile reads do.
bool MoveRetrying(const std::string &from, const std::string &to, DWORD flags, std::atomic<long> &tries)
{
    for (int attempt = 0; attempt < 200000; attempt++) {
        tries++;
        if (MoveFileExA(from.c_str(), to.c_str(), flags))
            return true;
        DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)
            return false;
        if (attempt % 64 == 63)
            Sleep(1);
    }
    return false;
}

// The settings as an editor saves them: written beside and renamed over,
// retrying while a profile read holds the file. The always excepted client
// stays the first entry: an exception walk reads entry after entry, so one
// that straddles two saves may see the first entries of one and the rest
// of the other, and only an entry that keeps its place is always found.
// The changing client comes and goes as the second.
void WriteSettings(bool flipExcepted, bool totalLimit)
{
    std::string text = "[GLOBAL]\r\nLogFile=" + LogPath + "\r\nLogging=On\r\n";
    text += std::string("ExceptIp1=") + soak::ClientAddress(Client::Always) + "\r\n";
    if (flipExcepted)
        text += std::string("ExceptIp2=") + soak::ClientAddress(Client::Flip) + "\r\n";
    text += "TotalFlowLimit=" + std::to_string(totalLimit ? TotalLimit : 0) + "\r\nServerBlockMsg=Total used up.\r\n";
    text += "WarnPercent=80\r\n";
    text += "[Upload]\r\nUploadFlowLimit=" + std::to_string(UploadLimit) + "\r\nUploadBlockMsg=Uploads used up.\r\n";
    text += "[Download]\r\nDownloadFlowLimit=" + std::to_string(DownloadLimit) +
            "\r\nDownloadBlockMsg=Downloads used up.\r\n";
    std::string fresh = IniPath + ".new";
    bench::WriteTextFile(fresh, text);
    Stats.Rewrites++;
    if (!MoveRetrying(fresh, IniPath, MOVEFILE_REPLACE_EXISTING, Stats.RewriteTries))
        Stats.RewriteGaveUp++;
}

DWORD CodeOf(Kind kind)
{
    switch (kind) {
    case Kind::Connect:
        return EventConnect;
    case Kind::Close:
        return EventClose;
    case Kind::Login:
        return EventLogin;
    case Kind::UploadDone:
        return EventUploadDone;
    case Kind::DownloadDone:
        return EventDownloadDone;
    case Kind::DownloadRequest:
        return EventDownloadRequest;
    default:
        return EventUploadRequest;
    }
}

// One server thread's records, one per kind and client, reused event after event.
struct Records {
    std::vector<EventRecord> All;
    Records()
    {
        All.reserve(7 * 3);
        for (int k = 0; k < 7; k++)
            for (int c = 0; c < 3; c++) {
                EventFields fields;
                fields.Code = CodeOf(static_cast<Kind>(k));
                fields.User = soak::UserName;
                fields.Client = soak::ClientAddress(static_cast<Client>(c));
                fields.Local = soak::LocalAddress;
                fields.Reply = "host reply";
                fields.FileName = std::string(60, 'x');  // room for every event's own name
                All.emplace_back(fields);
            }
    }
    HookEvent *get(Kind kind, Client client) { return All[static_cast<int>(kind) * 3 + static_cast<int>(client)].get(); }
};

// Fires one event and notes what it was and what the hook answered.
void Fire(Records &records, Kind kind, Client client, std::int32_t size, Expect probe = Expect::Nothing)
{
    std::uint32_t connection = NextConnection++;
    HookEvent *event = records.get(kind, client);
    event->ConnectionNumber = static_cast<LONG>(connection);
    event->TransferSize = size;
    event->ReplyText = "host reply";
    std::snprintf(event->FileName, 61, "%s", soak::FileNameFor(connection).c_str());
    WORD result = Hook.call(event);
    soak::EventNote &note = Notes[connection - 1];
    note.EventKind = kind;
    note.From = client;
    note.Probe = probe;
    note.Size = size;
    note.Refused = result == HookRefuse;
}

std::uint32_t NextRandom(std::uint32_t &state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

void ServerThread(std::uint32_t seed)
{
    Records records;
    std::uint32_t random = seed * 2654435761u + 1;
    for (long i = 0; i < Opt.Batch && Quota.fetch_sub(1) > 0; i++) {
        std::uint32_t roll = NextRandom(random) % 100;
        Kind kind = roll < 10   ? Kind::Connect
                    : roll < 20 ? Kind::Close
                    : roll < 30 ? Kind::Login
                    : roll < 50 ? Kind::UploadDone
                    : roll < 70 ? Kind::DownloadDone
                    : roll < 85 ? Kind::DownloadRequest
                                : Kind::UploadRequest;
        std::uint32_t who = NextRandom(random) % 10;
        Client client = who < 4 ? Client::Never : who < 8 ? Client::Always : Client::Flip;
        std::int32_t size = static_cast<std::int32_t>(NextRandom(random) % 20000) + 1;
        Fire(records, kind, client, size);
    }
}

// Runs work on a thread of its own, as the server does for its quiet-moment
// probes: a fresh thread has just reloaded the settings.
template <typename Work>
void OnFreshThread(Work work)
{
    Stats.ThreadStarts++;
    std::thread([&] { work(); }).join();
}

// Keeps Threads server threads running until the quota is used up; each
// ends after its batch and another takes its place.
void RunServerThreads()
{
    std::vector<std::thread> running;
    std::vector<std::atomic<bool> *> finished;
    std::uint32_t seed = NextConnection.load();
    while (Quota.load() > 0 || !running.empty()) {
        for (size_t i = 0; i < running.size();) {
            if (finished[i]->load()) {
                running[i].join();
                delete finished[i];
                running.erase(running.begin() + static_cast<long>(i));
                finished.erase(finished.begin() + static_cast<long>(i));
            } else {
                i++;
            }
        }
        while (Quota.load() > 0 && static_cast<int>(running.size()) < Opt.Threads) {
            auto *flag = new std::atomic<bool>(false);
            finished.push_back(flag);
            Stats.ThreadStarts++;
            running.emplace_back([flag, s = seed++] {
                ServerThread(s);
                flag->store(true);
            });
        }
        Sleep(1);
    }
}

// While a phase runs: the settings rewritten with the total limit and the
// changing exception entry flipped, and the log renamed away.
struct Operator {
    std::atomic<bool> Stop{false};
    std::thread Thread;
    int Renamed = 0;
    bool Flip = false;
    void Start(int firstRename)
    {
        Renamed = firstRename;
        Stop = false;
        Thread = std::thread([this] {
            double lastRename = bench::Now();
            int version = 0;
            while (!Stop.load()) {
                Sleep(250);
                version++;
                Flip = !Flip;
                if (Opt.Rewrite)
                    WriteSettings(Flip, version % 2 == 0);
                if (Opt.Rename && bench::Now() - lastRename > 2.0) {
                    RenameLog(++Renamed);
                    lastRename = bench::Now();
                }
            }
        });
    }
    void Finish()
    {
        Stop = true;
        Thread.join();
    }
    static void RenameLog(int number)
    {
        Stats.Renames++;
        if (!MoveRetrying(LogPath, Folder + "\\activity." + std::to_string(number) + ".log", 0, Stats.RenameTries))
            Stats.RenameGaveUp++;
    }
};

bool ParseOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--events" && hasValue)
            Opt.Events = std::max(1000L, std::atol(argv[++i]));
        else if (arg == "--threads" && hasValue)
            Opt.Threads = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--phases" && hasValue)
            Opt.Phases = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--dll" && hasValue)
            Opt.Dll = argv[++i];
        else if (arg == "--no-rename")
            Opt.Rename = false;
        else if (arg == "--no-rewrite")
            Opt.Rewrite = false;
        else {
            std::fprintf(stderr, "usage: taviksoak [--events N] [--threads N] [--phases N] [--no-rename] [--no-rewrite] "
                                 "[--dll PATH]\n");
            return false;
        }
    }
    if (Opt.Dll.empty())
        Opt.Dll = ProgramFolder() + "TavikHook.dll";
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!ParseOptions(argc, argv))
        return 2;
    long perPhase = Opt.Events / Opt.Phases;
    // A phase counts about 1,200 bytes per event in each direction.
    UploadLimit = DownloadLimit = static_cast<int>(std::min(400000000L, perPhase * 500));
    TotalLimit = static_cast<int>(std::min(700000000L, perPhase * 800));
    std::string root = bench::ScratchRoot("TavikSoak");
    Folder = bench::NewStageFolder(root);
    IniPath = Folder + "\\TavikHook.ini";
    LogPath = Folder + "\\activity.log";
    bench::DeleteCounters();
    // Room for every event and every probe, taken before the first memory figure.
    Notes.assign(static_cast<size_t>(Opt.Events) + 16 * static_cast<size_t>(Opt.Phases) + 16, soak::EventNote{});

    if (!bench::StageHook(Hook, Opt.Dll, Folder, "")) {
        std::fprintf(stderr, "taviksoak: cannot stage the hook\n");
        return 2;
    }
    WriteSettings(false, true);
    Hook.unload();
    if (!Hook.load(Folder + "\\TavikHook.dll") || !platform_faults::Attach(Hook.module())) {
        std::fprintf(stderr, "taviksoak: cannot load the staged hook\n");
        return 2;
    }
    platform_faults::Reset();
    platform_faults::SetFixedOffset(0);

    std::printf("taviksoak: %ld events on %d server threads (each ends after %ld events), %d phases of one day each\n",
                Opt.Events, Opt.Threads, Opt.Batch, Opt.Phases);
    std::printf("  limits: uploads %d, downloads %d, total %d in every other settings version; WarnPercent 80\n",
                UploadLimit, DownloadLimit, TotalLimit);
    std::fflush(stdout);

    std::vector<soak::Phase> phases;
    bench::MemorySnapshot start = {}, end = {};
    Operator op;
    double began = bench::Now();
    for (int p = 0; p < Opt.Phases; p++) {
        // A quiet moment: a new day, known settings, then the probes that
        // must come out one way.
        platform_faults::SetClock(FirstDay + static_cast<unsigned int>(p) * 86400);
        bool flip = p % 2 == 1;
        WriteSettings(flip, true);
        soak::Phase phase = {};
        phase.FirstConnection = NextConnection.load();
        OnFreshThread([&] {
            Records records;
            Fire(records, Kind::Login, Client::Never, 0, Expect::Reset);
            Fire(records, Kind::DownloadRequest, Client::Never, 0, Expect::Allowed);
            Fire(records, Kind::UploadRequest, Client::Never, 0, Expect::Allowed);
            Fire(records, Kind::Connect, Client::Flip, 0, flip ? Expect::Star : Expect::Blank);
        });

        Quota = p == Opt.Phases - 1 ? Opt.Events - perPhase * (Opt.Phases - 1) : perPhase;
        op.Flip = flip;
        op.Start(op.Renamed);
        RunServerThreads();
        op.Finish();

        WriteSettings(!flip, true);
        phase.UploadCounter = bench::ReadCounter("UpLoadFileSize");
        phase.DownloadCounter = bench::ReadCounter("DownLoadFileSize");
        bool downloadsOver = phase.DownloadCounter > static_cast<DWORD>(DownloadLimit) ||
                             static_cast<long long>(phase.UploadCounter) + phase.DownloadCounter > TotalLimit;
        bool uploadsOver = phase.UploadCounter > static_cast<DWORD>(UploadLimit) ||
                           static_cast<long long>(phase.UploadCounter) + phase.DownloadCounter > TotalLimit;
        OnFreshThread([&] {
            Records records;
            Fire(records, Kind::DownloadRequest, Client::Never, 0, downloadsOver ? Expect::Refused : Expect::Allowed);
            Fire(records, Kind::UploadRequest, Client::Never, 0, uploadsOver ? Expect::Refused : Expect::Allowed);
            Fire(records, Kind::DownloadRequest, Client::Always, 0, Expect::Allowed);
            Fire(records, Kind::Connect, Client::Flip, 0, flip ? Expect::Blank : Expect::Star);
        });
        phase.EndConnection = NextConnection.load();
        phases.push_back(phase);
        double seconds = bench::Now() - began;
        std::printf("  phase %2d: %8u events so far, %6.0f events/s, counters up %10u down %10u%s\n", p + 1,
                    phase.EndConnection - 1, (phase.EndConnection - 1) / seconds, phase.UploadCounter,
                    phase.DownloadCounter, downloadsOver || uploadsOver ? " (past a limit)" : "");
        std::fflush(stdout);
        // Taken when the first phase has warmed every path up, and at the end.
        if (p == 0)
            start = bench::TakeMemorySnapshot();
        if (p == Opt.Phases - 1)
            end = bench::TakeMemorySnapshot();
    }
    double seconds = bench::Now() - began;
    std::uint32_t fired = NextConnection.load() - 1;
    Notes.resize(fired);
    Hook.unload();

    std::printf("\n%u events in %.0f s (%.0f events/s), %ld server threads started\n", fired, seconds, fired / seconds,
                Stats.ThreadStarts.load());
    std::printf("settings saved %ld times (%ld tries, %ld gave up); log renamed %ld times (%ld tries, %ld gave up)\n",
                Stats.Rewrites.load(), Stats.RewriteTries.load(), Stats.RewriteGaveUp.load(), Stats.Renames.load(),
                Stats.RenameTries.load(), Stats.RenameGaveUp.load());

    std::printf("\nHandles and memory, from the end of phase 1 to the end\n");
    bench::PrintMemoryChange(start, end);
    bool steady = end.FreshHandle <= start.FreshHandle && end.HeapBusy <= start.HeapBusy + 64 * 1024 &&
                  end.PrivateCommitted <= start.PrivateCommitted + 1024 * 1024;

    std::vector<std::string> logs = {LogPath};
    for (int n = 1; n <= op.Renamed; n++)
        logs.push_back(Folder + "\\activity." + std::to_string(n) + ".log");
    soak::CheckResult check = soak::CheckLogs(logs, Notes, phases);
    std::printf("\nLog files: %llu, lines %llu, counted transfers %llu, excepted transfers %llu, refusals %llu, "
                "reached notices %llu, warnings %llu, resets %llu\n",
                static_cast<unsigned long long>(check.Files), static_cast<unsigned long long>(check.Lines),
                static_cast<unsigned long long>(check.Counted), static_cast<unsigned long long>(check.ExceptedTransfers),
                static_cast<unsigned long long>(check.Refusals), static_cast<unsigned long long>(check.ReachedNotices),
                static_cast<unsigned long long>(check.Warnings),
                static_cast<unsigned long long>(check.Resets));
    for (const std::string &example : check.Examples)
        std::printf("  problem: %s\n", example.c_str());

    bool ok = check.Problems == 0 && steady && Stats.RenameGaveUp == 0 && Stats.RewriteGaveUp == 0;
    std::printf("\ncounters equal the sums of the counted lines in every phase, every line whole and accounted for: %s"
                " (%llu problems)\n",
                check.Problems == 0 ? "yes" : "NO", static_cast<unsigned long long>(check.Problems));
    std::printf("handles and memory steady: %s\n", steady ? "yes" : "NO");
    std::printf("taviksoak: %s\n", ok ? "passed" : "FAILED");

    platform_faults::RedirectCounters("");
    bench::DeleteCounters();
    RegDeleteKeyA(HKEY_CURRENT_USER, bench::CounterParent);
    if (ok)
        bench::RemoveTree(root);
    else
        std::printf("the logs are left in %s\n", Folder.c_str());
    return ok ? 0 : 1;
}
