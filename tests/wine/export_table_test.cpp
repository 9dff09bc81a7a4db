// The DLL as the server and the installer see it: one plain-named export,
// and nothing to load at run time but Windows' own DLLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>
#include <windows.h>
#include "hook_fixture.h"

namespace {

// Reads the built DLL from disk as plain bytes and walks its PE headers, then calls the export in
// a loaded copy. ReadImage() sets Nt to point into the image's own Bytes, and At() turns the RVAs
// found there into pointers into the same buffer, so they last only as long as the image. The
// export and import tests go from data directory to table to name this way. The last test gets the
// entry from GetProcAddress instead and checks its calling convention with inline assembly.
struct PeImage {
    std::string Bytes;
    const IMAGE_NT_HEADERS32 *Nt = nullptr;

    // File offset of an RVA, through the section table.
    const char *At(DWORD rva) const
    {
        const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(Nt);
        for (int i = 0; i < Nt->FileHeader.NumberOfSections; i++, section++) {
            // Raw size can exceed virtual size through file alignment, and virtual size can exceed
            // raw size through zero-filled data. The larger covers both. With a section at RVA
            // 0x1000 and file offset 0x400, RVA 0x1010 gives offset 0x410.
            DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size)
                return Bytes.data() + section->PointerToRawData + (rva - section->VirtualAddress);
        }
        // A missing directory has RVA 0, which lies in the headers before the first section, so
        // the callers' null assertions catch it.
        return nullptr;
    }
};

PeImage ReadImage()
{
    PeImage image;
    image.Bytes = ReadFileBytes(ProgramFolder() + "TavikHook.dll");
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.Bytes.data());
    // Nt stays null for a file that is too short or lacks the DOS signature; the tests assert on
    // it before any header is read.
    if (image.Bytes.size() > sizeof *dos && dos->e_magic == IMAGE_DOS_SIGNATURE)
        image.Nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(image.Bytes.data() + dos->e_lfanew);
    // Nt stays valid because the string is built in place or its heap buffer is moved. Copying a
    // PeImage would leave Nt pointing into the source's Bytes.
    return image;
}

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

TEST(ExportTable, IsA32BitDllWithOnlyHandleEventHookAtOrdinalOne)
{
    PeImage image = ReadImage();
    ASSERT_NE(image.Nt, nullptr);
    EXPECT_EQ(image.Nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(image.Nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    const IMAGE_DATA_DIRECTORY &directory = image.Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(image.At(directory.VirtualAddress));
    ASSERT_NE(exports, nullptr);
    EXPECT_EQ(exports->NumberOfFunctions, 1u);
    // Has to be fatal, since names[0] and ordinals[0] are read below.
    ASSERT_EQ(exports->NumberOfNames, 1u);
    EXPECT_EQ(exports->Base, 1u);
    auto names = reinterpret_cast<const DWORD *>(image.At(exports->AddressOfNames));
    auto ordinals = reinterpret_cast<const WORD *>(image.At(exports->AddressOfNameOrdinals));
    EXPECT_STREQ(image.At(names[0]), "HandleEventHook");
    // The name-ordinal table holds indexes that do not include Base, so index 0 with Base 1 is
    // ordinal 1.
    EXPECT_EQ(exports->Base + ordinals[0], 1u);
}

TEST(ExportTable, ImportsOnlyWindowsSystemDlls)
{
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll"};
    PeImage image = ReadImage();
    ASSERT_NE(image.Nt, nullptr);
    const IMAGE_DATA_DIRECTORY &directory = image.Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(image.At(directory.VirtualAddress));
    ASSERT_NE(descriptor, nullptr);
    std::vector<std::string> imported;
    // The import table has no count; a descriptor with a zero Name ends it.
    for (; descriptor->Name; descriptor++)
        imported.push_back(Lower(image.At(descriptor->Name)));
    EXPECT_FALSE(imported.empty());
    for (const std::string &name : imported)
        EXPECT_TRUE(system.count(name)) << name << " is not a Windows system DLL";
    // Delay-loaded DLLs are listed in a directory of their own and would escape the loop above.
    EXPECT_EQ(image.Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress, 0u);
}

// The export removes its own argument (stdcall) and answers in 16 bits.
TEST_F(HookTest, ExportIsStdcallWithOneArgument)
{
    LoadHook();
    EventFields fields = Event(4);
    EventRecord record(fields);
    void *entry = reinterpret_cast<void *>(GetProcAddress(hook_.module(), "HandleEventHook"));
    ASSERT_NE(entry, nullptr);
    HookEvent *argument = record.get();
    unsigned long before = 0, after = 0, result = 0xFFFFFFFF;
    // The stack pointer is stored before the push and after the call. A callee that left its
    // argument there would make the second value 4 lower. The inputs sit in ebx and esi, which a
    // stdcall function preserves.
    asm volatile("movl %%esp, %0\n\t"
                 "pushl %3\n\t"
                 "call *%4\n\t"
                 "movl %%esp, %1\n\t"
                 "movl %%eax, %2\n\t"
                 : "=m"(before), "=m"(after), "=m"(result)
                 : "b"(argument), "S"(entry)
                 : "eax", "ecx", "edx", "memory", "cc");
    EXPECT_EQ(before, after) << "the callee must pop its 4-byte argument";
    // The upper half of eax is unspecified for a 16-bit result, so it is masked off.
    EXPECT_EQ(result & 0xFFFF, static_cast<unsigned long>(HookContinue));
}
