// The process-wide connection table (connection_table.h) behind one lock.
// Events of one connection can arrive on several threads; each call is one
// hold of the lock, and a lookup hands back a copy.
#ifndef TAVIKHOOK_CONNECTION_USERS_H
#define TAVIKHOOK_CONNECTION_USERS_H

#include <stddef.h>
#include "accounting/connection_table.h"

LoginPlace NoteUserLogin(long connection, const char *name, size_t room, const FlowLimits *limits);
// A login of a user without a limit, or from an excepted client.
void ForgetConnectionUser(long connection);
void NoteUserClose(long connection, const char *name, size_t room);
// The connection's entry; false when it has none. overflowed: the table has
// lost a login of a user with a limit.
bool FindConnectionUser(long connection, ConnectionUser *entry, bool *overflowed);
bool TakeUserReachedNotice(long connection, FlowRefusal by);

#endif
