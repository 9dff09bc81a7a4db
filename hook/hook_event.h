// The record the server passes for every event, in the server's fixed layout.
// The host program includes this too, so both sides agree on every offset.
#ifndef TAVIKHOOK_HOOK_EVENT_H
#define TAVIKHOOK_HOOK_EVENT_H

#include <windows.h>
#include <stddef.h>

enum HookEventCode {
    EventConnect = 2,
    EventClose = 3,
    EventLogin = 8,
    EventUploadDone = 10,
    EventDownloadDone = 12,
    EventDownloadRequest = 100,
    EventUploadRequest = 101
};

enum HookResult {
    HookContinue = 0,
    HookRefuse = 2
};

struct HookEvent {
    DWORD EventCode;
    DWORD Reserved4;
    LONG ConnectionNumber;
    char UserName[40];
    char ClientAddress[16];
    char LocalAddress[20];
    LONG TransferSize;
    HWND HostWindow;
    DWORD Reserved96;
    const char *ReplyText;
    char FileName[1];  // the host's room; it runs on past the end of this struct
};

// The server fixes these offsets; a 32-bit build must match them exactly.
static_assert(sizeof(void *) == 4, "the hook and its host are 32-bit modules");
static_assert(offsetof(HookEvent, EventCode) == 0, "EventCode offset");
static_assert(offsetof(HookEvent, ConnectionNumber) == 8, "ConnectionNumber offset");
static_assert(offsetof(HookEvent, UserName) == 12, "UserName offset");
static_assert(offsetof(HookEvent, ClientAddress) == 52, "ClientAddress offset");
static_assert(offsetof(HookEvent, LocalAddress) == 68, "LocalAddress offset");
static_assert(offsetof(HookEvent, TransferSize) == 88, "TransferSize offset");
static_assert(offsetof(HookEvent, HostWindow) == 92, "HostWindow offset");
static_assert(offsetof(HookEvent, ReplyText) == 100, "ReplyText offset");
static_assert(offsetof(HookEvent, FileName) == 104, "FileName offset");

typedef WORD(WINAPI *HandleEventHookFn)(HookEvent *event);

#endif
