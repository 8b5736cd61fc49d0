#pragma once

// The chain's vector machinery: the compiler's portable vector types, how a
// block's frames sit in their lanes, and the one-pole low-pass run a vector at
// a time as a prefix scan. Everything here has internal linkage and is always
// inlined: each build of the chain takes its own copy in its own registers.

#include "../ConsoleChain.h"
#include "Values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vedodu
{
namespace
{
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

} // namespace
} // namespace vedodu
