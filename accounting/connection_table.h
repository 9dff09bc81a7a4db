// Which user each connection of the server logged in as, and that user's
// limits: the record names the user only at login and close, while every
// event names its connection. Only users with a limit have an entry.
// Platform-free; the process-wide table and its lock are in
// connection_users.cpp.
#ifndef TAVIKHOOK_CONNECTION_TABLE_H
#define TAVIKHOOK_CONNECTION_TABLE_H

#include <stddef.h>
#include "accounting/counter_rules.h"
#include "settings/settings_schema.h"
#include "settings/user_limits.h"

// The bytes of a name the hook reads from the record's field: the field
// ends in a NUL, so a longer name is no name the server sent.
enum { UserNameBytes = UserNameRoom - 1 };

enum {
    // Users with a limit logged in at once. A 32-bit server process with
    // the default 1 MB thread stacks holds at most about 2,000 connection
    // threads; this is twice that, so that only closes the hook never saw
    // can fill it.
    ConnectionTableSize = 4096,
    // Logins of users with a limit that found the table full: such a
    // connection keeps an entry without limits that refuses each of its
    // transfers, never lets it through unlimited.
    NoRoomReserve = 256,
    // Open addressing at a load of at most about half, a power of two.
    ConnectionSlots = 8192
};

enum ConnectionState { SlotEmpty, SlotUser, SlotNoRoom };

struct ConnectionUser {
    long Connection;
    unsigned char State;    // ConnectionState
    unsigned char Reached;  // bit (1 << FlowRefusal): the user's reached notice came on this connection
    char Name[UserNameRoom];  // as the login's record gave it, NUL-ended
    FlowLimits Limits;        // bytes; only for SlotUser
};

struct ConnectionTable {
    ConnectionUser Slots[ConnectionSlots];
    int Users;   // SlotUser entries, at most ConnectionTableSize
    int NoRoom;  // SlotNoRoom entries, at most NoRoomReserve
    // A login of a user with a limit found no room even in the reserve; it
    // cannot be told from a connection of a user without a limit, so from
    // then on every transfer of a connection without an entry is refused,
    // until the DLL is loaded again.
    bool Overflowed;
};

void ClearConnectionTable(ConnectionTable *table);
// Where a connection's probe starts.
unsigned int ConnectionHomeSlot(long connection);

enum LoginPlace { PlacedUser, PlacedNoRoom, PlacedNowhere };

// A login of a user with a limit replaces any entry of its connection; the
// reached notices start again. A connection that had no room and now finds
// some becomes a user's entry.
LoginPlace PlaceLogin(ConnectionTable *table, long connection, const char *name, size_t room,
                      const FlowLimits *limits);
// A login of a user without a limit, or of an excepted client.
void RemoveConnection(ConnectionTable *table, long connection);
// A close empties the entry only when its name has the entry's identity:
// a close that arrives after another login on the same number, on another
// thread, must not end that login's limits. True when it removed one.
bool CloseConnection(ConnectionTable *table, long connection, const char *name, size_t room);

// A copy of the connection's entry; false when it has none.
bool FindConnection(const ConnectionTable *table, long connection, ConnectionUser *entry);
// True for exactly one caller per connection and limit until its next login.
bool TakeConnectionReached(ConnectionTable *table, long connection, FlowRefusal by);

#endif
