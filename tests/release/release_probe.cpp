// Reads what Windows shows of a binary, the way Windows reads it:
//   release_probe version FILE    the VERSIONINFO, one NAME=VALUE a line
//   release_probe manifest FILE   the application manifest, as stored
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints the fixed version numbers first, then the named strings, and returns the exit code for
// main. A missing fixed block is skipped, but a missing translation table returns 1, possibly
// after some lines have already been printed.
int Version(const char *path)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        std::fprintf(stderr, "release_probe: %s has no version resource (error %lu)\n", path, GetLastError());
        return 1;
    }
    // VerQueryValueA hands back pointers into this block rather than copies, so it must outlive
    // every use of fixed, translations and value.
    std::vector<char> block(size);
    if (!GetFileVersionInfoA(path, 0, size, block.data()))
        return 1;
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    // Each DWORD packs two parts, high word first: an MS of 0x00010002 with an LS of 0x00030004
    // prints 1.2.3.4.
    if (VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &length) && length >= sizeof *fixed)
        std::printf("FixedFileVersion=%u.%u.%u.%u\nFixedProductVersion=%u.%u.%u.%u\nFileType=%lu\n",
                    HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                    LOWORD(fixed->dwFileVersionLS), HIWORD(fixed->dwProductVersionMS),
                    LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                    LOWORD(fixed->dwProductVersionLS), fixed->dwFileType);
    struct Translation {
        WORD Language;
        WORD CodePage;
    } *translations = nullptr;
    // The length is in bytes here, so this asks for at least one whole pair. Only the first pair
    // is used, even when the table lists more languages.
    if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translations),
                        &length) ||
        length < sizeof *translations)
        return 1;
    for (const char *name : {"FileDescription", "FileVersion", "InternalName", "OriginalFilename", "ProductName",
                             "ProductVersion"}) {
        char query[128];
        // Both numbers need four hex digits with leading zeros: language 0x0409 with code page
        // 0x04b0 gives \StringFileInfo\040904b0\FileVersion.
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translations->Language,
                      translations->CodePage, name);
        char *value = nullptr;
        // A name the resource lacks prints no line and does not change the exit code.
        if (VerQueryValueA(block.data(), query, reinterpret_cast<void **>(&value), &length) && value)
            std::printf("%s=%s\n", name, value);
    }
    return 0;
}

int Manifest(const char *path)
{
    // Mapped as data, the binary's own code does not run.
    HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return 1;
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    // A failure at any lookup step becomes null, so the one test below covers them all.
    const char *text = loaded ? static_cast<const char *>(LockResource(loaded)) : nullptr;
    if (!text) {
        std::fprintf(stderr, "release_probe: %s has no manifest\n", path);
        FreeLibrary(module);
        return 1;
    }
    // The resource has no promised terminator, so its size bounds the write. The text lies in the
    // mapped module and must be written before FreeLibrary.
    std::fwrite(text, 1, SizeofResource(module, resource), stdout);
    FreeLibrary(module);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string command = argc == 3 ? argv[1] : "";
    if (command == "version")
        return Version(argv[2]);
    if (command == "manifest")
        return Manifest(argv[2]);
    std::fprintf(stderr, "usage: release_probe version|manifest FILE\n");
    return 2;
}
