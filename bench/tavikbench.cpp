// tavikbench: what one event costs the server, measured on the real DLL in
// the reference host, beside the floor: the platform calls that the event
// must make anyway, made by this program in the same process, on the same
// settings file, log file and registry key, in alternating rounds.
// Figures depend on the machine (and under Wine, on wineserver), so they are
// printed for a reader to judge, never compared with a bound.
//   tavikbench [--rounds N] [--round-ms MS] [--block-ms MS] [--long-seconds S] [--dll PATH] [--only PART]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>
#include "bench/bench_support.h"
#include "bench/event_floor.h"
#include "bench/memory_probe.h"
#include "host/event_record.h"
#include "host/hook_library.h"
#include "host/import_patch.h"
#include "host/platform_faults.h"
#include "host/server_window.h"

using bench::EventKind;
using bench::Now;

namespace {

// ParseOptions fills these once at the start and the parts only read them. Rounds times RoundMs is
// the time budget of a paired case; the thread rows and single calls use the two separately.
struct Options {
    int Rounds = 7;
    double RoundMs = 120;
    double BlockMs = 10;  // of one side, before the other takes over
    double LongSeconds = 10;
    // Left empty, it becomes TavikHook.dll in the program's own folder.
    std::string Dll;
    std::string Only;  // one part: connection, kinds, users, threads, exceptions, calls or memory
};
Options Opt;

const int Limit = 1000000000;  // far above what the done-events add, so only RefusedRequest is refused

// What Load prepares for one group of rows: the folder the hook works in, and the paths, window
// and calls with which the floor does the same work.
struct Stage {
    std::string Folder;
    bench::FloorTarget Floor;
};

// Written into the settings and compared with the replies in UserKindRows, which is how a refusal
// by the user's limit is told from one by the server's.
const char UserBlockMsg[] = "Your own transfer volume used up.";

// The entries are numbered from 1 without a gap, and the pattern carries into the second part at
// 250: n = 249 gives 10.0.249.*, n = 250 gives 10.1.0.* and n = 1000 gives 10.4.0.*.
std::string IniText(bool logging, int exceptions, const std::string &folder, bool users)
{
    std::string text = "[GLOBAL]\r\n";
    if (users)
        text += std::string("UserBlockMsg=") + UserBlockMsg + "\r\n";
    if (logging)
        text += "LogFile=" + folder + "\\activity.log\r\nLogging=On\r\n";
    // None of these match the benchmark's client, so every event walks the
    // whole list and then reads the key that ends it.
    for (int n = 1; n <= exceptions; n++)
        text += "ExceptIp" + std::to_string(n) + "=10." + std::to_string(n / 250) + "." + std::to_string(n % 250) +
                ".*\r\n";
    // Uploads are limited in megabytes, far above what the bench counts, so
    // that the upload count can stand past 2 GiB and still be let through.
    text += "[Upload]\r\nUploadFlowLimit=" + std::to_string(Limit) + "\r\nUploadFlowLimitMB=1000000\r\n";
    text += "[Download]\r\nDownloadFlowLimit=" + std::to_string(Limit) + "\r\n";
    text += "DownloadBlockMsg=Daily download volume used up.\r\n";
    return text;
}

// users: the text of a TavikUsers.ini beside the settings; empty: none.
bool Load(HookLibrary &hook, bool logging, int exceptions, HWND window, Stage *stage, const std::string &users = "")
{
    static const std::string root = bench::ScratchRoot("TavikBench");
    std::string folder = bench::NewStageFolder(root);
    // On failure the stage is left unfilled. Each part then returns at once, so its remaining rows
    // are missing instead of measured against nothing.
    if (!bench::StageHook(hook, Opt.Dll, folder, IniText(logging, exceptions, folder, !users.empty()), users))
        return false;
    if (!users.empty())
        stage->Floor.User.UsersPath = folder + "\\TavikUsers.ini";
    stage->Folder = folder;
    stage->Floor.SettingsPath = folder + "\\TavikHook.ini";
    stage->Floor.LogPath = logging ? folder + "\\activity.log" : "";
    stage->Floor.Window = window;
    // The floor calls through the same redirected functions as the hook, so both sides bear the
    // cost of the redirection.
    stage->Floor.Calls = platform_faults::RedirectedCalls();
    // Every stage begins without counts, so nothing a former case stored can decide this one.
    // States such as a count above a limit must therefore be written after Load.
    bench::DeleteCounters();
    return true;
}

const char BenchUser[] = "benchuser";

// The client lies outside the 10.x patterns of IniText, so no entry matches it. A null window is
// the normal case; only the kind that sends its notice to the window passes a handle.
EventFields Fields(DWORD code, LONG connection = 1, HWND window = nullptr, const char *user = BenchUser)
{
    EventFields fields;
    fields.Code = code;
    fields.Connection = connection;
    fields.User = user;
    fields.Client = "192.0.2.10";
    fields.Local = "192.0.2.1";
    fields.Size = 1;  // keeps the counters far from their limits over millions of events
    fields.Window = window;
    fields.Reply = "host reply";
    fields.FileName = "D:\\ftp\\pub\\archive-2002-03-05.zip";
    return fields;
}

// One event code can stand for several kinds. The event sent is then the same, and what differs is
// the state KindState has set up and the work the floor does.
struct KindInfo {
    EventKind Kind;
    const char *Name;
    DWORD Code;
};
// Both logins send EventLogin, and the refused kinds send the same code as a download request that
// is let through. A new kind that depends on state needs a branch in KindState too.
const KindInfo Kinds[] = {
    {EventKind::Connect, "connect", EventConnect},
    {EventKind::Close, "close", EventClose},
    {EventKind::LoginSameDay, "login, same day", EventLogin},
    {EventKind::LoginNewDay, "login, new day", EventLogin},
    {EventKind::UploadDone, "upload done", EventUploadDone},
    {EventKind::DownloadDone, "download done", EventDownloadDone},
    {EventKind::DownloadRequest, "download request", EventDownloadRequest},
    {EventKind::UploadRequest, "upload request", EventUploadRequest},
    {EventKind::RefusedRequest, "refused request", EventDownloadRequest},
    {EventKind::RefusedToWindow, "refused, notice to window", EventDownloadRequest},
    {EventKind::UploadDonePast2GiB, "upload done, past 2 GiB", EventUploadDone},
    {EventKind::UploadRequestPast2GiB, "upload request, past 2 GiB", EventUploadRequest},
};

// Its 32-bit value at the ceiling, its 64-bit value stamped with the
// LastReset that the login before wrote: a count past 2 GiB of today.
void StoreUploadPast2GiB()
{
    HKEY key;
    if (RegCreateKeyA(HKEY_CURRENT_USER, bench::CounterKey, &key) != ERROR_SUCCESS)
        return;
    // Above 2147483647, the most the 32-bit value written below can show, so only the 64-bit value
    // tells the real count.
    unsigned long long wide = 3000000000ULL;
    RegSetValueExA(key, "UpLoadFileSize64", 0, REG_QWORD, reinterpret_cast<const BYTE *>(&wide), sizeof wide);
    RegCloseKey(key);
    bench::WriteCounter("UpLoadSince64", bench::ReadCounter("LastReset"));
    bench::WriteCounter("UpLoadFileSize", 0x7FFFFFFF);
}

// Puts the registry and the clock in the state that makes an event of this
// kind take its path, for hook and floor alike; Between runs before every round.
// With a user, the refused kinds are refused by that user's download limit,
// the server's counts staying far below the server's.
struct KindState {
    // A userRefusedAt of 0 means that the server's own limit does the refusing. The order of the
    // steps matters: the login writes the LastReset that StoreUploadPast2GiB reads, and the
    // refused counts must stand before the first refused request is sent.
    KindState(HookLibrary &hook, EventKind kind, ServerWindow &window, const char *user = BenchUser,
              long long userRefusedAt = 0)
        : kind_(kind), window_(window), user_(user), userRefusedAt_(userRefusedAt)
    {
        // A login at the real time leaves counters whose LastReset is today.
        EventRecord login(Fields(EventLogin, 1, nullptr, user));
        hook.call(login.get());
        // One above the limit in question: 1000000001 for the server's count, or 500000001 for
        // benchuser's, which the server's limit would still let through.
        if (kind == EventKind::RefusedRequest || kind == EventKind::RefusedToWindow) {
            if (userRefusedAt)
                bench::WriteUserCounter(user, "DownLoadFileSize", static_cast<DWORD>(userRefusedAt + 1));
            else
                bench::WriteCounter("DownLoadFileSize", Limit + 1);
        }
        if (kind == EventKind::RefusedRequest || kind == EventKind::RefusedToWindow) {
            EventRecord first(Fields(EventDownloadRequest, 1, nullptr, user));
            hook.call(first.get());  // the reached notice comes once; the rounds see only the blocked one
        }
        if (kind == EventKind::UploadDonePast2GiB || kind == EventKind::UploadRequestPast2GiB)
            StoreUploadPast2GiB();
        // The clock is changed last, because the opening login has to run at the real time.
        if (kind == EventKind::LoginNewDay) {
            // Every read of the clock is a day later: each login, the hook's or
            // the floor's, is a new day's first.
            platform_faults::SetClock(1780000000);
            platform_faults::SetClockStep(86400);
        }
        hook_ = &hook;
    }
    // Undoes the state so that the next kind of the same stage starts level. The real clock comes
    // back before the login, which would otherwise be dated by the stepped clock, and the server's
    // counts are zeroed whether or not this kind raised them.
    ~KindState()
    {
        platform_faults::UseRealClock();
        bench::WriteCounter("DownLoadFileSize", 0);
        bench::WriteCounter("UpLoadFileSize", 0);
        // The user's count is cleared only where the constructor raised it, so no value is written
        // for a user whose counts were left alone.
        if (userRefusedAt_ && (kind_ == EventKind::RefusedRequest || kind_ == EventKind::RefusedToWindow))
            bench::WriteUserCounter(user_, "DownLoadFileSize", 0);
        EventRecord login(Fields(EventLogin, 1, nullptr, user_));
        hook_->call(login.get());
        window_.clearLog();
    }
    // MeasurePair calls this before each block and outside the timed span, so its own cost is in
    // neither figure.
    void Between()
    {
        if (kind_ == EventKind::RefusedToWindow)
            window_.clearLog();  // a long edit text would make later rounds pay for earlier ones
    }

private:
    EventKind kind_;
    ServerWindow &window_;
    // Kept as a pointer for the destructor's login, so the caller's string must outlive this
    // object, as must the window and the hook.
    const char *user_;
    long long userRefusedAt_;
    HookLibrary *hook_ = nullptr;
};

// The three vectors run in step: entry i of each comes from the same pair of blocks. The call
// figures are averages over all timed hook blocks.
struct Pair {
    std::vector<double> HookUs, FloorUs;  // per event, one figure per block
    std::vector<double> Ratios;           // of each hook block to the floor block next to it
    double Profile = 0, CreateKey = 0, Query = 0, Set = 0, Zone = 0;  // the hook's calls per event
};

// Hook and floor run in short blocks, one after the other, many times over;
// which goes first alternates. A burst of load on a shared machine then
// falls on a pair of blocks and moves their ratio far less than their times.
template <typename HookOne, typename FloorOne, typename Between>
Pair MeasurePair(HookOne hookOne, FloorOne floorOne, Between between, double budgetMs)
{
    between();
    // Three untimed events of each side take the first-use costs, such as creating a file or a
    // key, out of the figures.
    for (int i = 0; i < 3; i++)
        hookOne(), floorOne();
    double start = Now();
    // At least one event and at least 20 ms of them, so that the estimate below never divides by
    // zero and does not hang on a single call.
    int probe = 0;
    while (Now() - start < 0.02 || probe == 0)
        hookOne(), probe++;
    double perEventMs = (Now() - start) * 1000 / probe;
    // An event of 0.05 ms gives blocks of 200 events at the default 10 ms. One that takes 30 ms
    // gives 0 after the cast, which is raised to 1.
    long perBlock = std::max(1L, static_cast<long>(Opt.BlockMs / perEventMs));
    // The budget is shared by the two sides, both reckoned at the hook's speed. At 840 ms and
    // blocks of 10 ms that makes 42 pairs; with slow events there are still 15, enough for the
    // median and the percentiles.
    int pairs = std::max(15, static_cast<int>(budgetMs / (2 * perBlock * perEventMs)));

    Pair pair;
    platform_faults::CallCounts calls{};
    auto run = [&](bool hook) {
        // The preparation and the reading of the call counts both lie before the clock is read, so
        // neither is timed.
        between();
        platform_faults::CallCounts before = platform_faults::Counts();
        double t0 = Now();
        for (long i = 0; i < perBlock; i++)
            hook ? hookOne() : floorOne();
        double us = (Now() - t0) * 1e6 / perBlock;
        // The floor goes through the same redirected functions and raises the same counts, so only
        // the difference over a hook block may be added.
        if (hook) {
            platform_faults::CallCounts after = platform_faults::Counts();
            calls.ProfileString += after.ProfileString - before.ProfileString;
            calls.ProfileInt += after.ProfileInt - before.ProfileInt;
            calls.ProfileSection += after.ProfileSection - before.ProfileSection;
            calls.TimeZone += after.TimeZone - before.TimeZone;
            calls.RegCreateKey += after.RegCreateKey - before.RegCreateKey;
            calls.RegQueryValue += after.RegQueryValue - before.RegQueryValue;
            calls.RegSetValue += after.RegSetValue - before.RegSetValue;
        }
        return us;
    };
    for (int r = 0; r < pairs; r++) {
        double hookUs, floorUs;
        if (r % 2 == 0) {
            hookUs = run(true);
            floorUs = run(false);
        } else {
            floorUs = run(false);
            hookUs = run(true);
        }
        pair.HookUs.push_back(hookUs);
        pair.FloorUs.push_back(floorUs);
        // Each ratio is taken within its own pair, before any median, so a slow moment that covers
        // both blocks cancels out.
        pair.Ratios.push_back(hookUs / floorUs);
    }
    // Only the events of the hook's timed blocks, matching the calls collected in run; the warm-up
    // and the probe are in neither.
    double events = static_cast<double>(perBlock) * pairs;
    pair.Profile = (calls.ProfileString + calls.ProfileInt + calls.ProfileSection) / events;
    pair.Zone = calls.TimeZone / events;
    pair.CreateKey = calls.RegCreateKey / events;
    pair.Query = calls.RegQueryValue / events;
    pair.Set = calls.RegSetValue / events;
    return pair;
}

// The format must take exactly one double, as "%.1f" does. The result reads like 10.2..14.8, from
// the 10th to the 90th percentile, which leaves out the worst outliers on both ends.
std::string Spread(const std::vector<double> &values, const char *format)
{
    char low[32], high[32];
    std::snprintf(low, sizeof low, format, bench::Percentile(values, 0.1));
    std::snprintf(high, sizeof high, format, bench::Percentile(values, 0.9));
    return std::string(low) + ".." + high;
}

void PairHeader(const char *title)
{
    std::printf("\n%s\n", title);
    std::printf("  %-46s %9s %17s %9s %17s %6s %11s %5s  %s\n", "case", "hook us", "p10..p90", "floor us", "p10..p90",
                "ratio", "p10..p90", "pairs", "hook calls: profile regkey regget regset zone");
}

// The ratio shown is the median of the ratios, not the quotient of the two medians printed beside
// it, so dividing these by hand can give another figure. Above 1.05 the row is only marked; the
// exit code does not depend on it.
void PairRow(const std::string &name, const Pair &p, const std::string &note = "")
{
    double ratio = bench::Median(p.Ratios);
    std::printf("  %-46s %9.1f %17s %9.1f %17s %6.3f %11s %5zu  %6.2f %6.2f %6.2f %6.2f %6.2f%s%s\n", name.c_str(),
                bench::Median(p.HookUs), Spread(p.HookUs, "%.1f").c_str(), bench::Median(p.FloorUs),
                Spread(p.FloorUs, "%.1f").c_str(), ratio, Spread(p.Ratios, "%.2f").c_str(), p.Ratios.size(),
                p.Profile, p.CreateKey, p.Query, p.Set, p.Zone, ratio > 1.05 ? "  over 1.05" : "",
                note.empty() ? "" : ("  " + note).c_str());
    // Flushed row by row, so that a long run shows its progress even when the output goes to a
    // file or a pipe.
    std::fflush(stdout);
}

// Three list lengths, each with the log off and on, times the twelve kinds make 72 rows. Each of
// the six stages is loaded afresh, while the kinds within a stage share its folder and rely on
// KindState to put things back.
void KindsAgainstFloor(HookLibrary &hook, ServerWindow &window)
{
    PairHeader("Every event kind against its floor, one thread (us per event; ratio: median over the pairs of blocks)");
    for (int entries : {0, 10, 100}) {
        for (bool logging : {false, true}) {
            Stage stage;
            if (!Load(hook, logging, entries, window.handle(), &stage))
                return;
            for (const KindInfo &kind : Kinds) {
                bool toWindow = kind.Kind == EventKind::RefusedToWindow;
                EventRecord record(Fields(kind.Code, 1, toWindow ? window.handle() : nullptr));
                // Made before the measurement and destroyed at the end of each turn of the loop,
                // so the state of one kind is gone before the next is prepared.
                KindState state(hook, kind.Kind, window);
                Pair p = MeasurePair([&] { hook.call(record.get()); },
                                     [&] { bench::FloorEvent(kind.Kind, stage.Floor); }, [&] { state.Between(); },
                                     Opt.Rounds * Opt.RoundMs);
                PairRow(std::string(kind.Name) + ", " + std::to_string(entries) + " entries, log " +
                            (logging ? "on" : "off"),
                        p);
            }
        }
    }
}

// What the users tables found the hook not to do: printed at the end, and
// the bench then exits 1, since its figures would time work left undone.
std::vector<std::string> Problems;

// benchuser's limits in megabytes: far above what the done-events add, the
// download's below the server's download limit, so that a count between
// the two is refused by the user's limit alone.
const char BenchUserLimits[] = "benchuser=3000, 1000, 500";
// The last figure of BenchUserLimits in bytes, 500 times 1000000, so the two must be changed
// together. KindState stores one more than this, which has to stay below Limit, or the refusal
// would no longer be the user's alone.
const long long BenchUserDownloadLimit = 500000000;
// Named by no key, and no "*": a user without a limit.
const char NoLimitUser[] = "visitor";

// The floor's user subkey is a sibling of the hook's, as deep and as short,
// so that the user's counts the hook leaves are its own and can be checked.
std::string FloorUserKey(const char *identity)
{
    return std::string("TavikHook\\Users\\floor.") + identity;
}

// Opens the key rather than creating it: a create call would make the very subkey whose absence is
// checked for a user without a limit.
bool UserKeyExists(const char *identity)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, bench::UserCounterKey(identity).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The same two kinds that KindState puts above a limit; a further refused kind has to be added in
// both places.
bool RefusedKind(EventKind kind)
{
    return kind == EventKind::RefusedRequest || kind == EventKind::RefusedToWindow;
}

// Every kind of one user against the floor of that user: with a limit, the
// refused kinds refused by the user's download limit; without one, no
// refused kind (none would be the user's). The registry and the hook's
// answers show that the work was done: each of the hook's finished
// transfers in the user's count, each refusal the user's, with its reply.
void UserKindRows(HookLibrary &hook, ServerWindow &window, Stage &stage, const char *user, bool limited,
                  const std::string &label)
{
    // Only the name and the key change here. The path of the users file stays as Load set it, and
    // an empty key stands for a user without counts of his own.
    stage.Floor.User.Name = user;
    stage.Floor.User.Key = limited ? FloorUserKey(user) : "";
    for (const KindInfo &kind : Kinds) {
        // StoreUploadPast2GiB prepares the server's counts alone, so these kinds have no state of
        // the user's to measure.
        if (kind.Kind == EventKind::UploadDonePast2GiB || kind.Kind == EventKind::UploadRequestPast2GiB)
            continue;
        if (!limited && RefusedKind(kind.Kind))
            continue;
        bool toWindow = kind.Kind == EventKind::RefusedToWindow;
        EventRecord record(Fields(kind.Code, 1, toWindow ? window.handle() : nullptr, user));
        KindState state(hook, kind.Kind, window, user, limited ? BenchUserDownloadLimit : 0);
        // Names the value that a finished transfer raises. It stays null for the other kinds,
        // which are then spared the check of the counts.
        const char *counted = kind.Code == EventUploadDone     ? "UpLoadFileSize"
                              : kind.Code == EventDownloadDone ? "DownLoadFileSize"
                                                               : nullptr;
        // Read after KindState is in place, since its constructor logs in and may write counts of
        // its own.
        DWORD before = counted ? bench::ReadUserCounter(user, counted) : 0;
        DWORD serverBefore = counted ? bench::ReadCounter(counted) : 0;
        // These count every call of the lambda, the untimed warm-up and probe included. They have
        // to, because those calls raise the registry's counts just as the timed ones do.
        long calls = 0, refused = 0, userReplies = 0;
        Pair p = MeasurePair(
            [&] {
                calls++;
                // The reply is looked at only after a refusal. A missing reply counts as not the
                // user's, and so turns up as a problem below.
                if (hook.call(record.get()) == HookRefuse) {
                    refused++;
                    const char *reply = record.get()->ReplyText;
                    userReplies += reply && std::string(reply) == UserBlockMsg;
                }
            },
            [&] { bench::FloorEvent(kind.Kind, stage.Floor); }, [&] { state.Between(); }, Opt.Rounds * Opt.RoundMs);

        std::string name = std::string(kind.Name) + ", " + label;
        std::string note;
        // The row has room for one note, so a later problem replaces an earlier one there, while
        // the list printed at the end keeps them all.
        auto problem = [&](const std::string &what) {
            Problems.push_back(name + ": " + what);
            note = "NOT DONE: " + what;
        };
        if (counted) {
            // Fields gives each transfer a size of 1, so the rise in bytes is also the number of
            // transfers: 5000 calls must add exactly 5000.
            long added = static_cast<long>(bench::ReadUserCounter(user, counted) - before);
            long serverAdded = static_cast<long>(bench::ReadCounter(counted) - serverBefore);
            // The floor adds to the server's count as well, so the server's
            // rose by at least the hook's share.
            if (limited && added != calls)
                problem("the user's count rose " + std::to_string(added) + " for " + std::to_string(calls) +
                        " of the hook's transfers");
            else if (serverAdded < calls)
                problem("the server's count rose " + std::to_string(serverAdded) + " for " + std::to_string(calls));
            else if (limited)
                note = "user's count rose " + std::to_string(added) + " for " + std::to_string(calls);
        }
        // It is all or nothing: a refused kind must be refused at every call, any other kind at
        // none. A single stray answer shows that the state did not hold.
        long shouldRefuse = RefusedKind(kind.Kind) ? calls : 0;
        if (refused != shouldRefuse)
            problem(std::to_string(refused) + " of " + std::to_string(calls) + " refused, not " +
                    std::to_string(shouldRefuse));
        else if (userReplies != shouldRefuse)
            problem(std::to_string(calls - userReplies) + " refusals without the reply of UserBlockMsg");
        if (limited && !UserKeyExists(user))
            problem("no subkey of the user's counts");
        if (!limited && UserKeyExists(user))
            problem("a subkey of counts for a user without a limit");
        // The stepped clock began at 1780000000, so a login dated by it cannot leave less. This is
        // checked while the KindState still lives, because its destructor logs in again at the
        // real time.
        if (kind.Kind == EventKind::LoginNewDay && limited && bench::ReadUserCounter(user, "LastReset") < 1780000000)
            problem("the user's LastReset is not the new day's");
        PairRow(name, p, note);
    }
}

// Numbered users first, then the given text as the last key, so that a search for it has to pass
// all the others. The first line is customer00001=10000, 0, 1001; with 0 others, only the section
// name stands before the last key.
std::string UsersText(int others, const std::string &last)
{
    std::string text = "[Users]\r\n";
    char line[64];
    for (int n = 1; n <= others; n++) {
        std::snprintf(line, sizeof line, "customer%05d=10000, 0, %d\r\n", n, 1000 + n % 9000);
        text += line;
    }
    return text + last + "\r\n";
}

// Goes from a users file with benchuser alone to one of 10,000 keys, and then to a user found only
// through "*". UserKindRows checks that the work was done in the first groups; the last one, a
// single login row, checks it itself.
void UsersAgainstFloor(HookLibrary &hook, ServerWindow &window)
{
    PairHeader("Every event kind of a user with a limit (benchuser=3000, 1000, 500) against its floor: the server's\n"
               "calls, the login's profile read of TavikUsers.ini, the open, read or write, and close of the user's\n"
               "subkey (a write in the same hold of the lock as the server's)");
    for (int entries : {0, 10}) {
        for (bool logging : {false, true}) {
            Stage stage;
            if (!Load(hook, logging, entries, window.handle(), &stage, UsersText(0, BenchUserLimits)))
                return;
            UserKindRows(hook, window, stage, BenchUser, true,
                         std::to_string(entries) + " entries, log " + (logging ? "on" : "off"));
        }
    }

    PairHeader("10,000 users in TavikUsers.ini (log off, no exception entry): benchuser is the last key; visitor\n"
               "has no key, and no \"*\" (the login's two reads, nothing else); then \"*\" after them all");
    {
        // 9,999 numbered users and benchuser make the 10,000. Both users are measured on this one
        // stage, the limited one first.
        Stage stage;
        if (!Load(hook, false, 0, window.handle(), &stage, UsersText(9999, BenchUserLimits)))
            return;
        UserKindRows(hook, window, stage, BenchUser, true, "10,000 users");
        // Switched on only now: benchuser is found under his own name, whereas the visitor's floor
        // has to make a second read, for "*", to learn that there is no limit.
        stage.Floor.User.ReadsAnyKey = true;
        UserKindRows(hook, window, stage, NoLimitUser, false, "10,000 users, no limit");
    }
    {
        Stage stage;
        if (!Load(hook, false, 0, window.handle(), &stage,
                  UsersText(9999, BenchUserLimits) + "*=10000, 1000, 500\r\n"))
            return;
        // Load has already set UsersPath, so it is carried over while the other members are
        // replaced.
        stage.Floor.User = {stage.Floor.User.UsersPath, NoLimitUser, true, FloorUserKey(NoLimitUser)};
        EventRecord record(Fields(EventLogin, 1, nullptr, NoLimitUser));
        // No KindState is needed: the first login after Load's clearing of the counters falls into
        // the untimed warm-up, and those that are timed find the day already begun.
        Pair p = MeasurePair([&] { hook.call(record.get()); },
                             [&] { bench::FloorEvent(EventKind::LoginSameDay, stage.Floor); }, [] {},
                             Opt.Rounds * Opt.RoundMs);
        std::string note;
        if (!UserKeyExists(NoLimitUser)) {
            note = "NOT DONE: no subkey for the user of \"*\"";
            Problems.push_back("login, a user of \"*\" among 10,000: no subkey of the user's counts");
        }
        PairRow("login, same day, a user of \"*\", 10,000 users", p, note);
    }
}

// The settings files of a new connection: the original keys alone, and with
// every key added since. The log is off, its path set, so that a load makes
// all eight reads; the farm's connection is never opened by an attach or a
// connect.
std::string ConnectionIni(bool addedKeys)
{
    std::string text = "[GLOBAL]\r\nLogFile=unused.log\r\nLogging=Off\r\nTotalFlowLimit=" + std::to_string(Limit) +
                       "\r\nServerBlockMsg=Daily transfer volume used up.\r\n";
    // The added keys go in at three places because a profile key belongs to the section heading
    // above it; gathered at the end they would be read as keys of another section.
    if (addedKeys)
        text += "WarnPercent=80,90\r\nTotalFlowLimitMB=2000\r\nResetPeriod=Week\r\nPeriodStartDay=1\r\n";
    text += "[Upload]\r\nUploadFlowLimit=" + std::to_string(Limit) + "\r\nUploadBlockMsg=Daily upload volume used up.\r\n";
    if (addedKeys)
        text += "UploadFlowLimitMB=1000\r\n";
    text += "[Download]\r\nDownloadFlowLimit=" + std::to_string(Limit) +
            "\r\nDownloadBlockMsg=Daily download volume used up.\r\n";
    if (addedKeys)
        text += "DownloadFlowLimitMB=1000\r\n[Shared]\r\nConnection=DSN=TavikBenchNone\r\nFarm=bench\r\n";
    return text;
}

// A file saved a minute ago, as on a server: one saved within the last two
// seconds has its added keys read again at every attach.
bool AgeFile(const std::string &path)
{
    // The right to write attributes is all SetFileTime needs, and the wide sharing lets this
    // succeed while another handle to the file is open for reading or writing.
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // A FILETIME counts steps of 100 ns in two 32-bit halves. Joined into one 64-bit number, the
    // minute of 600000000 steps can be subtracted with the borrow carried across the halves.
    ULARGE_INTEGER ticks = {{now.dwLowDateTime, now.dwHighDateTime}};
    ticks.QuadPart -= 60 * 10000000ULL;
    FILETIME written = {ticks.LowPart, ticks.HighPart};
    // The null pointers leave the times of creation and last access as they are; only the time of
    // the last write moves back.
    bool set = SetFileTime(file, nullptr, nullptr, &written) != 0;
    CloseHandle(file);
    return set;
}

// What the loader calls at a thread attach: the DLL's entry point, found in
// its headers, so that an attach is timed without the thread around it.
using EntryPoint = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
// A module handle is the address where the image is mapped. e_lfanew leads from there to the NT
// headers, whose entry point is an offset from the same address. The pointer is good only while
// the module stays loaded.
EntryPoint EntryPointOf(HMODULE module)
{
    const BYTE *base = reinterpret_cast<const BYTE *>(module);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    return reinterpret_cast<EntryPoint>(const_cast<BYTE *>(base) + nt->OptionalHeader.AddressOfEntryPoint);
}

// Runs with the original keys first and then with the added ones, each on its own stage, so the
// difference between the two attach rows is what the added keys cost.
void NewConnection(HookLibrary &hook, ServerWindow &window)
{
    PairHeader("A new connection: its thread attach against the eight reads of the original keys, and its connect\n"
               "against a floor that takes the local time alone (log off, no exception entry)");
    for (bool addedKeys : {false, true}) {
        Stage stage;
        if (!Load(hook, false, 0, window.handle(), &stage))
            return;
        // Load has staged the hook with the usual text, which is replaced here. Ageing has to come
        // after the writing, since the write sets the time of last change to now.
        if (!bench::WriteTextFile(stage.Floor.SettingsPath, ConnectionIni(addedKeys)) ||
            !AgeFile(stage.Floor.SettingsPath))
            return;
        const char *keys = addedKeys ? "with the added keys" : "original keys only";
        HMODULE module = hook.module();
        EntryPoint entry = EntryPointOf(module);
        entry(module, DLL_THREAD_ATTACH, nullptr);  // takes in the file as it now is
        Pair attach = MeasurePair([&] { entry(module, DLL_THREAD_ATTACH, nullptr); },
                                  [&] { bench::FloorSettingsLoad(module, stage.Floor); }, [] {},
                                  Opt.Rounds * Opt.RoundMs);
        PairRow(std::string("thread attach, ") + keys, attach);
        // The connect is measured on the same stage after the attach rows, so it runs with the
        // settings those attaches have taken in.
        EventRecord record(Fields(EventConnect));
        Pair connect = MeasurePair([&] { hook.call(record.get()); },
                                   [&] { bench::FloorEvent(EventKind::Connect, stage.Floor); }, [] {},
                                   Opt.Rounds * Opt.RoundMs);
        PairRow(std::string("connect, log off, ") + keys, connect);
    }
}

struct ThreadRun {
    std::vector<double> EventsPerSecond;  // one per round
    std::vector<double> LatencyUs;        // every event of every round
};

// Threads are started, and have passed their attach (a settings reload),
// before the clock starts.
void RunThreadRound(int threads, long perThread, const std::function<void(int)> &prepare,
                    const std::function<void(int)> &one, ThreadRun *out)
{
    // A manual-reset event: once set, it lets every thread through, including one that has already
    // raised ready but has not yet reached its wait. An auto-reset event would release a single
    // thread.
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> ready{0};
    // Sized before the threads start, and each thread writes only at its own index, so no lock
    // disturbs the measurement.
    std::vector<std::vector<double>> latencies(threads, std::vector<double>(perThread));
    std::vector<double> ends(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++)
        pool.emplace_back([&, t] {
            prepare(t);
            ready++;
            WaitForSingleObject(go, INFINITE);
            for (long i = 0; i < perThread; i++) {
                double t0 = Now();
                one(t);
                latencies[t][i] = (Now() - t0) * 1e6;
            }
            ends[t] = Now();
        });
    // Holds the start back until all threads have finished prepare, so that none of that work
    // falls within the measured time.
    while (ready.load() < threads)
        Sleep(1);
    double start = Now();
    SetEvent(go);
    for (std::thread &thread : pool)
        thread.join();
    CloseHandle(go);
    // The last event of the slowest thread ends the round. Taking the time after the joins instead
    // would include the ending of the threads. At least one thread is needed, or there would be no
    // largest element.
    double end = *std::max_element(ends.begin(), ends.end());
    // Four threads with 1000 events each in 0.5 s make 8000 events per second.
    out->EventsPerSecond.push_back(static_cast<double>(perThread) * threads / (end - start));
    for (const std::vector<double> &own : latencies)
        out->LatencyUs.insert(out->LatencyUs.end(), own.begin(), own.end());
}

// The percentiles are taken over all events of all rounds together, the events per second as the
// median of the rounds. A last column far above 1 means that some events wait much longer than the
// usual one.
void ThreadRow(const std::string &name, const ThreadRun &run, const char *note = "")
{
    double p50 = bench::Percentile(run.LatencyUs, 0.5);
    double p99 = bench::Percentile(run.LatencyUs, 0.99);
    std::printf("  %-46s %10.0f %10.1f %10.1f %8.2f %s\n", name.c_str(), bench::Median(run.EventsPerSecond), p50, p99,
                p99 / p50, note);
    std::fflush(stdout);
}

void Threads(HookLibrary &hook, ServerWindow &window)
{
    std::printf("\nThreads: events per second over all threads (median round), latency of one event\n");
    std::printf("  %-46s %10s %10s %10s %8s\n", "case", "events/s", "p50 us", "p99 us", "p99/p50");
    struct Case {
        EventKind Kind;
        DWORD Code;
        bool Logging;
        const char *Name;
    };
    const Case cases[] = {
        {EventKind::UploadDone, EventUploadDone, false, "upload done, log off"},
        {EventKind::DownloadRequest, EventDownloadRequest, false, "download request, log off"},
        {EventKind::Connect, EventConnect, true, "connect, log on"},
    };
    for (const Case &c : cases) {
        Stage stage;
        if (!Load(hook, c.Logging, 0, window.handle(), &stage))
            return;
        // Lives through all three thread counts of the case, so the count it leaves goes on rising
        // from one to the next. That is why the counter is read again for each of them.
        KindState state(hook, c.Kind, window);
        double perEvent;
        {
            // The cost of one event on one thread, taken over at least 20 ms, only serves to
            // choose the length of the rounds.
            EventRecord probe(Fields(c.Code));
            double start = Now();
            int n = 0;
            while (Now() - start < 0.02)
                hook.call(probe.get()), n++;
            perEvent = (Now() - start) / n;
        }
        for (int threads : {1, 4, 16}) {
            // Rounds of 120 ms with events of 50 us give 4 threads 600 events each. The more
            // threads, the fewer each one gets, but at least 20.
            long perThread = std::max(20L, static_cast<long>(Opt.RoundMs / 1000 / perEvent / threads));
            ThreadRun hookRun, floorRun;
            DWORD counterBefore = bench::ReadCounter("UpLoadFileSize");
            // One record for each thread, since the hook answers through the record and two
            // threads must not share one. The connections are numbered from 100.
            std::vector<EventRecord> records;
            for (int t = 0; t < threads; t++)
                records.emplace_back(Fields(c.Code, 100 + t));
            auto hookRound = [&] {
                RunThreadRound(threads, perThread, [](int) {}, [&](int t) { hook.call(records[t].get()); }, &hookRun);
            };
            auto floorRound = [&] {
                RunThreadRound(threads, perThread, [](int) {}, [&](int) { bench::FloorEvent(c.Kind, stage.Floor); },
                               &floorRun);
            };
            DWORD floorAdded = 0;
            // The hook goes first in even rounds and the floor in odd ones, so that a slow drift
            // of the machine does not always burden the same side.
            for (int r = 0; r < Opt.Rounds; r++) {
                DWORD before = bench::ReadCounter("UpLoadFileSize");
                if (r % 2 == 0) {
                    hookRound();
                    // Read again after the hook's round, so that the difference taken below covers
                    // the floor's additions alone.
                    before = bench::ReadCounter("UpLoadFileSize");
                    floorRound();
                } else {
                    floorRound();
                }
                if (r % 2 == 0)
                    floorAdded += bench::ReadCounter("UpLoadFileSize") - before;
                else {
                    floorAdded += bench::ReadCounter("UpLoadFileSize") - before;
                    hookRound();
                }
            }
            char note[96] = "";
            if (c.Kind == EventKind::UploadDone) {
                // Both sides raise the same counter, so the floor's share is taken off: a rise
                // from 500 to 2900 with 1200 from the floor leaves 1200 for the hook. With a size
                // of 1 per upload, this equals the number of uploads if none was lost between
                // threads.
                long long hookAdded = static_cast<long long>(bench::ReadCounter("UpLoadFileSize")) - counterBefore -
                                      floorAdded;
                std::snprintf(note, sizeof note, "counter rose %lld for %ld of the hook's uploads", hookAdded,
                              perThread * threads * Opt.Rounds);
            }
            std::string suffix = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
            ThreadRow(std::string(c.Name) + ", " + suffix + ", hook", hookRun, note);
            ThreadRow(std::string(c.Name) + ", " + suffix + ", floor", floorRun);
        }
    }
}

// The client matches nothing, so the cost of the list grows with its full length; a stage of its
// own for each length keeps the settings files apart.
void ExceptionSweep(HookLibrary &hook, ServerWindow &window)
{
    PairHeader("Cost against the length of the exception list (connect, log off, client matches no entry)");
    for (int entries : {1, 3, 10, 30, 100, 300, 1000}) {
        Stage stage;
        if (!Load(hook, false, entries, window.handle(), &stage))
            return;
        EventRecord record(Fields(EventConnect));
        Pair p = MeasurePair([&] { hook.call(record.get()); },
                             [&] { bench::FloorEvent(EventKind::Connect, stage.Floor); }, [] {},
                             Opt.Rounds * Opt.RoundMs);
        char per[64];
        // Divides by the entries plus the read that ends the list, so 10 entries count as 11
        // reads. The rest of the event is in the figure too, so with a short list it overstates a
        // single read.
        std::snprintf(per, sizeof per, "%d entries (%.1f us per read)", entries,
                      bench::Median(p.HookUs) / (entries + 1));
        PairRow(per, p);
    }
}

// Twenty calls to warm up, a probe of 20 ms to choose the length, then the rounds. A call of 2 us
// is made 60000 times per round of 120 ms. The given between runs before each round, untimed, but
// not before the warm-up or the probe.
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
    return bench::Median(roundUs);
}

// For work that leaves nothing behind that a later round would have to pay for.
template <typename Work>
double TimeCall(Work work)
{
    return TimeCall(work, [] {});
}

// The pieces of the floor one by one: what dominates an event's cost.
void PlatformCalls(HookLibrary &hook, ServerWindow &window)
{
    std::printf("\nPlatform calls alone (us per call, median)\n");
    Stage stage;
    // Ten entries, so that ExceptIp1 is present and ExceptIp11 is the first missing key, the one
    // that ends the list.
    if (!Load(hook, false, 10, window.handle(), &stage))
        return;
    const platform_faults::Redirected call = platform_faults::RedirectedCalls();
    std::string ini = stage.Floor.SettingsPath;
    // A file of its own, so that opening it and appending to it do not touch the stage's activity
    // log.
    std::string log = stage.Folder + "\\platform.log";
    char text[1024];
    auto row = [](const char *name, double us) {
        std::printf("  %-58s %9.2f\n", name, us);
        std::fflush(stdout);
    };
    row("GetPrivateProfileStringA, key present (ExceptIp1)", TimeCall([&] {
            call.GetProfileString("GLOBAL", "ExceptIp1", "", text, sizeof text, ini.c_str());
        }));
    row("GetPrivateProfileStringA, key missing (ends the list)", TimeCall([&] {
            call.GetProfileString("GLOBAL", "ExceptIp11", "", text, sizeof text, ini.c_str());
        }));
    row("GetSystemTimeAsFileTime + GetTimeZoneInformation", TimeCall([&] {
            FILETIME now;
            TIME_ZONE_INFORMATION zone;
            call.GetSystemTime(&now);
            call.GetTimeZone(&zone);
        }));
    row("GetSystemTimeAsFileTime + FileTimeToLocalFileTime", TimeCall([&] {
            FILETIME now, local;
            call.GetSystemTime(&now);
            FileTimeToLocalFileTime(&now, &local);
        }));
    row("GetFileAttributesExA (the settings file)", TimeCall([&] {
            WIN32_FILE_ATTRIBUTE_DATA data;
            GetFileAttributesExA(ini.c_str(), GetFileExInfoStandard, &data);
        }));
    char section[4096];
    row("GetPrivateProfileSectionA (GLOBAL, 10 entries)", TimeCall([&] {
            GetPrivateProfileSectionA("GLOBAL", section, sizeof section, ini.c_str());
        }));
    row("RegCreateKeyA + RegQueryValueExA + RegCloseKey", TimeCall([&] {
            HKEY key;
            if (call.RegCreateKey(HKEY_CURRENT_USER, "TavikHook", &key) == ERROR_SUCCESS) {
                DWORD value = 0, size = sizeof value;
                call.RegQueryValue(key, "UpLoadFileSize", nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
                RegCloseKey(key);
            }
        }));
    // Opened once outside the timed work, so that the row shows the setting of the value alone.
    HKEY open;
    call.RegCreateKey(HKEY_CURRENT_USER, "TavikHook", &open);
    row("RegSetValueExA (one counter)", TimeCall([&] {
            DWORD value = 7;
            call.RegSetValue(open, "UpLoadFileSize", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
        }));
    RegCloseKey(open);
    SRWLOCK lock = SRWLOCK_INIT;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\TavikHook.Counters");
    // The in-process lock is taken first and released last. No other thread of the bench competes
    // here, so the row gives the price of the calls and not of waiting.
    row("in-process lock + named mutex wait and release", TimeCall([&] {
            AcquireSRWLockExclusive(&lock);
            WaitForSingleObject(mutex, INFINITE);
            ReleaseMutex(mutex);
            ReleaseSRWLockExclusive(&lock);
        }));
    CloseHandle(mutex);
    // The file is created by one of the untimed warm-up calls if it is not there yet, so the
    // rounds time the opening of an existing file.
    row("CreateFileA for appending + CloseHandle", TimeCall([&] {
            HANDLE file = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }));
    row("CreateFileA for appending + WriteFile (one line) + CloseHandle", TimeCall([&] {
            HANDLE file = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                DWORD written;
                WriteFile(file, "[5]  Tue 05Mar02 09:05:07 - (000001) Connected to 192.0.2.10\r\n", 61, &written,
                          nullptr);
                CloseHandle(file);
            }
        }));
    HWND server = window.handle();
    const char notice[] = "[7]  Tue 05Mar02 09:05:07 - (000007) [TavikHook] Download Command Is Blocked";
    row("2 x FindWindowExA", TimeCall([&] {
            HWND frame = FindWindowExA(server, nullptr, "OWL_Window", nullptr);
            if (frame)
                FindWindowExA(frame, nullptr, "Edit", nullptr);
        }));
    // SendMessageA returns only when the window's own thread has handled the message, so the
    // switch to that thread and back is part of the figure. The log is cleared before each round,
    // as a growing edit text would slow the later ones.
    row("2 x EM_REPLACESEL to the window thread (one notice line)", TimeCall(
            [&] {
                SendMessageA(window.logControl(), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(notice));
                SendMessageA(window.logControl(), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("\r\n"));
            },
            [&] { window.clearLog(); }));
    window.clearLog();
}

// Counts heap calls that the hook makes itself, through its own imports.
std::atomic<long> HeapCalls{0};
decltype(&HeapAlloc) RealHeapAlloc = HeapAlloc;
decltype(&HeapReAlloc) RealHeapReAlloc = HeapReAlloc;
decltype(&LocalAlloc) RealLocalAlloc = LocalAlloc;
decltype(&GlobalAlloc) RealGlobalAlloc = GlobalAlloc;
decltype(&VirtualAlloc) RealVirtualAlloc = VirtualAlloc;
// Null until WatchAllocations stores what the hook's import table held. The memory must come from
// that C runtime and not from the bench's own, because the hook frees it there.
void *(*RealMalloc)(size_t) = nullptr;
void *(*RealCalloc)(size_t, size_t) = nullptr;
void *(*RealRealloc)(void *, size_t) = nullptr;

// Like the other replacements, it counts the attempt before passing the call on unchanged, so a
// failed allocation is counted too. The counter is atomic because calls may come from more than
// one thread.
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
        // A null answer means that there was nothing to replace, so the function is not counted as
        // watched. The kernel32 pointers are already set at start-up; only the C runtime's have to
        // be taken from the table.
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
    // Nothing here puts the old imports back, so later timings of this module would include the
    // counting. The memory part stands last in main's list.
    return watched;
}

// Every event kind in turn, with the log on, a short exception list and
// refused requests that format notices, for LongSeconds; handles, committed
// private memory and heap use before and after show whether anything piles up.
void LongRun(HookLibrary &hook, ServerWindow &window)
{
    std::printf("\nMemory over a long run (all kinds mixed, log on, 2 exception entries, refused requests)\n");
    Stage stage;
    if (!Load(hook, true, 2, window.handle(), &stage))
        return;
    // Done after Load, which has staged the module whose imports are replaced.
    int watched = WatchAllocations(hook.module());
    // Written after Load, since Load deletes the counters and would take this with them.
    bench::WriteCounter("DownLoadFileSize", Limit + 1);  // download requests are refused, with their notice
    std::vector<EventRecord> records;
    for (DWORD code : {EventConnect, EventLogin, EventUploadDone, EventDownloadDone, EventDownloadRequest,
                       EventUploadRequest, EventClose})
        records.emplace_back(Fields(code));
    // 200 turns of the seven kinds, 1400 events, let buffers and caches reach their usual size
    // first, so that the first snapshot does not make them look like a leak.
    for (int warm = 0; warm < 200; warm++)
        for (EventRecord &record : records)
            hook.call(record.get());

    bench::MemorySnapshot before = bench::TakeMemorySnapshot();
    long heapBefore = HeapCalls.load();
    long long events = 0;
    double start = Now();
    // The clock is read once in 700 events, so the run may pass its time by that much but spends
    // almost nothing on asking for it.
    while (Now() - start < Opt.LongSeconds) {
        for (int i = 0; i < 100; i++)
            for (EventRecord &record : records)
                hook.call(record.get());
        events += 100 * static_cast<long long>(records.size());
    }
    double seconds = Now() - start;
    bench::MemorySnapshot after = bench::TakeMemorySnapshot();
    // Both readings bracket the timed loop, so the allocations of the warm-up are left out. The
    // figure covers only calls through the watched imports.
    long heapCalls = HeapCalls.load() - heapBefore;

    std::printf("  %lld events in %.1f s (%.0f events/s)\n", events, seconds, events / seconds);
    bench::PrintMemoryChange(before, after);
    std::printf("  allocation calls made by the hook: %ld (%d allocation functions among its imports)\n", heapCalls,
                watched);
}

// An option given last without its value matches no branch and ends in the usage text, like an
// unknown one. Numbers are raised to a least value, since 0 rounds would leave the medians without
// data; text that is no number reads as 0 and becomes that least value too.
bool ParseOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--rounds" && hasValue)
            Opt.Rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--round-ms" && hasValue)
            Opt.RoundMs = std::max(1.0, std::atof(argv[++i]));
        else if (arg == "--block-ms" && hasValue)
            Opt.BlockMs = std::max(0.1, std::atof(argv[++i]));
        else if (arg == "--long-seconds" && hasValue)
            Opt.LongSeconds = std::max(0.1, std::atof(argv[++i]));
        else if (arg == "--dll" && hasValue)
            Opt.Dll = argv[++i];
        else if (arg == "--only" && hasValue)
            Opt.Only = argv[++i];
        else {
            std::fprintf(stderr, "usage: tavikbench [--rounds N] [--round-ms MS] [--block-ms MS] [--long-seconds S] "
                                 "[--dll PATH]\n"
                                 "                  [--only connection|kinds|users|threads|exceptions|calls|memory]\n");
            return false;
        }
    }
    // Filled in after the loop, so that --dll counts wherever it stands on the command line.
    if (Opt.Dll.empty())
        Opt.Dll = ProgramFolder() + "TavikHook.dll";
    return true;
}

}  // namespace

// Exits with 2 when the options are wrong or no window can be made, with 1 when the users tables
// found work not done, and otherwise with 0.
int main(int argc, char **argv)
{
    if (!ParseOptions(argc, argv))
        return 2;
    ServerWindow window;
    if (!window.start()) {
        std::fprintf(stderr, "tavikbench: cannot create the server window (is there a display?)\n");
        return 2;
    }
    // Counts left behind by an earlier run that was broken off must not enter this one.
    bench::DeleteCounters();

    std::printf("tavikbench: %s\n", Opt.Dll.c_str());
    std::printf("each side about %.0f ms per case in blocks of about %.0f ms (at least one event); thread rows: %d "
                "rounds of about %.0f ms\n",
                Opt.Rounds * Opt.RoundMs, Opt.BlockMs, Opt.Rounds, Opt.RoundMs);
    std::printf("floor = the platform calls the event must make, made by the bench through the hook's redirected\n"
                "imports, on the same settings file, log file and registry key; hook and floor blocks alternate;\n"
                "ratio = median over the pairs of blocks of hook / floor\n");
    double start = Now();
    {
        // The braces end the hook's life before the clean-up below deletes the counters and the
        // folders it has worked with.
        HookLibrary hook;
        const struct {
            const char *Name;
            void (*Run)(HookLibrary &, ServerWindow &);
        } parts[] = {{"connection", NewConnection}, {"kinds", KindsAgainstFloor}, {"users", UsersAgainstFloor},
                     {"threads", Threads},       {"exceptions", ExceptionSweep}, {"calls", PlatformCalls},
                     {"memory", LongRun}};
        // Stays false only when --only names none of the parts, so that a misspelt name gets a
        // message and not just an empty report.
        bool ran = false;
        for (const auto &part : parts)
            if (Opt.Only.empty() || Opt.Only == part.Name) {
                part.Run(hook, window);
                ran = true;
            }
        if (!ran)
            std::fprintf(stderr, "tavikbench: no part called %s\n", Opt.Only.c_str());
    }
    std::printf("\ntotal %.1f s\n", Now() - start);
    for (const std::string &problem : Problems)
        std::printf("tavikbench: work not done: %s\n", problem.c_str());

    platform_faults::RedirectCounters("");
    bench::DeleteCounters();
    // RegDeleteKeyA does not delete a key that still has subkeys, so the counters have to be gone
    // before their parent.
    RegDeleteKeyA(HKEY_CURRENT_USER, bench::CounterParent);
    bench::RemoveTree(bench::ScratchRoot("TavikBench"));
    window.stop();
    return Problems.empty() ? 0 : 1;
}
