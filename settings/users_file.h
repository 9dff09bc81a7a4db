// A user's limits from TavikUsers.ini, read at the user's login and at no
// other event.
#ifndef TAVIKHOOK_USERS_FILE_H
#define TAVIKHOOK_USERS_FILE_H

#include <stddef.h>
#include "settings/user_limits.h"

// The user's own key, and the "*" key only when that finds nothing (the key
// is missing or its value empty). A name that cannot be a key reads "*"
// alone: such a user is limited as everyone without a key is, never not at
// all. name is the record's field, of room bytes.
void ReadLimitsOfUser(const char *usersPath, const char *name, size_t room, UserLimitsRead *read);

#endif
