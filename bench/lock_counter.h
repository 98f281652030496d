#pragma once
// Counts the mutex locks each thread takes, so a benchmark can show that a thread never
// locks (and so never waits for another). Linking tandrel_lock_counter wraps
// pthread_mutex_lock for the whole program.

#include <cstdint>

namespace Tandrel::Bench
{

// pthread_mutex_lock calls made by the calling thread so far. Thread-safe: yes.
uint64_t threadLocks();

} // namespace Tandrel::Bench
