// Builds HookEvent records the way the server lays them out.
#pragma once

#include <string>
#include <vector>
#include "hook/hook_event.h"

struct EventFields {
    DWORD Code = 0;
    LONG Connection = 0;
    std::string User;
    std::string Client;
    std::string Local;
    LONG Size = 0;
    HWND Window = nullptr;
    const char *Reply = nullptr;  // what the host puts in ReplyText before the call
    std::string FileName;
};

// One record in memory of its own. The bytes the hook must never read (the
// reserved fields and everything after each text's NUL) are filled with a
// pattern, so a hook that reads past a NUL shows it in its output.
class EventRecord {
public:
    explicit EventRecord(const EventFields &fields);
    HookEvent *get() { return reinterpret_cast<HookEvent *>(bytes_.data()); }

private:
    std::vector<unsigned char> bytes_;
};

// Copies text into a field of the given room, cut so that its NUL fits.
void CopyField(char *field, size_t room, const std::string &text);
