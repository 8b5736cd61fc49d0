// Counts the heap blocks a stretch of code allocates, on its own thread, and
// the bytes they take. Defines the C library's allocation functions for the
// whole program (the framework's own, operator new and a loaded plug-in's
// all come through them), forwarding to glibc's: include it in one file of a
// program, and only on glibc.

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>

extern "C"
{
    void* __libc_malloc (size_t) noexcept;
    void* __libc_calloc (size_t, size_t) noexcept;
    void* __libc_realloc (void*, size_t) noexcept;
    void* __libc_memalign (size_t, size_t) noexcept;
    void __libc_free (void*) noexcept;
}

namespace heapcount
{
/** What a thread allocated while counting. */
struct Counts
{
    std::int64_t blocks = 0;    ///< blocks allocated, or grown or moved by realloc
    std::int64_t requested = 0; ///< the bytes they were asked for
    std::int64_t held = 0;      ///< bytes taken, less those freed (the allocator's usable sizes)
};

inline thread_local bool counting = false;
inline thread_local Counts counts;

inline void* allocated (void* p, size_t size) noexcept
{
    if (counting && p != nullptr)
    {
        ++counts.blocks;
        counts.requested += (std::int64_t) size;
        counts.held += (std::int64_t) malloc_usable_size (p);
    }
    return p;
}

inline void freeing (void* p) noexcept
{
    if (counting && p != nullptr)
        counts.held -= (std::int64_t) malloc_usable_size (p);
}

/** Counts what this thread allocates from construction to destruction. */
class Scope
{
public:
    Scope() noexcept
    {
        counts = {};
        counting = true;
    }

    ~Scope() { counting = false; }

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

    /** So far. */
    Counts result() const noexcept { return counts; }
};
} // namespace heapcount

extern "C"
{
    void* malloc (size_t size) noexcept
    {
        return heapcount::allocated (__libc_malloc (size), size);
    }

    void* calloc (size_t n, size_t size) noexcept
    {
        return heapcount::allocated (__libc_calloc (n, size), n * size);
    }

    void* realloc (void* p, size_t size) noexcept
    {
        heapcount::freeing (p);
        return heapcount::allocated (__libc_realloc (p, size), size);
    }

    void free (void* p) noexcept
    {
        heapcount::freeing (p);
        __libc_free (p);
    }

    void* memalign (size_t alignment, size_t size) noexcept
    {
        return heapcount::allocated (__libc_memalign (alignment, size), size);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        return heapcount::allocated (__libc_memalign (alignment, size), size);
    }

    int posix_memalign (void** out, size_t alignment, size_t size) noexcept
    {
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL

        void* p = heapcount::allocated (__libc_memalign (alignment, size), size);
        if (p == nullptr)
            return 12; // ENOMEM

        *out = p;
        return 0;
    }
}
