#pragma once

// The chain over a block, in vectors of n lanes: the stages' steps in signal
// order inside one loop. Included by the unit that builds it once per
// instruction set; see vector/Builds.h.

#include "ConsoleChain.h"
#include "vector/Lanes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

// The chain runs in chunks of up to 256 frames, in passes over each: the
// transformer, IRON, then AIR with the meter's sum; a long mono run takes
// IRON's filters and its curve as two passes, four in all. A vector of n lanes
// holds n / 2 frames of both channels (left in the lower lanes, right in the
// upper) or n frames of a mono channel, and every stage works in its lanes,
// the one-pole recursions too: within a group of n / 2 frames they are a
// prefix scan of shuffles, and from vector to vector each filter carries a
// single multiply-add, so nothing waits on the previous sample. Each pass
// keeps its long chains of arithmetic independent from vector to vector,
// which is what lets the processor overlap them.

namespace vedodu
{
namespace
{
    using stages::AirShelf;
    using stages::IronBand;
    using stages::Transformer;

    /** Mono runs of at least this many whole vectors in a chunk take IRON's
        filters and its curve as two passes: a mono vector's filters carry
        across its middle too, and their chain with the curve's grows too long
        for the core to keep enough vectors in flight. */
    constexpr int monoSplitVectors = 8;

    //==========================================================================
    template <bool stereo, int n>
    struct Memories
    {
        using Vec = typename Lanes<n>::Vec;

        explicit Memories (const ChannelState* channels) noexcept
        {
            const ChannelState& l = channels[0];
            const ChannelState& r = channels[stereo ? 1 : 0];
            lowA = lanesOf (l.lowA, r.lowA);
            lowB = lanesOf (l.lowB, r.lowB);
            airLow = lanesOf (l.airLow, r.airLow);
        }

        void storeTo (ChannelState* channels) const noexcept
        {
            channels[0] = {lowA[0], lowB[0], airLow[0]};
            if constexpr (stereo)
                channels[1] = {lowA[n - 1], lowB[n - 1], airLow[n - 1]};
        }

        Vec lowA, lowB, airLow;

    private:
        static VEDODU_VECTOR_INLINE Vec lanesOf (float l, float r) noexcept
        {
            using V = Lanes<n>;
            return stereo ? V::template pick<Halves<n>> (V::splat (l), V::splat (r)) : V::splat (l);
        }
    };

    //==========================================================================
    /** The controls, for every frame of a block. */
    template <bool ramp, bool stereo, int n>
    struct Controls
    {
        using V = Lanes<n>;
        using Vec = typename V::Vec;

        Controls (ChainControls from, ChainControls to, int numSamples) noexcept
        {
            const auto length = (float) numSamples;
            start = ramp ? from : to;
            if constexpr (ramp)
                step = {(to.drive - from.drive) / length, (to.iron - from.iron) / length, (to.air - from.air) / length};
        }

        /** The step of the ramp each lane's frame runs at, for the vector whose
            first frame is `frame`: frame i of the block runs at step i + 1.
            Whole numbers, so that stepping them on by a vector's frames is
            exact and both layouts run a frame at the same values. */
        static VEDODU_VECTOR_INLINE Vec rampIndex (int frame) noexcept
        {
            return V::splat ((float) (frame + 1)) + Layout<stereo, n>::frameOfLane;
        }

        VEDODU_VECTOR_INLINE Vec drive (Vec index) const noexcept
        {
            return ramp ? start.drive + step.drive * index : V::splat (start.drive);
        }

        VEDODU_VECTOR_INLINE Vec iron (Vec index) const noexcept
        {
            return ramp ? start.iron + step.iron * index : V::splat (start.iron);
        }

        VEDODU_VECTOR_INLINE Vec air (Vec index) const noexcept
        {
            return ramp ? start.air + step.air * index : V::splat (start.air);
        }

        ChainControls start, step;
    };

    //==========================================================================
    template <bool ramp, bool stereo, int n>
    VEDODU_VECTOR_INLINE ChainResult runBlock (float* left, float* right, int numSamples, const ChainFilters& filters,
                                               ChannelState* channels, const Controls<ramp, stereo, n>& controls,
                                               const PowerAverage& meter, float meanSquare) noexcept
    {
        using V = Lanes<n>;
        using Vec = typename V::Vec;
        using Bits = typename V::Bits;
        using L = Layout<stereo, n>;
        constexpr int frames = L::frames;
        constexpr bool steady = !ramp;

        const Pole<n> lowA (filters.lowA.template lanes<n>()), lowB (filters.lowB.template lanes<n>()),
            airPole (filters.air.template lanes<n>());
        Memories<stereo, n> m (channels);
        Bits peak{};

        const Vec none{};
        const Transformer::At<Vec> steadyTransformer (controls.drive (none));
        const Vec steadyIron = controls.iron (none), steadyAir = controls.air (none);

        alignas (sizeof (Vec)) Vec work[(std::size_t) (PowerAverage::chunk / frames)],
            bands[(std::size_t) (PowerAverage::chunk / frames)];

        for (int o = 0; o < numSamples; o += PowerAverage::chunk)
        {
            const int count = std::min (PowerAverage::chunk, numSamples - o);
            const int whole = count / frames, used = count % frames;

            // The last few frames of the block, padded with zeros that the
            // memories, the peak and the meter leave out.
            alignas (32) float padL[(std::size_t) frames], padR[(std::size_t) frames], padW[(std::size_t) frames];
            const int f = whole * frames;
            if (used > 0)
            {
                std::fill_n (padL, frames, 0.0f);
                std::fill_n (padR, frames, 0.0f);
                std::fill_n (padW, frames, 0.0f);
                std::copy_n (left + o + f, (size_t) used, padL);
                if constexpr (stereo)
                    std::copy_n (right + o + f, (size_t) used, padR);
                std::copy_n (meter.weights() + f, (size_t) used, padW);
            }

            // Each pass runs the whole vectors, then the padded one, with the
            // ramp's step for each lane.
            const auto pass = [whole, used, o] (auto&& step)
            {
                Vec index = Controls<ramp, stereo, n>::rampIndex (o);
                for (int v = 0; v < whole; ++v)
                {
                    step (v, index, std::false_type{});
                    index += (float) frames;
                }
                if (used > 0)
                    step (whole, index, std::true_type{});
            };

            // Transformer, and the driven peak for the saturation figure.
            pass (
                [&] (int v, const Vec& index, auto padded)
                {
                    const int i = o + v * frames;
                    Transformer::At<Vec> t = steadyTransformer;
                    if constexpr (ramp)
                        t = Transformer::At<Vec> (controls.drive (index));
                    const Vec x = padded ? L::read (padL, padR) : L::read (left + i, stereo ? right + i : nullptr);

                    const Vec u = Transformer::driven (t, x);
                    Bits magnitude = V::bitsOf (u) & 0x7fffffff;
                    if constexpr (padded)
                        magnitude &= L::holds (used);
                    peak = magnitude > peak ? magnitude : peak;

                    work[v] = Transformer::shaped<steady> (t, u);
                });

            // IRON: its band, then what the band adds back.
            const auto band = [&] (int v, auto padded)
            {
                const int u = padded ? used : 0;
                const Vec y = work[v];
                const Vec upper = lowA.template run<stereo> (y, m.lowA, u);
                const Vec lower = lowB.template run<stereo> (y, m.lowB, u);
                return IronBand::band (upper, lower);
            };
            const auto blend = [&] (int v, const Vec& index, const Vec& b)
            { work[v] += IronBand::added<steady> (b, ramp ? controls.iron (index) : steadyIron); };

            if (stereo || whole < monoSplitVectors)
            {
                pass ([&] (int v, const Vec& index, auto padded) { blend (v, index, band (v, padded)); });
            }
            else
            {
                pass ([&] (int v, const Vec&, auto padded) { bands[v] = band (v, padded); });
                pass ([&] (int v, const Vec& index, auto) { blend (v, index, bands[v]); });
            }

            // AIR, and the meter's weighted sum of the output's power.
            Vec power{};
            pass (
                [&] (int v, const Vec& index, auto padded)
                {
                    const int i = o + v * frames;
                    const Vec z = work[v];
                    const Vec low = airPole.template run<stereo> (z, m.airLow, padded ? used : 0);
                    const Vec out = AirShelf::shelved (z, low, ramp ? controls.air (index) : steadyAir);
                    power += PowerAverage::weighted (out, L::weights (padded ? padW : meter.weights() + v * frames));

                    if constexpr (padded)
                    {
                        L::write (padL, padR, out);
                        std::copy_n (padL, (size_t) used, left + i);
                        if constexpr (stereo)
                            std::copy_n (padR, (size_t) used, right + i);
                    }
                    else
                    {
                        L::write (left + i, stereo ? right + i : nullptr, out);
                    }
                });

            const float sum = V::sumOf (power);
            meanSquare = meter.fold (meanSquare, stereo ? 0.5f * sum : sum, count);
        }

        m.storeTo (channels);
        return {std::bit_cast<float> (V::largestOf (peak)), meanSquare};
    }

    //==========================================================================
    /** True when every sample is +0.0 and the memories are at rest: the chain
        then writes +0.0 back and leaves the memories at +0.0, so the block
        can be skipped. */
    template <int n>
    VEDODU_VECTOR_INLINE bool isAtRest (const float* left, const float* right, int numSamples,
                                        const ChannelState* channels) noexcept
    {
        // -0.0 rests as well as +0.0: the scan adds it to a +0.0 product.
        const auto resting = [] (const ChannelState& m)
        {
            return values::exactlyEqual (m.lowA, 0.0f) && values::exactlyEqual (m.lowB, 0.0f) &&
                   values::exactlyEqual (m.airLow, 0.0f);
        };

        if (!resting (channels[0]) || (right != nullptr && !resting (channels[1])))
            return false;

        // A sign bit anywhere counts as sound: -0.0 comes out as +0.0.
        const auto silent = [numSamples] (const float* x)
        {
            using V = Lanes<n>;
            constexpr int stride = 64; // floats read before a lane is looked at
            int i = 0;
            for (; i + stride <= numSamples; i += stride)
            {
                typename V::Bits any{};
                for (int k = 0; k < stride; k += n)
                    any |= V::bitsOf (V::load (x + i + k));
                for (int k = 0; k < n; ++k)
                    if (any[k] != 0)
                        return false;
            }
            for (; i < numSamples; ++i)
                if (std::bit_cast<std::int32_t> (x[i]) != 0)
                    return false;
            return true;
        };

        return silent (left) && (right == nullptr || silent (right));
    }

    /** What the full run reports for a block at rest: every u is the bias,
        taken as the transformer takes it. */
    template <bool ramp, bool stereo, int n>
    VEDODU_VECTOR_INLINE ChainResult restingBlock (int numSamples, ChannelState* channels,
                                                   const Controls<ramp, stereo, n>& controls, const PowerAverage& meter,
                                                   float meanSquare) noexcept
    {
        using V = Lanes<n>;
        using Bits = typename V::Bits;
        using L = Layout<stereo, n>;
        Bits peak{};

        for (int i = 0; i < numSamples; i += L::frames)
        {
            const Bits counted = numSamples - i >= L::frames ? Bits{} - 1 : L::holds (numSamples - i);
            const auto bias = Transformer::biasSlope * controls.drive (Controls<ramp, stereo, n>::rampIndex (i));
            const Bits magnitude = V::bitsOf (bias) & 0x7fffffff & counted;
            peak = magnitude > peak ? magnitude : peak;

            if (!ramp)
                break;
        }

        for (int o = 0; o < numSamples; o += PowerAverage::chunk)
            meanSquare = meter.fold (meanSquare, 0.0f, std::min (PowerAverage::chunk, numSamples - o));

        channels[0] = {};
        if constexpr (stereo)
            channels[1] = {};

        return {std::bit_cast<float> (V::largestOf (peak)), meanSquare};
    }

    template <bool ramp, bool stereo, int n>
    VEDODU_VECTOR_INLINE ChainResult runOrSkip (float* left, float* right, int numSamples, const ChainFilters& filters,
                                                ChannelState* channels, ChainControls from, ChainControls to,
                                                const PowerAverage& meter, float meanSquare) noexcept
    {
        const Controls<ramp, stereo, n> controls (from, to, numSamples);

        if (isAtRest<n> (left, right, numSamples, channels))
            return restingBlock (numSamples, channels, controls, meter, meanSquare);

        return runBlock (left, right, numSamples, filters, channels, controls, meter, meanSquare);
    }

    /** The whole chain for one build, in vectors of n lanes: each build
        inlines it all. */
    template <int n>
    VEDODU_VECTOR_INLINE ChainResult runChain (float* left, float* right, int numSamples, const ChainFilters& filters,
                                               ChannelState* channels, ChainControls from, ChainControls to,
                                               const PowerAverage& meter, float meanSquare) noexcept
    {
        if (numSamples <= 0)
            return {0.0f, meanSquare};

        const bool ramp = !(values::exactlyEqual (from.drive, to.drive) && values::exactlyEqual (from.iron, to.iron) &&
                            values::exactlyEqual (from.air, to.air));

        if (right != nullptr)
            return ramp ? runOrSkip<true, true, n> (left, right, numSamples, filters, channels, from, to, meter,
                                                    meanSquare)
                        : runOrSkip<false, true, n> (left, right, numSamples, filters, channels, from, to, meter,
                                                     meanSquare);

        return ramp
                   ? runOrSkip<true, false, n> (left, right, numSamples, filters, channels, from, to, meter, meanSquare)
                   : runOrSkip<false, false, n> (left, right, numSamples, filters, channels, from, to, meter,
                                                 meanSquare);
    }
} // namespace
} // namespace vedodu
