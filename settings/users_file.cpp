#include "settings/users_file.h"

#include <windows.h>
#include <string.h>
#include "base/fixed_text.h"

void ReadLimitsOfUser(const char *usersPath, const char *name, size_t room, UserLimitsRead *read)
{
    char value[TextBufferSize];
    value[0] = '\0';
    if (UserNameCanBeKey(name, room)) {
        // The record's field need not end in a NUL; the key must.
        char key[UserNameRoom + 1];
        size_t length = 0;
        while (length < room && length < UserNameRoom && name[length])
            length++;
        memcpy(key, name, length);
        key[length] = '\0';
        GetPrivateProfileStringA(UsersSection, key, "", value, sizeof value, usersPath);
    }
    if (value[0] == '\0') {
        GetPrivateProfileStringA(UsersSection, AnyUserKey, "", value, sizeof value, usersPath);
    }
    ReadUserLimits(value, read);
}
