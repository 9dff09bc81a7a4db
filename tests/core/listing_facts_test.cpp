/*
 * Checks the text of a listing line and the selection of facts behind it. A selection is a set of
 * bits: ParseFactSelection makes it from a list of names, FactsLine writes the chosen facts before
 * the name, and MlstFeature and FactNames turn it back into text.
 */
#include "host/ftp/listing_facts.h"

#include <gtest/gtest.h>

namespace {

// Month and day differ, so swapping them would show, and the one-digit parts show the padding: 9,
// 5, 7 becomes 090507.
const FileStamp Stamp = {2026, 12, 8, 9, 5, 7};

TEST(ListingFacts, EachKindOfEntry)
{
    struct Case {
        EntryKind Kind;
        uint64_t Size;
        const char *Name;
        const char *Line;
    } cases[] = {
        {EntryKind::File, 5, "a b.bin", "type=file;size=5;modify=20261208090507; a b.bin"},
        {EntryKind::File, 0, "empty", "type=file;size=0;modify=20261208090507; empty"},
        // Past 4 GiB the size is still exact.
        {EntryKind::File, 5000000000ull, "big", "type=file;size=5000000000;modify=20261208090507; big"},
        // Folders have no size: what it would mean differs between servers.
        {EntryKind::Folder, 4096, "sub", "type=dir;modify=20261208090507; sub"},
        {EntryKind::ListedFolder, 0, ".", "type=cdir;modify=20261208090507; ."},
        {EntryKind::ParentFolder, 0, "..", "type=pdir;modify=20261208090507; .."},
        // The name is everything after the first space, so it may hold ';', '=' and spaces.
        {EntryKind::File, 1, " x;size=9; y", "type=file;size=1;modify=20261208090507;  x;size=9; y"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FactsLine(c.Kind, c.Size, Stamp, c.Name, AllFacts), c.Line) << c.Name;
}

TEST(ListingFacts, OnlyTheChosenFacts)
{
    EXPECT_EQ(FactsLine(EntryKind::File, 5, Stamp, "f", FactSize), "size=5; f");
    // A folder has no size to give, so no fact is left, but the space that separates facts from
    // name stays.
    EXPECT_EQ(FactsLine(EntryKind::Folder, 5, Stamp, "d", FactSize), " d");
    EXPECT_EQ(FactsLine(EntryKind::File, 5, Stamp, "f", 0), " f");
    EXPECT_EQ(FactsLine(EntryKind::File, 5, Stamp, "f", FactType | FactModify), "type=file;modify=20261208090507; f");
}

TEST(ListingFacts, SelectionAsOptsMlstGivesIt)
{
    struct Case {
        const char *Names;
        // Names match whole and in either case; unknown ones are dropped without spoiling the
        // rest, so "perm;unique;size;" still selects the size.
        unsigned Facts;
    } cases[] = {
        {"type;size;modify;", AllFacts},
        {"Size;TYPE;", FactType | FactSize},
        {"modify", FactModify},  // the last ';' left off
        {"perm;unique;size;", FactSize},
        {"", 0},
        {";;", 0},
        {"sizes;typ;", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseFactSelection(c.Names), c.Facts) << c.Names;
}

TEST(ListingFacts, FeatureLineAndReplyNamesFollowTheSelection)
{
    // The feature line names every fact and stars the chosen ones, whereas FactNames lists the
    // chosen ones alone.
    EXPECT_EQ(MlstFeature(AllFacts), "MLST type*;size*;modify*;");
    EXPECT_EQ(MlstFeature(FactSize), "MLST type;size*;modify;");
    EXPECT_EQ(FactNames(AllFacts), "type;size;modify;");
    EXPECT_EQ(FactNames(FactModify | FactType), "type;modify;");
    EXPECT_EQ(FactNames(0), "");
}

}  // namespace
