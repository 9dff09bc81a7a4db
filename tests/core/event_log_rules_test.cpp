/*
 * Checks how a notice's format text leads to an event for the system log, and how the finished
 * text is trimmed for it. Three tests put patterns through FindNoticeEvent against the real
 * NoticeEvents rows: one for uniqueness and id range, one for the event type, one for text that
 * has no row. The last test trims finished text in place and does not use the table.
 */
#include "reporting/event_log_rules.h"

#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

#include "accounting/notice_templates.h"

namespace {

// The count is taken from the array itself, so a row added to NoticeEvents joins the loop below
// with no edit here.
const NoticeEventTable Table = {NoticeEvents, (int)(sizeof NoticeEvents / sizeof NoticeEvents[0])};

// Found by the text, as from a copy of the templates in another file.
TEST(NoticeEvents, EveryTemplateIsFoundByItsTextWithinTheReservedIds)
{
    std::map<std::string, int> rowOfText;
    for (int i = 0; i < Table.Count; i++) {
        const NoticeEvent &row = Table.Rows[i];
        SCOPED_TRACE(row.Pattern);
        EXPECT_TRUE(rowOfText.emplace(row.Pattern, i).second) << "a template in two rows";
        EXPECT_GT(row.Id, FirstNoticeEventId) << "the first id is that of notices in no row";
        EXPECT_LE(row.Id, LastNoticeEventId);
        EXPECT_GE(NoticeLevel(row.Pattern), LowestEventLevel);
        // The copy has the same characters at another address, so a lookup that compared pointers
        // would fail here. The result must be the table's own row, not an equal one.
        std::string copy = row.Pattern;
        EXPECT_EQ(FindNoticeEvent(&Table, copy.c_str()), &row);
    }
}

// Monitoring rules match the type: warnings and reached notices warn, what
// loses counts or the farm's counts is an error, the rest informs.
TEST(NoticeEvents, TypesAsAMonitoringRuleExpects)
{
    const struct {
        const char *Pattern;
        NoticeEventType Type;
    } cases[] = {
        {TotalReachedNotice, NoticeEventWarning},          {DownloadReachedNotice, NoticeEventWarning},
        {UploadWarningNotice, NoticeEventWarning},         {TotalRefusedNotice, NoticeEventInformation},
        {CountersResetNotice, NoticeEventInformation},     {CountersCreatedNotice, NoticeEventInformation},
        {SharedUnreachableNotice, NoticeEventError},       {CounterOpenFailedNotice, NoticeEventError},
        {DownloadCounterOpenFailedNotice, NoticeEventError}, {UploadCounterWriteFailedNotice, NoticeEventError},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindNoticeEvent(&Table, c.Pattern)->Type, c.Type) << c.Pattern;
}

TEST(NoticeEvents, ANoticeInNoRowGetsTheOtherEventAndALogLineNone)
{
    // Both tagged notices miss the table, one by a new text and one by a trailing blank, and still
    // get OtherNoticeEvent. Null stands for a line that is no event at all.
    const struct {
        const char *Pattern;
        const NoticeEvent *Event;
    } cases[] = {
        {"[9] %c%s - (%06d) [TavikHook] A Notice Added Without Its Row", &OtherNoticeEvent},
        {"[7] %c%s - (%06d) [TavikHook] Download Command Is Blocked ", &OtherNoticeEvent},  // not the text of its row
        {"[5] %c%s - (%06d) Connected to %s (Local address %s)\n", nullptr},
        {"[4] %c%s - (%06d) Received file %s ( %d bytes )\n", nullptr},
        {"7] no level", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FindNoticeEvent(&Table, c.Pattern), c.Event) << c.Pattern;
    EXPECT_EQ(FindNoticeEvent(nullptr, TotalReachedNotice), &OtherNoticeEvent);
    EXPECT_EQ(OtherNoticeEvent.Id, FirstNoticeEventId);
    EXPECT_EQ(OtherNoticeEvent.Type, NoticeEventInformation);
}

TEST(NoticeEvents, TheMessageIsTheTextWithoutItsLineEnd)
{
    const struct {
        const char *Text, *Message;
    } cases[] = {
        {"[9]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] Error: Can Not Set Counter: UpLoadFileSize = 5\n",
         "[9]  Tue 05Mar02 09:05:07 - (000001) [TavikHook] Error: Can Not Set Counter: UpLoadFileSize = 5"},
        {"a\r\n\n", "a"},
        {"a\nb", "a\nb"},
        {"\n", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        // TrimEventMessage writes into the buffer, hence the copy. The string's own length stays 4
        // for "a\r\n\n", so the result is read through c_str() up to the new terminator.
        std::string text = c.Text;
        TrimEventMessage(&text[0]);
        EXPECT_STREQ(text.c_str(), c.Message);
    }
}

}  // namespace
