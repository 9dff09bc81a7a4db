/*
 * Reads the fixed version numbers from a file's version resource and formats them as text, with
 * every failure giving an empty string.
 */
#include "win32/file_version.h"

#include <windows.h>

#include <cstdio>
#include <vector>

std::string ReadFileVersion(const std::string &path)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    if (size == 0)
        return std::string();
    // Owns the memory that fixed points into, so it has to outlive the formatting.
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data()))
        return std::string();
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &length) ||
        length < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE)
        return std::string();
    char text[64];
    unsigned build = LOWORD(fixed->dwFileVersionLS);
    int written = build ? std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                                        LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), build)
                        : std::snprintf(text, sizeof text, "%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                                        LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS));
    return written > 0 ? std::string(text) : std::string();
}
