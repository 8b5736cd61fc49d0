// Counts every global allocation made on the testing thread while processing,
// to prove that a block allocates nothing.
#include <gtest/gtest.h>

#include <ProcessorFixture.h>

#include <AllocationCount.h>

#include <new>

// The count itself: it must see what it is there to catch, in the forms the
// processor's own allocations take (its vector tables are over-aligned).
// The operators are called as functions: a new-expression whose result is
// never used may be left out by the compiler.
TEST (AudioThread, TheCountSeesPlainAndAlignedAllocations)
{
    constexpr std::align_val_t lanes{64};

    vedodu::allocations::reset();
    {
        const vedodu::allocations::Counting counting;
        ::operator delete (::operator new (24));
        ::operator delete (::operator new (64, lanes), lanes);
        ::operator delete[] (::operator new[] (8, std::nothrow));
        {
            const vedodu::allocations::NotCounting host;
            ::operator delete (::operator new (1000));
        }
    }
    ::operator delete (::operator new (2000));

    const auto tally = vedodu::allocations::counted();
    EXPECT_EQ (tally.count, 3);
    EXPECT_EQ (tally.bytes, 24u + 64u + 8u);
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

            vedodu::allocations::reset();
            {
                const vedodu::allocations::Counting counting;
                p->processBlock (buffer, midi);
                juce::AudioBuffer<float> empty (buffer.getArrayOfWritePointers(), channels, 0);
                p->processBlock (empty, midi);
                p->reset();
            }
            EXPECT_EQ (vedodu::allocations::counted().count, 0) << channels << " channels";
        }
    }
}
