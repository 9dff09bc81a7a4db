/*
 * Reads a user's limits through ReadLimitsOfUserWith, lending it a callback over
 * GetPrivateProfileStringA and a stack buffer; a missing key reads as empty text.
 */
#include "settings/users_file.h"

#include <windows.h>
#include "base/fixed_text.h"

static void ReadUsersKey(void *usersPath, const char *key, char *value, size_t size)
{
    GetPrivateProfileStringA(UsersSection, key, "", value, (DWORD)size, (const char *)usersPath);
}

void ReadLimitsOfUser(const char *usersPath, const char *name, size_t room, UserLimitsRead *read)
{
    char value[TextBufferSize];
    ReadLimitsOfUserWith(name, room, ReadUsersKey, (void *)usersPath, value, sizeof value, read);
}
