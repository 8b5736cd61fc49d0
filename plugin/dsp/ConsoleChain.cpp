// The vector helpers have internal linkage: no call between builds crosses
// the ABI the warning is about.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "ConsoleChain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

// The chain runs in chunks of up to 256 frames, as three passes over each:
// the transformer, IRON, then AIR with the meter's sum. A vector holds four
// frames of both channels (left in the lower lanes, right in the upper) or
// eight frames of a mono channel, and every stage works in its lanes, the
// one-pole recursions too: within four frames they are a prefix scan of two
// in-lane shuffles, and from vector to vector each filter carries a single
// multiply-add, so nothing waits on the previous sample. Each pass keeps its
// long chains of arithmetic independent from vector to vector, which is what
// lets the processor overlap them. GCC on x86-64 Linux builds it for the
// baseline, x86-64-v3 (AVX2 and FMA) and x86-64-v4 (AVX-512), picked at load
// time; other builds take their target's own instructions.

// ThreadSanitizer instruments the load-time picker, which then runs before
// the sanitizer is set up: its builds take the baseline only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&                           \
    !defined(__SANITIZE_THREAD__)
#define VEDODU_TARGET_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "arch=x86-64-v3", "default"), flatten))
#else
#define VEDODU_TARGET_CLONES
#endif

namespace vedodu
{
namespace
{
    using namespace chain;

    /** Exact comparison, spelled so that it says it means it. */
    inline bool same (float a, float b) noexcept
    {
        return std::equal_to<float>() (a, b);
    }

    //==========================================================================
    // Eight lanes in the compiler's portable vector types: one AVX register, two
    // SSE or NEON ones.
    constexpr int lanes = 8;
    using Vec = float __attribute__ ((vector_size (lanes * sizeof (float))));
    using Bits = std::int32_t __attribute__ ((vector_size (lanes * sizeof (float))));

    constexpr Vec iota{0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};

    VEDODU_VECTOR_INLINE Vec load (const float* p) noexcept
    {
        Vec v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }

    VEDODU_VECTOR_INLINE void store (float* p, Vec v) noexcept
    {
        std::memcpy (p, &v, sizeof v);
    }

    VEDODU_VECTOR_INLINE Vec splat (float x) noexcept
    {
        return Vec{} + x;
    }

    VEDODU_VECTOR_INLINE Bits bitsOf (Vec v) noexcept
    {
        return (Bits) v;
    }

    VEDODU_VECTOR_INLINE Vec clamp (Vec x, float lo, float hi) noexcept
    {
        x = x > hi ? splat (hi) : x;
        return x < lo ? splat (lo) : x;
    }

    /** Lanes picked by index, within one vector. */
    template <int... i>
    VEDODU_VECTOR_INLINE Vec pick (Vec v) noexcept
    {
        return __builtin_shufflevector (v, v, i...);
    }

    /** fastTanh as the quotient x p / q, lane by lane, for |x| up to its
        limit; the denominator may come scaled, at no cost where the scale is
        fixed. */
    struct TanhQuotient
    {
        VEDODU_VECTOR_INLINE explicit TanhQuotient (Vec x, Vec scale = splat (1.0f)) noexcept
        {
            const Vec x2 = x * x;
            numerator = x * curve::polynomial (x2, curve::p, splat (1.0f));
            denominator = curve::polynomial (x2, curve::q, scale);
        }

        Vec numerator, denominator;
    };

    /** The IRON band's curve, lane by lane. */
    VEDODU_VECTOR_INLINE Vec bandTanh (Vec x) noexcept
    {
        const Vec x2 = x * x;
        const Vec one = splat (1.0f);
        return x * curve::polynomial (x2, curve::bandP, one) / curve::polynomial (x2, curve::bandQ, one);
    }

    /** fastTanh's argument range. */
    VEDODU_VECTOR_INLINE Vec clampForTanh (Vec x) noexcept
    {
        return clamp (x, -curve::limit, curve::limit);
    }

    //==========================================================================
    /** How a block's frames sit in the lanes: four frames of left and right,
        or eight frames of one channel. */
    template <bool stereo>
    struct Layout
    {
        static constexpr int frames = stereo ? 4 : lanes;

        /** The frame of each lane, counted from the vector's first. */
        static constexpr Vec frameOfLane = stereo ? Vec{0.0f, 1.0f, 2.0f, 3.0f, 0.0f, 1.0f, 2.0f, 3.0f} : iota;

        /** The lanes that hold the first `used` frames. */
        static VEDODU_VECTOR_INLINE Bits holds (int used) noexcept { return (Bits) (frameOfLane < (float) used); }

        static VEDODU_VECTOR_INLINE Vec read (const float* left, const float* right) noexcept
        {
            if constexpr (stereo)
                return join (left, right);
            else
                return load (left);
        }

        static VEDODU_VECTOR_INLINE void write (float* left, float* right, Vec v) noexcept
        {
            if constexpr (stereo)
            {
                const Half lower = __builtin_shufflevector (v, v, 0, 1, 2, 3);
                const Half upper = __builtin_shufflevector (v, v, 4, 5, 6, 7);
                std::memcpy (left, &lower, sizeof lower);
                std::memcpy (right, &upper, sizeof upper);
            }
            else
            {
                store (left, v);
            }
        }

        /** A frame's weight for each lane. */
        static VEDODU_VECTOR_INLINE Vec weights (const float* w) noexcept { return stereo ? join (w, w) : load (w); }

        /** The memory after the first `used` frames of a vector of outputs. */
        static VEDODU_VECTOR_INLINE Vec lastOf (Vec out, int used) noexcept
        {
            if constexpr (stereo)
                return Vec{out[used - 1], out[used - 1], out[used - 1], out[used - 1],
                           out[used + 3], out[used + 3], out[used + 3], out[used + 3]};
            else
                return splat (out[used - 1]);
        }

    private:
        using Half = float __attribute__ ((vector_size (lanes / 2 * sizeof (float))));

        static VEDODU_VECTOR_INLINE Vec join (const float* lower, const float* upper) noexcept
        {
            Half l, u;
            std::memcpy (&l, lower, sizeof l);
            std::memcpy (&u, upper, sizeof u);
            return __builtin_shufflevector (l, u, 0, 1, 2, 3, 4, 5, 6, 7);
        }
    };

    //==========================================================================
    /** A one-pole low-pass, s[n] = k s[n-1] + c x[n], a vector at a time,
        run with the powers of k its table holds. */
    struct Pole
    {
        explicit Pole (const PoleTable& t) noexcept :
            c (load (t.c)), first (load (t.first)), second (load (t.second)), powers (load (t.powers)),
            fourth (load (t.fourth))
        {
        }

        /** The outputs for the inputs x. `memory` holds the last output of
            each channel in its lanes; it is advanced over the whole vector,
            or (when `used` is given) over its first `used` frames. */
        template <bool stereo>
        VEDODU_VECTOR_INLINE Vec run (Vec x, Vec& memory, int used = 0) const noexcept
        {
            // Lane i gathers c x[j] k^(i-j) for the lanes j <= i of its four;
            // the zeros in the weights drop what the shuffles bring in.
            Vec e = c * x;
            e += first * pick<0, 0, 1, 2, 4, 4, 5, 6> (e);
            e += second * pick<0, 0, 0, 1, 4, 4, 4, 5> (e);

            Vec out;
            Vec next;

            if constexpr (stereo)
            {
                out = e + powers * memory;
                next = pick<3, 3, 3, 3, 7, 7, 7, 7> (e) + fourth * memory;
            }
            else
            {
                // The upper four frames follow on from the lower four, in the
                // same arithmetic as a stereo vector's next four frames, so that
                // a mono channel comes out as the left of a stereo pair.
                const Vec middle = pick<3, 3, 3, 3, 3, 3, 3, 3> (e) + fourth * memory;
                out = e + powers * __builtin_shufflevector (memory, middle, 0, 1, 2, 3, 12, 13, 14, 15);
                next = pick<7, 7, 7, 7, 7, 7, 7, 7> (e) + fourth * middle;
            }

            // The memory carried on hangs off the last one alone, so that
            // consecutive vectors overlap.
            memory = used == 0 ? next : Layout<stereo>::lastOf (out, used);
            return out;
        }

        Vec c, first, second, powers, fourth;
    };

    /** Memories of both channels, each channel's in its lanes. */
    template <bool stereo>
    struct Memories
    {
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
                channels[1] = {lowA[lanes - 1], lowB[lanes - 1], airLow[lanes - 1]};
        }

        Vec lowA, lowB, airLow;

    private:
        static VEDODU_VECTOR_INLINE Vec lanesOf (float l, float r) noexcept
        {
            return stereo ? Vec{l, l, l, l, r, r, r, r} : splat (l);
        }
    };

    //==========================================================================
    /** The controls, for every frame of a block. */
    template <bool ramp, bool stereo>
    struct Controls
    {
        Controls (ChainControls from, ChainControls to, int numSamples) noexcept
        {
            const auto n = (float) numSamples;
            start = ramp ? from : to;
            if constexpr (ramp)
                step = {(to.drive - from.drive) / n, (to.iron - from.iron) / n, (to.air - from.air) / n};
        }

        /** The step of the ramp each lane's frame runs at, for the vector whose
            first frame is `frame`: frame i of the block runs at step i + 1.
            Whole numbers, so that stepping them on by a vector's frames is
            exact and both layouts run a frame at the same values. */
        static VEDODU_VECTOR_INLINE Vec rampIndex (int frame) noexcept
        {
            return splat ((float) (frame + 1)) + Layout<stereo>::frameOfLane;
        }

        VEDODU_VECTOR_INLINE Vec drive (Vec index) const noexcept
        {
            return ramp ? start.drive + step.drive * index : splat (start.drive);
        }

        VEDODU_VECTOR_INLINE Vec iron (Vec index) const noexcept
        {
            return ramp ? start.iron + step.iron * index : splat (start.iron);
        }

        VEDODU_VECTOR_INLINE Vec air (Vec index) const noexcept
        {
            return ramp ? start.air + step.air * index : splat (start.air);
        }

        ChainControls start, step;
    };

    /** Gain, bias and the curve's value at the bias. */
    struct Transformer
    {
        Vec gain, bias, bend;
    };

    template <bool ramp, bool stereo>
    VEDODU_VECTOR_INLINE Transformer transformerAt (const Controls<ramp, stereo>& controls, Vec index) noexcept
    {
        const Vec d = controls.drive (index);
        Transformer t;
        t.gain = 1.0f + driveGainSlope * d;
        t.bias = driveBiasSlope * d;
        // The signal's own curve, so that a quiet input's (tanh u - bend)
        // carries no offset between two approximations of tanh.
        t.bend = curve::nearZero (t.bias);
        return t;
    }

    /** Sum of the lanes, in a fixed order. */
    VEDODU_VECTOR_INLINE float sumOf (Vec v) noexcept
    {
        return ((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]));
    }

    VEDODU_VECTOR_INLINE float largestOf (Bits v) noexcept
    {
        const auto larger = [](Bits a, Bits b) __attribute__ ((always_inline))
        {
            return a > b ? a : b;
        };
        v = larger (v, __builtin_shufflevector (v, v, 4, 5, 6, 7, 0, 1, 2, 3));
        v = larger (v, __builtin_shufflevector (v, v, 2, 3, 0, 1, 6, 7, 4, 5));
        v = larger (v, __builtin_shufflevector (v, v, 1, 0, 3, 2, 5, 4, 7, 6));
        return std::bit_cast<float> ((std::int32_t) v[0]);
    }

    //==========================================================================
    template <bool ramp, bool stereo>
    ChainResult runBlock (float* left, float* right, int numSamples, const ChainFilters& filters,
                          ChannelState* channels, const Controls<ramp, stereo>& controls, const PowerAverage& meter,
                          float meanSquare) noexcept
    {
        using L = Layout<stereo>;
        constexpr int frames = L::frames;

        const Pole lowA (filters.lowA), lowB (filters.lowB), airPole (filters.air);
        Memories<stereo> m (channels);
        Bits peak{};

        const Vec none{};
        const Transformer steadyTransformer = transformerAt (controls, none);
        const Vec steadyIron = controls.iron (none), steadyAir = controls.air (none);

        alignas (32) Vec work[(std::size_t) (PowerAverage::chunk / frames)];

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
                Vec index = Controls<ramp, stereo>::rampIndex (o);
                for (int v = 0; v < whole; ++v)
                {
                    step (v, index, std::false_type{});
                    index += (float) frames;
                }
                if (used > 0)
                    step (whole, index, std::true_type{});
            };

            // Transformer. Input the gain cannot lift above the bias (silence)
            // gives exactly 0.
            pass (
                [&] (int v, const Vec& index, auto padded)
                {
                    const int i = o + v * frames;
                    Transformer t = steadyTransformer;
                    if constexpr (ramp)
                        t = transformerAt (controls, index);
                    const Vec x = padded ? L::read (padL, padR) : L::read (left + i, stereo ? right + i : nullptr);

                    const Vec u = t.gain * x + t.bias;
                    Bits magnitude = bitsOf (u) & 0x7fffffff;
                    if constexpr (padded)
                        magnitude &= L::holds (used);
                    peak = magnitude > peak ? magnitude : peak;

                    // (tanh u - bend) / g, over one division; with a steady gain
                    // the quotient's denominator takes it in its coefficients.
                    Vec curve;
                    if constexpr (ramp)
                    {
                        const TanhQuotient q (clampForTanh (u));
                        curve = (q.numerator - t.bend * q.denominator) / (q.denominator * t.gain);
                    }
                    else
                    {
                        const TanhQuotient q (clampForTanh (u), t.gain);
                        curve = (q.numerator - (t.bend / t.gain) * q.denominator) / q.denominator;
                    }
                    work[v] = (Vec) (bitsOf (curve) & ~(u == t.bias));
                });

            // IRON: the band between the 180 Hz and 420 Hz one-poles, added back
            // clean and through its own curve. The band stays within twice the
            // transformer's output, inside the curve's range.
            pass (
                [&] (int v, const Vec& index, auto padded)
                {
                    const int u = padded ? used : 0;
                    const Vec y = work[v];
                    const Vec band = lowA.run<stereo> (y, m.lowA, u) - lowB.run<stereo> (y, m.lowB, u);
                    const Vec r = ramp ? controls.iron (index) : steadyIron;
                    const Vec bent = bandTanh (ironCurveGain * band);
                    if constexpr (ramp)
                        work[v] = y + r * (ironCleanBlend * band + ironSaturatedBlend * bent);
                    else
                        work[v] = y + (ironCleanBlend * r) * band + (ironSaturatedBlend * r) * bent;
                });

            // AIR shelf: z plus its part above the 11 kHz one-pole; and the
            // meter's weighted sum of the output's power.
            Vec power{};
            pass (
                [&] (int v, const Vec& index, auto padded)
                {
                    const int i = o + v * frames;
                    const Vec z = work[v];
                    const Vec low = airPole.run<stereo> (z, m.airLow, padded ? used : 0);
                    const Vec a = ramp ? controls.air (index) : steadyAir;
                    const Vec out = z + airShelfDepth * a * (z - low);
                    power += out * out * L::weights (padded ? padW : meter.weights() + v * frames);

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

            const float sum = sumOf (power);
            meanSquare = meter.fold (meanSquare, stereo ? 0.5f * sum : sum, count);
        }

        m.storeTo (channels);
        return {largestOf (peak), meanSquare};
    }

    //==========================================================================
    /** True when every sample is +0.0 and the memories are at rest: the chain
        then writes +0.0 back and leaves the memories at +0.0, so the block
        can be skipped. */
    bool isAtRest (const float* left, const float* right, int numSamples, const ChannelState* channels) noexcept
    {
        // -0.0 rests as well as +0.0: the scan adds it to a +0.0 product.
        const auto resting = [] (const ChannelState& m)
        { return same (m.lowA, 0.0f) && same (m.lowB, 0.0f) && same (m.airLow, 0.0f); };

        if (!resting (channels[0]) || (right != nullptr && !resting (channels[1])))
            return false;

        // A sign bit anywhere counts as sound: -0.0 comes out as +0.0.
        const auto silent = [numSamples] (const float* x)
        {
            constexpr int stride = 8 * lanes;
            int i = 0;
            for (; i + stride <= numSamples; i += stride)
            {
                Bits any{};
                for (int k = 0; k < stride; k += lanes)
                    any |= bitsOf (load (x + i + k));
                for (int k = 0; k < lanes; ++k)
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
    template <bool ramp, bool stereo>
    ChainResult restingBlock (int numSamples, ChannelState* channels, const Controls<ramp, stereo>& controls,
                              const PowerAverage& meter, float meanSquare) noexcept
    {
        using L = Layout<stereo>;
        Bits peak{};

        for (int i = 0; i < numSamples; i += L::frames)
        {
            const Bits counted = numSamples - i >= L::frames ? Bits{} - 1 : L::holds (numSamples - i);
            const Vec bias = driveBiasSlope * controls.drive (Controls<ramp, stereo>::rampIndex (i));
            const Bits magnitude = bitsOf (bias) & 0x7fffffff & counted;
            peak = magnitude > peak ? magnitude : peak;

            if (!ramp)
                break;
        }

        for (int o = 0; o < numSamples; o += PowerAverage::chunk)
            meanSquare = meter.fold (meanSquare, 0.0f, std::min (PowerAverage::chunk, numSamples - o));

        channels[0] = {};
        if constexpr (stereo)
            channels[1] = {};

        return {largestOf (peak), meanSquare};
    }

    template <bool ramp, bool stereo>
    ChainResult runOrSkip (float* left, float* right, int numSamples, const ChainFilters& filters,
                           ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                           float meanSquare) noexcept
    {
        const Controls<ramp, stereo> controls (from, to, numSamples);

        if (isAtRest (left, right, numSamples, channels))
            return restingBlock (numSamples, channels, controls, meter, meanSquare);

        return runBlock (left, right, numSamples, filters, channels, controls, meter, meanSquare);
    }
} // namespace

VEDODU_TARGET_CLONES
void evaluateCurves (const float* x, float* wide, float* band, int n) noexcept
{
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        const TanhQuotient q (clampForTanh (load (x + i)));
        store (wide + i, q.numerator / q.denominator);
        store (band + i, bandTanh (load (x + i)));
    }

    if (i < n)
    {
        float padded[lanes]{}, w[lanes], b[lanes];
        std::copy_n (x + i, (std::size_t) (n - i), padded);
        const TanhQuotient q (clampForTanh (load (padded)));
        store (w, q.numerator / q.denominator);
        store (b, bandTanh (load (padded)));
        std::copy_n (w, (std::size_t) (n - i), wide + i);
        std::copy_n (b, (std::size_t) (n - i), band + i);
    }
}

VEDODU_TARGET_CLONES
ChainResult processChain (float* left, float* right, int numSamples, const ChainFilters& filters,
                          ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                          float meanSquare) noexcept
{
    if (numSamples <= 0)
        return {0.0f, meanSquare};

    const bool ramp = !(same (from.drive, to.drive) && same (from.iron, to.iron) && same (from.air, to.air));

    if (right != nullptr)
        return ramp ? runOrSkip<true, true> (left, right, numSamples, filters, channels, from, to, meter, meanSquare)
                    : runOrSkip<false, true> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);

    return ramp ? runOrSkip<true, false> (left, right, numSamples, filters, channels, from, to, meter, meanSquare)
                : runOrSkip<false, false> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
}
//==============================================================================
PoleTable::PoleTable (float coefficient) noexcept
{
    const float k = 1.0f - coefficient, k2 = k * k, k3 = k2 * k, k4 = k2 * k2;
    const float powersOfK[4] = {k, k2, k3, k4};

    for (int i = 0; i < 8; ++i)
    {
        const int j = i % 4;
        c[i] = coefficient;
        first[i] = j >= 1 ? k : 0.0f;
        second[i] = j >= 2 ? k2 : 0.0f;
        powers[i] = powersOfK[j];
        fourth[i] = k4;
    }
}

//==============================================================================
void PowerAverage::setCoefficient (float coefficient) noexcept
{
    coef = coefficient;
    const double k = 1.0 - (double) coefficient;

    for (int j = 0; j <= chunk; ++j)
        power[j] = (float) std::pow (k, j);

    for (int j = 0; j < chunk; ++j)
        inverse[j] = (float) std::pow (k, -j);
}

VEDODU_TARGET_CLONES
float PowerAverage::run (const float* left, const float* right, int numSamples, float meanSquare) const noexcept
{
    for (int o = 0; o < numSamples; o += chunk)
    {
        const int m = std::min (chunk, numSamples - o);
        const float* l = left + o;
        const float* r = right != nullptr ? right + o : nullptr;
        Vec weighted{};
        int i = 0;

        for (; i + lanes <= m; i += lanes)
        {
            const Vec x = load (l + i);
            Vec q = x * x;
            if (r != nullptr)
            {
                const Vec y = load (r + i);
                q += y * y;
            }
            weighted += q * load (inverse + i);
        }

        float sum = sumOf (weighted);
        for (; i < m; ++i)
            sum += (l[i] * l[i] + (r != nullptr ? r[i] * r[i] : 0.0f)) * inverse[i];

        meanSquare = fold (meanSquare, r != nullptr ? 0.5f * sum : sum, m);
    }

    return meanSquare;
}

} // namespace vedodu
