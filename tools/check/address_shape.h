// Client addresses as the server hands them to the hook (IPv4, four numbers
// 0 to 255 with dots between, no leading zeros) against what people write in
// an ExceptIp entry: which entries can ever match, and what a broken one was
// plainly meant to say.
#ifndef TAVIKCTL_CHECK_ADDRESS_SHAPE_H
#define TAVIKCTL_CHECK_ADDRESS_SHAPE_H

#include <string>

// Whether an address as the server writes one can equal the text (whole) or
// begin with it (a prefix).
bool FitsIpv4(const std::string &text, bool whole);

// Four numbers 0 to 255 with dots, leading zeros allowed, in the server's
// form ("010.000.000.001" is "10.0.0.1"); "" for anything else.
std::string CanonicalIpv4(const std::string &text);

enum EntryShape {
    EntryMatchesAll,      // "*"
    EntryExact,           // an address in the server's form
    EntryPrefix,          // text before the last * that an address can begin with
    EntryTextAfterStar,   // "10.*.5": what follows the last * is ignored
    EntryStarsBeforeLast, // "192.168.*.*": the earlier stars stand for themselves
    EntryNetworkMask,     // "10.0.0.0/8"
    EntryLeadingZeros,    // "192.168.001.010", or a prefix such as "010.*"
    EntryHostName,        // "localhost", "backup.example.org"
    EntryNeverMatches,    // anything else no address can equal or begin with
};

EntryShape ShapeOfEntry(const std::string &entry);

// The entry that says what this one plainly meant ("10.0.0.0/8" -> "10.*",
// "192.168.*.*" -> "192.168.*", "192.168.001.010" -> "192.168.1.10",
// "localhost" -> "127.0.0.1"); "" when there is no single such entry.
std::string EntryCure(const std::string &entry);

// The entry, read as its writer meant it, covers this address (in the
// server's form): a network and mask that holds it, stars in place of whole
// numbers, numbers with leading zeros, or one of the cures above.
bool EntryMeantToCover(const std::string &entry, const std::string &address);

#endif
