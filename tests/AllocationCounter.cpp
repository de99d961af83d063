/*
 * Counts heap allocations and mutex locks per thread by defining malloc, its relatives and
 * pthread_mutex_lock in the executable, each of which tallies and then forwards to glibc's __libc_
 * entry points or the next pthread_mutex_lock. The counters only grow; a Scope takes a snapshot
 * when it opens, switches watching on for its thread, and counts() returns the growth since that
 * snapshot. Where the build flags turn counting off, none of these definitions exist and
 * isActive() returns false.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define VELUNORA_COUNT_ALLOCATIONS 0
#elif defined(_WIN32)
    // The interposition below forwards to glibc's own entry points; Windows has none.
    #define VELUNORA_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        #define VELUNORA_COUNT_ALLOCATIONS 0
    #endif
#endif

#ifndef VELUNORA_COUNT_ALLOCATIONS
    #define VELUNORA_COUNT_ALLOCATIONS 1
#endif

namespace
{
// Thread-local, so allocations and locks made by other threads never reach a test's figures.
thread_local bool watching = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t allocatedBytes = 0;
thread_local std::size_t lockCount = 0;

// Adds the requested size, not the size the allocator really hands out; realloc counts its new
// size as one more allocation.
[[maybe_unused]] inline void noteAllocation (std::size_t bytes) noexcept
{
    if (watching)
    {
        ++allocationCount;
        allocatedBytes += bytes;
    }
}
} // namespace

namespace AllocationCounter
{
bool isActive() noexcept { return VELUNORA_COUNT_ALLOCATIONS != 0; }

Scope::Scope() noexcept
    : start { allocationCount, allocatedBytes, lockCount } { watching = true; }
Scope::~Scope() noexcept { watching = false; }
// Read it before the Scope closes; once watching is off, later calls add nothing.
Counts Scope::counts() const noexcept { return { allocationCount - start.allocations, allocatedBytes - start.bytes, lockCount - start.locks }; }
} // namespace AllocationCounter

#if VELUNORA_COUNT_ALLOCATIONS
    #include <dlfcn.h>
    #include <pthread.h>

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation (size);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation (count * size);
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size)
    {
        noteAllocation (size);
        return __libc_realloc (pointer, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation (size);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation (size);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation (size);
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    using MutexLockFunction = int (*) (pthread_mutex_t*);

    static MutexLockFunction realMutexLock()
    {
        // RTLD_NEXT skips this executable's own definition and finds the next pthread_mutex_lock,
        // so the wrapper cannot call itself; the static lookup runs only once.
        static const auto function = reinterpret_cast<MutexLockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        return function;
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        if (watching)
            ++lockCount;

        return realMutexLock() (mutex);
    }
}

// Resolve the real lock function before any test watches, so the lookup is never counted.
static const bool mutexLockResolved = realMutexLock() != nullptr;
#endif
