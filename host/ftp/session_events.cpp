#include "host/ftp/session_events.h"

#include "host/event_record.h"

namespace {

// The record holds 32 bits. The hook reads a size with the top bit set as
// the unsigned size it is, so up to 4 GiB - 1 is reported as it is; a
// larger transfer is reported as the largest size the field holds.
LONG SizeField(uint64_t bytes)
{
    return static_cast<LONG>(static_cast<DWORD>(bytes > 0xFFFFFFFFull ? 0xFFFFFFFFull : bytes));
}

}  // namespace

WORD SessionEvents::fire(DWORD code, uint64_t bytes, const std::string &file, std::string *reply) const
{
    EventFields fields;
    fields.Code = code;
    fields.Connection = connection_;
    fields.User = user_;
    fields.Client = client_;
    fields.Local = local_;
    fields.Size = SizeField(bytes);
    fields.Window = window_;
    fields.FileName = file;
    EventRecord record(fields);
    WORD result = hook_.call(record.get());
    // Read the text at once: the next thread start reloads the settings and
    // rewrites it in place.
    if (result == HookRefuse && reply) {
        const char *text = record.get()->ReplyText;
        *reply = text ? text : "";
    }
    return result;
}

void SessionEvents::connected() const
{
    fire(EventConnect, 0, "", nullptr);
}

void SessionEvents::loggedIn(const std::string &user)
{
    user_ = user;
    fire(EventLogin, 0, "", nullptr);
}

void SessionEvents::closing() const
{
    fire(EventClose, 0, "", nullptr);
}

bool SessionEvents::mayDownload(std::string *reply) const
{
    return fire(EventDownloadRequest, 0, "", reply) != HookRefuse;
}

bool SessionEvents::mayUpload(std::string *reply) const
{
    return fire(EventUploadRequest, 0, "", reply) != HookRefuse;
}

void SessionEvents::downloaded(uint64_t bytes, const std::string &file) const
{
    fire(EventDownloadDone, bytes, file, nullptr);
}

void SessionEvents::uploaded(uint64_t bytes, const std::string &file) const
{
    fire(EventUploadDone, bytes, file, nullptr);
}
