// The chain's tables, the meter's average, the curves as tests see them, and
// the chain a sample at a time through the stages' scalar steps.

// The vector helpers have internal linkage: no call between builds crosses
// the ABI the warning is about.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "ConsoleChain.h"
#include "vector/Builds.h"
#include "vector/Lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>

namespace vedodu
{
// Takes whole vectors of eight, then one padded vector for the rest, so the last few arguments go
// through the same vector arithmetic as the others.
VEDODU_TARGET_CLONES
void evaluateCurves (const float* x, float* wide, float* band, int n) noexcept
{
    using V = Lanes<8>;
    int i = 0;
    for (; i + V::count <= n; i += V::count)
    {
        // Only the wide curve has its argument clamped. The band's curve takes x as it is, which
        // is why the caller must keep x within the band's range.
        const curve::TanhQuotient<V::Vec> q (curve::clampForTanh (V::load (x + i)));
        V::store (wide + i, q.numerator / q.denominator);
        V::store (band + i, curve::bandTanh (V::load (x + i)));
    }

    if (i < n)
    {
        // With n = 11, one vector takes the first eight and three arguments land here. The zeros
        // keep the unused lanes defined, and copying back only n - i results keeps the writes
        // inside the caller's arrays.
        float padded[V::count]{}, w[V::count], b[V::count];
        std::copy_n (x + i, (std::size_t) (n - i), padded);
        const curve::TanhQuotient<V::Vec> q (curve::clampForTanh (V::load (padded)));
        V::store (w, q.numerator / q.denominator);
        V::store (b, curve::bandTanh (V::load (padded)));
        std::copy_n (w, (std::size_t) (n - i), wide + i);
        std::copy_n (b, (std::size_t) (n - i), band + i);
    }
}

//==============================================================================
namespace
{
    template <bool ramp>
    ChainResult runFrames (float* left, float* right, int numSamples, const ChainCoefficients& coefs,
                           ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                           float meanSquare) noexcept
    {
        using stages::AirShelf;
        using stages::IronBand;
        using stages::Transformer;
        constexpr bool steady = !ramp;

        // The poles hold coefficients only. Their memories stay in `channels`, so both channels
        // can share the three poles.
        const stages::ScalarPole lowA{coefs.lowA}, lowB{coefs.lowB}, air{coefs.air};
        const auto length = (float) numSamples;
        // The caller has turned away empty blocks, so the length is never zero here. Going from 0
        // to 1 over four samples gives a step of 0.25 and frames at 0.25, 0.5, 0.75 and 1.
        const ChainControls step{(to.drive - from.drive) / length, (to.iron - from.iron) / length,
                                 (to.air - from.air) / length};
        const ChainControls start = ramp ? from : to;
        float peak = 0.0f;

        // The meter's weights cover one chunk, so the sum is folded into the mean square and
        // restarted at every chunk. The filters and the ramp run on across the boundary.
        for (int o = 0; o < numSamples; o += PowerAverage::chunk)
        {
            const int count = std::min (PowerAverage::chunk, numSamples - o);
            float sum = 0.0f;

            for (int j = 0; j < count; ++j)
            {
                // Frame i runs at the ramp's step i + 1, as the vectors' frames do.
                const int i = o + j;
                const auto at = [i] (float s, float d) { return ramp ? s + d * (float) (i + 1) : s; };
                const Transformer::At<float> t (at (start.drive, step.drive));
                const float r = at (start.iron, step.iron), a = at (start.air, step.air);

                for (int c = 0; c < (right != nullptr ? 2 : 1); ++c)
                {
                    // A reference into the buffer: the sample is read by the transformer step and
                    // overwritten by the AIR step below.
                    float& x = c == 0 ? left[i] : right[i];
                    ChannelState& m = channels[c];

                    const float u = Transformer::driven (t, x);
                    peak = std::max (peak, std::abs (u));
                    float z = Transformer::shaped<steady> (t, u);
                    // Both low-passes take z as the transformer left it, before the band is added.
                    // Each has its own memory, so the order in which the two calls are evaluated
                    // doesn't matter.
                    z += IronBand::added<steady> (IronBand::band (lowA.run (z, m.lowA), lowB.run (z, m.lowB)), r);
                    x = AirShelf::shelved (z, air.run (z, m.airLow), a);
                    // Weighted by j, the place in the chunk, not by i, the place in the block.
                    sum += PowerAverage::weighted (x, meter.weights()[j]);
                }
            }

            // Stereo sums the power of both channels, so half of it is their mean.
            meanSquare = meter.fold (meanSquare, right != nullptr ? 0.5f * sum : sum, count);
        }

        return {peak, meanSquare};
    }
} // namespace

ChainResult processChainScalar (float* left, float* right, int numSamples, const ChainCoefficients& coefs,
                                ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                                float meanSquare) noexcept
{
    // Also keeps the ramp's division by the length from dividing by zero.
    if (numSamples <= 0)
        return {0.0f, meanSquare};

    // One differing control is enough to ramp. The controls that didn't change then get a step of
    // zero.
    const bool ramp = !(values::exactlyEqual (from.drive, to.drive) && values::exactlyEqual (from.iron, to.iron) &&
                        values::exactlyEqual (from.air, to.air));
    return ramp ? runFrames<true> (left, right, numSamples, coefs, channels, from, to, meter, meanSquare)
                : runFrames<false> (left, right, numSamples, coefs, channels, from, to, meter, meanSquare);
}

//==============================================================================
template <int lanes>
PoleLanes<lanes>::PoleLanes (float coefficient) noexcept
{
    // k^j, each power of two the square of the one before, every other power
    // the product of the largest power of two below it and the rest.
    const float k = 1.0f - coefficient;
    float power[(std::size_t) frames + 1]{1.0f, k};
    for (int j = 2; j <= frames; ++j)
    {
        // For j = 6 this is 4, giving k^4 times k^2; for j = 8 it is 8 itself, giving k^4 squared.
        // Both factors always lie below j, so they are already filled in.
        const int two = (int) std::bit_floor ((unsigned) j);
        power[j] = two == j ? power[j / 2] * power[j / 2] : power[two] * power[j - two];
    }

    for (int i = 0; i < lanes; ++i)
    {
        // The frame within its group: in eight lanes, lanes 0 to 3 and 4 to 7 both count 0 to 3.
        const int j = i % frames;
        c[i] = coefficient;
        // In eight lanes, s = 0 gives 0, k, k, k and s = 1 gives 0, 0, k^2, k^2 in each group. The
        // zeros cancel whatever the shuffle brings into lanes that have no earlier frame in their
        // group.
        for (int s = 0; s < steps; ++s)
            shifted[s][i] = j >= (1 << s) ? power[1 << s] : 0.0f;
        // The memory from before the group has decayed by one factor of k at frame 0 already,
        // hence j + 1.
        powers[i] = power[j + 1];
        across[i] = power[frames];
    }
}

// The constructor is defined only in this unit, so any other lane count would need its own
// instantiation here to link.
template struct PoleLanes<8>;
template struct PoleLanes<16>;

//==============================================================================
ChainTables::ChainTables (float fs) noexcept : filters (chain::coefficientsFor (fs))
{
    meter.setCoefficient (PowerAverage::coefficientFor (fs));
}

std::shared_ptr<const ChainTables> sharedChainTables (float fs)
{
    // Keyed by the rate's bits, which are all the tables are computed from.
    static std::mutex lock;
    // Weak pointers let a later caller find the tables without the map keeping them alive.
    static std::map<std::uint32_t, std::weak_ptr<const ChainTables>> held;

    // Every processor starts with the unprepared ones: one for the program,
    // held by no count, so that constructing a processor allocates none.
    if (!(fs > 0.0f))
    {
        // The negated test sends a NaN or negative rate here as well as 0.
        static const ChainTables unprepared;
        // Shares ownership with an empty pointer: the result points at the tables but has no
        // count, so releasing it frees nothing.
        return {std::shared_ptr<const ChainTables>(), &unprepared};
    }

    const std::scoped_lock scoped (lock);
    // Drops rates nobody holds any more, so the map doesn't grow with every rate ever used. It
    // comes before the lookup, so the reference taken below stays valid.
    std::erase_if (held, [] (const auto& entry) { return entry.second.expired(); });

    // A new rate gets an empty entry, whose lock() gives null. The mutex is held until the tables
    // are stored, so two callers at one rate can't build two sets.
    auto& entry = held[std::bit_cast<std::uint32_t> (fs)];
    if (auto tables = entry.lock())
        return tables;

    // Not make_shared: the tables go with their last holder, not with the
    // entry left behind.
    std::shared_ptr<const ChainTables> tables = std::make_unique<const ChainTables> (fs);
    entry = tables;
    return tables;
}

//==============================================================================
void stages::LevelAverage::setCoefficient (float coefficient) noexcept
{
    // The powers are worked out in double and rounded once each, so errors don't build up along
    // the table. A coefficient of 0.5 gives powers 1, 0.5, 0.25 and inverses 1, 2, 4. The
    // coefficient must stay below 1, or k is 0 and the inverses become infinite.
    coef = coefficient;
    const double k = 1.0 - (double) coefficient;

    for (int j = 0; j <= chunk; ++j)
        power[j] = (float) std::pow (k, j);

    for (int j = 0; j < chunk; ++j)
        inverse[j] = (float) std::pow (k, -j);
}

VEDODU_TARGET_CLONES
float stages::LevelAverage::run (const float* left, const float* right, int numSamples, float meanSquare) const noexcept
{
    using V = Lanes<8>;
    for (int o = 0; o < numSamples; o += chunk)
    {
        const int m = std::min (chunk, numSamples - o);
        // Rebased to the chunk, so that i indexes the samples and their weights alike.
        const float* l = left + o;
        const float* r = right != nullptr ? right + o : nullptr;
        V::Vec weighted{};
        int i = 0;

        for (; i + V::count <= m; i += V::count)
        {
            const V::Vec x = V::load (l + i);
            V::Vec q = x * x;
            if (r != nullptr)
            {
                const V::Vec y = V::load (r + i);
                q += y * y;
            }
            weighted += q * V::load (inverse + i);
        }

        float sum = V::sumOf (weighted);
        // Carries on from the same i, so the weights stay in step: with m = 20, the vectors take
        // samples 0 to 15 and this takes 16 to 19.
        for (; i < m; ++i)
            sum += (l[i] * l[i] + (r != nullptr ? r[i] * r[i] : 0.0f)) * inverse[i];

        meanSquare = fold (meanSquare, r != nullptr ? 0.5f * sum : sum, m);
    }

    // An empty block skips the loop and returns the mean square it was given.
    return meanSquare;
}

} // namespace vedodu
