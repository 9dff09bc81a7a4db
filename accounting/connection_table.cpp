/*
 * Keeps a fixed hash table from connection number to the user logged in on it, with open
 * addressing and linear probing. A login fills or replaces the connection's slot, a lookup copies
 * it out, and a removal closes the gap it leaves, so no deleted-entry marks are needed. The Users
 * and NoRoom counts must move with each change of a slot's state, since PlaceLogin decides from
 * them whether a login still gets its limits. Nothing here locks; the caller keeps other threads
 * away during a call.
 */
#include "accounting/connection_table.h"

#include <string.h>

unsigned int ConnectionHomeSlot(long connection)
{
    // Fibonacci hashing: connection numbers mostly count up by one.
    unsigned int mixed = (unsigned int)connection * 2654435761u;
    // The shift by 19 keeps the top 13 bits of the product, so the result is 0 to 8191, a valid
    // slot index.
    return mixed >> (32 - 13);
}
static_assert(ConnectionSlots == 1 << 13, "ConnectionHomeSlot takes 13 bits");
static_assert(ConnectionTableSize + NoRoomReserve < ConnectionSlots, "a probe always meets an empty slot");

static unsigned int NextSlot(unsigned int slot)
{
    return (slot + 1) & (ConnectionSlots - 1);
}

// The slot of the connection's entry, or the empty slot that ends its probe.
static unsigned int FindSlot(const ConnectionTable *table, long connection)
{
    unsigned int slot = ConnectionHomeSlot(connection);
    // State is tested first, because an emptied slot still carries its old Connection number,
    // which must not match.
    while (table->Slots[slot].State != SlotEmpty && table->Slots[slot].Connection != connection)
        slot = NextSlot(slot);
    return slot;
}

void ClearConnectionTable(ConnectionTable *table)
{
    memset(table, 0, sizeof *table);
}

static void Fill(ConnectionUser *entry, long connection, ConnectionState state, const char *name, size_t room,
                 const FlowLimits *limits)
{
    size_t length = 0;
    // At most UserNameBytes bytes are taken, one less than Name holds, so the NUL below fits even
    // when the source has none within room.
    while (length < room && length < UserNameBytes && name[length])
        length++;
    entry->Connection = connection;
    entry->State = (unsigned char)state;
    entry->Reached = 0;
    memcpy(entry->Name, name, length);
    entry->Name[length] = '\0';
    FlowLimits none = {0, 0, 0};
    entry->Limits = state == SlotUser ? *limits : none;
}

static void Count(ConnectionTable *table, unsigned char state, int by)
{
    if (state == SlotUser)
        table->Users += by;
    else if (state == SlotNoRoom)
        table->NoRoom += by;
}

LoginPlace PlaceLogin(ConnectionTable *table, long connection, const char *name, size_t room,
                      const FlowLimits *limits)
{
    unsigned int slot = FindSlot(table, connection);
    ConnectionUser *entry = &table->Slots[slot];
    // The connection's own entry is room for its new login.
    Count(table, entry->State, -1);
    ConnectionState state = table->Users < ConnectionTableSize ? SlotUser
                            : table->NoRoom < NoRoomReserve    ? SlotNoRoom
                                                               : SlotEmpty;
    // Reached only from an empty slot: an entry of either kind gave its place back above and would
    // fit again. So no count was lowered, and apart from the flag the table is unchanged.
    if (state == SlotEmpty) {
        table->Overflowed = true;
        return PlacedNowhere;
    }
    Fill(entry, connection, state, name, room, limits);
    Count(table, entry->State, 1);
    return state == SlotUser ? PlacedUser : PlacedNoRoom;
}

// Linear probing's removal: the entries after it in its run move back into
// the gap, so that every probe still meets its entry before an empty slot.
static void EmptySlot(ConnectionTable *table, unsigned int gap)
{
    Count(table, table->Slots[gap].State, -1);
    table->Slots[gap].State = SlotEmpty;
    for (unsigned int slot = NextSlot(gap); table->Slots[slot].State != SlotEmpty; slot = NextSlot(slot)) {
        unsigned int home = ConnectionHomeSlot(table->Slots[slot].Connection);
        // The entry may move into the gap when its home is not in (gap, slot].
        bool homeAfterGap = gap <= slot ? (home > gap && home <= slot) : (home > gap || home <= slot);
        // With the gap at 10, an entry at 12 whose home is 11 stays, since its probe never passes
        // 10; with home 10 it moves. Across the end, with the gap at 8190, an entry at 1 with home
        // 8191 stays as well.
        if (homeAfterGap)
            continue;
        table->Slots[gap] = table->Slots[slot];
        table->Slots[slot].State = SlotEmpty;
        // The move opened a new gap here, and later entries of the run may need to fill that one
        // in turn.
        gap = slot;
    }
}

void RemoveConnection(ConnectionTable *table, long connection)
{
    unsigned int slot = FindSlot(table, connection);
    if (table->Slots[slot].State != SlotEmpty)
        EmptySlot(table, slot);
}

static bool SameIdentity(const char *a, size_t roomA, const char *b, size_t roomB)
{
    char first[UserIdentitySize];
    char second[UserIdentitySize];
    return BuildUserIdentity(a, roomA, first, sizeof first) && BuildUserIdentity(b, roomB, second, sizeof second) &&
           strcmp(first, second) == 0;
}

bool CloseConnection(ConnectionTable *table, long connection, const char *name, size_t room)
{
    unsigned int slot = FindSlot(table, connection);
    ConnectionUser *entry = &table->Slots[slot];
    if (entry->State == SlotEmpty)
        return false;
    size_t used = room < (size_t)UserNameBytes ? room : (size_t)UserNameBytes;
    // A name that gives no identity matches nothing, so such a close leaves the entry in place.
    if (!SameIdentity(entry->Name, UserNameBytes, name, used))
        return false;
    EmptySlot(table, slot);
    return true;
}

bool FindConnection(const ConnectionTable *table, long connection, ConnectionUser *entry)
{
    const ConnectionUser *found = &table->Slots[FindSlot(table, connection)];
    // An entry without room is found too, with limits of 0, so the caller must look at State
    // before it takes 0 as unlimited.
    if (found->State == SlotEmpty)
        return false;
    *entry = *found;
    return true;
}

bool TakeConnectionReached(ConnectionTable *table, long connection, FlowRefusal by)
{
    ConnectionUser *entry = &table->Slots[FindSlot(table, connection)];
    unsigned char bit = (unsigned char)(1u << by);
    if (entry->State == SlotEmpty || (entry->Reached & bit))
        return false;
    entry->Reached |= bit;
    return true;
}
