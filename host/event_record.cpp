#include "host/event_record.h"

#include <cstring>

static const unsigned char UnreadFill = 0xAB;

void CopyField(char *field, size_t room, const std::string &text)
{
    size_t length = text.size() < room ? text.size() : room - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

EventRecord::EventRecord(const EventSpec &spec)
    : bytes_(offsetof(HookEvent, FileName) + spec.FileName.size() + 1 + 16, UnreadFill)
{
    HookEvent *event = get();
    event->EventCode = spec.Code;
    event->ConnectionNumber = spec.Connection;
    CopyField(event->UserName, sizeof event->UserName, spec.User);
    CopyField(event->ClientAddress, sizeof event->ClientAddress, spec.Client);
    CopyField(event->LocalAddress, sizeof event->LocalAddress, spec.Local);
    event->TransferSize = spec.Size;
    event->HostWindow = spec.Window;
    event->ReplyText = spec.Reply;
    std::memcpy(event->FileName, spec.FileName.c_str(), spec.FileName.size() + 1);
}
