#include "accounting/connection_table.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <algorithm>

namespace {

const FlowLimits Alices = {1000, 0, 500};
const FlowLimits Bobs = {0, 2000, 0};

class ConnectionTableTest : public ::testing::Test {
protected:
    void SetUp() override { ClearConnectionTable(table_.get()); }

    LoginPlace Login(long connection, const std::string &name, const FlowLimits &limits = Alices)
    {
        return PlaceLogin(table_.get(), connection, name.c_str(), name.size() + 1, &limits);
    }
    bool Close(long connection, const std::string &name)
    {
        return CloseConnection(table_.get(), connection, name.c_str(), name.size() + 1);
    }
    // The state and name of the connection's entry; "" for none.
    std::string Held(long connection)
    {
        ConnectionUser entry;
        if (!FindConnection(table_.get(), connection, &entry))
            return "";
        return std::string(entry.State == SlotUser ? "user " : "no room ") + entry.Name;
    }

    std::unique_ptr<ConnectionTable> table_ = std::make_unique<ConnectionTable>();
};

TEST_F(ConnectionTableTest, LoginReplacesAndCloseEndsOnlyItsOwnUser)
{
    EXPECT_EQ(Login(7, "alice"), PlacedUser);
    EXPECT_EQ(Login(8, "bob", Bobs), PlacedUser);
    EXPECT_EQ(Held(7), "user alice");
    EXPECT_EQ(Held(9), "");

    // Another login on the number, as after USER on the same connection.
    EXPECT_EQ(Login(7, "carol", Bobs), PlacedUser);
    ConnectionUser entry;
    ASSERT_TRUE(FindConnection(table_.get(), 7, &entry));
    EXPECT_STREQ(entry.Name, "carol");
    EXPECT_EQ(entry.Limits.Download, Bobs.Download);
    EXPECT_EQ(table_->Users, 2);

    // A close of alice that arrives after carol's login leaves carol.
    EXPECT_FALSE(Close(7, "alice"));
    EXPECT_EQ(Held(7), "user carol");
    EXPECT_FALSE(Close(9, "carol"));
    // The identity decides, not the letter case the server gave.
    EXPECT_TRUE(Close(7, "CAROL"));
    EXPECT_EQ(Held(7), "");
    EXPECT_EQ(Held(8), "user bob");
    EXPECT_EQ(table_->Users, 1);

    RemoveConnection(table_.get(), 8);
    RemoveConnection(table_.get(), 8);
    EXPECT_EQ(Held(8), "");
    EXPECT_EQ(table_->Users, 0);
}

TEST_F(ConnectionTableTest, NamesWithTheSameIdentityOnlyCloseEachOther)
{
    struct {
        const char *Login, *Close;
        bool Closes;
    } const cases[] = {
        {"alice", "Alice", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", false},  // bytes beyond ASCII are never folded
        {"a b", "a%20b", false},                             // the escape's own byte is escaped
        {"alice", "", false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(Login(1, c.Login), PlacedUser);
        EXPECT_EQ(Close(1, c.Close), c.Closes) << c.Login << " / " << c.Close;
        RemoveConnection(table_.get(), 1);
    }
}

TEST_F(ConnectionTableTest, AFieldWithoutNulKeepsTheBytesOfANameTheServerCanSend)
{
    char field[UserNameRoom];
    memset(field, 'n', sizeof field);
    ASSERT_EQ(PlaceLogin(table_.get(), 3, field, sizeof field, &Alices), PlacedUser);
    EXPECT_EQ(Held(3), "user " + std::string(UserNameBytes, 'n'));
    EXPECT_TRUE(CloseConnection(table_.get(), 3, field, sizeof field));
}

TEST_F(ConnectionTableTest, ReachedNoticeOncePerConnectionAndLimitUntilTheNextLogin)
{
    Login(1, "alice");
    Login(2, "alice");
    EXPECT_TRUE(TakeConnectionReached(table_.get(), 1, RefuseByDownload));
    EXPECT_FALSE(TakeConnectionReached(table_.get(), 1, RefuseByDownload));
    EXPECT_TRUE(TakeConnectionReached(table_.get(), 1, RefuseByTotal));
    EXPECT_TRUE(TakeConnectionReached(table_.get(), 2, RefuseByDownload)) << "each connection of the user";
    EXPECT_FALSE(TakeConnectionReached(table_.get(), 5, RefuseByDownload)) << "no entry";
    Login(1, "alice");
    EXPECT_TRUE(TakeConnectionReached(table_.get(), 1, RefuseByDownload));
}

TEST_F(ConnectionTableTest, FullTableFailsClosedThenOverflows)
{
    for (long c = 0; c < ConnectionTableSize; c++)
        ASSERT_EQ(Login(1000 + c, "u" + std::to_string(c)), PlacedUser) << c;
    EXPECT_EQ(Login(1, "late"), PlacedNoRoom);
    EXPECT_EQ(Held(1), "no room late");
    ConnectionUser entry;
    ASSERT_TRUE(FindConnection(table_.get(), 1, &entry));
    EXPECT_EQ(entry.Limits.Total, 0) << "no limits to count by, only refusals";
    // A held entry is always room for its own next login.
    EXPECT_EQ(Login(1000, "u0again"), PlacedUser);
    EXPECT_EQ(Login(1, "late"), PlacedNoRoom);

    for (long c = 2; c < 1 + NoRoomReserve; c++)
        ASSERT_EQ(Login(c, "late"), PlacedNoRoom) << c;
    EXPECT_EQ(table_->NoRoom, NoRoomReserve);
    EXPECT_FALSE(table_->Overflowed);
    EXPECT_EQ(Login(999999, "lost"), PlacedNowhere);
    EXPECT_TRUE(table_->Overflowed);
    EXPECT_EQ(Held(999999), "");

    // A close makes room: the next login of a connection that had none is a user's.
    EXPECT_TRUE(Close(1001, "u1"));
    EXPECT_EQ(Login(1, "late"), PlacedUser);
    EXPECT_EQ(table_->Users, ConnectionTableSize);
    EXPECT_EQ(table_->NoRoom, NoRoomReserve - 1);
    EXPECT_EQ(Held(2), "no room late") << "until its own next login";
    EXPECT_TRUE(table_->Overflowed) << "a lost login cannot be told from a connection without a limit";
}

// Runs that cross the end of the slots: each removal order leaves the rest found.
TEST_F(ConnectionTableTest, RemovalAcrossTheEndOfTheSlotsKeepsTheRestFound)
{
    std::vector<long> numbers;  // two homing at each of the last two slots and the first
    for (unsigned int home : {ConnectionSlots - 2u, ConnectionSlots - 1u, 0u}) {
        int found = 0;
        for (long c = 1; found < 2; c++)
            if (ConnectionHomeSlot(c) == home) {
                numbers.push_back(c);
                found++;
            }
    }
    std::vector<size_t> order(numbers.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    do {
        ClearConnectionTable(table_.get());
        for (long c : numbers)
            ASSERT_EQ(Login(c, "u" + std::to_string(c)), PlacedUser);
        for (size_t gone = 0; gone < order.size(); gone++) {
            RemoveConnection(table_.get(), numbers[order[gone]]);
            for (size_t i = gone + 1; i < order.size(); i++)
                ASSERT_EQ(Held(numbers[order[i]]), "user u" + std::to_string(numbers[order[i]]));
            ASSERT_EQ(Held(numbers[order[gone]]), "");
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

// Logins and closes in any order (never more than the table holds), with runs long enough to wrap the end of
// the slots: every entry is found after every removal, none that is gone.
TEST_F(ConnectionTableTest, AgreesWithAMapThroughManyLoginsAndCloses)
{
    std::mt19937 random(22);
    std::map<long, std::string> model;
    for (int step = 0; step < 100000; step++) {
        // Numbers from a small range collide often; some far apart too.
        long connection = (long)(random() % 2000) * (step % 3 == 0 ? 8192 : 1) - 1000;
        std::string name = "u" + std::to_string(random() % 4);
        unsigned int action = random() % 10;
        if (action < 5) {
            ASSERT_EQ(Login(connection, name), PlacedUser);
            model[connection] = name;
        } else if (action < 8) {
            auto held = model.find(connection);
            bool closes = held != model.end() && held->second == name;
            ASSERT_EQ(Close(connection, name), closes) << step;
            if (closes)
                model.erase(connection);
        } else {
            RemoveConnection(table_.get(), connection);
            model.erase(connection);
        }
        auto held = model.find(connection);
        ASSERT_EQ(Held(connection), held == model.end() ? "" : "user " + held->second) << step;
        // A removal moves other entries: all of them are looked for now and then.
        if (step % 500 == 0) {
            for (const auto &[number, user] : model)
                ASSERT_EQ(Held(number), "user " + user) << "step " << step << " connection " << number;
            ASSERT_EQ(table_->Users, (int)model.size()) << step;
        }
    }
}

}  // namespace
