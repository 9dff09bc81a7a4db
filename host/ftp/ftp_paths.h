// The paths a client names, inside the one folder the server serves. A
// client sees that folder as "/" and can never name anything outside it.
#pragma once

#include <string>

enum class PathVerdict {
    Inside,     // the path names something in the served folder
    Escapes,    // ".." would climb above "/"
    Forbidden,  // a drive, a backslash, a stream, a device or a wildcard
    TooLong
};

struct ServedPath {
    std::string Virtual;   // as the client sees it: "/" or "/a/b"
    std::string Relative;  // below the served folder, Windows style: "" or "a\\b"
};

// Resolves argument against the current folder cwd (itself a Virtual path).
// An empty argument names cwd.
PathVerdict ResolveServedPath(const std::string &cwd, const std::string &argument, ServedPath *out);

// The Windows path of a resolved path under the served folder root.
std::string LocalPathOf(const std::string &root, const ServedPath &path);

// The last part of a Virtual path: the name a listing or a log line shows.
std::string NameOf(const ServedPath &path);
