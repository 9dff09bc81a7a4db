#include "accounting/connection_users.h"

#include <windows.h>

// Static and zero at load: no heap of the hook's own. Held only for a probe
// of the table, never across a registry call or a notice.
static ConnectionTable Table;
static SRWLOCK TableLock = SRWLOCK_INIT;

LoginPlace NoteUserLogin(long connection, const char *name, size_t room, const FlowLimits *limits)
{
    AcquireSRWLockExclusive(&TableLock);
    LoginPlace place = PlaceLogin(&Table, connection, name, room, limits);
    ReleaseSRWLockExclusive(&TableLock);
    return place;
}

void ForgetConnectionUser(long connection)
{
    AcquireSRWLockExclusive(&TableLock);
    RemoveConnection(&Table, connection);
    ReleaseSRWLockExclusive(&TableLock);
}

void NoteUserClose(long connection, const char *name, size_t room)
{
    AcquireSRWLockExclusive(&TableLock);
    CloseConnection(&Table, connection, name, room);
    ReleaseSRWLockExclusive(&TableLock);
}

bool FindConnectionUser(long connection, ConnectionUser *entry, bool *overflowed)
{
    AcquireSRWLockShared(&TableLock);
    bool found = FindConnection(&Table, connection, entry);
    *overflowed = Table.Overflowed;
    ReleaseSRWLockShared(&TableLock);
    return found;
}

bool TakeUserReachedNotice(long connection, FlowRefusal by)
{
    AcquireSRWLockExclusive(&TableLock);
    bool taken = TakeConnectionReached(&Table, connection, by);
    ReleaseSRWLockExclusive(&TableLock);
    return taken;
}
