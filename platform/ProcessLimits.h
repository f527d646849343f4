#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvan::platform {

// Raises the process's soft limit of open files to its hard limit (a service with thousands of
// connections needs more than the usual 1024). Returns false with error set when the limit
// cannot be read or changed; soft receives the limit in force afterwards.
bool RaiseOpenFileLimit(std::uint64_t* soft = nullptr, std::string* error = nullptr);

// Gives the memory that the heap holds free back to the system (after many connections closed:
// their buffers, freed in the middle of the heap, would otherwise stay resident).
void ReleaseFreeHeapMemory();
// Bytes the heap holds free (every arena), which ReleaseFreeHeapMemory could give back. Walks
// the heap's free lists: for a timer, not for every request.
std::size_t FreeHeapBytes();

}  // namespace quorvan::platform
