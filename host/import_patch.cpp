/*
 * Walks the import directory of a module already mapped in memory until it meets the named
 * function under the named DLL, then overwrites that one address slot. The old address goes back
 * to the caller, who can keep it to reach the real function. A null return covers a bad header, an
 * import that isn't there and a failed write, and the slot is then unchanged.
 */
#include "host/import_patch.h"

#include <cstring>

template <typename T>
static T *At(HMODULE module, DWORD rva)
{
    return reinterpret_cast<T *>(reinterpret_cast<BYTE *>(module) + rva);
}

static bool WriteEntry(ULONG_PTR *entry, void *replacement)
{
    DWORD oldProtect;
    if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &oldProtect))
        return false;
    *entry = reinterpret_cast<ULONG_PTR>(replacement);
    // oldProtect is passed again because VirtualProtect fails without a place to store the
    // previous protection.
    VirtualProtect(entry, sizeof *entry, oldProtect, &oldProtect);
    return true;
}

void *PatchImport(HMODULE module, const char *dllName, const char *functionName, void *replacement)
{
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER *>(module);
    if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    auto nt = At<IMAGE_NT_HEADERS>(module, dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    for (auto descriptor = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); descriptor->Name;
         ++descriptor) {
        if (_stricmp(At<char>(module, descriptor->Name), dllName) != 0)
            continue;
        // The loader has filled FirstThunk with addresses, so names come from OriginalFirstThunk
        // when there is one. Both tables run in parallel: the third name belongs to the third
        // slot.
        auto names = At<IMAGE_THUNK_DATA>(module,
                                          descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk
                                                                         : descriptor->FirstThunk);
        auto addresses = At<IMAGE_THUNK_DATA>(module, descriptor->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto byName = At<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), functionName) != 0)
                continue;
            void *original = reinterpret_cast<void *>(addresses->u1.Function);
            return WriteEntry(reinterpret_cast<ULONG_PTR *>(&addresses->u1.Function), replacement) ? original
                                                                                                  : nullptr;
        }
    }
    return nullptr;
}
