#include "host/ftp/ftp_paths.h"

#include <cctype>
#include <vector>

namespace {

const size_t MaxComponent = 255;  // NTFS's limit for one name
const size_t MaxRelative = 1024;

// Windows reads the superscript digits as port numbers too ("COM\xB9" is
// COM1): one byte in the ANSI code page 1252, two in UTF-8.
bool IsPortNumber(const std::string &tail)
{
    if (tail.size() == 1)
        return (tail[0] >= '0' && tail[0] <= '9') || tail[0] == '\xB9' || tail[0] == '\xB2' || tail[0] == '\xB3';
    return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

bool IsDeviceName(const std::string &component)
{
    // Windows opens a device for these names whatever follows a dot, so
    // "nul.txt" or "COM1.log" would read or write a device, not a file.
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    std::string upper;
    for (char c : base)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    return upper.size() > 3 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
           IsPortNumber(upper.substr(3));
}

bool HasForbiddenCharacter(const std::string &text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
        // Backslash and colon would let a name reach another folder, a drive
        // or a file's alternate stream; the rest are wildcards or invalid.
        switch (c) {
        case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
            return true;
        default:
            break;
        }
    }
    return false;
}

// Windows drops trailing dots and spaces, so "a.txt." would be a second
// name for "a.txt" that no check here would see coming.
bool HasAliasTail(const std::string &component)
{
    char last = component.back();
    return last == '.' || last == ' ';
}

}  // namespace

PathVerdict ResolveServedPath(const std::string &cwd, const std::string &argument, ServedPath *out)
{
    if (HasForbiddenCharacter(argument))
        return PathVerdict::Forbidden;
    std::string whole = !argument.empty() && argument[0] == '/' ? argument : cwd + "/" + argument;

    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= whole.size()) {
        size_t end = whole.find('/', start);
        if (end == std::string::npos)
            end = whole.size();
        std::string component = whole.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (parts.empty())
                return PathVerdict::Escapes;
            parts.pop_back();
            continue;
        }
        if (component.size() > MaxComponent)
            return PathVerdict::TooLong;
        if (HasAliasTail(component) || IsDeviceName(component))
            return PathVerdict::Forbidden;
        parts.push_back(component);
    }

    ServedPath path;
    for (const std::string &part : parts) {
        path.Virtual += "/" + part;
        path.Relative += (path.Relative.empty() ? "" : "\\") + part;
    }
    if (path.Virtual.empty())
        path.Virtual = "/";
    if (path.Relative.size() > MaxRelative)
        return PathVerdict::TooLong;
    *out = path;
    return PathVerdict::Inside;
}

std::string LocalPathOf(const std::string &root, const ServedPath &path)
{
    if (path.Relative.empty())
        return root;
    bool separated = !root.empty() && (root.back() == '\\' || root.back() == '/');
    return root + (separated ? "" : "\\") + path.Relative;
}

std::string NameOf(const ServedPath &path)
{
    return path.Virtual.substr(path.Virtual.find_last_of('/') + 1);
}
