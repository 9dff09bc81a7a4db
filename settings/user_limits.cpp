#include "settings/user_limits.h"

#include <string.h>

const char UsersFileName[] = "TavikUsers.ini";
const char UsersSection[] = "Users";
const char AnyUserKey[] = "*";
const char UserBlockMsgKey[] = "UserBlockMsg";

bool BuildUsersPath(const char *settingsPath, char *out, size_t size)
{
    if (size == 0)
        return false;
    out[0] = '\0';
    const char *slash = strrchr(settingsPath, '\\');
    const char *other = strrchr(settingsPath, '/');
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

void ReadUserLimits(const char *value, UserLimitsRead *read)
{
    memset(read, 0, sizeof *read);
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
    if (value[0] == '\0')
        read->Members = 0;
    read->Any = read->Limits.Total > 0 || read->Limits.Upload > 0 || read->Limits.Download > 0;
}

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
    out[at] = '\0';
    return true;
}

bool UserNameCanBeKey(const char *name, size_t room)
{
    size_t length = 0;
    while (length < room && name[length])
        length++;
    if (length == 0 || name[0] == '[' || IsBlank(name[0]) || IsBlank(name[length - 1]))
        return false;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c == '=' || c == ';' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}
