/*
 * Gives commands locked access to the counter key and puts its raw values and times into words. A
 * CounterSession holds the counter lock for its whole lifetime and keeps the key open within it.
 * Examine collects a value's validity, type, bytes and a note on what is wrong with it;
 * StoredDataText then shows those bytes in the form that suits their type.
 */
#include "tools/counter_access.h"

#include <cstdio>

#include "accounting/counter_store.h"
#include "base/civil_time.h"
#include "base/event_clock.h"

const char CounterKeyText[] = "HKEY_CURRENT_USER\\TavikHook";

namespace {

// The lock is normally held for a moment only; say why nothing happens when
// some other process keeps it. The probe lets go at once: the real wait is
// the one in LockCounters.
void AnnounceBusyLock()
{
    // Opening, unlike creating, leaves no mutex behind: if none exists yet, nobody holds it and
    // there is nothing to announce.
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, CounterMutexName);
    if (!mutex)
        return;
    DWORD wait = WaitForSingleObject(mutex, 200);
    // An abandoned mutex, whose owner ended without releasing it, also passes to this thread, so
    // it needs the same release.
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
        ReleaseMutex(mutex);
    else if (wait == WAIT_TIMEOUT)
        std::fprintf(stderr, "tavikctl: waiting for the counter lock, which another process holds...\n");
    CloseHandle(mutex);
}

}  // namespace

CounterSession::CounterSession()
{
    // The probe comes first because LockCounters may block, and the message has to appear before
    // that wait.
    AnnounceBusyLock();
    LockCounters();
    open_ = OpenCounterStore(&key_);
    if (!open_)
        std::fprintf(stderr, "tavikctl: cannot open %s\n", CounterKeyText);
}

CounterSession::~CounterSession()
{
    // The key is closed while the lock is still held. The unlock runs even when the open failed,
    // because the constructor takes the lock either way.
    if (open_)
        CloseCounterStore(key_);
    UnlockCounters();
}

const char *RegistryTypeName(DWORD type)
{
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    // Types not listed, such as REG_LINK, end here.
    default: return "an unknown type";
    }
}

StoredValue Examine(HKEY key, const char *name)
{
    StoredValue stored;
    stored.Valid = ReadCounterValue(key, name, &stored.Value);
    DWORD size = 0;
    // With no buffer the call reports only the type and size, which sets the room for the second
    // read. A missing value fails here and leaves Data empty.
    stored.Status = RegQueryValueExA(key, name, nullptr, &stored.Type, nullptr, &size);
    if (stored.Status == ERROR_SUCCESS) {
        stored.Data.resize(size);
        DWORD got = size;
        stored.Status = RegQueryValueExA(key, name, nullptr, &stored.Type, stored.Data.data(), &got);
        stored.Data.resize(got);
    }
    DWORD length = (DWORD)stored.Data.size();
    if (stored.Status == ERROR_FILE_NOT_FOUND)
        stored.Note = "missing";
    else if (stored.Status != ERROR_SUCCESS)
        stored.Note = "cannot be read, error " + std::to_string(stored.Status);
    else if (length != sizeof(DWORD))
        stored.Note = std::to_string(length) + " bytes, not 4";
    else if (stored.Type != REG_DWORD)
        stored.Note = std::string(RegistryTypeName(stored.Type)) + ", not REG_DWORD";
    return stored;
}

std::string StoredDataText(const StoredValue &stored)
{
    const std::vector<unsigned char> &data = stored.Data;
    if (stored.Type == REG_DWORD && data.size() == 4) {
        DWORD value;
        memcpy(&value, data.data(), 4);
        return std::to_string(value);
    }
    if ((stored.Type == REG_SZ || stored.Type == REG_EXPAND_SZ) && data.size() < 64) {
        std::string text(data.begin(), data.end());
        // Registry strings usually carry their terminator in the data. A zero byte left inside the
        // text fails the printable test below and sends the value to hex.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        bool printable = true;
        for (unsigned char c : text)
            printable = printable && c >= 0x20 && c < 0x7f;
        if (printable)
            return "\"" + text + "\"";
    }
    if (data.empty())
        return "no data";
    std::string hex;
    for (size_t i = 0; i < data.size() && i < 16; i++) {
        // Room for a space, two hex digits and the terminator. Only the first 16 bytes are shown,
        // so 20 bytes give 16 pairs and " ...".
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02x", i ? " " : "", data[i]);
        hex += byte;
    }
    return hex + (data.size() > 16 ? " ..." : "");
}

std::string DateTime(const LocalTime &t)
{
    char date[DateTextSize];
    FormatDate(CivilDate{t.Year, t.Month, t.Day}, date, sizeof date);
    char text[32];
    std::snprintf(text, sizeof text, "%s %02d:%02d:%02d", date, t.Hour, t.Minute, t.Second);
    return text;
}

std::string LocalDateTime(unsigned int seconds)
{
    LocalTime local;
    ToLocalTime(seconds, &local);
    return DateTime(local);
}

std::string DescribeTime(unsigned int seconds)
{
    LocalTime utc;
    CivilFromUnix(seconds, &utc);
    return std::to_string(seconds) + " = " + DateTime(utc) + " UTC = " + LocalDateTime(seconds) + " local";
}
