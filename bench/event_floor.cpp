/*
 * Replays the bare system calls behind each kind of event, with almost none of the logic around
 * them, as a lower bound to hold the hook's own time against. FloorEvent reads the exception list,
 * takes the time, opens the log, does the registry work of its kind, then appends one ready text
 * and closes the log. Registry access, the clock and settings reads go through the table in the
 * target's Calls, so the same sequence runs on redirected functions or on the plain ones from
 * PlainCalls; log, lock and window calls are direct. Counter writes sit between Lock and Unlock,
 * while cases that just read take no lock.
 */
#include "bench/event_floor.h"

#include <cstdio>
#include <cstring>
#include "host/platform_faults.h"

namespace bench {

namespace {

// The text an event appends to its log, of the length the hook writes; the
// floor formats nothing, it only hands bytes to the file.
const char OneLine[] = "[5]  Tue 05Mar02 09:05:07 - (000001) Connected to 192.0.2.10 (Local address 192.0.2.1)\r\n";
// Both lines form one text, so a login that resets counters still costs a single write.
const char TwoLines[] =
    "[5]  Tue 05Mar02 09:05:07 - (000001) User benchuser logged in \r\n"
    "[8]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] Reset Counters: DownLoadFileSize, UpLoadFileSize, LastReset\r\n";
const char NoticeLine[] = "[7]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] Download Command Is Blocked\r\n";
// No line end here, unlike NoticeLine: the window gets its line break as a message of its own.
const char WindowNotice[] = "[7]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] Download Command Is Blocked";
const char UserNoticeLine[] =
    "[7]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] User benchuser Download Command Is Blocked\r\n";
const char UserWindowNotice[] =
    "[7]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] User benchuser Download Command Is Blocked";

// A write of the counters needs both: threads of this process, then processes.
SRWLOCK FloorLock = SRWLOCK_INIT;
// Processes of one session that create this name share one mutex. The handle stays open until the
// process ends.
HANDLE FloorMutex = CreateMutexA(nullptr, FALSE, "Local\\TavikHook.Counters");

void Lock()
{
    // The thread lock comes first, so at most one thread of this process waits on the mutex. An
    // SRW lock cannot be taken twice by one thread, so Lock must not be nested, and Unlock must
    // run on the thread that locked, since a mutex has an owner.
    AcquireSRWLockExclusive(&FloorLock);
    WaitForSingleObject(FloorMutex, INFINITE);
}

void Unlock()
{
    // Released in the reverse order: the next thread of this process finds the mutex already given
    // up by this one.
    ReleaseMutex(FloorMutex);
    ReleaseSRWLockExclusive(&FloorLock);
}

DWORD Query(const platform_faults::Redirected &call, HKEY key, const char *name)
{
    // The buffer holds four bytes, so this suits the REG_DWORD values; the 64-bit ones need
    // QueryWide. An absent value leaves 0.
    DWORD value = 0, size = sizeof value;
    call.RegQueryValue(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
    return value;
}

void Set(const platform_faults::Redirected &call, HKEY key, const char *name, DWORD value)
{
    call.RegSetValue(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

unsigned long long QueryWide(const platform_faults::Redirected &call, HKEY key, const char *name)
{
    unsigned long long value = 0;
    DWORD size = sizeof value;
    call.RegQueryValue(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
    return value;
}

void SetWide(const platform_faults::Redirected &call, HKEY key, const char *name, unsigned long long value)
{
    call.RegSetValue(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
}

FILETIME FileTimeOf(DWORD unixSeconds)
{
    // The ULL factor widens the product to 64 bits before it can overflow. The offset is the span
    // from 1601 to 1970 in ticks, 11,644,473,600 seconds times 10,000,000, so 0 seconds gives
    // 1970-01-01.
    unsigned long long ticks = unixSeconds * 10000000ULL + 116444736000000000ULL;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void ToLocal(const FILETIME &utc, SYSTEMTIME *local)
{
    FILETIME shifted;
    // Applies the bias in force now, not the daylight rule of the given date, so a time from the
    // other half of the year may be an hour off. FloorEvent does not read the fields it gets back,
    // so this changes no result.
    FileTimeToLocalFileTime(&utc, &shifted);
    FileTimeToSystemTime(&shifted, local);
}

void ResetValues(const platform_faults::Redirected &call, HKEY key, const FILETIME &now)
{
    // Joins the two halves into ticks so that LastReset can be stored as Unix seconds, the reverse
    // of FileTimeOf with the fraction of a second dropped. The caller must hold Lock, as the five
    // writes belong together.
    unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    Set(call, key, "DownLoadFileSize", 0);
    Set(call, key, "UpLoadFileSize", 0);
    SetWide(call, key, "DownLoadFileSize64", 0);
    SetWide(call, key, "UpLoadFileSize64", 0);
    Set(call, key, "LastReset", static_cast<DWORD>((ticks - 116444736000000000ULL) / 10000000ULL));
}

// The login's read of the user's limits: the user's key, then "*" when the
// name has none.
void ReadUserLimits(const platform_faults::Redirected &call, const FloorUser &user)
{
    char value[1024];
    if (user.UsersPath.empty())
        return;
    call.GetProfileString("Users", user.Name.c_str(), "", value, sizeof value, user.UsersPath.c_str());
    // ReadsAnyKey decides this read, not the result of the first one, so the caller has to set it
    // to suit the name and the users file.
    if (user.ReadsAnyKey)
        call.GetProfileString("Users", "*", "", value, sizeof value, user.UsersPath.c_str());
}

bool LimitedUser(const FloorTarget &target)
{
    // Both are needed for work on a user's counters. With a users file but no key, a login still
    // reads the limits and leaves the user's registry key alone.
    return !target.User.UsersPath.empty() && !target.User.Key.empty();
}

}  // namespace

void FloorSettingsLoad(HMODULE module, const FloorTarget &target)
{
    const platform_faults::Redirected &call = target.Calls;
    const char *ini = target.SettingsPath.c_str();
    char path[1024], text[1024];
    GetModuleFileNameA(module, path, sizeof path);
    // Logging is read only when LogFile has a text, since the call returns the length copied and
    // the default is empty. The buffer that held the module's path is reused, as neither text is
    // needed afterwards.
    if (call.GetProfileString("GLOBAL", "LogFile", "", path, sizeof path, ini) != 0)
        call.GetProfileString("GLOBAL", "Logging", "", text, sizeof text, ini);
    // The results from here on are dropped; the reads are made for what they cost.
    call.GetProfileInt("GLOBAL", "TotalFlowLimit", 0, ini);
    call.GetProfileString("GLOBAL", "ServerBlockMsg", "", text, sizeof text, ini);
    call.GetProfileInt("Upload", "UploadFlowLimit", 0, ini);
    call.GetProfileString("Upload", "UploadBlockMsg", "", text, sizeof text, ini);
    call.GetProfileInt("Download", "DownloadFlowLimit", 0, ini);
    call.GetProfileString("Download", "DownloadBlockMsg", "", text, sizeof text, ini);
}

platform_faults::Redirected PlainCalls()
{
    // The functions are matched to the fields by position, so this order must follow the
    // declaration of Redirected.
    return platform_faults::Redirected{RegCreateKeyA, RegQueryValueExA, RegSetValueExA, GetSystemTimeAsFileTime,
                                       GetTimeZoneInformation, GetPrivateProfileStringA, GetPrivateProfileIntA};
}

void FloorEvent(EventKind kind, const FloorTarget &target)
{
    const platform_faults::Redirected &call = target.Calls;

    // Every event: the exception list, read until the key that ends it.
    char key[32];
    char entry[1024];
    // Numbers run from 1 without a gap, and the first key that is missing or empty ends the list.
    // Three entries therefore cost four reads.
    for (int number = 1;; number++) {
        std::snprintf(key, sizeof key, "ExceptIp%d", number);
        if (call.GetProfileString("GLOBAL", key, "", entry, sizeof entry, target.SettingsPath.c_str()) == 0)
            break;
    }
    // The time, once, and its local form: the system's bias, no zone read.
    FILETIME now;
    call.GetSystemTime(&now);
    SYSTEMTIME local;
    ToLocal(now, &local);

    // This value stands both for "no log wanted" and for a failed open; in either case the end of
    // the function skips the write.
    HANDLE log = INVALID_HANDLE_VALUE;
    if (!target.LogPath.empty())
        log = CreateFileA(target.LogPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    // Stays null for requests that are not refused: their log is opened and closed with nothing
    // written.
    const char *text = nullptr;
    HKEY counters, user;
    const char *userKey = target.User.Key.c_str();
    switch (kind) {
    case EventKind::Connect:
    case EventKind::Close:
        text = OneLine;
        break;
    case EventKind::LoginSameDay:
        text = OneLine;
        if (call.RegCreateKey(HKEY_CURRENT_USER, target.CounterKey, &counters) == ERROR_SUCCESS) {
            // The last reset is turned into local time, as a comparison of calendar days would
            // need. No comparison follows, because the kind of event already says whether the day
            // is new.
            ToLocal(FileTimeOf(Query(call, counters, "LastReset")), &local);
            RegCloseKey(counters);
        }
        ReadUserLimits(call, target.User);
        // The user test stands first so that RegCreateKey, which would create a missing key, is
        // not called for a user without limits.
        if (LimitedUser(target) && call.RegCreateKey(HKEY_CURRENT_USER, userKey, &user) == ERROR_SUCCESS) {
            ToLocal(FileTimeOf(Query(call, user, "LastReset")), &local);
            RegCloseKey(user);
        }
        break;
    case EventKind::LoginNewDay:
        text = TwoLines;
        // Read before Lock, so the hold covers registry work alone and other threads do not wait
        // for a settings file.
        ReadUserLimits(call, target.User);
        // The user's reset in the same hold as the server's: the least a
        // login of a new period can pay.
        Lock();
        if (call.RegCreateKey(HKEY_CURRENT_USER, target.CounterKey, &counters) == ERROR_SUCCESS) {
            // Read again inside the hold, next to the writes that depend on it; outside, another
            // process could reset the counters in between.
            ToLocal(FileTimeOf(Query(call, counters, "LastReset")), &local);
            ResetValues(call, counters, now);
            RegCloseKey(counters);
        }
        if (LimitedUser(target) && call.RegCreateKey(HKEY_CURRENT_USER, userKey, &user) == ERROR_SUCCESS) {
            ToLocal(FileTimeOf(Query(call, user, "LastReset")), &local);
            ResetValues(call, user, now);
            RegCloseKey(user);
        }
        Unlock();
        break;
    case EventKind::UploadDone:
    case EventKind::DownloadDone: {
        const char *name = kind == EventKind::UploadDone ? "UpLoadFileSize" : "DownLoadFileSize";
        text = OneLine;
        Lock();
        if (call.RegCreateKey(HKEY_CURRENT_USER, target.CounterKey, &counters) == ERROR_SUCCESS) {
            // Read and write must share one hold: two threads that both read 10 would both write
            // 11, and one add would be lost.
            Set(call, counters, name, Query(call, counters, name) + 1);
            RegCloseKey(counters);
        }
        if (LimitedUser(target) && call.RegCreateKey(HKEY_CURRENT_USER, userKey, &user) == ERROR_SUCCESS) {
            // The user's count rises in the same hold as the server's, so others that take the
            // lock see both adds or neither.
            Set(call, user, name, Query(call, user, name) + 1);
            RegCloseKey(user);
        }
        Unlock();
        break;
    }
    case EventKind::UploadDonePast2GiB:
        text = OneLine;
        Lock();
        if (call.RegCreateKey(HKEY_CURRENT_USER, target.CounterKey, &counters) == ERROR_SUCCESS) {
            // The 32-bit value at the ceiling sends the read on to the wide
            // value, its stamp and LastReset; the stamp already holds, so the
            // wide value is the one write.
            Query(call, counters, "UpLoadFileSize");
            // This is the one result used in this case, as the base of the write. A user's counts
            // take no part, whatever the target's User holds.
            unsigned long long count = QueryWide(call, counters, "UpLoadFileSize64");
            Query(call, counters, "UpLoadSince64");
            Query(call, counters, "LastReset");
            SetWide(call, counters, "UpLoadFileSize64", count + 1);
            RegCloseKey(counters);
        }
        Unlock();
        break;
    case EventKind::UploadRequestPast2GiB:
        // The read side of the case above: the same way through the wide value, with no write and
        // so no lock. The download count is read as well, because a total needs both directions.
        if (call.RegCreateKey(HKEY_CURRENT_USER, target.CounterKey, &counters) == ERROR_SUCCESS) {
            Query(call, counters, "DownLoadFileSize");
            Query(call, counters, "UpLoadFileSize");
            QueryWide(call, counters, "UpLoadFileSize64");
            Query(call, counters, "UpLoadSince64");
            Query(call, counters, "LastReset");
            RegCloseKey(counters);
        }
        break;
    case EventKind::DownloadRequest:
    case EventKind::UploadRequest:
    case EventKind::RefusedRequest:
    case EventKind::RefusedToWindow:
        // All four kinds pay for the same reads; the refused ones add a notice afterwards, in the
        // log and, for RefusedToWindow, in the window.
        if (call.RegCreateKey(HKEY_CURRENT_USER, target.CounterKey, &counters) == ERROR_SUCCESS) {
            Query(call, counters, "DownLoadFileSize");
            Query(call, counters, "UpLoadFileSize");
            RegCloseKey(counters);
        }
        // A user with a total limit needs both counts too.
        if (LimitedUser(target) && call.RegCreateKey(HKEY_CURRENT_USER, userKey, &user) == ERROR_SUCCESS) {
            Query(call, user, "DownLoadFileSize");
            Query(call, user, "UpLoadFileSize");
            RegCloseKey(user);
        }
        if (kind == EventKind::RefusedToWindow && target.Window) {
            // Goes down two levels, from the target window to its frame and from there to the edit
            // control. If either is absent the messages are skipped, and the log still gets its
            // line.
            HWND frame = FindWindowExA(target.Window, nullptr, "OWL_Window", nullptr);
            HWND edit = frame ? FindWindowExA(frame, nullptr, "Edit", nullptr) : nullptr;
            if (edit) {
                // Inserts the text at the edit control's selection. SendMessageA returns once the
                // window has handled the message, so that time counts as part of the event.
                SendMessageA(edit, EM_REPLACESEL, 0,
                             reinterpret_cast<LPARAM>(LimitedUser(target) ? UserWindowNotice : WindowNotice));
                // A second message carries the line break, so one notice costs two round trips to
                // the window.
                SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("\r\n"));
            }
        }
        if (kind == EventKind::RefusedRequest || kind == EventKind::RefusedToWindow)
            text = LimitedUser(target) ? UserNoticeLine : NoticeLine;
        break;
    }

    if (log != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        // The whole text goes out in one append, two lines included, so a line from another writer
        // cannot fall between them.
        if (text)
            WriteFile(log, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
        CloseHandle(log);
    }
}

}  // namespace bench
