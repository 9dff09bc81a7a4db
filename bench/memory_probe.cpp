/*
 * Measures what the process holds at one moment, so that two moments can be compared for growth. A
 * snapshot takes a new handle's value, then walks the heaps, then the address space. The caller
 * keeps both snapshots and passes them, earlier first, to be printed as a table of differences.
 */
#include "bench/memory_probe.h"

#include <cstdio>
#include <windows.h>

namespace bench {

namespace {

// Windows reuses the values of closed handles, so a value that climbs between snapshots hints at
// handles left open. Gives 0 when the event cannot be created.
std::uintptr_t FreshHandleValue()
{
    HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(probe);
    if (probe)
        CloseHandle(probe);
    return value;
}

std::size_t PrivateCommittedBytes()
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    std::size_t total = 0;
    const char *at = static_cast<const char *>(system.lpMinimumApplicationAddress);
    const char *end = static_cast<const char *>(system.lpMaximumApplicationAddress);
    MEMORY_BASIC_INFORMATION region;
    while (at < end && VirtualQuery(at, &region, sizeof region) == sizeof region) {
        // Leaves out mapped files and loaded images, and address space reserved but not committed.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        // An end address that wraps round would otherwise restart the walk and never finish.
        if (next <= at)
            break;
        at = next;
    }
    return total;
}

// No allocation in here: the walk must not change what it measures.
void HeapUse(std::size_t *busy, std::size_t *blocks)
{
    HANDLE heaps[256];
    DWORD count = GetProcessHeaps(256, heaps);
    if (count > 256)
        count = 256;
    *busy = 0;
    *blocks = 0;
    for (DWORD i = 0; i < count; i++) {
        // The lock keeps other threads from changing the heap during the walk; a heap that refuses
        // it adds nothing to the totals.
        if (!HeapLock(heaps[i]))
            continue;
        // HeapWalk starts at the heap's first entry only when lpData is null.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                *busy += entry.cbData;
                ++*blocks;
            }
        }
        HeapUnlock(heaps[i]);
    }
}

}  // namespace

MemorySnapshot TakeMemorySnapshot()
{
    MemorySnapshot snapshot = {};
    snapshot.FreshHandle = FreshHandleValue();
    HeapUse(&snapshot.HeapBusy, &snapshot.HeapBlocks);
    snapshot.PrivateCommitted = PrivateCommittedBytes();
    return snapshot;
}

void PrintMemoryChange(const MemorySnapshot &before, const MemorySnapshot &after)
{
    // The change is after minus before, its sign always printed: 100 then 80 gives -20.
    auto row = [](const char *name, double a, double b, const char *unit) {
        std::printf("  %-32s %12.0f %12.0f %+12.0f %s\n", name, a, b, b - a, unit);
    };
    std::printf("  %-32s %12s %12s %12s\n", "", "before", "after", "change");
    row("value of a fresh handle", static_cast<double>(before.FreshHandle), static_cast<double>(after.FreshHandle),
        "");
    row("committed private memory", before.PrivateCommitted / 1024.0, after.PrivateCommitted / 1024.0, "KiB");
    row("heap bytes in use", static_cast<double>(before.HeapBusy), static_cast<double>(after.HeapBusy), "bytes");
    row("heap blocks in use", static_cast<double>(before.HeapBlocks), static_cast<double>(after.HeapBlocks), "");
    std::fflush(stdout);
}

}  // namespace bench
