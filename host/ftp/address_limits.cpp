#include "host/ftp/address_limits.h"

#include <tuple>

namespace {

const uint64_t FirstDelay = 1000;
const uint64_t LongestDelay = 8000;

bool Blocked(uint64_t blockedUntil, uint64_t now)
{
    return blockedUntil != 0 && now < blockedUntil;
}

}  // namespace

uint64_t FailedLoginDelay(unsigned failuresInARow)
{
    uint64_t delay = FirstDelay;
    for (unsigned n = 1; n < failuresInARow && delay < LongestDelay; n++)
        delay *= 2;
    return delay < LongestDelay ? delay : LongestDelay;
}

AddressTable::AddressTable(const AddressRules &rules, size_t capacity) : rules_(rules), entries_(capacity)
{
    if (rules_.BanFailures < 1)
        rules_.BanFailures = 1;
    if (rules_.BanFailures > MaxBanFailures)
        rules_.BanFailures = MaxBanFailures;
    times_.resize(capacity * rules_.BanFailures);
}

AddressTable::Entry *AddressTable::find(uint32_t address)
{
    for (Entry &entry : entries_)
        if (entry.Used && entry.Address == address)
            return &entry;
    return nullptr;
}

const AddressTable::Entry *AddressTable::find(uint32_t address) const
{
    for (const Entry &entry : entries_)
        if (entry.Used && entry.Address == address)
            return &entry;
    return nullptr;
}

AddressTable::Entry *AddressTable::claim(uint32_t address, uint64_t now)
{
    if (Entry *entry = find(address))
        return entry;
    // A blocked address is given up last, and then the one whose block ends
    // soonest: evicting it lifts its block, which a flood of new addresses
    // must not do cheaply.
    Entry *victim = nullptr;
    auto worth = [now](const Entry &entry) {
        bool blocked = Blocked(entry.BlockedUntil, now);
        return std::make_tuple(entry.Used, blocked, blocked ? entry.BlockedUntil : entry.LastSeen);
    };
    for (Entry &entry : entries_) {
        if (entry.Connections != 0)
            continue;
        if (!victim || worth(entry) < worth(*victim))
            victim = &entry;
    }
    if (!victim)
        return nullptr;
    *victim = Entry();
    victim->Used = true;
    victim->Address = address;
    victim->LastSeen = now;
    return victim;
}

bool AddressTable::admit(uint32_t address, uint64_t now)
{
    Entry *entry = claim(address, now);
    if (!entry || entry->Connections >= rules_.MaxPerAddress)
        return false;
    entry->Connections++;
    entry->LastSeen = now;
    return true;
}

void AddressTable::release(uint32_t address)
{
    Entry *entry = find(address);
    if (entry && entry->Connections > 0)
        entry->Connections--;
}

bool AddressTable::loginBlocked(uint32_t address, uint64_t now) const
{
    const Entry *entry = find(address);
    return entry && Blocked(entry->BlockedUntil, now);
}

FailedLogin AddressTable::loginFailed(uint32_t address, uint64_t now)
{
    FailedLogin outcome;
    Entry *entry = claim(address, now);
    if (!entry) {
        outcome.Delay = LongestDelay;
        return outcome;
    }
    entry->LastSeen = now;
    if (entry->InARow > 0 && now - entry->LastFailure >= rules_.BanWindow)
        entry->InARow = 0;  // a failure long ago is no longer part of a run
    entry->InARow++;
    entry->LastFailure = now;
    outcome.Delay = FailedLoginDelay(entry->InARow);
    // A failure while blocked was never checked against a password; it
    // neither lengthens the block nor counts towards the next one.
    if (Blocked(entry->BlockedUntil, now))
        return outcome;

    uint64_t *times = ring(*entry);
    unsigned size = rules_.BanFailures;
    if (entry->Failures < size) {
        times[(entry->Oldest + entry->Failures) % size] = now;
        entry->Failures++;
    } else {
        times[entry->Oldest] = now;
        entry->Oldest = (entry->Oldest + 1) % size;
    }
    // The ring holds the last BanFailures failures: all of them within the
    // window is the block.
    if (entry->Failures == size && now - times[entry->Oldest] < rules_.BanWindow) {
        entry->BlockedUntil = now + rules_.BanWindow;
        entry->Failures = 0;  // the next block needs failures of its own after this one ends
        entry->Oldest = 0;
        outcome.BlockBegins = true;
    }
    return outcome;
}

// Only the run ends: the failures stay counted, or a guesser who owns one
// account could log in between guesses and never be blocked.
void AddressTable::loginSucceeded(uint32_t address)
{
    Entry *entry = find(address);
    if (entry)
        entry->InARow = 0;
}
