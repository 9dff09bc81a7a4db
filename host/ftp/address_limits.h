// What the FTP server remembers per client address: the connections it
// holds, its failed logins and whether its logins are blocked. The table
// has a fixed size, so a flood of addresses cannot grow it; times are
// milliseconds of a monotonic clock that the caller passes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AddressRules {
    unsigned MaxPerAddress = 8;   // connections one address may hold at once
    unsigned BanFailures = 10;    // failed logins within BanWindow that block an address
    uint64_t BanWindow = 600000;  // the span they are counted in, and how long the block lasts
};

// The highest BanFailures the table keeps times for.
const unsigned MaxBanFailures = 100;

// How long the answer to a failed login waits: 1 s, doubling with each
// further failure in a row from the address, up to 8 s.
uint64_t FailedLoginDelay(unsigned failuresInARow);

struct FailedLogin {
    uint64_t Delay = 0;        // milliseconds to wait before answering
    bool BlockBegins = false;  // this failure blocked the address: true once per block
};

class AddressTable {
public:
    // More entries than the server's highest --max-connections, so that an
    // entry without connections can always be given up for a new address.
    static const size_t DefaultCapacity = 2048;

    explicit AddressTable(const AddressRules &rules, size_t capacity = DefaultCapacity);

    // A new connection from address; false when the address holds its
    // maximum already (or the table is full of addresses holding
    // connections), and the connection is not counted.
    bool admit(uint32_t address, uint64_t now);
    // The end of a connection that admit() let in.
    void release(uint32_t address);

    bool loginBlocked(uint32_t address, uint64_t now) const;
    FailedLogin loginFailed(uint32_t address, uint64_t now);
    void loginSucceeded(uint32_t address);

    size_t capacity() const { return entries_.size(); }

private:
    struct Entry {
        bool Used = false;
        uint32_t Address = 0;
        unsigned Connections = 0;
        unsigned InARow = 0;          // failed logins since the last good one
        uint64_t LastFailure = 0;
        uint64_t BlockedUntil = 0;    // 0: not blocked
        uint64_t LastSeen = 0;
        unsigned Failures = 0;        // times held in the ring, at most BanFailures
        unsigned Oldest = 0;          // ring index of the oldest of them
    };

    Entry *find(uint32_t address);
    const Entry *find(uint32_t address) const;
    // The entry of address, taking over the least worth keeping when it has
    // none; null when every entry holds connections.
    Entry *claim(uint32_t address, uint64_t now);
    uint64_t *ring(const Entry &entry) { return &times_[(&entry - entries_.data()) * rules_.BanFailures]; }

    AddressRules rules_;
    std::vector<Entry> entries_;
    std::vector<uint64_t> times_;  // BanFailures failure times per entry
};
