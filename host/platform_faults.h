// Faults, a settable clock and a settable time zone for a loaded hook, put
// in from outside: the hook's imports of the registry, clock and profile
// functions are redirected here. Nothing of this is in the shipped DLL.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <windows.h>

namespace platform_faults {

// Redirects the hook module's imports; call after every load of the DLL.
bool Attach(HMODULE hook);

// Real clock and zone, no failures, call counts at 0.
void Reset();

// Lets `skip` calls pass, then fails the next `count` (-1: every one after).
void FailRegCreateKey(int skip, int count);
// The same for writes; with a value name, only writes of that value count.
void FailRegSetValue(int skip, int count, const std::string &valueName = "");

// Runs `action` once, on the hook's own thread, just before the hook's next
// query (or write) of the value of that name, after `skip` of them have
// passed; the call then goes on. A test stands a writer or a reader between
// two registry calls of the hook this way. The action runs outside any lock
// of this layer, and calls it makes itself pass unpaused.
void BeforeQuery(const std::string &valueName, std::function<void()> action, int skip = 0);
void BeforeSet(const std::string &valueName, std::function<void()> action, int skip = 0);
// The hook's Event Log calls fail with this error: the registration of its
// source, or the writes of events (these after `skip` that pass).
void FailRegisterEventSource(int skip, int count, DWORD error);
void FailReportEvent(int skip, int count, DWORD error);

// The Event Log calls as the hook made them, in order; each one is passed
// on to the system unless it was made to fail.
struct EventLogCall {
    enum Kind { Register, Report } Call;
    std::string Source;  // Register: the source's name
    WORD Type;           // Report: the event's type, id and strings
    DWORD Id;
    std::vector<std::string> Strings;
    bool Succeeded;
    bool UnderLoaderLock;  // the calling thread held it
};
std::vector<EventLogCall> EventLogCalls();

// Whether this thread holds the loader lock, as a DllMain does.
bool HoldsLoaderLock();

// The time the hook sees, as Unix seconds, until UseRealClock.
void SetClock(unsigned int unixSeconds);
// Moves the set clock on by this much at every read, so that a second
// reading within one event would show in its output.
void SetClockStep(unsigned int seconds);
void UseRealClock();

// The zone the hook sees. Bias in minutes as Windows counts it (UTC = local
// + bias), with optional daylight rules; UseRealTimeZone undoes it.
void SetTimeZone(const TIME_ZONE_INFORMATION &zone);
void SetFixedOffset(int minutesEastOfUtc);
void UseRealTimeZone();

struct CallCounts {
    long RegCreateKey;
    long RegQueryValue;
    long RegSetValue;
    long ProfileString;
    long ProfileInt;
    long ProfileSection;
    long TimeZone;  // reads of the zone
};
CallCounts Counts();

// Where the hook's redirected imports lead, so that a program can make the
// very calls the hook makes, through the same redirection and at its cost.
struct Redirected {
    decltype(&RegCreateKeyA) RegCreateKey;
    decltype(&RegQueryValueExA) RegQueryValue;
    decltype(&RegSetValueExA) RegSetValue;
    decltype(&GetSystemTimeAsFileTime) GetSystemTime;
    decltype(&GetTimeZoneInformation) GetTimeZone;
    decltype(&GetPrivateProfileStringA) GetProfileString;
    decltype(&GetPrivateProfileIntA) GetProfileInt;
};
Redirected RedirectedCalls();

}  // namespace platform_faults

namespace platform_faults {
// Sends the hook's HKEY_CURRENT_USER\TavikHook to a key under the given
// subkey of HKEY_CURRENT_USER instead, so a dry run leaves the live counters
// alone. An empty name ends the redirection.
void RedirectCounters(const std::string &subkey);
}  // namespace platform_faults
