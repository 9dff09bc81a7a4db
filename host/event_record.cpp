/*
 * Lays out a HookEvent in a pattern-filled byte vector sized for its file name, then writes the
 * supplied values over the pattern.
 */
#include "host/event_record.h"

#include <cstring>

static const unsigned char UnreadFill = 0xAB;

void CopyField(char *field, size_t room, const std::string &text)
{
    // With room 40, a 39-character text is copied whole and a 40-character one loses its last
    // character. Room must be at least 1.
    size_t length = text.size() < room ? text.size() : room - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

EventRecord::EventRecord(const EventFields &fields)
    : bytes_(offsetof(HookEvent, FileName) + fields.FileName.size() + 1 + 16, UnreadFill)
{
    HookEvent *event = get();
    event->EventCode = fields.Code;
    event->ConnectionNumber = fields.Connection;
    CopyField(event->UserName, sizeof event->UserName, fields.User);
    CopyField(event->ClientAddress, sizeof event->ClientAddress, fields.Client);
    CopyField(event->LocalAddress, sizeof event->LocalAddress, fields.Local);
    event->TransferSize = fields.Size;
    event->HostWindow = fields.Window;
    // Only the pointer is stored, so the text must outlive the record.
    event->ReplyText = fields.Reply;
    std::memcpy(event->FileName, fields.FileName.c_str(), fields.FileName.size() + 1);
}
