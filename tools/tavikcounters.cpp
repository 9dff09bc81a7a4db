// tavikcounters: shows, resets and sets the daily transfer counters of the
// current account. Every access runs under the hook's own counter lock, so a
// server that counts at the same moment loses nothing.
#include <windows.h>

#include <cstdio>
#include <string>

#include "accounting/counter_rules.h"
#include "accounting/counter_store.h"
#include "hook/civil_time.h"
#include "hook/event_clock.h"

namespace {

const char UsageText[] =
    "usage: tavikcounters [show]                  the counters of this account\n"
    "       tavikcounters reset                  both counters to 0, LastReset to now\n"
    "       tavikcounters set upload|download N  one counter to N (0 to 2147483647)\n";

int UsageError(const char *why)
{
    std::fprintf(stderr, "tavikcounters: %s\n%s", why, UsageText);
    return 2;
}

// The lock is normally held for a moment only; say why nothing happens when
// some other process keeps it. The probe lets go at once: the real wait is
// the one in LockCounters.
void AnnounceBusyLock()
{
    // Opens the mutex without creating it. When no process has it open there is nobody to wait
    // for, and nothing needs to be said.
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, CounterMutexName);
    if (!mutex)
        return;
    DWORD wait = WaitForSingleObject(mutex, 200);
    // An abandoned mutex is also granted to the waiting thread, so it has to be released just like
    // one obtained normally. Otherwise this thread would hold it once more than UnlockCounters
    // gives back, and other processes would stay shut out.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        ReleaseMutex(mutex);
    else if (wait == WAIT_TIMEOUT)
        std::fprintf(stderr, "tavikcounters: waiting for the counter lock, which another process holds...\n");
    CloseHandle(mutex);
}

// Holds the counter lock and the open key for one command.
class CounterSession {
public:
    // The lock comes before the key and the destructor undoes them in reverse, so the key is open
    // only while the lock is held. A failed open still leaves the lock to be given back, which is
    // why the destructor unlocks in either case.
    CounterSession()
    {
        AnnounceBusyLock();
        LockCounters();
        open_ = OpenCounterStore(&key_);
    }
    ~CounterSession()
    {
        if (open_)
            CloseCounterStore(key_);
        UnlockCounters();
    }
    // A copy would close the same key and release the lock a second time.
    CounterSession(const CounterSession &) = delete;
    CounterSession &operator=(const CounterSession &) = delete;

    bool open() const { return open_; }
    HKEY key() const { return key_; }

private:
    HKEY key_ = nullptr;
    bool open_ = false;
};

struct StoredValue {
    bool valid = false;  // as the hook reads it: exactly 4 bytes
    DWORD value = 0;
    std::string note;  // why it counts as 0, or an oddity the hook ignores
};

// Whether the value counts is decided by the hook's own read; the query after it only explains the
// answer. Call it inside a CounterSession, so that no server event changes the value between the
// two.
StoredValue Inspect(HKEY key, const char *name)
{
    StoredValue stored;
    stored.valid = ReadCounterValue(key, name, &stored.value);
    DWORD type = 0;
    DWORD size = 0;
    // With no data buffer the call returns only the type and the size, which is all the note
    // needs.
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        stored.note = "missing";
    else if (status != ERROR_SUCCESS)
        stored.note = "cannot be read, error " + std::to_string(status);
    else if (size != sizeof(DWORD))
        stored.note = std::to_string(size) + " bytes, not 4";
    else if (type != REG_DWORD)
        stored.note = "not a REG_DWORD, but 4 bytes long, so read as a number";
    return stored;
}

std::string DateTime(const LocalTime &t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                  t.Second);
    return text;
}

std::string DescribeTime(unsigned int seconds)
{
    LocalTime utc;
    LocalTime local;
    CivilFromUnix(seconds, &utc);
    ToLocalTime(seconds, &local);
    return std::to_string(seconds) + " = " + DateTime(utc) + " UTC = " + DateTime(local) + " local";
}

void PrintCount(const char *name, const StoredValue &stored)
{
    // The stored 32 bits are shown as a signed number, so 4294967295 prints as -1. Show casts the
    // same way for the sum.
    std::printf("%-17s %d", (std::string(name) + ":").c_str(), stored.valid ? (int)stored.value : 0);
    if (!stored.valid)
        std::printf("  (%s: counts as 0)", stored.note.c_str());
    else if (!stored.note.empty())
        std::printf("  (%s)", stored.note.c_str());
    std::printf("\n");
}

const char NoLastResetNote[] = "the next login sets both counters to 0";

int Show()
{
    StoredValue upload;
    StoredValue download;
    StoredValue lastReset;
    {
        // The session ends with this block, so the lock is free again before anything is printed
        // and a slow console cannot hold up a server.
        CounterSession session;
        if (!session.open()) {
            std::fprintf(stderr, "tavikcounters: cannot open HKEY_CURRENT_USER\\TavikHook\n");
            return 1;
        }
        upload = Inspect(session.key(), UploadValueName);
        download = Inspect(session.key(), DownloadValueName);
        lastReset = Inspect(session.key(), LastResetValueName);
    }
    PrintCount(UploadValueName, upload);
    PrintCount(DownloadValueName, download);
    // The sum is made in 64 bits, as two counters can pass the int range together: 2147483647 + 1
    // gives 2147483648.
    long long sum = (long long)(upload.valid ? (int)upload.value : 0) + (download.valid ? (int)download.value : 0);
    std::printf("%-17s %lld\n", "Sum:", sum);
    std::string reset = lastReset.valid ? DescribeTime(lastReset.value)
                                        : "none  (" + lastReset.note + ": " + NoLastResetNote + ")";
    if (lastReset.valid && !lastReset.note.empty())
        reset += "  (" + lastReset.note + ")";
    std::printf("%-17s %s\n", "LastReset:", reset.c_str());
    return 0;
}

int Reset()
{
    // The time is taken once, so the LastReset that is stored and the one printed are the same
    // moment.
    unsigned int now = TakeEventTime();
    bool written;
    {
        CounterSession session;
        if (!session.open()) {
            std::fprintf(stderr, "tavikcounters: cannot open HKEY_CURRENT_USER\\TavikHook\n");
            return 1;
        }
        // The order the hook uses at a new day.
        written = WriteCounterValue(session.key(), DownloadValueName, 0);
        // The write stands before "&& written" on purpose. The other way round, one failed write
        // would skip those after it; this way each is tried and any failure is still remembered.
        written = WriteCounterValue(session.key(), UploadValueName, 0) && written;
        written = WriteCounterValue(session.key(), LastResetValueName, now) && written;
    }
    if (!written) {
        std::fprintf(stderr, "tavikcounters: a counter could not be written; run show to see what is stored\n");
        return 1;
    }
    std::printf("Counters reset: %s = 0, %s = 0, %s = %s\n", DownloadValueName, UploadValueName, LastResetValueName,
                DescribeTime(now).c_str());
    return 0;
}

int Set(const char *name, int value)
{
    StoredValue lastReset;
    {
        CounterSession session;
        if (!session.open()) {
            std::fprintf(stderr, "tavikcounters: cannot open HKEY_CURRENT_USER\\TavikHook\n");
            return 1;
        }
        if (!WriteCounterValue(session.key(), name, (DWORD)value)) {
            std::fprintf(stderr, "tavikcounters: %s could not be written\n", name);
            return 1;
        }
        // Read in the same session as the write, so the note below describes the state the new
        // count was stored in.
        lastReset = Inspect(session.key(), LastResetValueName);
    }
    std::printf("%s = %d\n", name, value);
    // Without a usable LastReset the count just set would not last, so the user is told even
    // though the command succeeded.
    if (!lastReset.valid)
        std::printf("note: LastReset is %s, so %s\n", lastReset.note.c_str(), NoLastResetNote);
    return 0;
}

// Plain decimal digits within the counter range; anything else is refused
// rather than guessed at.
bool ParseCount(const std::string &text, int *out)
{
    // Ten digits are enough for the range and always fit in a long long, so the loop cannot
    // overflow: 9999999999 is computed exactly and then refused by the ceiling. Longer text is
    // refused even if it starts with zeros.
    if (text.empty() || text.size() > 10)
        return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > CounterCeiling)
        return false;
    *out = (int)value;
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string command = argc > 1 ? argv[1] : "show";
    if (command == "--help" || command == "-h" || command == "/?") {
        std::printf("%s", UsageText);
        return 0;
    }
    // A further word after show falls through to the last usage error. A line without any words
    // arrives here as show.
    if (command == "show" && argc <= 2)
        return Show();
    if (command == "reset" && argc == 2)
        return Reset();
    // The argument count, the counter name and the number are all checked before Set runs, so a
    // usage error leaves the counters unchanged.
    if (command == "set") {
        if (argc != 4)
            return UsageError("set takes a counter and a number");
        std::string which = argv[2];
        const char *name = which == "upload" ? UploadValueName : which == "download" ? DownloadValueName : nullptr;
        if (!name)
            return UsageError("the counter is upload or download");
        int value = 0;
        if (!ParseCount(argv[3], &value))
            return UsageError("the number is plain decimal digits, 0 to 2147483647");
        return Set(name, value);
    }
    return UsageError(("unknown command line at '" + command + "'").c_str());
}
