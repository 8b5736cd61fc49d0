// The replaced global allocation operators behind AllocationCount.h.

#include "AllocationCount.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace vedodu::allocations
{
namespace
{
    // Counting is switched per thread, while the two totals below are shared, so a tally sums
    // whichever threads have it on.
    thread_local bool on = false;
    std::atomic<long> calls{0};
    std::atomic<std::size_t> asked{0};

    void* allocate (std::size_t size) noexcept
    {
        // Counted before malloc runs, so a request that then fails is in the tally too.
        if (on)
        {
            calls.fetch_add (1, std::memory_order_relaxed);
            asked.fetch_add (size, std::memory_order_relaxed);
        }
        // malloc (0) may return null, which callers would take for a failure; one byte is taken
        // instead, while the tally adds 0 bytes.
        return std::malloc (size == 0 ? 1 : size);
    }

    void* allocateOrThrow (std::size_t size)
    {
        if (void* p = allocate (size))
            return p;
        throw std::bad_alloc();
    }

    // The processor's vector tables are over-aligned: new takes these forms for it.
    void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
    {
        if (on)
        {
            calls.fetch_add (1, std::memory_order_relaxed);
            asked.fetch_add (size, std::memory_order_relaxed);
        }
        void* p = nullptr;
        // posix_memalign refuses alignments below a pointer's size: a request for 4 becomes 8
        // where pointers have 8 bytes.
        const auto a = std::max ((std::size_t) alignment, sizeof (void*));
        // Failure shows in the return code, not in p, hence the explicit null.
        return posix_memalign (&p, a, size == 0 ? 1 : size) == 0 ? p : nullptr;
    }

    void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
    {
        if (void* p = allocateAligned (size, alignment))
            return p;
        throw std::bad_alloc();
    }
} // namespace

Tally counted() noexcept
{
    // Two separate loads: an allocation counted between them can be missing from one figure, so
    // read once the counted work is done.
    return {calls.load(), asked.load()};
}

void reset() noexcept
{
    // The thread's switch is left alone: a Counting alive across a reset goes on counting.
    calls = 0;
    asked = 0;
}

// Keeps the earlier state for the destructor, so scopes nest: on, off inside a NotCounting, then
// on again. Both ends must run on the same thread, the inner scope ending first.
Counting::Counting() noexcept : was (on)
{
    on = true;
}

Counting::~Counting()
{
    on = was;
}

NotCounting::NotCounting() noexcept : was (on)
{
    on = false;
}

NotCounting::~NotCounting()
{
    on = was;
}

} // namespace vedodu::allocations

//==============================================================================
void* operator new (std::size_t size)
{
    return vedodu::allocations::allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    return vedodu::allocations::allocateOrThrow (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return vedodu::allocations::allocate (size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return vedodu::allocations::allocate (size);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return vedodu::allocations::allocateAlignedOrThrow (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return vedodu::allocations::allocateAlignedOrThrow (size, a);
}
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return vedodu::allocations::allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return vedodu::allocations::allocateAligned (size, a);
}
void operator delete (void* p) noexcept
{
    // free takes memory from malloc and posix_memalign alike, so the delete forms need neither
    // size nor alignment.
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
