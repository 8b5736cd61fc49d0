#pragma once

#include "Values.h"

#include <cstddef>

namespace vedodu
{
//==============================================================================
/** The chain's two tanh curves: rational functions x P(x^2) / Q(x^2) fitted
    for the least largest error in single precision, and branch-free so that
    loops over them vectorise. tanh (0) is exactly 0 for both. */
namespace curve
{
    /** Any argument: clamped to +-9, where tanh is within 3e-8 of its limit;
        within 3.7e-7 of tanh for every float (3.3e-7 with fused multiply-adds).
        Coefficients from x^0 up. */
    constexpr float limit = 9.0f;
    constexpr float p[] = {0.9999998807907104f, 0.1337180882692337f, 0.0034849720541387796f, 2.0446983398869634e-05f,
                           1.3152940070426666e-08f};
    constexpr float q[] = {1.0f, 0.46705105900764465f, 0.025835752487182617f, 0.0003268822911195457f,
                           7.689193353144219e-07f};

    /** The IRON band's argument, which never leaves +-4.4: no clamp, and fewer
        terms for the same bound: within 3.4e-7 of tanh on +-4.6 (2.8e-7 fused). */
    constexpr float bandRange = 4.6f;
    constexpr float bandP[] = {0.9999998807907104f, 0.12564750015735626f, 0.00252627395093441f, 5.301611508912174e-06f};
    constexpr float bandQ[] = {1.0f, 0.4589799642562866f, 0.02218743786215782f, 0.00017124465375673026f};

    /** The wide curve's own series about 0 up to x^7, x (s0 + s1 x^2 + ...),
        for the transformer's bias (0 ... 0.1): it follows the curve there to
        within 3e-11, where a series of tanh would differ from the curve by
        the curve's own error. */
    constexpr double series0 = p[0];
    constexpr double series1 = p[1] - (double) q[1] * series0;
    constexpr double series2 = p[2] - (double) q[1] * series1 - (double) q[2] * series0;
    constexpr double series3 = p[3] - (double) q[1] * series2 - (double) q[2] * series1 - (double) q[3] * series0;

    template <typename T>
    VEDODU_VECTOR_INLINE T nearZero (T x) noexcept
    {
        const T x2 = x * x;
        return x * ((float) series0 + x2 * ((float) series1 + x2 * ((float) series2 + x2 * (float) series3)));
    }

    /** c[0] + c[1] x2 + c[2] x2^2 + ..., each coefficient times `scale`. */
    template <typename T, std::size_t n>
    VEDODU_VECTOR_INLINE T polynomial (T x2, const float (&c)[n], T scale) noexcept
    {
        T r = c[n - 1] * scale;
        for (std::size_t i = n - 1; i-- > 0;)
            r = r * x2 + c[i] * scale;
        return r;
    }

    /** The wide curve's argument range. */
    template <typename T>
    VEDODU_VECTOR_INLINE T clampForTanh (T x) noexcept
    {
        return values::clamp (x, -limit, limit);
    }

    /** The wide curve as the quotient x p / q, lane by lane, for |x| up to its
        limit; the denominator may come scaled, at no cost where the scale is
        fixed. */
    template <typename T>
    struct TanhQuotient
    {
        VEDODU_VECTOR_INLINE explicit TanhQuotient (T x, T scale = T{} + 1.0f) noexcept
        {
            const T x2 = x * x;
            numerator = x * polynomial (x2, p, T{} + 1.0f);
            denominator = polynomial (x2, q, scale);
        }

        T numerator, denominator;
    };

    /** The IRON band's curve, lane by lane. */
    template <typename T>
    VEDODU_VECTOR_INLINE T bandTanh (T x) noexcept
    {
        const T x2 = x * x;
        const T one = T{} + 1.0f;
        return x * polynomial (x2, bandP, one) / polynomial (x2, bandQ, one);
    }
} // namespace curve

/** tanh to within 3.7e-7 absolute: the chain's curve for any argument. */
inline float fastTanh (float x) noexcept
{
    const curve::TanhQuotient<float> q (curve::clampForTanh (x));
    return q.numerator / q.denominator;
}
} // namespace vedodu
