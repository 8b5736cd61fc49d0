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
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <type_traits>

// The chain runs in chunks of up to 256 frames, as three passes over each:
// the transformer, IRON, then AIR with the meter's sum. A vector of n lanes
// holds n / 2 frames of both channels (left in the lower lanes, right in the
// upper) or n frames of a mono channel, and every stage works in its lanes,
// the one-pole recursions too: within a group of n / 2 frames they are a
// prefix scan of shuffles, and from vector to vector each filter carries a
// single multiply-add, so nothing waits on the previous sample. Each pass
// keeps its long chains of arithmetic independent from vector to vector,
// which is what lets the processor overlap them. GCC on x86-64 Linux builds
// it for the baseline and x86-64-v3 (AVX2 and FMA) in eight lanes, and for
// x86-64-v4 (AVX-512) in sixteen, one register each; other builds take their
// target's own instructions, in eight lanes.

// ThreadSanitizer instruments the load-time picker, which then runs before
// the sanitizer is set up: its builds take the baseline only. The chain itself
// is built once per instruction set as functions of their own, picked at the
// first call rather than at load time, so that a test or a benchmark can run
// any build this processor has.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&                           \
    !defined(__SANITIZE_THREAD__)
#define VEDODU_TARGET_CLONES __attribute__ ((target_clones ("arch=x86-64-v4", "arch=x86-64-v3", "default"), flatten))
#define VEDODU_CHAIN_BUILDS 1
#define VEDODU_BUILT_FOR(arch) __attribute__ ((target ("arch=" arch), flatten))
#else
#define VEDODU_TARGET_CLONES
#define VEDODU_CHAIN_BUILDS 0
#endif

#if defined(__GNUC__)
#define VEDODU_FLATTEN __attribute__ ((flatten))
#else
#define VEDODU_FLATTEN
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
    // The compiler's portable vector types: eight lanes (one AVX register, two
    // SSE or NEON ones) in every build, sixteen (one AVX-512 register) in the
    // x86-64-v4 one. Spelled out per width: GCC drops a vector_size that
    // depends on a template parameter.
    template <int n>
    struct VectorTypes;

    template <>
    struct VectorTypes<2>
    {
        using Vec = float __attribute__ ((vector_size (2 * sizeof (float))));
        using Bits = std::int32_t __attribute__ ((vector_size (2 * sizeof (float))));
    };

    template <>
    struct VectorTypes<4>
    {
        using Vec = float __attribute__ ((vector_size (4 * sizeof (float))));
        using Bits = std::int32_t __attribute__ ((vector_size (4 * sizeof (float))));
    };

    template <>
    struct VectorTypes<8>
    {
        using Vec = float __attribute__ ((vector_size (8 * sizeof (float))));
        using Bits = std::int32_t __attribute__ ((vector_size (8 * sizeof (float))));
    };

    template <>
    struct VectorTypes<16>
    {
        using Vec = float __attribute__ ((vector_size (16 * sizeof (float))));
        using Bits = std::int32_t __attribute__ ((vector_size (16 * sizeof (float))));
    };

    /** Vectors of n lanes and what the chain does with them. */
    template <int n>
    struct Lanes
    {
        using Vec = typename VectorTypes<n>::Vec;
        using Bits = typename VectorTypes<n>::Bits;
        using Half = typename VectorTypes<n / 2>::Vec;
        static constexpr int count = n;

        static VEDODU_VECTOR_INLINE Vec load (const float* p) noexcept
        {
            Vec v;
            std::memcpy (&v, p, sizeof v);
            return v;
        }

        static VEDODU_VECTOR_INLINE void store (float* p, Vec v) noexcept { std::memcpy (p, &v, sizeof v); }

        static VEDODU_VECTOR_INLINE Vec splat (float x) noexcept { return Vec{} + x; }

        static VEDODU_VECTOR_INLINE Bits bitsOf (Vec v) noexcept { return (Bits) v; }

        /** The vector whose lane i holds f (i). */
        template <typename F>
        static constexpr Vec generate (F f) noexcept
        {
            return [f]<int... i> (std::integer_sequence<int, i...>)
            {
                return Vec{f (i)...};
            }
            (std::make_integer_sequence<int, n>{});
        }

        /** Lane i from lane Index::of (i) of v, or of w for indices n and up. */
        template <typename Index>
        static VEDODU_VECTOR_INLINE Vec pick (Vec v, Vec w) noexcept
        {
            return [v, w]<int... i> (std::integer_sequence<int, i...>) __attribute__ ((always_inline))
            {
                return __builtin_shufflevector (v, w, Index::of (i)...);
            }
            (std::make_integer_sequence<int, n>{});
        }

        template <typename Index>
        static VEDODU_VECTOR_INLINE Vec pick (Vec v) noexcept
        {
            return pick<Index> (v, v);
        }

        /** The lower and upper halves, and the two joined. */
        static VEDODU_VECTOR_INLINE Half lower (Vec v) noexcept
        {
            return [v]<int... i> (std::integer_sequence<int, i...>) __attribute__ ((always_inline))
            {
                return __builtin_shufflevector (v, v, i...);
            }
            (std::make_integer_sequence<int, n / 2>{});
        }

        static VEDODU_VECTOR_INLINE Half upper (Vec v) noexcept
        {
            return [v]<int... i> (std::integer_sequence<int, i...>) __attribute__ ((always_inline))
            {
                return __builtin_shufflevector (v, v, (i + n / 2)...);
            }
            (std::make_integer_sequence<int, n / 2>{});
        }

        static VEDODU_VECTOR_INLINE Vec join (Half l, Half u) noexcept
        {
            return [l, u]<int... i> (std::integer_sequence<int, i...>) __attribute__ ((always_inline))
            {
                return __builtin_shufflevector (l, u, i...);
            }
            (std::make_integer_sequence<int, n>{});
        }

        static VEDODU_VECTOR_INLINE Vec clamp (Vec x, float lo, float hi) noexcept
        {
            x = x > hi ? splat (hi) : x;
            return x < lo ? splat (lo) : x;
        }

        /** Sum of the lanes, in a fixed order: halves added lane by lane down
            to four, then pairs. */
        static VEDODU_VECTOR_INLINE float sumOf (Vec v) noexcept
        {
            if constexpr (n == 4)
                return (v[0] + v[1]) + (v[2] + v[3]);
            else
                return Lanes<n / 2>::sumOf (lower (v) + upper (v));
        }

        /** The largest lane, of bit patterns that are all positive. */
        static VEDODU_VECTOR_INLINE std::int32_t largestOf (Bits v) noexcept
        {
            if constexpr (n == 4)
                return std::max (std::max (v[0], v[1]), std::max (v[2], v[3]));
            else
            {
                using HalfBits = typename VectorTypes<n / 2>::Bits;
                const auto lo = (HalfBits) lower ((Vec) v), hi = (HalfBits) upper ((Vec) v);
                return Lanes<n / 2>::largestOf (lo > hi ? lo : hi);
            }
        }
    };

    /** fastTanh as the quotient x p / q, lane by lane, for |x| up to its
        limit; the denominator may come scaled, at no cost where the scale is
        fixed. */
    template <typename Vec>
    struct TanhQuotient
    {
        VEDODU_VECTOR_INLINE explicit TanhQuotient (Vec x, Vec scale = Vec{} + 1.0f) noexcept
        {
            const Vec x2 = x * x;
            numerator = x * curve::polynomial (x2, curve::p, Vec{} + 1.0f);
            denominator = curve::polynomial (x2, curve::q, scale);
        }

        Vec numerator, denominator;
    };

    /** The IRON band's curve, lane by lane. */
    template <typename Vec>
    VEDODU_VECTOR_INLINE Vec bandTanh (Vec x) noexcept
    {
        const Vec x2 = x * x;
        const Vec one = Vec{} + 1.0f;
        return x * curve::polynomial (x2, curve::bandP, one) / curve::polynomial (x2, curve::bandQ, one);
    }

    /** The IRON blend, 0.7 band + 0.15 tanh (2 band), as band M (band^2) /
        Q (band^2): Q the band curve's denominator at (2 band)^2, M = 0.7 Q +
        0.15 (2 P) with P its numerator's polynomial there. So the blend costs
        one quotient and no multiply of its own, and the curve's factor 2 none
        either. Coefficients from x^0 up, each rounded once from the exact
        value. */
    constexpr double blendScale (int j) noexcept
    {
        return j == 0 ? 1.0 : (double) ironCurveGain * ironCurveGain * blendScale (j - 1);
    }

    constexpr double blendQ (int j) noexcept
    {
        return (double) curve::bandQ[j] * blendScale (j);
    }

    constexpr double blendM (int j) noexcept
    {
        return ((double) ironCleanBlend * curve::bandQ[j] +
                (double) ironSaturatedBlend * ironCurveGain * curve::bandP[j]) *
               blendScale (j);
    }

    constexpr float ironBlendQ[] = {(float) blendQ (0), (float) blendQ (1), (float) blendQ (2), (float) blendQ (3)};
    constexpr float ironBlendM[] = {(float) blendM (0), (float) blendM (1), (float) blendM (2), (float) blendM (3)};
    static_assert (std::size (curve::bandP) == 4 && std::size (curve::bandQ) == 4);

    /** fastTanh's argument range. */
    template <typename Vec>
    VEDODU_VECTOR_INLINE Vec clampForTanh (Vec x) noexcept
    {
        return Lanes<(int) (sizeof (Vec) / sizeof (float))>::clamp (x, -curve::limit, curve::limit);
    }

    /** For a pick from two vectors of n lanes: the lower half from the first,
        the upper from the second. */
    template <int n>
    struct Halves
    {
        static constexpr int of (int i) { return i < n / 2 ? i : n + i; }
    };

    //==========================================================================
    /** How a block's frames sit in n lanes: n / 2 frames of left and right,
        or n frames of one channel. Either way a vector is two groups of
        n / 2 lanes. */
    template <bool stereo, int n>
    struct Layout
    {
        using V = Lanes<n>;
        using Vec = typename V::Vec;
        using Bits = typename V::Bits;
        static constexpr int group = n / 2;
        static constexpr int frames = stereo ? group : n;

        /** The frame of each lane, counted from the vector's first. */
        static constexpr Vec frameOfLane = V::generate ([] (int i) { return (float) (stereo ? i % group : i); });

        /** The lanes that hold the first `used` frames. */
        static VEDODU_VECTOR_INLINE Bits holds (int used) noexcept { return (Bits) (frameOfLane < (float) used); }

        static VEDODU_VECTOR_INLINE Vec read (const float* left, const float* right) noexcept
        {
            if constexpr (stereo)
                return join (left, right);
            else
                return V::load (left);
        }

        static VEDODU_VECTOR_INLINE void write (float* left, float* right, Vec v) noexcept
        {
            if constexpr (stereo)
            {
                const auto l = V::lower (v), r = V::upper (v);
                std::memcpy (left, &l, sizeof l);
                std::memcpy (right, &r, sizeof r);
            }
            else
            {
                V::store (left, v);
            }
        }

        /** A frame's weight for each lane. */
        static VEDODU_VECTOR_INLINE Vec weights (const float* w) noexcept { return stereo ? join (w, w) : V::load (w); }

        /** The memory after the first `used` frames of a vector of outputs. */
        static VEDODU_VECTOR_INLINE Vec lastOf (Vec out, int used) noexcept
        {
            if constexpr (stereo)
                return V::template pick<Halves<n>> (V::splat (out[used - 1]), V::splat (out[group + used - 1]));
            else
                return V::splat (out[used - 1]);
        }

    private:
        static VEDODU_VECTOR_INLINE Vec join (const float* lower, const float* upper) noexcept
        {
            typename V::Half l, u;
            std::memcpy (&l, lower, sizeof l);
            std::memcpy (&u, upper, sizeof u);
            return V::join (l, u);
        }
    };

    //==========================================================================
    /** A one-pole low-pass, s[n] = k s[n-1] + c x[n], a vector at a time,
        run with the powers of k its table holds. */
    template <int n>
    struct Pole
    {
        using V = Lanes<n>;
        using Vec = typename V::Vec;
        using Table = PoleLanes<n>;
        static constexpr int group = Table::frames;

        explicit Pole (const Table& t) noexcept :
            c (V::load (t.c)), powers (V::load (t.powers)), across (V::load (t.across))
        {
            for (int s = 0; s < Table::steps; ++s)
                shifted[s] = V::load (t.shifted[s]);
        }

        /** Lane i takes lane i - d of its group, or the group's first. */
        template <int d>
        struct Back
        {
            static constexpr int of (int i) { return i % group >= d ? i - d : i - i % group; }
        };

        /** Every lane takes lane `last` of its group. */
        template <int last>
        struct LastOfGroup
        {
            static constexpr int of (int i) { return i - i % group + last; }
        };

        /** Every lane takes lane `lane`. */
        template <int lane>
        struct Lane
        {
            static constexpr int of (int) { return lane; }
        };

        /** The outputs for the inputs x. `memory` holds the last output of
            each channel in its lanes; it is advanced over the whole vector,
            or (when `used` is given) over its first `used` frames. */
        template <bool stereo>
        VEDODU_VECTOR_INLINE Vec run (Vec x, Vec& memory, int used = 0) const noexcept
        {
            // Lane i gathers c x[j] k^(i-j) for the lanes j <= i of its group,
            // in steps of 1, 2, 4 ... lanes; the zeros in the weights drop what
            // the shuffles bring in.
            Vec e = c * x;
            [&]<int... s> (std::integer_sequence<int, s...>) __attribute__ ((always_inline))
            {
                ((e += shifted[s] * V::template pick<Back<1 << s>> (e)), ...);
            }
            (std::make_integer_sequence<int, Table::steps>{});

            Vec out;
            Vec next;

            if constexpr (stereo)
            {
                out = e + powers * memory;
                next = V::template pick<LastOfGroup<group - 1>> (e) + across * memory;
            }
            else
            {
                // The upper group follows on from the lower, in the same
                // arithmetic as a stereo vector's next group, so that a mono
                // channel comes out as the left of a stereo pair.
                const Vec middle = V::template pick<Lane<group - 1>> (e) + across * memory;
                out = e + powers * V::template pick<Halves<n>> (memory, middle);
                next = V::template pick<Lane<n - 1>> (e) + across * middle;
            }

            // The memory carried on hangs off the last one alone, so that
            // consecutive vectors overlap.
            memory = used == 0 ? next : Layout<stereo, n>::lastOf (out, used);
            return out;
        }

        Vec c, powers, across;
        Vec shifted[Table::steps];
    };

    /** Memories of both channels, each channel's in its lanes. */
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

    /** Gain, bias and the curve's value at the bias. */
    template <typename Vec>
    struct Transformer
    {
        Vec gain, bias, bend;
    };

    template <bool ramp, bool stereo, int n, typename Vec = typename Lanes<n>::Vec>
    VEDODU_VECTOR_INLINE Transformer<Vec> transformerAt (const Controls<ramp, stereo, n>& controls, Vec index) noexcept
    {
        const Vec d = controls.drive (index);
        Transformer<Vec> t;
        t.gain = 1.0f + driveGainSlope * d;
        t.bias = driveBiasSlope * d;
        // The signal's own curve, so that a quiet input's (tanh u - bend)
        // carries no offset between two approximations of tanh.
        t.bend = curve::nearZero (t.bias);
        return t;
    }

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

        const Pole<n> lowA (filters.lowA.template lanes<n>()), lowB (filters.lowB.template lanes<n>()),
            airPole (filters.air.template lanes<n>());
        Memories<stereo, n> m (channels);
        Bits peak{};

        const Vec none{};
        const Transformer steadyTransformer = transformerAt (controls, none);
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

            // Transformer. Input the gain cannot lift above the bias (silence)
            // gives exactly 0.
            pass (
                [&] (int v, const Vec& index, auto padded)
                {
                    const int i = o + v * frames;
                    Transformer<Vec> t = steadyTransformer;
                    if constexpr (ramp)
                        t = transformerAt (controls, index);
                    const Vec x = padded ? L::read (padL, padR) : L::read (left + i, stereo ? right + i : nullptr);

                    const Vec u = t.gain * x + t.bias;
                    Bits magnitude = V::bitsOf (u) & 0x7fffffff;
                    if constexpr (padded)
                        magnitude &= L::holds (used);
                    peak = magnitude > peak ? magnitude : peak;

                    // (tanh u - bend) / g, over one division; with a steady gain
                    // the quotient's denominator takes it in its coefficients.
                    Vec curve;
                    if constexpr (ramp)
                    {
                        const TanhQuotient<Vec> q (clampForTanh (u));
                        curve = (q.numerator - t.bend * q.denominator) / (q.denominator * t.gain);
                    }
                    else
                    {
                        const TanhQuotient<Vec> q (clampForTanh (u), t.gain);
                        // The bend fused before the division, as a ramp ending on
                        // these settings computes it: a ramp's last sample is the
                        // steady block's, bit for bit.
                        curve = (q.numerator - (t.bend / t.gain) * q.denominator) / q.denominator;
                    }
                    work[v] = (Vec) (V::bitsOf (curve) & ~(u == t.bias));
                });

            // IRON: the band between the 180 Hz and 420 Hz one-poles, added back
            // clean and through its own curve. The band stays within twice the
            // transformer's output, inside the curve's range.
            const auto band = [&] (int v, auto padded)
            {
                const int u = padded ? used : 0;
                const Vec y = work[v];
                return lowA.template run<stereo> (y, m.lowA, u) - lowB.template run<stereo> (y, m.lowB, u);
            };
            const auto blend = [&] (int v, const Vec& index, const Vec& b)
            {
                // r (0.7 band + 0.15 tanh 2 band) as one quotient, band M / Q;
                // a steady r goes into M's coefficients.
                const Vec x2 = b * b, one = V::splat (1.0f);
                const Vec q = curve::polynomial (x2, ironBlendQ, one);
                if constexpr (ramp)
                    work[v] += (controls.iron (index) * b) * curve::polynomial (x2, ironBlendM, one) / q;
                else
                    work[v] += b * curve::polynomial (x2, ironBlendM, steadyIron) / q;
            };

            // A mono vector's filters carry across its middle too, and their
            // chain with the curve's grows too long for the core to keep
            // enough vectors in flight: over a long run, the filters and the
            // curve run as two loops.
            if (stereo || whole < 8)
            {
                pass ([&] (int v, const Vec& index, auto padded) { blend (v, index, band (v, padded)); });
            }
            else
            {
                pass ([&] (int v, const Vec&, auto padded) { bands[v] = band (v, padded); });
                pass ([&] (int v, const Vec& index, auto) { blend (v, index, bands[v]); });
            }

            // AIR shelf: z plus its part above the 11 kHz one-pole; and the
            // meter's weighted sum of the output's power.
            Vec power{};
            pass (
                [&] (int v, const Vec& index, auto padded)
                {
                    const int i = o + v * frames;
                    const Vec z = work[v];
                    const Vec low = airPole.template run<stereo> (z, m.airLow, padded ? used : 0);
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
        { return same (m.lowA, 0.0f) && same (m.lowB, 0.0f) && same (m.airLow, 0.0f); };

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
            const auto bias = driveBiasSlope * controls.drive (Controls<ramp, stereo, n>::rampIndex (i));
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
} // namespace

VEDODU_TARGET_CLONES
void evaluateCurves (const float* x, float* wide, float* band, int n) noexcept
{
    using V = Lanes<8>;
    int i = 0;
    for (; i + V::count <= n; i += V::count)
    {
        const TanhQuotient q (clampForTanh (V::load (x + i)));
        V::store (wide + i, q.numerator / q.denominator);
        V::store (band + i, bandTanh (V::load (x + i)));
    }

    if (i < n)
    {
        float padded[V::count]{}, w[V::count], b[V::count];
        std::copy_n (x + i, (std::size_t) (n - i), padded);
        const TanhQuotient q (clampForTanh (V::load (padded)));
        V::store (w, q.numerator / q.denominator);
        V::store (b, bandTanh (V::load (padded)));
        std::copy_n (w, (std::size_t) (n - i), wide + i);
        std::copy_n (b, (std::size_t) (n - i), band + i);
    }
}

namespace
{
    /** The whole chain for one build, in vectors of n lanes: each build
        inlines it all. */
    template <int n>
    VEDODU_VECTOR_INLINE ChainResult runChain (float* left, float* right, int numSamples, const ChainFilters& filters,
                                               ChannelState* channels, ChainControls from, ChainControls to,
                                               const PowerAverage& meter, float meanSquare) noexcept
    {
        if (numSamples <= 0)
            return {0.0f, meanSquare};

        const bool ramp = !(same (from.drive, to.drive) && same (from.iron, to.iron) && same (from.air, to.air));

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

#if VEDODU_CHAIN_BUILDS
    /** Blocks shorter than this run in eight lanes in the x86-64-v4 build too. */
    constexpr int shortBlock = 64;

    VEDODU_BUILT_FOR ("x86-64-v4")
    ChainResult chainForV4 (float* left, float* right, int numSamples, const ChainFilters& filters,
                            ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                            float meanSquare) noexcept
    {
        // A short block is mostly the scans' and the chunk's set-up, which
        // cost more in sixteen lanes than the wider vectors give back.
        if (numSamples < shortBlock)
            return runChain<8> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);

        return runChain<16> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
    }

    VEDODU_BUILT_FOR ("x86-64-v3")
    ChainResult chainForV3 (float* left, float* right, int numSamples, const ChainFilters& filters,
                            ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                            float meanSquare) noexcept
    {
        return runChain<8> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
    }
#endif

    VEDODU_FLATTEN ChainResult chainForBaseline (float* left, float* right, int numSamples, const ChainFilters& filters,
                                                 ChannelState* channels, ChainControls from, ChainControls to,
                                                 const PowerAverage& meter, float meanSquare) noexcept
    {
        return runChain<8> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
    }
} // namespace

const char* nameOf (ChainBuild build) noexcept
{
    switch (build)
    {
        case ChainBuild::x86_64_v4:
            return "x86-64-v4";
        case ChainBuild::x86_64_v3:
            return "x86-64-v3";
        case ChainBuild::baseline:
            break;
    }
    return "baseline";
}

bool runsChainBuild (ChainBuild build) noexcept
{
#if VEDODU_CHAIN_BUILDS
    __builtin_cpu_init();
    switch (build)
    {
        case ChainBuild::x86_64_v4:
            return __builtin_cpu_supports ("x86-64-v4");
        case ChainBuild::x86_64_v3:
            return __builtin_cpu_supports ("x86-64-v3");
        case ChainBuild::baseline:
            break;
    }
#endif
    return build == ChainBuild::baseline;
}

ChainBuild chainBuild() noexcept
{
    static const ChainBuild picked = []
    {
        constexpr ChainBuild all[] = {ChainBuild::baseline, ChainBuild::x86_64_v3, ChainBuild::x86_64_v4};
        ChainBuild widest = ChainBuild::baseline;
        for (const auto b : all)
            if (runsChainBuild (b))
                widest = b;

        if (const char* name = std::getenv ("VEDODU_CHAIN_BUILD"))
            for (const auto b : all)
                if (std::strcmp (name, nameOf (b)) == 0 && runsChainBuild (b))
                    return b;

        return widest;
    }();
    return picked;
}

ChainResult processChainIn (ChainBuild build, float* left, float* right, int numSamples, const ChainFilters& filters,
                            ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                            float meanSquare) noexcept
{
#if VEDODU_CHAIN_BUILDS
    if (build == ChainBuild::x86_64_v4)
        return chainForV4 (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
    if (build == ChainBuild::x86_64_v3)
        return chainForV3 (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
#else
    (void) build;
#endif
    return chainForBaseline (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
}

ChainResult processChain (float* left, float* right, int numSamples, const ChainFilters& filters,
                          ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                          float meanSquare) noexcept
{
    return processChainIn (chainBuild(), left, right, numSamples, filters, channels, from, to, meter, meanSquare);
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
        const int two = (int) std::bit_floor ((unsigned) j);
        power[j] = two == j ? power[j / 2] * power[j / 2] : power[two] * power[j - two];
    }

    for (int i = 0; i < lanes; ++i)
    {
        const int j = i % frames;
        c[i] = coefficient;
        for (int s = 0; s < steps; ++s)
            shifted[s][i] = j >= (1 << s) ? power[1 << s] : 0.0f;
        powers[i] = power[j + 1];
        across[i] = power[frames];
    }
}

template struct PoleLanes<8>;
template struct PoleLanes<16>;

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
    using V = Lanes<8>;
    for (int o = 0; o < numSamples; o += chunk)
    {
        const int m = std::min (chunk, numSamples - o);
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
        for (; i < m; ++i)
            sum += (l[i] * l[i] + (r != nullptr ? r[i] * r[i] : 0.0f)) * inverse[i];

        meanSquare = fold (meanSquare, r != nullptr ? 0.5f * sum : sum, m);
    }

    return meanSquare;
}

} // namespace vedodu
