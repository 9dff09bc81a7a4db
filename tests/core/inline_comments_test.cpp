/*
 * Runs one table of values through InlineCommentStart and compares the index it returns, or npos
 * when the value holds no comment.
 */
#include "tools/inline_comments.h"

#include <gtest/gtest.h>

namespace {

TEST(InlineCommentStart, FindsWhatLooksMeantAsAComment)
{
    const size_t none = std::string::npos;
    struct {
        const char *Value;
        // The kind decides what counts as a sign: " ; " starts a comment in a FilePath row but not
        // in a ReplyText row.
        ValueKind Kind;
        // Index of the sign itself, not of the blank before it: "Closed. # reword" has the blank
        // at 7 and the sign at 8.
        size_t Start;
    } const cases[] = {
        {"Closed. # reword", ReplyText, 8},
        {"Closed. #", ReplyText, 8},
        {"Closed.\t#\treword", ReplyText, 8},
        {"# reword", ReplyText, 0},
        {"#reword", ReplyText, 0},
        {"Ask at desk #5 tomorrow.", ReplyText, none},  // a number sign, not a comment
        {"Closed.#", ReplyText, none},
        {"Closed. ; reword", ReplyText, none},  // a semicolon is punctuation in a reply
        {"Closed; try tomorrow.", ReplyText, none},
        {"act.log ; one per server", FilePath, 8},
        {"act.log ;one per server", FilePath, 8},
        {"act.log # one per server", FilePath, 8},
        {"act.log #1", FilePath, 8},
        {"C:\\Logs\\act;1.log", FilePath, none},  // a legal name, written so on purpose
        {"C:\\Logs\\#1\\act.log", FilePath, none},
        {"C:\\Log Files\\act.log", FilePath, none},
        {"", ReplyText, none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InlineCommentStart(c.Value, c.Kind), c.Start) << c.Value;
}

}  // namespace
