/*
 * Finds the users file beside the settings file, picks the key that limits a user and turns its
 * text into byte limits, and writes a user name in the form used for storage. ReadLimitsOfUserWith
 * leads: it asks UserNameCanBeKey, fetches text through the caller's reader, and passes whatever
 * it ends up with to ReadUserLimits. BuildUserIdentity is separate from that path and takes any
 * name, even one that cannot be a key.
 */
#include "settings/user_limits.h"

#include <string.h>

const char UsersFileName[] = "TavikUsers.ini";
const char UsersSection[] = "Users";
const char AnyUserKey[] = "*";
const char UserBlockMsgKey[] = "UserBlockMsg";
const char EmptyNameIdentity[] = "%00";

bool BuildUsersPath(const char *settingsPath, char *out, size_t size)
{
    if (size == 0)
        return false;
    out[0] = '\0';
    const char *slash = strrchr(settingsPath, '\\');
    const char *other = strrchr(settingsPath, '/');
    // Either separator may end the folder, so the later of the two counts. With neither, the
    // folder is empty and the result is the bare file name.
    if (other && (!slash || other > slash))
        slash = other;
    size_t folder = slash ? (size_t)(slash - settingsPath) + 1 : 0;
    size_t name = sizeof UsersFileName - 1;
    if (folder + name + 1 > size)
        return false;
    memcpy(out, settingsPath, folder);
    memcpy(out + folder, UsersFileName, name + 1);
    return true;
}

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// "500, ,200MB" gives 500,000,000 bytes in total, no upload limit and 200,000,000 for download.
// Members is 3, and only Ignored[2] is set, for the MB.
void ReadUserLimits(const char *value, UserLimitsRead *read)
{
    memset(read, 0, sizeof *read);
    // In the order of the text, which is not the member order of FlowLimits.
    long long *limits[UserLimitMembers] = {&read->Limits.Total, &read->Limits.Upload, &read->Limits.Download};
    const char *p = value;
    for (int member = 0;; member++) {
        const char *end = strchr(p, ',');
        if (!end)
            end = p + strlen(p);
        read->Members = member + 1;
        if (member < UserLimitMembers) {
            long long megabytes = 0;
            const char *rest = p;
            // A comma is neither blank nor digit, so the read cannot run into the next member and
            // rest never passes end.
            if (ReadLeadingNumber(p, MaxLimitMegabytes, &megabytes, &rest))
                *limits[member] = megabytes * BytesPerMegabyte;
            while (rest < end && IsBlank(*rest))
                rest++;
            read->Ignored[member] = rest < end;
        }
        if (!*end)
            break;
        p = end + 1;
    }
    // The loop counts one member even in an empty text.
    if (value[0] == '\0')
        read->Members = 0;
    read->Any = read->Limits.Total > 0 || read->Limits.Upload > 0 || read->Limits.Download > 0;
}

UserLimitsKey ReadLimitsOfUserWith(const char *name, size_t room, UserKeyReader reader, void *context, char *value,
                                   size_t size, UserLimitsRead *read)
{
    UserLimitsKey from = UserLimitsFromNoKey;
    // The name may not be usable as a key, and then the test before the read of "*" sees this
    // empty text. The reader must likewise leave value empty for a missing key.
    value[0] = '\0';
    if (UserNameCanBeKey(name, room)) {
        // The record's field need not end in a NUL; the key must.
        char key[UserNameRoom + 1];
        size_t length = 0;
        while (length < room && length < UserNameRoom && name[length])
            length++;
        memcpy(key, name, length);
        key[length] = '\0';
        reader(context, key, value, size);
        if (value[0])
            from = UserLimitsFromOwnKey;
    }
    if (value[0] == '\0') {
        reader(context, AnyUserKey, value, size);
        if (value[0])
            from = UserLimitsFromAnyKey;
    }
    ReadUserLimits(value, read);
    return from;
}

// The percent sign is not kept, so it becomes %25 and a name that holds "%20" cannot pass for one
// with a blank.
static bool KeptAsItself(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool BuildUserIdentity(const char *name, size_t room, char *out, size_t size)
{
    static const char Hex[] = "0123456789ABCDEF";
    size_t at = 0;
    for (size_t i = 0; i < room && name[i]; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c >= 'A' && c <= 'Z')
            c = (unsigned char)(c - 'A' + 'a');
        size_t need = KeptAsItself(c) ? 1 : 3;
        // Asks for room for the whole "%XX" and the NUL, so a sequence is never cut; on failure
        // out is emptied, leaving no partial identity.
        if (at + need + 1 > size) {
            if (size)
                out[0] = '\0';
            return false;
        }
        if (need == 1) {
            out[at++] = (char)c;
        } else {
            out[at++] = '%';
            out[at++] = Hex[c >> 4];
            out[at++] = Hex[c & 15];
        }
    }
    if (size == 0)
        return false;
    // The empty name (a record with no UserName) is a user all the same,
    // limited by "*"; no name holds a NUL, so no other identity is this.
    if (at == 0 && size >= sizeof EmptyNameIdentity) {
        memcpy(out, EmptyNameIdentity, sizeof EmptyNameIdentity);
        return true;
    }
    out[at] = '\0';
    // False here means an empty name whose "%00" did not fit.
    return at > 0;
}

bool UserNameCanBeKey(const char *name, size_t room)
{
    size_t length = 0;
    while (length < room && name[length])
        length++;
    if (length == 0 || name[0] == '[' || IsBlank(name[0]) || IsBlank(name[length - 1]))
        return false;
    for (size_t i = 0; i < length; i++) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters.
        unsigned char c = (unsigned char)name[i];
        if (c == '=' || c == ';' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}
