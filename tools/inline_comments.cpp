/*
 * Scans a value for the first mark that the blanks around it make a comment.
 */
#include "tools/inline_comments.h"

namespace {

bool Blank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

size_t InlineCommentStart(const std::string &value, ValueKind kind)
{
    for (size_t i = 0; i < value.size(); i++) {
        char c = value[i];
        if (c != '#' && !(c == ';' && kind == FilePath))
            continue;
        bool afterBlank = i == 0 || Blank(value[i - 1]);
        bool beforeBlank = i + 1 == value.size() || Blank(value[i + 1]);
        // A "#" that opens a reply needs no blank after it: "#closed" gives 0.
        if (afterBlank && (kind == FilePath || beforeBlank || i == 0))
            return i;
    }
    return std::string::npos;
}
