// What a process holds, by means that also work under Wine, where
// GetProcessHandleCount and the private-bytes counter answer 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench {

struct MemorySnapshot {
    // The value of a handle opened just now: handles are given out from the
    // lowest free slot, so one that piles up pushes this up.
    std::uintptr_t FreshHandle;
    std::size_t PrivateCommitted;  // committed private pages, from a walk of the address space
    std::size_t HeapBusy;          // bytes in use in every heap of the process
    std::size_t HeapBlocks;        // blocks in use in every heap
};

MemorySnapshot TakeMemorySnapshot();

// Prints before, after and the change, one row per figure, indented.
void PrintMemoryChange(const MemorySnapshot &before, const MemorySnapshot &after);

}  // namespace bench
