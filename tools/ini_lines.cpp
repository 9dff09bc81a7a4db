/*
 * Takes the bytes of a settings file apart in a single pass and gives one record for each line, in
 * file order. The pass carries the current section and the number of its header, and copies both
 * into each record, so a later header changes nothing already recorded. Blank and malformed lines
 * yield records too, which keeps the numbering true to the file. SameName stands apart from the
 * pass and compares two names.
 */
#include "tools/ini_lines.h"

namespace {

// The profile functions also count Ctrl-Z, the old end-of-file mark, as a blank.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string Trimmed(const std::string &text)
{
    size_t start = 0;
    size_t end = text.size();
    while (start < end && IsBlank(text[start]))
        start++;
    while (end > start && IsBlank(text[end - 1]))
        end--;
    return text.substr(start, end - start);
}

std::string Unquoted(const std::string &value)
{
    // A lone quote has no partner and stays as it is; of two nested pairs only the outer one goes.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

}  // namespace

bool SameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::vector<IniLine> SplitIniLines(const std::string &bytes)
{
    std::vector<IniLine> lines;
    std::string section;
    int sectionStart = 0;
    // A UTF-8 byte order mark is skipped, or it would stick to the first line and turn a header
    // there into something else.
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int number = 0;
    while (start < bytes.size()) {
        // CR LF, a lone LF and a lone CR each end a line.
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string text = Trimmed(bytes.substr(start, end - start));
        // For a last line without a line end, start lands one past the size, which ends the loop.
        start = end + (bytes.compare(end, 2, "\r\n") == 0 ? 2 : 1);

        IniLine line{++number, EntryLine, section, sectionStart, "", ""};
        if (text.empty()) {
            line.Kind = BlankLine;
        } else if (text[0] == ';') {
            line.Kind = CommentLine;
        } else if (text[0] == '[') {
            // The last bracket closes the name, so "[a]b] c" opens the section "a]b".
            size_t close = text.rfind(']');
            if (close == std::string::npos) {
                line.Kind = UnclosedSectionLine;  // ignored: the section before goes on
                line.Name = text;
            } else {
                line.Kind = SectionLine;
                section = line.Section = Trimmed(text.substr(1, close - 1));
                sectionStart = line.SectionStart = number;
            }
        } else {
            size_t equals = text.find('=');
            if (equals == std::string::npos) {
                line.Kind = NoEqualsLine;
                line.Name = text;
            } else {
                line.Name = Trimmed(text.substr(0, equals));
                line.Value = Unquoted(Trimmed(text.substr(equals + 1)));
            }
        }
        lines.push_back(line);
    }
    return lines;
}
