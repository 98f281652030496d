/*
 * Replaces the global operator new and delete so that each allocation adds to a process-wide
 * atomic count and to a per-thread count, and each release of a non-null pointer adds to a
 * per-thread free count; the three getters read these counts. Every new goes through allocate(),
 * which uses malloc up to the default alignment and the platform's aligned allocator above it. The
 * aligned deletes use overAligned() to pick the matching release, so each block goes back the way
 * it came.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
// Relaxed ordering is enough because readers need only the total, not its order against other
// memory.
std::atomic<uint64_t> count{0};
thread_local uint64_t threadAllocs = 0;
thread_local uint64_t threadFrees = 0;

void release(void* p) noexcept
{
    if (p)
        ++threadFrees;
    std::free(p);
}

// Over-aligned blocks: Windows' C library has no aligned_alloc, and its aligned blocks need their
// own free.
void releaseAligned(void* p) noexcept
{
#if defined(_WIN32)
    if (p)
        ++threadFrees;
    _aligned_free(p);
#else
    release(p);
#endif
}

void* allocate(std::size_t size, std::size_t alignment)
{
    // The count is taken before the request, so an allocation that fails and throws is still
    // counted.
    count.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocs;
    // A zero-byte new must still return a unique non-null pointer, and malloc(0) may return null,
    // which would throw bad_alloc here.
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment <= alignof(std::max_align_t))
        p = std::malloc(size);
    else
#if defined(_WIN32)
        p = _aligned_malloc(size, alignment);
#else
        // aligned_alloc needs a size that is a multiple of the alignment, so it is rounded up: 100
        // bytes at alignment 64 gives (100 + 63) / 64 * 64 = 128.
        p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

namespace Tandrel::Bench
{
uint64_t allocations()
{
    return count.load(std::memory_order_relaxed);
}

uint64_t threadAllocations()
{
    return threadAllocs;
}

uint64_t threadFrees()
{
    // The qualifier selects the file's thread_local counter, which this function's own name hides.
    return ::threadFrees;
}
} // namespace Tandrel::Bench

void* operator new(std::size_t size)
{
    return allocate(size, alignof(std::max_align_t));
}

// Over-aligned requests of at most the default alignment still come from malloc: the aligned
// deletes below must tell the two apart.
static bool overAligned(std::align_val_t alignment)
{
    return static_cast<std::size_t>(alignment) > alignof(std::max_align_t);
}

void* operator new[](std::size_t size)
{
    return allocate(size, alignof(std::max_align_t));
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* p) noexcept
{
    release(p);
}

void operator delete[](void* p) noexcept
{
    release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}

void operator delete(void* p, std::align_val_t alignment) noexcept
{
    overAligned(alignment) ? releaseAligned(p) : release(p);
}

void operator delete[](void* p, std::align_val_t alignment) noexcept
{
    overAligned(alignment) ? releaseAligned(p) : release(p);
}

void operator delete(void* p, std::size_t, std::align_val_t alignment) noexcept
{
    overAligned(alignment) ? releaseAligned(p) : release(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t alignment) noexcept
{
    overAligned(alignment) ? releaseAligned(p) : release(p);
}
