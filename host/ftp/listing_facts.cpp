/*
 * Turns a client's choice of facts into a bit mask, and an entry's data into the text line that
 * shows those facts. ParseFactSelection makes the mask from names, FactsLine reads it to decide
 * what to write, and MlstFeature and FactNames spell it out again. One table sets names and order
 * for parsing and for both spellings, but FactsLine writes its own literals, so a new fact must be
 * added in both places.
 */
#include "host/ftp/listing_facts.h"

#include <cstdio>

namespace {

struct FactName {
    Fact Bit;
    const char *Name;
};

const FactName FactNamesInOrder[] = {{FactType, "type"}, {FactSize, "size"}, {FactModify, "modify"}};

const char *TypeOf(EntryKind kind)
{
    switch (kind) {
    case EntryKind::File:
        return "file";
    case EntryKind::Folder:
        return "dir";
    case EntryKind::ListedFolder:
        return "cdir";
    case EntryKind::ParentFolder:
    default:
        return "pdir";
    }
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(const std::string &text)
{
    std::string lower;
    for (char c : text)
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
}

}  // namespace

std::string FactsLine(EntryKind kind, uint64_t size, const FileStamp &stamp, const std::string &name,
                      unsigned facts)
{
    std::string line;
    if (facts & FactType)
        line += std::string("type=") + TypeOf(kind) + ";";
    if ((facts & FactSize) && kind == EntryKind::File)
        line += "size=" + std::to_string(size) + ";";
    if (facts & FactModify) {
        // The text takes 22 characters with a four-digit year: 7 for "modify=", 14 digits and the
        // semicolon.
        char when[32];
        std::snprintf(when, sizeof when, "modify=%04d%02d%02d%02d%02d%02d;", stamp.Year, stamp.Month, stamp.Day,
                      stamp.Hour, stamp.Minute, stamp.Second);
        line += when;
    }
    return line + " " + name;
}

std::string MlstFeature(unsigned facts)
{
    std::string line = "MLST ";
    for (const FactName &fact : FactNamesInOrder)
        line += std::string(fact.Name) + (facts & fact.Bit ? "*;" : ";");
    return line;
}

unsigned ParseFactSelection(const std::string &names)
{
    // "Size;foo;type" gives 2, then nothing for foo, then 1: 3 in all. An empty argument gives 0,
    // and FactsLine then writes just the space and the name.
    unsigned facts = 0;
    size_t start = 0;
    while (start < names.size()) {
        size_t end = names.find(';', start);
        // A name without its ';' still counts: some clients leave off the last one.
        std::string name = Lower(names.substr(start, end == std::string::npos ? std::string::npos : end - start));
        for (const FactName &fact : FactNamesInOrder)
            if (name == fact.Name)
                facts |= fact.Bit;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return facts;
}

std::string FactNames(unsigned facts)
{
    std::string names;
    for (const FactName &fact : FactNamesInOrder)
        if (facts & fact.Bit)
            names += std::string(fact.Name) + ";";
    return names;
}
