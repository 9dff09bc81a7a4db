/*
 * Drives an address table by hand: connections are admitted and released, logins are reported as
 * good or failed, and the caller passes in the time in milliseconds, so no test waits on a clock.
 * For an address the table tracks open connections, the run of failures that sets the delay, and
 * the recent failures that start a block. These change separately, so the order of calls within a
 * test matters.
 */
#include "host/ftp/address_limits.h"

#include <gtest/gtest.h>

namespace {

const uint32_t Alice = 0x0100007f;
const uint32_t Mallory = 0x0300007f;
const uint64_t Second = 1000;
const uint64_t Minute = 60 * Second;

AddressRules Rules(unsigned perAddress, unsigned failures, uint64_t window)
{
    AddressRules rules;
    rules.MaxPerAddress = perAddress;
    rules.BanFailures = failures;
    rules.BanWindow = window;
    return rules;
}

// Fails n logins from address one second apart from start; whether a block began.
bool FailLogins(AddressTable &table, uint32_t address, unsigned n, uint64_t start)
{
    bool began = false;
    for (unsigned i = 0; i < n; i++)
        began |= table.loginFailed(address, start + i * Second).BlockBegins;
    return began;
}

TEST(AddressLimits, EachAddressHoldsAtMostItsConnections)
{
    AddressTable table(Rules(3, 10, 10 * Minute));
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(table.admit(Mallory, 0));
    EXPECT_FALSE(table.admit(Mallory, 0));
    EXPECT_FALSE(table.admit(Mallory, 0)) << "a refused connection takes no slot";
    EXPECT_TRUE(table.admit(Alice, 0)) << "another address has slots of its own";
    // With three slots taken, one release leaves two and allows one more. Had the two refusals
    // counted, five would drop to four and the next admit would fail.
    table.release(Mallory);
    EXPECT_TRUE(table.admit(Mallory, 0));
    EXPECT_FALSE(table.admit(Mallory, 0));
}

TEST(AddressLimits, FailedLoginDelayDoublesUpToItsCap)
{
    // The index is the number of failures in a row: 0 and 1 both give one second, then the delay
    // doubles to 8000 at four and stays there.
    const uint64_t expected[] = {1000, 1000, 2000, 4000, 8000, 8000, 8000};
    for (unsigned n = 0; n < sizeof expected / sizeof expected[0]; n++)
        EXPECT_EQ(FailedLoginDelay(n), expected[n]) << n << " in a row";
    EXPECT_EQ(FailedLoginDelay(4000000000u), 8000u);
}

TEST(AddressLimits, TheDelayGrowsWithARunAndStartsOverAfterAGoodLoginOrALongPause)
{
    AddressTable table(Rules(8, 100, 10 * Minute));
    EXPECT_EQ(table.loginFailed(Mallory, 0).Delay, 1 * Second);
    EXPECT_EQ(table.loginFailed(Mallory, 1).Delay, 2 * Second);
    EXPECT_EQ(table.loginFailed(Alice, 2).Delay, 1 * Second) << "runs are per address";
    EXPECT_EQ(table.loginFailed(Mallory, 3).Delay, 4 * Second);
    table.loginSucceeded(Mallory);
    EXPECT_EQ(table.loginFailed(Mallory, 4).Delay, 1 * Second);
    EXPECT_EQ(table.loginFailed(Mallory, 5).Delay, 2 * Second);
    // The last failure was at 5, so the gap equals the window exactly, and that is already long
    // enough to start over.
    EXPECT_EQ(table.loginFailed(Mallory, 5 + 10 * Minute).Delay, 1 * Second);
}

TEST(AddressLimits, EnoughFailuresWithinTheWindowBlockForTheWindow)
{
    AddressTable table(Rules(8, 10, 10 * Minute));
    EXPECT_FALSE(FailLogins(table, Mallory, 9, 0));
    EXPECT_FALSE(table.loginBlocked(Mallory, 9 * Second));
    FailedLogin tenth = table.loginFailed(Mallory, 9 * Second);
    EXPECT_TRUE(tenth.BlockBegins);
    EXPECT_TRUE(table.loginBlocked(Mallory, 9 * Second));
    EXPECT_FALSE(table.loginBlocked(Alice, 9 * Second));

    // Failures during the block neither announce it again nor lengthen it.
    EXPECT_FALSE(FailLogins(table, Mallory, 20, 10 * Second));
    // The block began at 9 s and covers 600 s with its end left out: 608999 ms is blocked, 609000
    // ms is not.
    EXPECT_TRUE(table.loginBlocked(Mallory, 9 * Second + 10 * Minute - 1));
    EXPECT_FALSE(table.loginBlocked(Mallory, 9 * Second + 10 * Minute));

    // Once it has ended, a new block needs a full count of new failures.
    uint64_t after = 9 * Second + 10 * Minute;
    // The failures from 10 s to 29 s still lie within ten minutes of 609 s, so this also shows
    // that failures made during a block don't count towards the next.
    EXPECT_FALSE(FailLogins(table, Mallory, 9, after));
    EXPECT_FALSE(table.loginBlocked(Mallory, after + 9 * Second));
    EXPECT_TRUE(table.loginFailed(Mallory, after + 9 * Second).BlockBegins);
}

TEST(AddressLimits, TheWindowSlides)
{
    struct Case {
        const char *Name;
        uint64_t Spacing;  // between failures
        unsigned Count;
        bool Blocks;
    };
    // Ten failures span nine gaps: 9 * 66 is 594 s, inside the 600 s window, while 9 * 67 is 603
    // s, so the first has dropped out before the tenth comes.
    const Case cases[] = {
        {"ten within the window", 66 * Second, 10, true},            // the tenth at 594 s
        {"ten spread just wider than the window", 67 * Second, 10, false},  // at 603 s
        {"a steady trickle never reaches ten in any window", 67 * Second, 200, false},
        {"a steady trickle just inside does", 66 * Second, 200, true},
    };
    for (const Case &c : cases) {
        AddressTable table(Rules(8, 10, 10 * Minute));
        bool began = false;
        for (unsigned i = 0; i < c.Count; i++)
            began |= table.loginFailed(Mallory, i * c.Spacing).BlockBegins;
        EXPECT_EQ(began, c.Blocks) << c.Name;
    }
}

TEST(AddressLimits, AGoodLoginDoesNotWipeTheCountTowardsTheBlock)
{
    // A guesser who owns one account logs in between guesses.
    AddressTable table(Rules(8, 10, 10 * Minute));
    bool began = false;
    for (unsigned i = 0; i < 10; i++) {
        began |= table.loginFailed(Mallory, i * Second).BlockBegins;
        // Ends the run behind the delay, but the failures stay counted and still reach the limit
        // at 9 s.
        table.loginSucceeded(Mallory);
    }
    EXPECT_TRUE(began);
}

TEST(AddressLimits, AFloodOfAddressesStaysInTheTableAndEvictsTheLeastWorthKeeping)
{
    const size_t capacity = 4;
    AddressTable table(Rules(2, 3, 10 * Minute), capacity);
    ASSERT_TRUE(table.admit(Alice, 0));  // holds a connection throughout
    ASSERT_TRUE(FailLogins(table, Mallory, 3, 0));

    for (uint32_t address = 0x0a000000; address < 0x0a000000 + 10000; address++) {
        EXPECT_TRUE(table.admit(address, 10 * Second)) << address;
        // An entry with an open connection can't be evicted. Without this release the two entries
        // left over would fill up and the third new address would be refused.
        table.release(address);
        table.loginFailed(address, 10 * Second);
    }
    EXPECT_EQ(table.capacity(), capacity);
    EXPECT_TRUE(table.loginBlocked(Mallory, 11 * Second)) << "new addresses must not lift a block";
    // Alice's entry was kept: her connection still counts against her maximum.
    EXPECT_TRUE(table.admit(Alice, 11 * Second));
    EXPECT_FALSE(table.admit(Alice, 11 * Second));
}

TEST(AddressLimits, ATableFullOfConnectedAddressesRefusesANewOne)
{
    AddressTable table(Rules(8, 10, 10 * Minute), 2);
    ASSERT_TRUE(table.admit(Alice, 0));
    ASSERT_TRUE(table.admit(Mallory, 0));
    EXPECT_FALSE(table.admit(0x0a000001, 0));
    EXPECT_TRUE(table.admit(Alice, 0)) << "known addresses go on";
    table.release(Mallory);
    EXPECT_TRUE(table.admit(0x0a000001, 0));
    // Both entries are held again, by Alice and the address just admitted, so nothing can be
    // evicted for this one.
    EXPECT_EQ(table.loginFailed(0x0a000002, 0).Delay, 8 * Second) << "no room to count it: the longest delay";
}

TEST(AddressLimits, BanFailuresOutsideTheRangeAreClamped)
{
    AddressTable once(Rules(8, 0, 10 * Minute));
    // Zero is raised to one, so the first failure blocks.
    EXPECT_TRUE(once.loginFailed(Mallory, 0).BlockBegins);
    AddressTable many(Rules(8, MaxBanFailures + 50, 10 * Minute));
    // The block comes by the maximum count, provided that many failures, one second apart, fit in
    // the ten minutes.
    EXPECT_TRUE(FailLogins(many, Mallory, MaxBanFailures, 0));
}

}  // namespace
