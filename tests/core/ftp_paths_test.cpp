/*
 * Checks how a path sent by a client is resolved against its current folder, and how the result
 * becomes a local Windows path. A resolved path has two forms, a virtual one with slashes from the
 * served root and a relative one with backslashes, and the local path and file name are drawn from
 * that result. A path is refused for leaving the root, for a name or character that isn't allowed,
 * or for its length.
 */
#include "host/ftp/ftp_paths.h"

#include <gtest/gtest.h>

namespace {

// Refused cases leave both expected strings null, so they must not be compared.
struct PathCase {
    const char *Cwd;
    const char *Argument;
    PathVerdict Verdict;
    const char *Virtual;   // when Inside
    const char *Relative;  // when Inside
};

// Parts are taken from left to right, and climbing above the root is refused even if later parts
// come back down: a/../../b goes one deep, back to the root, then out. From /in, ../out/./b ends
// at /out/b. The root's relative form is empty. A backslash is forbidden rather than a separator,
// so ..\..\x isn't counted as an escape.
const PathCase PathCases[] = {
    {"/", "", PathVerdict::Inside, "/", ""},
    {"/", "a.bin", PathVerdict::Inside, "/a.bin", "a.bin"},
    {"/in", "a.bin", PathVerdict::Inside, "/in/a.bin", "in\\a.bin"},
    {"/in", "/a.bin", PathVerdict::Inside, "/a.bin", "a.bin"},
    {"/in/deep", "..", PathVerdict::Inside, "/in", "in"},
    {"/in", "../out/./b", PathVerdict::Inside, "/out/b", "out\\b"},
    {"/", "a//b/", PathVerdict::Inside, "/a/b", "a\\b"},
    {"/", "Q4 results.zip", PathVerdict::Inside, "/Q4 results.zip", "Q4 results.zip"},
    {"/", "..", PathVerdict::Escapes, nullptr, nullptr},
    {"/", "../x", PathVerdict::Escapes, nullptr, nullptr},
    {"/in", "../../x", PathVerdict::Escapes, nullptr, nullptr},
    {"/", "/../../etc/passwd", PathVerdict::Escapes, nullptr, nullptr},
    {"/", "a/../../b", PathVerdict::Escapes, nullptr, nullptr},
    // Whatever Windows would read as a drive, a stream, another separator,
    // a device or a second name for a file.
    {"/", "C:\\Windows\\win.ini", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "C:", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "a.txt:secret", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "\\x", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "..\\..\\x", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "\\\\server\\share\\x", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "NUL", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "in/con.txt", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "Com1", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "lpt9.log", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "CONOUT$", PathVerdict::Forbidden, nullptr, nullptr},
    // Superscript digits are port numbers to Windows, in code page 1252 or UTF-8.
    {"/", "COM\xB9", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "in/lpt\xB2.log", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "Com\xC2\xB3", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "a.txt.", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "a.txt ", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "...", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "*.bin", PathVerdict::Forbidden, nullptr, nullptr},
    {"/", "a\tb", PathVerdict::Forbidden, nullptr, nullptr},
    // Names that only look like devices are files.
    {"/", "console", PathVerdict::Inside, "/console", "console"},
    {"/", "com10", PathVerdict::Inside, "/com10", "com10"},
    {"/", "COM\xB9\xB9", PathVerdict::Inside, "/COM\xB9\xB9", "COM\xB9\xB9"},
    {"/", ".hidden", PathVerdict::Inside, "/.hidden", ".hidden"},
};

TEST(ServedPath, ResolvesInsideAndRefusesEveryWayOut)
{
    for (const PathCase &c : PathCases) {
        ServedPath path;
        path.Virtual = "unchanged";
        PathVerdict verdict = ResolveServedPath(c.Cwd, c.Argument, &path);
        EXPECT_EQ(verdict, c.Verdict) << c.Cwd << " + " << c.Argument;
        // Both conditions are needed: the first keeps null strings out of the comparison, the
        // second skips a result that wasn't filled after a wrong verdict.
        if (c.Verdict == PathVerdict::Inside && verdict == PathVerdict::Inside) {
            EXPECT_EQ(path.Virtual, c.Virtual) << c.Argument;
            EXPECT_EQ(path.Relative, c.Relative) << c.Argument;
        }
        if (c.Verdict != PathVerdict::Inside) {
            EXPECT_EQ(path.Virtual, "unchanged") << "a refusal leaves the result alone: " << c.Argument;
        }
    }
}

TEST(ServedPath, LongNamesAreRefusedNotCut)
{
    ServedPath path;
    EXPECT_EQ(ResolveServedPath("/", std::string(255, 'a'), &path), PathVerdict::Inside);
    EXPECT_EQ(ResolveServedPath("/", std::string(256, 'a'), &path), PathVerdict::TooLong);
    std::string deep;
    // Makes 1200 characters in parts of nine, so the whole length is refused although no part is
    // too long.
    for (int i = 0; i < 120; i++)
        deep += "abcdefghi/";
    EXPECT_EQ(ResolveServedPath("/", deep, &path), PathVerdict::TooLong);
}

TEST(ServedPath, LocalPathAndName)
{
    ServedPath path;
    ASSERT_EQ(ResolveServedPath("/in", "a.bin", &path), PathVerdict::Inside);
    EXPECT_EQ(LocalPathOf("C:\\srv", path), "C:\\srv\\in\\a.bin");
    // The root already ends in a backslash, so no second one is added.
    EXPECT_EQ(LocalPathOf("C:\\", path), "C:\\in\\a.bin");
    EXPECT_EQ(NameOf(path), "a.bin");
    ASSERT_EQ(ResolveServedPath("/in", "..", &path), PathVerdict::Inside);
    // An empty relative path gives the root itself, without a backslash at its end.
    EXPECT_EQ(LocalPathOf("C:\\srv", path), "C:\\srv");
}

}  // namespace
