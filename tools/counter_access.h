// What tavikctl's counter commands share: the hook's lock and key held for
// one command, a counter value as it is stored, and times as people read them.
#ifndef TAVIKCTL_COUNTER_ACCESS_H
#define TAVIKCTL_COUNTER_ACCESS_H

#include <windows.h>

#include <string>
#include <vector>

extern const char CounterKeyText[];  // "HKEY_CURRENT_USER\TavikHook"

// Holds the counter lock and the open key for one command.
class CounterSession {
public:
    CounterSession();
    ~CounterSession();
    CounterSession(const CounterSession &) = delete;
    CounterSession &operator=(const CounterSession &) = delete;

    bool open() const { return open_; }
    HKEY key() const { return key_; }

private:
    HKEY key_ = nullptr;
    bool open_ = false;
};

// A value as the registry holds it, whatever the hook makes of it, so that
// the tool can say why a count reads as it does.
struct StoredValue {
    bool Valid = false;  // the hook's own read found a number in it
    DWORD Value = 0;     // that number
    LONG Status = ERROR_FILE_NOT_FOUND;
    DWORD Type = REG_NONE;
    std::vector<unsigned char> Data;
    std::string Note;  // why it counts as 0, or an oddity the hook ignores; empty when plain
};

StoredValue Examine(HKEY key, const char *name);
const char *RegistryTypeName(DWORD type);
// The stored data for a person: a number, a quoted text or hex bytes.
std::string StoredDataText(const StoredValue &stored);

std::string DateTime(const struct LocalTime &t);
std::string LocalDateTime(unsigned int seconds);
// "1797580800 = 2026-12-18 08:00:00 UTC = 2026-12-18 09:00:00 local"
std::string DescribeTime(unsigned int seconds);

#endif
