#pragma once

#include "../vector/TanhFits.h"

namespace vedodu::stages
{
//==============================================================================
/**
    The input transformer: DRIVE's gain g = 1 + 3 v and bias b = 0.1 v into the
    wide tanh curve, level-compensated and with the bias's own offset taken
    out, (tanh (g x + b) - tanh b) / g. Silence stays exactly silent.
*/
struct Transformer
{
    static constexpr float gainSlope = 3.0f; ///< the drive gain 1 + 3 v
    static constexpr float biasSlope = 0.1f; ///< the curve's bias 0.1 v, for the even harmonics

    /** Gain, bias and the curve's value at the bias, for a DRIVE value (or a lane of them). */
    template <typename T>
    struct At
    {
        VEDODU_VECTOR_INLINE explicit At (T drive) noexcept :
            gain (1.0f + gainSlope * drive), bias (biasSlope * drive),
            // The signal's own curve, so that a quiet input's (tanh u - bend)
            // carries no offset between two approximations of tanh.
            bend (curve::nearZero (bias))
        {
        }

        T gain, bias, bend;
    };

    /** The driven level u = g x + b, whose peak gives the saturation figure. */
    template <typename T>
    static VEDODU_VECTOR_INLINE T driven (const At<T>& t, T x) noexcept
    {
        return t.gain * x + t.bias;
    }

    /** The stage's output for the driven level u: (tanh u - bend) / g, over one
        division, and exactly 0 where the gain cannot lift the input above the
        bias. With a steady gain the quotient's denominator takes it in its
        coefficients. */
    template <bool steady, typename T>
    static VEDODU_VECTOR_INLINE T shaped (const At<T>& t, T u) noexcept
    {
        T out;
        if constexpr (steady)
        {
            const curve::TanhQuotient<T> q (curve::clampForTanh (u), t.gain);
            // The bend fused before the division, as a ramp ending on these
            // settings computes it: a ramp's last sample is the steady
            // block's, bit for bit.
            out = (q.numerator - (t.bend / t.gain) * q.denominator) / q.denominator;
        }
        else
        {
            const curve::TanhQuotient<T> q (curve::clampForTanh (u));
            out = (q.numerator - t.bend * q.denominator) / (q.denominator * t.gain);
        }
        return values::zeroWhere (values::exactlyEqual (u, t.bias), out);
    }
};
} // namespace vedodu::stages
