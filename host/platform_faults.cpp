/*
 * Stands between the hook and the system functions it imports. Attach points the hook's import
 * entries at the Fake functions, which count, fail, pause, redirect or record a call, or answer
 * with a fixed time or zone, and otherwise pass it to the real function. The setters at the end
 * say what happens to later calls. The hook may call from several threads, so the plans, the event
 * record and the zone are changed under PlanLock, while the clock and the counters are atomics.
 * Reset clears plans, clock, zone and counts, but leaves the patched entries and CounterRedirect
 * as they are.
 */
#include "host/platform_faults.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include "base/civil_time.h"
#include "host/import_patch.h"

namespace platform_faults {
namespace {

// Says which calls fail: Skip matching calls pass, then Count of them fail. With Skip 1 and Count
// 2 the first passes, the second and third fail and the fourth passes. A negative Count fails them
// without end, and an empty ValueName matches a call for any value.
struct FailPlan {
    int Skip = 0;
    int Count = 0;
    std::string ValueName;
};

// One Action to run just before the real call for ValueName, after Skip such calls have gone by.
// An empty Action means that no pause is set.
struct PausePlan {
    std::string ValueName;
    int Skip = 0;
    std::function<void()> Action;
};

// Never destroyed: the hook's own threads (its database worker) can call a
// patched import while the host's static objects are torn down at exit,
// before the process ends them; a destroyed lock or string there crashes it.
std::mutex &PlanLock = *new std::mutex;
FailPlan &CreateKeyPlan = *new FailPlan;
FailPlan &SetValuePlan = *new FailPlan;
PausePlan &QueryPause = *new PausePlan;
PausePlan &SetPause = *new PausePlan;
FailPlan &RegisterSourcePlan = *new FailPlan;
FailPlan &ReportEventPlan = *new FailPlan;
DWORD RegisterSourceError = 0;
DWORD ReportEventError = 0;
std::vector<EventLogCall> &EventLogRecord = *new std::vector<EventLogCall>;
// The time the hook is given, in FILETIME ticks of 100 ns; below zero it gets the real clock.
std::atomic<long long> FixedTicks{-1};
// Added to FixedTicks at each read of the fixed clock; 0 makes it stand still.
std::atomic<long long> ClockStepTicks{0};
bool ZoneFixed = false;
TIME_ZONE_INFORMATION FixedZone;

// Key path put before names opened under HKEY_CURRENT_USER; empty leaves them alone.
std::string &CounterRedirect = *new std::string;
std::atomic<long> CreateKeyCalls{0};
std::atomic<long> QueryValueCalls{0};
std::atomic<long> SetValueCalls{0};
std::atomic<long> ProfileStringCalls{0};
std::atomic<long> ProfileIntCalls{0};
std::atomic<long> ProfileSectionCalls{0};
std::atomic<long> TimeZoneCalls{0};

// These pointers are taken in the host, whose own imports Attach doesn't touch, so they lead to
// the system and a fake doesn't end up calling itself.
decltype(&RegCreateKeyA) RealRegCreateKey = RegCreateKeyA;
decltype(&RegQueryValueExA) RealRegQueryValue = RegQueryValueExA;
decltype(&RegSetValueExA) RealRegSetValue = RegSetValueExA;
decltype(&GetSystemTimeAsFileTime) RealGetSystemTime = GetSystemTimeAsFileTime;
decltype(&GetTimeZoneInformation) RealGetTimeZone = GetTimeZoneInformation;
decltype(&GetPrivateProfileStringA) RealGetProfileString = GetPrivateProfileStringA;
decltype(&GetPrivateProfileIntA) RealGetProfileInt = GetPrivateProfileIntA;
decltype(&GetPrivateProfileSectionA) RealGetProfileSection = GetPrivateProfileSectionA;
decltype(&RegisterEventSourceA) RealRegisterEventSource = RegisterEventSourceA;
decltype(&ReportEventA) RealReportEvent = ReportEventA;

// Decides for one call and uses up the plan as it goes. Calls for another value return before Skip
// and Count are touched, so they don't count towards either.
bool TakeFailure(FailPlan &plan, const char *valueName)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    if (!plan.ValueName.empty() && (!valueName || plan.ValueName != valueName))
        return false;
    if (plan.Skip > 0) {
        plan.Skip--;
        return false;
    }
    if (plan.Count == 0)
        return false;
    // A negative Count isn't lowered, so the failures go on until the plan is replaced.
    if (plan.Count > 0)
        plan.Count--;
    return true;
}

// The action of a pause due at this call, taken out of its plan so that it
// runs once.
std::function<void()> TakePause(PausePlan &plan, const char *valueName)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    // Unlike in a FailPlan, an empty ValueName here matches only a value whose name is empty.
    if (!plan.Action || !valueName || plan.ValueName != valueName)
        return nullptr;
    if (plan.Skip > 0) {
        plan.Skip--;
        return nullptr;
    }
    std::function<void()> action;
    // swap is certain to leave plan.Action empty, which a plain move doesn't promise. The caller
    // runs the action after the lock is released: PlanLock isn't recursive, so an action that set
    // a new plan under it would deadlock.
    action.swap(plan.Action);
    return action;
}

LONG WINAPI FakeRegCreateKey(HKEY parent, LPCSTR name, PHKEY result)
{
    CreateKeyCalls++;
    // A planned failure returns before the real call, so no key is created and result isn't
    // written.
    if (TakeFailure(CreateKeyPlan, nullptr))
        return ERROR_ACCESS_DENIED;
    std::string redirected;
    {
        // The path is built under the lock but used after it, so that the registry call doesn't
        // hold up other threads.
        std::lock_guard<std::mutex> hold(PlanLock);
        if (parent == HKEY_CURRENT_USER && !CounterRedirect.empty() && name)
            redirected = CounterRedirect + "\\" + name;
    }
    if (!redirected.empty())
        return RealRegCreateKey(parent, redirected.c_str(), result);
    return RealRegCreateKey(parent, name, result);
}

LONG WINAPI FakeRegQueryValue(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    QueryValueCalls++;
    if (std::function<void()> action = TakePause(QueryPause, name))
        action();
    return RealRegQueryValue(key, name, reserved, type, data, size);
}

LONG WINAPI FakeRegSetValue(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD size)
{
    SetValueCalls++;
    // The pause comes before the failure check, so its action can still decide this very write: a
    // FailRegSetValue with skip 0 and count 1 made there fails it.
    if (std::function<void()> action = TakePause(SetPause, name))
        action();
    if (TakeFailure(SetValuePlan, name))
        return ERROR_ACCESS_DENIED;
    return RealRegSetValue(key, name, reserved, type, data, size);
}

void WINAPI FakeGetSystemTime(LPFILETIME now)
{
    long long ticks = FixedTicks.load();
    if (ticks < 0) {
        RealGetSystemTime(now);
        return;
    }
    long long step = ClockStepTicks.load();
    // This call still returns the time from before the step. A clock set to 100 s with a step of 5
    // s reads 100, 105, 110.
    if (step != 0)
        FixedTicks.fetch_add(step);
    // FILETIME holds the 64-bit tick count as two 32-bit halves, the low one first.
    now->dwLowDateTime = static_cast<DWORD>(ticks);
    now->dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(ticks) >> 32);
}

DWORD WINAPI FakeGetTimeZone(LPTIME_ZONE_INFORMATION zone)
{
    TimeZoneCalls++;
    {
        std::lock_guard<std::mutex> hold(PlanLock);
        if (ZoneFixed) {
            *zone = FixedZone;
            // Month 0 means a zone without daylight time, for which the real function returns
            // TIME_ZONE_ID_UNKNOWN too. Zones from SetFixedOffset are of this kind.
            return FixedZone.StandardDate.wMonth ? TIME_ZONE_ID_STANDARD : TIME_ZONE_ID_UNKNOWN;
        }
    }
    return RealGetTimeZone(zone);
}

// This and the next two fakes only count; no plan applies to them.
DWORD WINAPI FakeGetProfileString(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out, DWORD size,
                                  LPCSTR path)
{
    ProfileStringCalls++;
    return RealGetProfileString(section, key, fallback, out, size, path);
}

UINT WINAPI FakeGetProfileInt(LPCSTR section, LPCSTR key, INT fallback, LPCSTR path)
{
    ProfileIntCalls++;
    return RealGetProfileInt(section, key, fallback, path);
}

DWORD WINAPI FakeGetProfileSection(LPCSTR section, LPSTR out, DWORD size, LPCSTR path)
{
    ProfileSectionCalls++;
    return RealGetProfileSection(section, out, size, path);
}

void Record(EventLogCall call)
{
    // Asked on the thread that made the call, since the answer is about the current thread.
    call.UnderLoaderLock = HoldsLoaderLock();
    std::lock_guard<std::mutex> hold(PlanLock);
    EventLogRecord.push_back(std::move(call));
}

HANDLE WINAPI FakeRegisterEventSource(LPCSTR server, LPCSTR source)
{
    EventLogCall call{EventLogCall::Register, source ? source : "", 0, 0, {}, false, false};
    HANDLE handle = nullptr;
    if (TakeFailure(RegisterSourcePlan, nullptr))
        SetLastError(RegisterSourceError);
    else
        handle = RealRegisterEventSource(server, source);
    // Record locks and allocates, which may change the thread's last error. The hook must see the
    // error of the call itself, so it is saved here and put back before the return.
    DWORD error = GetLastError();
    call.Succeeded = handle != nullptr;
    Record(call);
    SetLastError(error);
    return handle;
}

BOOL WINAPI FakeReportEvent(HANDLE source, WORD type, WORD category, DWORD id, PSID user, WORD stringCount,
                            DWORD dataSize, LPCSTR *strings, LPVOID data)
{
    EventLogCall call{EventLogCall::Report, "", type, id, {}, false, false};
    // Copied now, because the caller's strings need not outlive the call while the record is read
    // later. A null string is recorded as an empty one.
    for (WORD i = 0; i < stringCount; i++)
        call.Strings.push_back(strings[i] ? strings[i] : "");
    BOOL written = FALSE;
    if (TakeFailure(ReportEventPlan, nullptr))
        SetLastError(ReportEventError);
    else
        written = RealReportEvent(source, type, category, id, user, stringCount, dataSize, strings, data);
    DWORD error = GetLastError();
    call.Succeeded = written != FALSE;
    Record(call);
    SetLastError(error);
    return written;
}

}  // namespace

// Returns false when a required import could not be patched, but still tries the rest, since &=
// doesn't stop early. The old addresses only serve as a sign of success: the fakes use the Real
// pointers.
bool Attach(HMODULE hook)
{
    bool all = true;
    all &= PatchImport(hook, "advapi32.dll", "RegCreateKeyA", reinterpret_cast<void *>(FakeRegCreateKey)) != nullptr;
    all &= PatchImport(hook, "advapi32.dll", "RegQueryValueExA", reinterpret_cast<void *>(FakeRegQueryValue)) != nullptr;
    all &= PatchImport(hook, "advapi32.dll", "RegSetValueExA", reinterpret_cast<void *>(FakeRegSetValue)) != nullptr;
    all &= PatchImport(hook, "kernel32.dll", "GetSystemTimeAsFileTime", reinterpret_cast<void *>(FakeGetSystemTime)) !=
           nullptr;
    all &= PatchImport(hook, "kernel32.dll", "GetTimeZoneInformation", reinterpret_cast<void *>(FakeGetTimeZone)) !=
           nullptr;
    all &= PatchImport(hook, "kernel32.dll", "GetPrivateProfileStringA",
                       reinterpret_cast<void *>(FakeGetProfileString)) != nullptr;
    // Counted where the hook has them; a hook without them is no fault.
    PatchImport(hook, "kernel32.dll", "GetPrivateProfileIntA", reinterpret_cast<void *>(FakeGetProfileInt));
    PatchImport(hook, "kernel32.dll", "GetPrivateProfileSectionA", reinterpret_cast<void *>(FakeGetProfileSection));
    all &= PatchImport(hook, "advapi32.dll", "RegisterEventSourceA", reinterpret_cast<void *>(FakeRegisterEventSource)) !=
           nullptr;
    all &= PatchImport(hook, "advapi32.dll", "ReportEventA", reinterpret_cast<void *>(FakeReportEvent)) != nullptr;
    return all;
}

// Whole plans are replaced, so no half-used Skip or Count carries over. The two error codes stay,
// but they are read only after a plan has chosen to fail a call, and the setters write them with
// the plan.
void Reset()
{
    std::lock_guard<std::mutex> hold(PlanLock);
    CreateKeyPlan = FailPlan();
    SetValuePlan = FailPlan();
    QueryPause = PausePlan();
    SetPause = PausePlan();
    RegisterSourcePlan = FailPlan();
    ReportEventPlan = FailPlan();
    EventLogRecord.clear();
    FixedTicks = -1;
    ClockStepTicks = 0;
    ZoneFixed = false;
    CreateKeyCalls = 0;
    QueryValueCalls = 0;
    SetValueCalls = 0;
    ProfileStringCalls = 0;
    ProfileIntCalls = 0;
    ProfileSectionCalls = 0;
    TimeZoneCalls = 0;
}

// Applies from the next RegCreateKeyA on; keys the hook has already opened stay where they are. An
// empty subkey ends the redirection.
void RedirectCounters(const std::string &subkey)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    CounterRedirect = subkey;
}

void FailRegCreateKey(int skip, int count)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    CreateKeyPlan = FailPlan{skip, count, ""};
}

void FailRegSetValue(int skip, int count, const std::string &valueName)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    SetValuePlan = FailPlan{skip, count, valueName};
}

// There is one pause for queries and one for writes, so a new one replaces a pause still waiting.
void BeforeQuery(const std::string &valueName, std::function<void()> action, int skip)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    QueryPause = PausePlan{valueName, skip, std::move(action)};
}

void BeforeSet(const std::string &valueName, std::function<void()> action, int skip)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    SetPause = PausePlan{valueName, skip, std::move(action)};
}

void FailRegisterEventSource(int skip, int count, DWORD error)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    RegisterSourcePlan = FailPlan{skip, count, ""};
    RegisterSourceError = error;
}

void FailReportEvent(int skip, int count, DWORD error)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    ReportEventPlan = FailPlan{skip, count, ""};
    ReportEventError = error;
}

bool HoldsLoaderLock()
{
    // PEB.LoaderLock of a 32-bit process, in Windows and in Wine.
    BYTE *peb;
    // On 32-bit x86 the fs segment is the thread's own block, and offset 0x30 in it holds the
    // PEB's address.
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    auto lock = *reinterpret_cast<RTL_CRITICAL_SECTION **>(peb + 0xA0);
    // OwningThread is typed as a handle but holds a thread id. A lock held by another thread gives
    // false.
    return lock && reinterpret_cast<DWORD_PTR>(lock->OwningThread) == GetCurrentThreadId();
}

// Returns a copy, so the caller can go through it while hook threads add more.
std::vector<EventLogCall> EventLogCalls()
{
    std::lock_guard<std::mutex> hold(PlanLock);
    return EventLogRecord;
}

// A step set earlier stays in force; only UseRealClock and Reset clear it.
void SetClock(unsigned int unixSeconds)
{
    FixedTicks = static_cast<long long>(FileTimeTicksFromUnix(unixSeconds));
}

void SetClockStep(unsigned int seconds)
{
    // A second is 10,000,000 ticks, so 2 seconds give 20,000,000. The step has no effect while the
    // real clock is in use.
    ClockStepTicks = static_cast<long long>(seconds) * 10000000LL;
}

void UseRealClock()
{
    FixedTicks = -1;
    ClockStepTicks = 0;
}

void SetTimeZone(const TIME_ZONE_INFORMATION &zone)
{
    std::lock_guard<std::mutex> hold(PlanLock);
    FixedZone = zone;
    ZoneFixed = true;
}

void SetFixedOffset(int minutesEastOfUtc)
{
    TIME_ZONE_INFORMATION zone = {};
    // Windows defines Bias as UTC minus local time, hence the sign: 120 minutes east gives -120.
    zone.Bias = -minutesEastOfUtc;
    SetTimeZone(zone);
}

void UseRealTimeZone()
{
    std::lock_guard<std::mutex> hold(PlanLock);
    ZoneFixed = false;
}

Redirected RedirectedCalls()
{
    // The order has to follow the fields of Redirected.
    return Redirected{FakeRegCreateKey,     FakeRegQueryValue, FakeRegSetValue,  FakeGetSystemTime,
                      FakeGetTimeZone,      FakeGetProfileString, FakeGetProfileInt};
}

CallCounts Counts()
{
    // The counters are read one after another, so calls on other threads meanwhile can show in
    // some and not in others.
    return CallCounts{CreateKeyCalls.load(),     QueryValueCalls.load(),     SetValueCalls.load(),
                      ProfileStringCalls.load(), ProfileIntCalls.load(),     ProfileSectionCalls.load(),
                      TimeZoneCalls.load()};
}

}  // namespace platform_faults
