// Counts every global allocation made on the testing thread while armed, to
// prove that processing a block allocates nothing.
#include <gtest/gtest.h>

#include <ProcessorFixture.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Both are kept per thread, so what other threads allocate does not count, and
// constant-initialised, so the operators below can read them before main() runs.
thread_local bool armed = false;
thread_local int allocations = 0;

void* countedAllocation (std::size_t size)
{
    if (armed)
        ++allocations;

    // malloc (0) may return null, which here would pass for exhausted memory and throw, so a
    // request for nothing asks for one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return countedAllocation (size);
}
void* operator new[] (std::size_t size)
{
    return countedAllocation (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (armed)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    if (armed)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}
// The replaced operators new take their memory from malloc, so each form of delete has to give it
// back through free.
void operator delete (void* p) noexcept
{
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

TEST (AudioThread, ProcessingAllocatesNothing)
{
    for (int channels : {1, 2})
    {
        auto p = fixture::makeProcessor (48000.0, channels, 512);
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;

        const fixture::Settings sequence[] = {
            {true, 0.3f, 0.3f, 0.3f}, {true, 1.0f, 0.0f, 1.0f}, {false, 0.5f, 0.5f, 0.5f}, {true, 0.0f, 1.0f, 0.0f}};

        for (const auto& s : sequence)
        {
            fixture::apply (*p, s);
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, std::sin ((float) i * 0.05f));

            // From here to the disarming, nothing but the processor's work may allocate: the empty
            // buffer refers to the channels already there, and the settings, the input and the
            // expectation, whose message may allocate, stay outside.
            armed = true;
            allocations = 0;
            p->processBlock (buffer, midi);
            juce::AudioBuffer<float> empty (buffer.getArrayOfWritePointers(), channels, 0);
            p->processBlock (empty, midi);
            p->reset();
            armed = false;

            EXPECT_EQ (allocations, 0) << channels << " channels";
        }
    }
}
