// Paths a client names, in CWDs and then in any command that takes a path.
// Input: CWD arguments, each ended by a LF, then the path argument. Every
// path accepted must name something inside the served folder as Windows
// reads the name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ftp/ftp_paths.h"
#include "host/ftp/ftp_replies.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const char Root[] = "C:\\srv\\ftp";

std::vector<std::string> Split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

std::string Upper(const std::string &text)
{
    std::string upper;
    for (char c : text)
        upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return upper;
}

// Windows opens a device for these whatever extension or blanks follow.
// Written apart from the server's own test so that the two can disagree.
// Windows counts the superscript digits as digits too; the server's file
// calls take names in the ANSI code page: B9 B2 B3 in 1252, C2 B9... in UTF-8.
bool NamesDevice(const std::string &component)
{
    std::string base = Upper(component.substr(0, component.find('.')));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.'))
        base.pop_back();
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : devices)
        if (base == device)
            return true;
    if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
        return false;
    std::string port = base.substr(3);
    for (const char *digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\xB9", "\xB2", "\xB3",
                              "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
        if (port == digit)
            return true;
    return false;
}

// One name of the Windows path below the root: a plain file or folder name
// that Windows takes as it is, so the path cannot leave the folder, reach
// another drive, a stream or a device, or alias another name.
void CheckComponent(const std::string &component)
{
    FUZZ_CHECK(!component.empty() && component.size() <= 255);
    FUZZ_CHECK(component != "." && component != "..");
    FUZZ_CHECK(component.back() != '.' && component.back() != ' ');
    for (unsigned char c : component) {
        FUZZ_CHECK(c >= 0x20 && c != 0x7f);
        FUZZ_CHECK(std::string("\\/:*?\"<>|").find(static_cast<char>(c)) == std::string::npos);
    }
    FUZZ_CHECK(!NamesDevice(component));
}

void CheckInside(const ServedPath &path)
{
    FUZZ_CHECK(path.Relative.size() <= 1024);
    if (path.Relative.empty()) {
        FUZZ_CHECK(path.Virtual == "/");
        FUZZ_CHECK(LocalPathOf(Root, path) == Root);
    } else {
        std::vector<std::string> components = Split(path.Relative, '\\');
        for (const std::string &component : components)
            CheckComponent(component);
        std::string virtualPath;
        for (const std::string &component : components)
            virtualPath += "/" + component;
        FUZZ_CHECK(path.Virtual == virtualPath);
        FUZZ_CHECK(NameOf(path) == components.back());
        FUZZ_CHECK(LocalPathOf(Root, path) == std::string(Root) + "\\" + path.Relative);
        FUZZ_CHECK(LocalPathOf("C:\\", path) == "C:\\" + path.Relative);
    }
    // The client sees the same path again when it names it from anywhere.
    for (const char *cwd : {"/", "/elsewhere"}) {
        ServedPath again;
        FUZZ_CHECK(ResolveServedPath(cwd, path.Virtual, &again) == PathVerdict::Inside);
        FUZZ_CHECK(again.Virtual == path.Virtual && again.Relative == path.Relative);
    }
    // PWD's reply stays one line.
    std::string quoted = QuotedFolder(path.Virtual);
    FUZZ_CHECK(quoted.find('\r') == std::string::npos && quoted.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> lines = Split(std::string(reinterpret_cast<const char *>(data), size), '\n');
    std::string argument = lines.back();
    lines.pop_back();
    // Deeper chains add nothing a few do not, and cost the fuzzer its pace.
    if (lines.size() > 8)
        lines.erase(lines.begin(), lines.end() - 8);

    std::string cwd = "/";
    for (const std::string &cwdArgument : lines) {
        ServedPath folder;
        if (ResolveServedPath(cwd, cwdArgument, &folder) == PathVerdict::Inside) {
            CheckInside(folder);
            cwd = folder.Virtual;
        }
    }
    ServedPath named;
    named.Virtual = "untouched";
    PathVerdict verdict = ResolveServedPath(cwd, argument, &named);
    if (verdict == PathVerdict::Inside)
        CheckInside(named);
    else
        FUZZ_CHECK(named.Virtual == "untouched");  // a refused path leaves nothing half-resolved
    return 0;
}
