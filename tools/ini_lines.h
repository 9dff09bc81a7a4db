// The lines of a settings file, taken apart as the platform's profile
// functions take them apart, with the line numbers that those do not give.
#ifndef TAVIKCTL_INI_LINES_H
#define TAVIKCTL_INI_LINES_H

#include <string>
#include <vector>

enum IniLineKind { BlankLine, CommentLine, SectionLine, UnclosedSectionLine, EntryLine, NoEqualsLine };

struct IniLine {
    int Number;
    IniLineKind Kind;
    std::string Section;  // a section line: its name; any other: the section it is in, "" above the first
    int SectionStart;     // the line of that section's header, 0 above the first
    std::string Name;     // an entry: its key; a line without "=": all of it; blanks around dropped
    std::string Value;    // an entry: what a profile read returns, blanks and one pair of quotes dropped
};

std::vector<IniLine> SplitIniLines(const std::string &bytes);

bool SameName(const std::string &a, const std::string &b);  // profile names ignore ASCII case

#endif
