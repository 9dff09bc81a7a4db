// What check decides about the values of a settings file: the shapes of
// exception entries, numbers beside the platform's integer read, and the
// findings made of them.
#include "tools/check/address_shape.h"
#include "tools/check/findings.h"
#include "tools/check/integer_read.h"
#include "tools/check/value_findings.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "settings/settings_rules.h"

namespace {

TEST(ShapeOfEntry, WhatAnEntryCanMatchAndWhatItMeant)
{
    struct {
        const char *Entry;
        EntryShape Shape;
        const char *Cure;  // "" for none
    } const cases[] = {
        {"*", EntryMatchesAll, ""},
        {"192.168.1.10", EntryExact, ""},
        {"192.168.1.*", EntryPrefix, ""},
        {"10.0.0.1*", EntryPrefix, ""},  // also 10.0.0.123: a prefix of text
        {"10.*.5", EntryTextAfterStar, ""},
        {"192.168.*.*", EntryStarsBeforeLast, "192.168.*"},
        {"10.*.*.*", EntryStarsBeforeLast, "10.*"},
        {"*.*.*.*", EntryStarsBeforeLast, "*"},
        {"192.*.1.*", EntryStarsBeforeLast, ""},  // no one prefix says it
        {"10.0.0.0/8", EntryNetworkMask, "10.*"},
        {"172.16.0.0/16", EntryNetworkMask, "172.16.*"},
        {"192.168.1.0/24", EntryNetworkMask, "192.168.1.*"},
        {"192.0.2.7/32", EntryNetworkMask, "192.0.2.7"},
        {"0.0.0.0/0", EntryNetworkMask, "*"},
        {"172.16.0.0/12", EntryNetworkMask, ""},  // not whole numbers
        {"10.0.0.1/8", EntryNetworkMask, ""},     // host bits set: which network?
        {"192.168.001.010", EntryLeadingZeros, "192.168.1.10"},
        {"010.000.000.001", EntryLeadingZeros, "10.0.0.1"},
        {"010.*", EntryLeadingZeros, "10.*"},
        {"localhost", EntryHostName, "127.0.0.1"},
        {"LocalHost", EntryHostName, "127.0.0.1"},
        {"backup.example.org", EntryHostName, ""},
        {"10.0.0", EntryNeverMatches, ""},
        {"10.256.*", EntryNeverMatches, ""},
        {"ABC*", EntryNeverMatches, ""},
        {"::1", EntryNeverMatches, ""},
        {"10.0.0.1 ", EntryNeverMatches, ""},
    };
    for (const auto &c : cases) {
        // Shape and cure are checked separately because the shape alone does not settle the cure:
        // two network masks can share a shape while only one of them has a replacement.
        EXPECT_EQ(ShapeOfEntry(c.Entry), c.Shape) << c.Entry;
        EXPECT_EQ(EntryCure(c.Entry), c.Cure) << c.Entry;
        // A cure is an entry that can match.
        std::string cure = EntryCure(c.Entry);
        if (!cure.empty()) {
            EntryShape shape = ShapeOfEntry(cure);
            EXPECT_TRUE(shape == EntryExact || shape == EntryPrefix || shape == EntryMatchesAll) << cure;
        }
    }
}

TEST(EntryMeantToCover, AsItsWriterMeantIt)
{
    struct {
        const char *Entry, *Address;
        bool Meant;
    } const cases[] = {
        {"10.0.0.0/8", "10.200.3.4", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"172.16.0.0/12", "172.31.255.255", true},  // no prefix says it, the mask does
        {"172.16.0.0/12", "172.32.0.1", false},
        {"192.168.*.*", "192.168.5.5", true},
        {"192.168.*.*", "192.169.5.5", false},
        {"192.168.001.010", "192.168.1.10", true},
        {"localhost", "127.0.0.1", true},
        {"localhost", "127.0.0.2", false},
        {"backup.example.org", "192.0.2.1", false},
        {"10.0.0.0/8", "010.0.0.1", false},  // not an address as the server writes one
    };
    for (const auto &c : cases)
        EXPECT_EQ(EntryMeantToCover(c.Entry, c.Address), c.Meant) << c.Entry << " " << c.Address;
}

// With true the text must be a complete address; with false it need only be the beginning of one.
// The empty text therefore passes as a prefix, while "10.0.0.1." fails both ways because no fifth
// number can follow.
TEST(FitsIpv4, WholeOrAsAPrefix)
{
    struct {
        const char *Text;
        bool Whole, Prefix;
    } const cases[] = {
        {"10.0.0.1", true, true},   {"10.0.0.", false, true},  {"10.0.0", false, true}, {"1", false, true},
        {"", false, true},          {"255.255.255.255", true, true}, {"256.0.0.1", false, false},
        {"01.0.0.1", false, false}, {"10.0.0.1.", false, false}, {"10.0.0.1.5", false, false},
        {"10..0.1", false, false},  {"a.b.c.d", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FitsIpv4(c.Text, true), c.Whole) << c.Text;
        EXPECT_EQ(FitsIpv4(c.Text, false), c.Prefix) << c.Text;
    }
    // Leading zeros are dropped from numbers of up to three digits. A number above 255 or one
    // written with four digits, such as 0010, gives the empty string instead of an address.
    EXPECT_EQ(CanonicalIpv4("010.000.000.001"), "10.0.0.1");
    EXPECT_EQ(CanonicalIpv4("10.0.0.1"), "10.0.0.1");
    EXPECT_EQ(CanonicalIpv4("10.0.0.256"), "");
    EXPECT_EQ(CanonicalIpv4("0010.0.0.1"), "");
}

// The read value is part of each row, so the behaviour of both platforms is covered without
// calling either one's read. Values past 32 bits show the wrap: 3000000000 - 4294967296 =
// -1294967296, and -2147483649 + 4294967296 = 2147483647.
TEST(JudgeIntegerRead, TheTextBesideThePlatformsRead)
{
    struct {
        const char *Text;
        int Read;  // what the platform's integer read gave
        IntegerReadVerdict Verdict;
        bool Comment;
    } const cases[] = {
        {"", 0, ReadEmpty, false},
        {"2000000000", 2000000000, ReadAsWritten, false},
        {"+700", 700, ReadAsWritten, false},
        {"0100", 100, ReadAsWritten, false},
        {"1000 ; bytes", 1000, ReadAsWritten, true},
        {"1000 ;", 1000, ReadAsWritten, true},
        {"1000;", 1000, ReadNotPlain, false},  // no blank: not a comment the read stops before
        {"2,000,000,000", 2, ReadNotPlain, false},
        {"1.5e9", 1, ReadNotPlain, false},
        {"10GB", 10, ReadNotPlain, false},
        {"-", 0, ReadNotPlain, false},
        {"3000000000", -1294967296, ReadPast32Bits, false},
        {"99999999999999999999", -1, ReadPast32Bits, false},
        {"-2147483649", 2147483647, ReadPast32Bits, false},
        {"-5", 0, ReadNegativeAsZero, false},  // as Windows documents its read
        {"-5", -5, ReadNegative, false},       // as Wine reads it
        {"-2147483648", -2147483647 - 1, ReadNegative, false},
        {"15", 16, ReadOtherwise, false},
    };
    for (const auto &c : cases) {
        // The text is taken apart without knowing the read value; only the verdict brings the two
        // together. That is how "-5" can be ReadNegativeAsZero with a read of 0 and ReadNegative
        // with a read of -5.
        IntegerText text = ReadIntegerText(c.Text);
        EXPECT_EQ(JudgeIntegerRead(text, c.Read), c.Verdict) << c.Text;
        EXPECT_EQ(text.CommentAfter, c.Comment) << c.Text;
    }
}

TEST(Findings, SortedByLineWithTheCureUnderIt)
{
    Findings findings;
    findings.warn(7, "seven");
    findings.note(0, "the file");
    findings.warn(3, "three", "write TotalFlowLimit=2000000000");
    findings.note(3, "three again");
    std::vector<Finding> sorted = findings.sorted();
    ASSERT_EQ(sorted.size(), 4u);
    EXPECT_EQ(FormatFinding(sorted[0]), "note: the file");
    // The cure goes on a line of its own, indented by four blanks, and only when there is one; the
    // other three findings stay on a single line.
    EXPECT_EQ(FormatFinding(sorted[1]), "line 3: warning: three\n    write TotalFlowLimit=2000000000");
    EXPECT_EQ(FormatFinding(sorted[2]), "line 3: note: three again");
    EXPECT_EQ(FormatFinding(sorted[3]), "line 7: warning: seven");
    // Notes are left out of this count, so four findings give 2.
    EXPECT_EQ(findings.warnings(), 2);
    EXPECT_EQ(WarningCount(0), "No warnings.");
    EXPECT_EQ(WarningCount(1), "1 warning.");
    EXPECT_EQ(WarningCount(2), "2 warnings.");
}

}  // namespace

namespace {

// What the findings say of a byte limit depends on whose integer read gave
// the value; the tool runs on both platforms.
TEST(CheckByteLimit, NegativeLimitsOnEitherPlatform)
{
    const FlowLimitKeys *upload = FlowLimitKeysOf(UploadLimit);
    // The second half of each message depends on what RefusesBelowZero says, so the expected text
    // is built from the same answer rather than fixed to one rule.
    std::string rule = RefusesBelowZero() ? "the hook refuses every upload command at a limit below 0"
                                          : "the hook takes a limit of 0 or less as none";
    struct {
        const char *Platform;
        int Read;
        std::string Text;
    } const cases[] = {
        {"Wine", -5, "UploadFlowLimit = \"-5\" is negative. Windows reads it as 0: no limit; Wine reads it as -5, and " +
                         rule},
        {"Windows", 0, "UploadFlowLimit = \"-5\" is negative. Windows reads it as 0: no limit (Wine reads it as -5, "
                       "and " + rule + ")"},
    };
    // The written text is "-5" both times; only the read value and the platform's name change. The
    // row that reads 0 matters most: judged by the value alone it would look like an ordinary "no
    // limit", yet the sign in the text must still be reported.
    for (const auto &c : cases) {
        Findings findings;
        CheckByteLimit({upload, "-5", c.Read, 3, false, c.Platform, false}, &findings);
        std::vector<Finding> all = findings.sorted();
        // This has to be an ASSERT, because the next lines index all[0] and an empty list would be
        // read past its end.
        ASSERT_EQ(all.size(), 1u) << c.Platform;
        EXPECT_EQ(all[0].Text, c.Text);
        EXPECT_EQ(all[0].Cure, "write UploadFlowLimit=0 for no limit, or the limit you mean");
    }
}

TEST(CheckByteLimit, ACommentAfterTheNumberIsANoteAndNoCure)
{
    Findings findings;
    // The number read, 1000, is the one written before the comment, so the limit works as meant.
    // The remark must therefore stay a note and leave the warning count at 0.
    CheckByteLimit({FlowLimitKeysOf(TotalLimit), "1000 ; bytes", 1000, 2, false, "Wine", false}, &findings);
    std::vector<Finding> all = findings.sorted();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].Warning);
    EXPECT_EQ(findings.warnings(), 0);
}

}  // namespace

namespace {

// check names the members that ReadWarnLevels drops; the two must take the
// text apart alike, or check would name the wrong ones.
TEST(WarnMembers, AgreeWithTheHooksRead)
{
    const char *const texts[] = {
        "80",         "50, 80, 95",        "95,50 80",   "0, 80, 120, x", "10,20,30,40,50", "80,80,80",
        "80%, 90 %",  ",,80,,",            "\t80\t",     "-5 +5 5",       "80.5 99.9",      "1,2,3,4,5,6,7",
        "1000 50",    "00000000000000000000000000000000080", "", "abc",
    };
    // Each text goes through both readers. Levels kept must agree as a set and dropped members as
    // a number, so a difference in separators, signs, percent marks or ranges shows up on one side
    // or the other.
    for (const char *text : texts) {
        WarnLevelRead read = ReadWarnLevels(text);
        std::vector<int> kept;
        int dropped = 0;
        for (const WarnMember &member : WarnMembers(text)) {
            if (member.Fate == MemberKept)
                kept.push_back((int)member.Level);
            else if (member.Fate != MemberRepeated)
                dropped++;
        }
        // WarnMembers is collected in the order it yields, while the hook's levels are compared in
        // ascending order: "95,50 80" has to match 50, 80, 95.
        std::sort(kept.begin(), kept.end());
        // Only the first Count entries of Levels are compared; anything after them is not part of
        // the result.
        EXPECT_EQ(kept, std::vector<int>(read.Set.Levels, read.Set.Levels + read.Set.Count)) << text;
        EXPECT_EQ(dropped, read.Dropped) << text;
    }
}

}  // namespace

namespace {

// A byte key of plain 0 next to a megabyte key loses nothing by being ignored, so it is a note.
// 30000000 is a limit that silently does not apply, hence a warning. "0 ; none" is a warning too,
// as its text is more than a bare 0.
TEST(CheckMegabyteLimit, ByteKeyBesideItIsANoteAtZeroAndAWarningOtherwise)
{
    const FlowLimitKeys &total = *FlowLimitKeysOf(TotalLimit);
    const struct {
        const char *ByteText;
        bool Warning;
        const char *Text;
    } cases[] = {
        // The shipped file's pair, its megabyte line uncommented.
        {"0", false, "TotalFlowLimit = 0 is not used: TotalFlowLimitMB = \"1000000\" rules the total limit"},
        {"30000000", true, "TotalFlowLimit is not used: TotalFlowLimitMB = \"1000000\" is set too"},
        {"0 ; none", true, "TotalFlowLimit is not used"},
    };
    for (const auto &c : cases) {
        Findings findings;
        CheckMegabyteLimit(MegabyteLimitValue{&total, "1000000", 34, c.ByteText, 33, false}, &findings);
        std::vector<Finding> found = findings.sorted();
        ASSERT_EQ(found.size(), 1u) << c.ByteText;
        EXPECT_EQ(found[0].Line, 33) << c.ByteText;
        EXPECT_EQ(found[0].Warning, c.Warning) << c.ByteText;
        // rfind with position 0 matches only at the start, so a row may give just the opening
        // words of the message, as the last one does.
        EXPECT_EQ(found[0].Text.rfind(c.Text, 0), 0u) << found[0].Text;
    }
}

}  // namespace
