/*
 * Checks by tables of inputs and expected results how a log's dated name, the path of a renamed
 * log and the wait between rotation tries are worked out. The functions get plain values, so no
 * case needs a file, a clock or a real wait. Each loop prints its inputs on a failure, because one
 * expectation serves all the rows of its table.
 */
#include "tools/log_rotation.h"

#include <gtest/gtest.h>

namespace {

// The fourth value, 5, has no place in the expected stamp 20261218-144409: the first three values
// make the date and the last three the time.
const LocalTime December18 = {2026, 12, 18, 5, 14, 44, 9};

TEST(DatedLogName, TheStampGoesBeforeTheExtension)
{
    struct {
        const char *Log;
        LocalTime Local;
        // Serial 1 adds nothing to the name. Serials 2 and 12 follow the stamp, so logs dated in
        // the same second can still get different names.
        int Serial;
        const char *Dated;
    } const cases[] = {
        {"TavikHook.log", December18, 1, "TavikHook-20261218-144409.log"},
        {"TavikHook.log", December18, 2, "TavikHook-20261218-144409-2.log"},
        {"TavikHook.log", December18, 12, "TavikHook-20261218-144409-12.log"},
        {"transfers.2026.txt", December18, 1, "transfers.2026-20261218-144409.txt"},  // the last dot
        {"transfers", December18, 1, "transfers-20261218-144409"},
        {".log", December18, 1, ".log-20261218-144409"},  // a leading dot is the name
        {"a.", December18, 1, "a-20261218-144409."},
        {"x.LOG", {2002, 3, 5, 2, 0, 0, 0}, 1, "x-20020305-000000.LOG"},  // zero padded
        {"x.log", {2099, 1, 1, 4, 23, 59, 59}, 1, "x-20990101-235959.log"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DatedLogName(c.Log, c.Local, c.Serial), c.Dated) << c.Log << " " << c.Serial;
}

TEST(RenamedLogPath, ARelativeNameIsBesideTheLog)
{
    struct {
        const char *Log;
        const char *NewName;
        // The path is joined as text and not normalised: ..\old.log keeps its dots, and the folder
        // keeps the kind of slash it came with.
        const char *Path;
    } const cases[] = {
        {"C:\\Server\\Logs\\TavikHook.log", "old.log", "C:\\Server\\Logs\\old.log"},
        {"C:\\Server\\Logs\\TavikHook.log", "archive\\old.log", "C:\\Server\\Logs\\archive\\old.log"},
        {"C:\\Server\\Logs\\TavikHook.log", "..\\old.log", "C:\\Server\\Logs\\..\\old.log"},
        {"C:/Server/Logs/TavikHook.log", "old.log", "C:/Server/Logs/old.log"},
        {"\\\\nas\\logs\\TavikHook.log", "old.log", "\\\\nas\\logs\\old.log"},
        {"C:\\Server\\Logs\\TavikHook.log", "D:\\Archive\\old.log", "D:\\Archive\\old.log"},
        {"C:\\Server\\Logs\\TavikHook.log", "\\Archive\\old.log", "\\Archive\\old.log"},  // rooted: as it is
        {"C:\\Server\\Logs\\TavikHook.log", "D:old.log", "D:old.log"},
        {"C:\\Server\\Logs\\TavikHook.log", "\\\\nas\\old.log", "\\\\nas\\old.log"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RenamedLogPath(c.Log, c.NewName), c.Path) << c.Log << " " << c.NewName;
}

TEST(FolderOf, KeepsTheSeparator)
{
    EXPECT_EQ(FolderOf("C:\\Logs\\a.log"), "C:\\Logs\\");
    EXPECT_EQ(FolderOf("C:/Logs/a.log"), "C:/Logs/");
    EXPECT_EQ(FolderOf("C:\\a.log"), "C:\\");
    // With no separator the folder is empty, so a name put after it stays relative.
    EXPECT_EQ(FolderOf("a.log"), "");
}

TEST(RotateRetryWaitMs, AtOnceThenEveryMillisecondUntilTheBudget)
{
    struct {
        // Try 9 still waits 0 ms and try 10 waits 1 ms. 4999 ms is within the budget, while 5000
        // ms gives -1, the end of trying. The low 32 bits of 1LL << 40 are zero, so an elapsed
        // time cut to 32 bits would look like 0 and give 0 instead of -1.
        int Tries;
        long long ElapsedMs;
        int WaitMs;
    } const cases[] = {
        {1, 0, 0},      {9, 0, 0},     {10, 0, 1},  {10, 3, 1},
        {4000, 4999, 1}, {4000, 5000, -1}, {3, 5000, -1},  // the budget ends even the quick tries
        {1, 1LL << 40, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RotateRetryWaitMs(c.Tries, c.ElapsedMs), c.WaitMs) << c.Tries << " " << c.ElapsedMs;
}

}  // namespace
