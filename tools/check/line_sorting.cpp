/*
 * Walks the lines in file order and either files each under the key it sets or reports why it has
 * no effect. Sorter::run sends headers to section() and entries to entry(), which passes exception
 * names to exceptEntry() and names it cannot place to unknownKey(). Sections are compared by
 * address, not by text, so a section name must first go through KnownSection, which returns the
 * table's own pointer. The result points into the caller's lines, which must outlive it and not be
 * moved.
 */
#include "tools/check/line_sorting.h"

#include <iterator>

#include <cstring>

#include "tools/check/name_suggestions.h"

namespace {

bool AllDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// True for any name that begins with the prefix, even with no number after it; exceptEntry sorts
// out which of them can be read.
bool IsExceptName(const std::string &name)
{
    size_t prefix = strlen(ExceptKeyPrefix);
    return name.size() >= prefix && SameName(name.substr(0, prefix), ExceptKeyPrefix);
}

// Serves one pass: it holds the caller's lines and findings by reference and pointer, and builds
// up sorted_ as run() goes.
class Sorter {
public:
    Sorter(const std::vector<IniLine> &lines, Findings *findings) : lines_(lines), findings_(findings) {}
    SortedLines run();

private:
    void section(const IniLine &line, int entries);
    void entry(const IniLine &line);
    void exceptEntry(const IniLine &line, const char *section);
    void unknownKey(const IniLine &line, const char *section);

    const std::vector<IniLine> &lines_;
    Findings *findings_;
    SortedLines sorted_;
};

SortedLines Sorter::run()
{
    // Counted in a pass of its own because a header's warning states how many entries it loses,
    // and it is written before those entries are reached.
    std::map<int, int> entriesUnder;  // header line: entries under it
    for (const IniLine &line : lines_)
        if (line.Kind == EntryLine || line.Kind == NoEqualsLine)
            entriesUnder[line.SectionStart]++;

    for (const IniLine &line : lines_) {
        switch (line.Kind) {
        case SectionLine:
            section(line, entriesUnder[line.Number]);
            break;
        case UnclosedSectionLine:
            findings_->warn(line.Number, line.Name + " has no closing ], so the line is ignored and what follows "
                                                     "still belongs to " +
                                             (line.Section.empty() ? std::string("no section")
                                                                   : "[" + line.Section + "]"));
            break;
        case NoEqualsLine:
            findings_->warn(line.Number, "\"" + line.Name + "\" has no =, so it sets nothing");
            break;
        case EntryLine:
            entry(line);
            break;
        default:
            break;
        }
    }
    return sorted_;
}

void Sorter::section(const IniLine &line, int entries)
{
    if (const char *known = KnownSection(line.Section)) {
        // emplace keeps the first header's line when a section is opened again further down.
        sorted_.FirstHeader.emplace(known, line.Number);
        return;
    }
    std::string text = "[" + line.Section + "] is not a section the hook reads, so " +
                       (entries == 1 ? std::string("the entry in it has")
                                     : "the " + std::to_string(entries) + " entries in it have") +
                       " no effect";
    std::string closest = ClosestName(line.Section, {std::begin(SettingsSections), std::end(SettingsSections)});
    findings_->warn(line.Number, text + (closest.empty() ? "" : ": did you mean [" + closest + "]?"));
}

void Sorter::entry(const IniLine &line)
{
    if (line.Name.empty()) {
        findings_->warn(line.Number, "an entry without a key name sets nothing");
        return;
    }
    // With no section there is nothing to look a key up in, so the name alone is used to say where
    // the line belongs.
    if (line.Section.empty()) {
        const SettingKey *known = KnownKey(line.Name);
        findings_->warn(line.Number,
                        line.Name + " stands above the first [section], where the hook never reads" +
                            (known ? std::string(": it belongs in [") + known->Section + "]" : std::string()));
        return;
    }
    const char *section = KnownSection(line.Section);
    if (!section)
        return;  // the section's own warning covers its entries
    // Numbered exception keys are taken out before the table lookup, and so before a name such as
    // ExceptIp2 could be reported as unknown.
    if (IsExceptName(line.Name)) {
        exceptEntry(line, section);
        return;
    }
    // Looks in this section only. A key that belongs to another one falls through to KnownKey
    // below, which ignores the section and can name the right one.
    if (const SettingKey *key = FindSettingKey(section, line.Name.c_str())) {
        // Repeated lines of one key are all kept, in file order.
        sorted_.Keys[key].push_back(&line);
        return;
    }
    if (const SettingKey *known = KnownKey(line.Name)) {
        findings_->warn(line.Number, line.Name + " in [" + line.Section + "] is never read: it belongs in [" +
                                         known->Section + "]");
        return;
    }
    unknownKey(line, section);
}

// The tests build on each other: a bare prefix or a non-digit fails first, then a number of zeros
// only, then leading zeros. By the time "007" is answered with 7, a digit other than 0 is known to
// exist, so the search for it cannot fail.
void Sorter::exceptEntry(const IniLine &line, const char *section)
{
    std::string number = line.Name.substr(strlen(ExceptKeyPrefix));
    if (section != GlobalSection)
        findings_->warn(line.Number, line.Name + " in [" + line.Section + "] is never read: exception entries "
                                                                          "belong in [" + GlobalSection + "]");
    else if (!AllDigits(number))
        findings_->warn(line.Number, line.Name + " is never read: an exception key is " + ExceptKeyPrefix +
                                         " followed by a number, as in " + ExceptKey(1));
    else if (number.find_first_not_of('0') == std::string::npos)
        findings_->warn(line.Number, line.Name + " is never read: the list starts at " + ExceptKey(1));
    else if (number[0] == '0')
        findings_->warn(line.Number, line.Name + " is never read: the hook asks for " + ExceptKeyPrefix +
                                         number.substr(number.find_first_not_of('0')) + ", without leading zeros");
    else
        sorted_.ExceptKeys[number.size() > 9 ? 1 << 30 : std::stoi(number)].push_back(&line);
}

void Sorter::unknownKey(const IniLine &line, const char *section)
{
    // An exception key with a typo keeps its number: ExeptIp2 means ExceptIp2.
    size_t digits = line.Name.find_last_not_of("0123456789") + 1;
    std::vector<std::string> candidates;
    for (int i = 0; i < SettingKeyCount; i++)
        candidates.push_back(SettingKeys[i].Key);
    candidates.push_back(ExceptKeyPrefix + (digits < line.Name.size() ? line.Name.substr(digits) : std::string("1")));
    std::string closest = ClosestName(line.Name, candidates);
    std::string text = line.Name + " in [" + line.Section + "] is not a key the hook reads";
    // Reading the first character is possible because entry() has already turned away empty names.
    if (line.Name[0] == '#')
        text += " (only ; starts a comment)";
    if (closest.empty()) {
        findings_->warn(line.Number, text + ", so it has no effect");
        return;
    }
    // The candidates are the table's keys and one exception key, so a closest name that the table
    // does not hold is the exception key, which belongs in GlobalSection.
    const SettingKey *meant = KnownKey(closest);
    const char *meantSection = meant ? meant->Section : GlobalSection;
    // The section is named only when it differs from the one the line stands in.
    std::string where = meantSection == section ? std::string() : ", in [" + std::string(meantSection) + "]";
    findings_->warn(line.Number, text + ": did you mean " + closest + where + "?");
}

}  // namespace

// Returns the pointer held in SettingsSections rather than the text passed in; FirstHeader's keys
// and the comparisons with GlobalSection depend on that.
const char *KnownSection(const std::string &name)
{
    for (const char *section : SettingsSections)
        if (SameName(name, section))
            return section;
    return nullptr;
}

const SettingKey *KnownKey(const std::string &name)
{
    for (int i = 0; i < SettingKeyCount; i++)
        if (SameName(name, SettingKeys[i].Key))
            return &SettingKeys[i];
    return nullptr;
}

std::string ExceptKey(int number)
{
    return ExceptKeyPrefix + std::to_string(number);
}

SortedLines SortIniLines(const std::vector<IniLine> &lines, Findings *findings)
{
    return Sorter(lines, findings).run();
}
