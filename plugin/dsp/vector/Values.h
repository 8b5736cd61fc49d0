#pragma once

#include <type_traits>

//==============================================================================
/** Functions that take or give vectors are always inlined, at every
    optimisation level: a copy built for one instruction set, called from code
    built for another, would pass them in different registers. */
#if defined(__GNUC__)
#define VEDODU_VECTOR_INLINE inline __attribute__ ((always_inline))
#else
#define VEDODU_VECTOR_INLINE inline
#endif

namespace vedodu::values
{
/* What a stage's step does with its values beyond arithmetic, spelled once for
   a float and for the compiler's vectors of floats, so that the same step runs
   one sample or a vector of lanes. */

/** x limited to lo..hi, lane by lane. */
template <typename T>
VEDODU_VECTOR_INLINE T clamp (T x, float lo, float hi) noexcept
{
    x = x > hi ? T{} + hi : x;
    return x < lo ? T{} + lo : x;
}

/** Where a equals b exactly: a bool for a float, a lane mask for a vector.
    The framework's juce::exactlyEqual, for the chain's code, which does without
    the framework and compares vectors too. */
template <typename T>
VEDODU_VECTOR_INLINE constexpr auto exactlyEqual (T a, T b) noexcept
{
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfloat-equal"
#endif
    return a == b;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

/** v, with +0.0 wherever `where` holds (a bool for a float, a lane mask for
    a vector, as its comparisons give). */
template <typename T, typename Mask>
VEDODU_VECTOR_INLINE T zeroWhere (Mask where, T v) noexcept
{
    if constexpr (std::is_same_v<T, float>)
        return where ? 0.0f : v;
    else
        return (T) ((Mask) v & ~where);
}
} // namespace vedodu::values
