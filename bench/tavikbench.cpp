// tavikbench: what one event costs the server, measured on the real DLL in
// the reference host. Every figure is the median of several rounds; the
// profile and registry columns are calls per event seen at the hook's
// imports. Figures depend on the machine (and under Wine, on wineserver),
// so they are printed for a reader to judge, never compared with a bound.
//   tavikbench [--rounds N] [--round-ms MS] [--long-seconds S] [--dll PATH]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include <psapi.h>
#include "host/event_record.h"
#include "host/hook_library.h"
#include "host/import_patch.h"
#include "host/platform_faults.h"
#include "host/server_window.h"

namespace {

// The counters of a run go here, never to the account's live HKCU\TavikHook.
const char CounterParent[] = "Software\\TavikHook bench";
const char CounterKey[] = "Software\\TavikHook bench\\TavikHook";

struct Options {
    int Rounds = 7;
    double RoundMs = 120;
    double LongSeconds = 10;
    std::string Dll;
};
Options Opt;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER ticks;
    QueryPerformanceCounter(&ticks);
    return static_cast<double>(ticks.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string ScratchRoot()
{
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    return std::string(temp) + "TavikBench-" + std::to_string(GetCurrentProcessId());
}

void RemoveTree(const std::string &folder)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
}

void DeleteCounters()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, CounterKey);
}

DWORD ReadCounter(const char *name)
{
    HKEY key;
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, CounterKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 0;
    RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    return value;
}

// One configuration: its own folder with a copy of the DLL and its own
// TavikHook.ini, since the DLL reads the file beside itself.
struct Config {
    bool Logging = false;
    int Exceptions = 0;
    int DownloadLimit = 0;
};

std::string IniText(const Config &config, const std::string &folder)
{
    std::string text = "[GLOBAL]\r\n";
    if (config.Logging)
        text += "LogFile=" + folder + "\\activity.log\r\nLogging=On\r\n";
    // None of these match the benchmark's client, so every event walks the
    // whole list and then reads the key that ends it.
    for (int n = 1; n <= config.Exceptions; n++)
        text += "ExceptIp" + std::to_string(n) + "=10." + std::to_string(n / 250) + "." + std::to_string(n % 250) +
                ".*\r\n";
    text += "[Upload]\r\nUploadFlowLimit=0\r\n[Download]\r\n";
    text += "DownloadFlowLimit=" + std::to_string(config.DownloadLimit) + "\r\n";
    text += "DownloadBlockMsg=Daily download volume used up.\r\n";
    return text;
}

int StageCount = 0;
std::string StagedFolder;  // of the configuration loaded last

bool LoadConfig(HookLibrary &hook, const Config &config)
{
    hook.unload();  // one copy at a time: each folder's DLL has the same name
    std::string folder = ScratchRoot() + "\\" + std::to_string(++StageCount);
    CreateDirectoryA(folder.c_str(), nullptr);
    StagedFolder = folder;
    std::string dll = folder + "\\TavikHook.dll";
    if (!CopyFileA(Opt.Dll.c_str(), dll.c_str(), FALSE)) {
        std::fprintf(stderr, "tavikbench: cannot copy %s\n", Opt.Dll.c_str());
        return false;
    }
    std::string ini = IniText(config, folder);
    HANDLE file = CreateFileA((folder + "\\TavikHook.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, ini.data(), static_cast<DWORD>(ini.size()), &written,
                                                        nullptr);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!ok || !hook.load(dll)) {
        std::fprintf(stderr, "tavikbench: cannot stage or load %s (error %lu)\n", dll.c_str(), GetLastError());
        return false;
    }
    if (!platform_faults::Attach(hook.module()))
        std::fprintf(stderr, "tavikbench: not every import could be redirected; call counts are partial\n");
    platform_faults::Reset();
    DeleteCounters();
    return true;
}

EventFields Fields(DWORD code, LONG connection = 1, HWND window = nullptr)
{
    EventFields fields;
    fields.Code = code;
    fields.Connection = connection;
    fields.User = "benchuser";
    fields.Client = "192.0.2.10";
    fields.Local = "192.0.2.1";
    fields.Size = 1;  // keeps the counters far from their ceiling over millions of events
    fields.Window = window;
    fields.Reply = "host reply";
    fields.FileName = "D:\\ftp\\pub\\archive-2002-03-05.zip";
    return fields;
}

struct Figures {
    double MedianUs = 0, MinUs = 0, MaxUs = 0;
    double Profile = 0, CreateKey = 0, Query = 0, Set = 0;  // per event
    long PerRound = 0;
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Figures Summarise(const std::vector<double> &roundUs, const platform_faults::CallCounts &before,
                  const platform_faults::CallCounts &after, double events)
{
    Figures f;
    f.MedianUs = Median(roundUs);
    f.MinUs = *std::min_element(roundUs.begin(), roundUs.end());
    f.MaxUs = *std::max_element(roundUs.begin(), roundUs.end());
    f.Profile = (after.ProfileString - before.ProfileString) / events;
    f.CreateKey = (after.RegCreateKey - before.RegCreateKey) / events;
    f.Query = (after.RegQueryValue - before.RegQueryValue) / events;
    f.Set = (after.RegSetValue - before.RegSetValue) / events;
    return f;
}

// Rounds of one event fired back to back on this thread; the round length
// is sized from a probe so that slow and fast cases take similar time.
template <typename Between>
Figures TimeSerial(HookLibrary &hook, HookEvent *event, Between between)
{
    for (int i = 0; i < 20; i++)
        hook.call(event);
    double start = Now();
    int probe = 0;
    while (Now() - start < 0.02)
        hook.call(event), probe++;
    double perEvent = (Now() - start) / probe;
    long perRound = std::max(20L, std::min(2000000L, static_cast<long>(Opt.RoundMs / 1000 / perEvent)));

    std::vector<double> roundUs;
    platform_faults::CallCounts before = platform_faults::Counts();
    for (int r = 0; r < Opt.Rounds; r++) {
        between();
        double t0 = Now();
        for (long i = 0; i < perRound; i++)
            hook.call(event);
        roundUs.push_back((Now() - t0) * 1e6 / perRound);
    }
    platform_faults::CallCounts after = platform_faults::Counts();
    Figures figures = Summarise(roundUs, before, after, static_cast<double>(perRound) * Opt.Rounds);
    figures.PerRound = perRound;
    return figures;
}

Figures TimeSerial(HookLibrary &hook, HookEvent *event)
{
    return TimeSerial(hook, event, [] {});
}

void Header(const char *title)
{
    std::printf("\n%s\n", title);
    std::printf("  %-34s %11s %9s %15s %8s %7s %7s %7s\n", "case", "events/s", "us/event", "us min..max",
                "profile", "regkey", "regget", "regset");
}

void Row(const std::string &name, const Figures &f, const char *note = "")
{
    char range[32];
    std::snprintf(range, sizeof range, "%.2f..%.2f", f.MinUs, f.MaxUs);
    std::printf("  %-34s %11.0f %9.2f %15s %8.2f %7.2f %7.2f %7.2f %s\n", name.c_str(), 1e6 / f.MedianUs, f.MedianUs,
                range, f.Profile, f.CreateKey, f.Query, f.Set, note);
    std::fflush(stdout);
}

struct Kind {
    const char *Name;
    DWORD Code;
};
const Kind Kinds[] = {
    {"connect", EventConnect},
    {"login", EventLogin},
    {"upload-done", EventUploadDone},
    {"download-done", EventDownloadDone},
    {"download-request (no limit)", EventDownloadRequest},
};

void EventKinds(HookLibrary &hook)
{
    Header("Event kinds, one thread, no exception list");
    for (bool logging : {false, true}) {
        if (!LoadConfig(hook, Config{logging, 0, 0}))
            return;
        for (const Kind &kind : Kinds) {
            EventRecord record(Fields(kind.Code));
            Row(std::string(kind.Name) + (logging ? ", log on" : ", log off"), TimeSerial(hook, record.get()));
        }
    }
}

void ExceptionLists(HookLibrary &hook)
{
    Header("Exception list length (connect, log off, client matches no entry)");
    for (int entries : {0, 10, 100}) {
        if (!LoadConfig(hook, Config{false, entries, 0}))
            return;
        EventRecord record(Fields(EventConnect));
        Row(std::to_string(entries) + " entries", TimeSerial(hook, record.get()));
    }
}

// Finished uploads from several threads at once. The threads start (and so
// pass their thread attach, which reloads the settings) before the clock does.
void CountingThreads(HookLibrary &hook)
{
    Header("Counting throughput: finished uploads from N threads (log off); us/event is wall time");
    if (!LoadConfig(hook, Config{false, 0, 0}))
        return;
    for (int threads : {1, 4, 16}) {
        long perThread = 0;
        {
            EventRecord probe(Fields(EventUploadDone));
            double start = Now();
            int n = 0;
            while (Now() - start < 0.02)
                hook.call(probe.get()), n++;
            double perEvent = (Now() - start) / n;
            perThread = std::max(10L, static_cast<long>(Opt.RoundMs / 1000 / perEvent / threads));
        }
        std::vector<double> roundUs;
        platform_faults::CallCounts before{}, after{};
        long long counted = 0;
        for (int r = 0; r < Opt.Rounds; r++) {
            HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
            std::atomic<int> ready{0}, finished{0};
            std::atomic<double> lastEnd{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; t++)
                pool.emplace_back([&, t] {
                    EventRecord record(Fields(EventUploadDone, 100 + t));
                    ready++;
                    WaitForSingleObject(go, INFINITE);
                    for (long i = 0; i < perThread; i++)
                        hook.call(record.get());
                    double end = Now();
                    double seen = lastEnd.load();
                    while (end > seen && !lastEnd.compare_exchange_weak(seen, end)) {
                    }
                    finished++;
                });
            while (ready.load() < threads)
                Sleep(1);
            platform_faults::CallCounts roundBefore = platform_faults::Counts();
            DWORD counterBefore = ReadCounter("UpLoadFileSize");
            double t0 = Now();
            SetEvent(go);
            while (finished.load() < threads)
                Sleep(0);
            double t1 = lastEnd.load();
            platform_faults::CallCounts roundAfter = platform_faults::Counts();
            counted += ReadCounter("UpLoadFileSize") - counterBefore;
            for (std::thread &thread : pool)
                thread.join();
            CloseHandle(go);
            roundUs.push_back((t1 - t0) * 1e6 / (static_cast<double>(perThread) * threads));
            before.ProfileString += roundBefore.ProfileString;
            before.RegCreateKey += roundBefore.RegCreateKey;
            before.RegQueryValue += roundBefore.RegQueryValue;
            before.RegSetValue += roundBefore.RegSetValue;
            after.ProfileString += roundAfter.ProfileString;
            after.RegCreateKey += roundAfter.RegCreateKey;
            after.RegQueryValue += roundAfter.RegQueryValue;
            after.RegSetValue += roundAfter.RegSetValue;
        }
        double events = static_cast<double>(perThread) * threads * Opt.Rounds;
        char note[80];
        std::snprintf(note, sizeof note, "counter rose %lld for %.0f one-byte uploads", counted, events);
        Row(std::to_string(threads) + (threads == 1 ? " thread" : " threads"), Summarise(roundUs, before, after, events),
            note);
    }
}

size_t CountOf(const std::string &text, const char *needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

// A refused download request: one "blocked" notice per event, sent to the
// window's log control (a cross-thread send, as from a server's worker
// thread) or, with HostWindow 0, only formatted.
void Notices(HookLibrary &hook, ServerWindow &window)
{
    Header("Notices: refused download request (log off), window vs HostWindow 0");
    if (!LoadConfig(hook, Config{false, 0, 1}))
        return;
    EventFields big = Fields(EventDownloadDone);
    big.Size = 1000;
    EventRecord over(big);
    hook.call(over.get());  // puts the download counter past its limit of 1 byte
    for (bool withWindow : {true, false}) {
        EventRecord record(Fields(EventDownloadRequest, 7, withWindow ? window.handle() : nullptr));
        WORD result = hook.call(record.get());
        // The log control is emptied before each round, so a long edit text
        // does not make later rounds pay for the earlier ones.
        Figures f = TimeSerial(hook, record.get(), [&] { window.clearLog(); });
        char note[80];
        double lines = static_cast<double>(CountOf(window.logText(), "[TavikHook]")) / f.PerRound;
        std::snprintf(note, sizeof note, "result %u, %.2f window lines per event", result, lines);
        Row(withWindow ? "HostWindow = server window" : "HostWindow = 0", f, note);
    }
    window.clearLog();
}

// What the platform calls that an event makes cost on their own, so the
// hook's figures can be read against them.
template <typename Work, typename Between>
double TimeCall(Work work, Between between)
{
    for (int i = 0; i < 20; i++)
        work();
    double start = Now();
    int probe = 0;
    while (Now() - start < 0.02)
        work(), probe++;
    long perRound = std::max(20L, static_cast<long>(Opt.RoundMs / 1000 / ((Now() - start) / probe)));
    std::vector<double> roundUs;
    for (int r = 0; r < Opt.Rounds; r++) {
        between();
        double t0 = Now();
        for (long i = 0; i < perRound; i++)
            work();
        roundUs.push_back((Now() - t0) * 1e6 / perRound);
    }
    return Median(roundUs);
}

template <typename Work>
double TimeCall(Work work)
{
    return TimeCall(work, [] {});
}

void PlatformCalls(HookLibrary &hook, ServerWindow &window)
{
    std::printf("\nPlatform calls alone, made by the bench itself (us per call, median)\n");
    if (!LoadConfig(hook, Config{false, 10, 0}))
        return;
    std::string ini = StagedFolder + "\\TavikHook.ini";
    std::string log = StagedFolder + "\\platform.log";
    char text[1024];
    auto row = [](const char *name, double us) {
        std::printf("  %-58s %9.2f\n", name, us);
        std::fflush(stdout);
    };
    row("GetPrivateProfileStringA, key present (ExceptIp1)", TimeCall([&] {
            GetPrivateProfileStringA("GLOBAL", "ExceptIp1", "", text, sizeof text, ini.c_str());
        }));
    row("GetPrivateProfileStringA, key missing (ends the list)", TimeCall([&] {
            GetPrivateProfileStringA("GLOBAL", "ExceptIp11", "", text, sizeof text, ini.c_str());
        }));
    row("RegCreateKeyA + RegQueryValueExA + RegCloseKey", TimeCall([&] {
            HKEY key;
            if (RegCreateKeyA(HKEY_CURRENT_USER, CounterKey, &key) == ERROR_SUCCESS) {
                DWORD value = 0, size = sizeof value;
                RegQueryValueExA(key, "UpLoadFileSize", nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
                RegCloseKey(key);
            }
        }));
    row("CreateFileA for appending + CloseHandle", TimeCall([&] {
            HANDLE file = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }));
    HWND server = window.handle();
    const char notice[] = "[7]  Tue 05Mar02 09:05:07 - (000007) [TavikHook] Download Command Is Blocked";
    row("2 x FindWindowExA", TimeCall([&] {
            HWND frame = FindWindowExA(server, nullptr, "OWL_Window", nullptr);
            if (frame)
                FindWindowExA(frame, nullptr, "Edit", nullptr);
        }));
    row("2 x EM_REPLACESEL to the window thread (one notice line)", TimeCall(
            [&] {
                SendMessageA(window.logControl(), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(notice));
                SendMessageA(window.logControl(), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("\r\n"));
            },
            [&] { window.clearLog(); }));
    window.clearLog();
}

PROCESS_MEMORY_COUNTERS Memory()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

// Counts heap calls that the hook makes itself, through its own imports.
std::atomic<long> HeapCalls{0};
decltype(&HeapAlloc) RealHeapAlloc = HeapAlloc;
decltype(&HeapReAlloc) RealHeapReAlloc = HeapReAlloc;
decltype(&LocalAlloc) RealLocalAlloc = LocalAlloc;
decltype(&GlobalAlloc) RealGlobalAlloc = GlobalAlloc;
decltype(&VirtualAlloc) RealVirtualAlloc = VirtualAlloc;
void *(*RealMalloc)(size_t) = nullptr;
void *(*RealCalloc)(size_t, size_t) = nullptr;
void *(*RealRealloc)(void *, size_t) = nullptr;

LPVOID WINAPI CountHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size)
{
    HeapCalls++;
    return RealHeapAlloc(heap, flags, size);
}
LPVOID WINAPI CountHeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T size)
{
    HeapCalls++;
    return RealHeapReAlloc(heap, flags, memory, size);
}
HLOCAL WINAPI CountLocalAlloc(UINT flags, SIZE_T size)
{
    HeapCalls++;
    return RealLocalAlloc(flags, size);
}
HGLOBAL WINAPI CountGlobalAlloc(UINT flags, SIZE_T size)
{
    HeapCalls++;
    return RealGlobalAlloc(flags, size);
}
LPVOID WINAPI CountVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
    HeapCalls++;
    return RealVirtualAlloc(address, size, type, protect);
}
void *CountMalloc(size_t size)
{
    HeapCalls++;
    return RealMalloc(size);
}
void *CountCalloc(size_t count, size_t size)
{
    HeapCalls++;
    return RealCalloc(count, size);
}
void *CountRealloc(void *memory, size_t size)
{
    HeapCalls++;
    return RealRealloc(memory, size);
}

// Returns how many allocation imports the hook has at all.
int WatchAllocations(HMODULE module)
{
    int watched = 0;
    auto patch = [&](const char *dll, const char *name, void *replacement, void **real) {
        void *previous = PatchImport(module, dll, name, replacement);
        if (previous) {
            if (real)
                *real = previous;
            watched++;
        }
    };
    patch("kernel32.dll", "HeapAlloc", reinterpret_cast<void *>(CountHeapAlloc), nullptr);
    patch("kernel32.dll", "HeapReAlloc", reinterpret_cast<void *>(CountHeapReAlloc), nullptr);
    patch("kernel32.dll", "LocalAlloc", reinterpret_cast<void *>(CountLocalAlloc), nullptr);
    patch("kernel32.dll", "GlobalAlloc", reinterpret_cast<void *>(CountGlobalAlloc), nullptr);
    patch("kernel32.dll", "VirtualAlloc", reinterpret_cast<void *>(CountVirtualAlloc), nullptr);
    patch("msvcrt.dll", "malloc", reinterpret_cast<void *>(CountMalloc), reinterpret_cast<void **>(&RealMalloc));
    patch("msvcrt.dll", "calloc", reinterpret_cast<void *>(CountCalloc), reinterpret_cast<void **>(&RealCalloc));
    patch("msvcrt.dll", "realloc", reinterpret_cast<void *>(CountRealloc), reinterpret_cast<void **>(&RealRealloc));
    return watched;
}

// Every event kind in turn, with the log on, a list of ten entries, and
// refused requests that format notices, for LongSeconds; the working set
// before and after shows whether anything piles up per event.
void LongRun(HookLibrary &hook)
{
    std::printf("\nMemory over a long run (all kinds mixed, log on, 2 exception entries, refused requests)\n");
    if (!LoadConfig(hook, Config{true, 2, 1}))
        return;
    int watched = WatchAllocations(hook.module());
    std::vector<EventRecord> records;
    for (const Kind &kind : Kinds)
        records.emplace_back(Fields(kind.Code));
    records.emplace_back(Fields(EventUploadRequest));
    records.emplace_back(Fields(EventClose));
    for (int warm = 0; warm < 200; warm++)
        for (EventRecord &record : records)
            hook.call(record.get());

    PROCESS_MEMORY_COUNTERS before = Memory();
    long heapBefore = HeapCalls.load();
    long long events = 0;
    double start = Now();
    while (Now() - start < Opt.LongSeconds) {
        for (int i = 0; i < 100; i++)
            for (EventRecord &record : records)
                hook.call(record.get());
        events += 100 * static_cast<long long>(records.size());
    }
    double seconds = Now() - start;
    PROCESS_MEMORY_COUNTERS after = Memory();
    long heapCalls = HeapCalls.load() - heapBefore;

    auto kib = [](SIZE_T bytes) { return static_cast<double>(bytes) / 1024; };
    std::printf("  %lld events in %.1f s (%.0f events/s)\n", events, seconds, events / seconds);
    std::printf("  %-24s %12s %12s %12s\n", "", "before", "after", "change");
    std::printf("  %-24s %9.0f KiB %9.0f KiB %+9.0f KiB\n", "peak working set", kib(before.PeakWorkingSetSize),
                kib(after.PeakWorkingSetSize),
                kib(after.PeakWorkingSetSize) - kib(before.PeakWorkingSetSize));
    std::printf("  %-24s %9.0f KiB %9.0f KiB %+9.0f KiB\n", "working set", kib(before.WorkingSetSize),
                kib(after.WorkingSetSize), kib(after.WorkingSetSize) - kib(before.WorkingSetSize));
    std::printf("  %-24s %9.0f KiB %9.0f KiB %+9.0f KiB\n", "private bytes", kib(before.PagefileUsage),
                kib(after.PagefileUsage), kib(after.PagefileUsage) - kib(before.PagefileUsage));
    std::printf("  allocation calls made by the hook: %ld (%d allocation functions among its imports)\n", heapCalls,
                watched);
}

bool ParseOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--rounds" && hasValue)
            Opt.Rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--round-ms" && hasValue)
            Opt.RoundMs = std::max(1.0, std::atof(argv[++i]));
        else if (arg == "--long-seconds" && hasValue)
            Opt.LongSeconds = std::max(0.1, std::atof(argv[++i]));
        else if (arg == "--dll" && hasValue)
            Opt.Dll = argv[++i];
        else {
            std::fprintf(stderr, "usage: tavikbench [--rounds N] [--round-ms MS] [--long-seconds S] [--dll PATH]\n");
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
    ServerWindow window;
    if (!window.start()) {
        std::fprintf(stderr, "tavikbench: cannot create the server window (is there a display?)\n");
        return 2;
    }
    CreateDirectoryA(ScratchRoot().c_str(), nullptr);
    RegDeleteKeyA(HKEY_CURRENT_USER, CounterKey);
    platform_faults::RedirectCounters(CounterParent);

    std::printf("tavikbench: %s, median of %d rounds of about %.0f ms\n", Opt.Dll.c_str(), Opt.Rounds, Opt.RoundMs);
    std::printf("profile = profile reads, regkey/regget/regset = RegCreateKey/RegQueryValueEx/RegSetValueEx, per event\n");
    double start = Now();
    {
        HookLibrary hook;
        EventKinds(hook);
        ExceptionLists(hook);
        CountingThreads(hook);
        Notices(hook, window);
        PlatformCalls(hook, window);
        LongRun(hook);
    }
    std::printf("\ntotal %.1f s\n", Now() - start);

    platform_faults::RedirectCounters("");
    DeleteCounters();
    RegDeleteKeyA(HKEY_CURRENT_USER, CounterParent);
    RemoveTree(ScratchRoot());
    window.stop();
    return 0;
}
