#pragma once
// A process-wide count of calls to operator new, for benchmarks that show a path allocates
// nothing. Linking tandrel_alloc_counter replaces the global operator new and delete.

#include <cstdint>

namespace Tandrel::Bench
{

// Allocations since the process started. Thread-safe: yes. Realtime-safe: yes.
uint64_t allocations();

// Allocations and frees (of non-null pointers) made by the calling thread so far.
// Thread-safe: yes. Realtime-safe: yes.
uint64_t threadAllocations();
uint64_t threadFrees();

} // namespace Tandrel::Bench
