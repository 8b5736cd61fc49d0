#pragma once

#include "../vector/TanhFits.h"
#include "OnePole.h"

#include <iterator>

namespace vedodu::stages
{
//==============================================================================
/**
    IRON: the low-mid band between a 420 Hz and a 180 Hz one-pole, added back
    to the signal part clean and part through its own curve, in proportion to
    IRON's value r: y + r (0.7 band + 0.15 tanh (2 band)).
*/
struct IronBand
{
    static constexpr float upperHz = 420.0f;
    static constexpr float lowerHz = 180.0f;
    static constexpr float upperOmega = twoPi * upperHz;
    static constexpr float lowerOmega = twoPi * lowerHz;
    static constexpr float cleanBlend = 0.7f;
    static constexpr float saturatedBlend = 0.15f;
    static constexpr float curveGain = 2.0f;

    /** The two one-poles' coefficients at a (floored) sample rate. */
    static float upperCoefficient (float fs) noexcept { return onePole (upperOmega, fs); }
    static float lowerCoefficient (float fs) noexcept { return onePole (lowerOmega, fs); }

    /** The band: the upper low-pass's output less the lower's. It stays
        within twice the transformer's output, inside the band curve's range. */
    template <typename T>
    static VEDODU_VECTOR_INLINE T band (T upperLow, T lowerLow) noexcept
    {
        return upperLow - lowerLow;
    }

    /** The blend, 0.7 band + 0.15 tanh (2 band), as band M (band^2) /
        Q (band^2): Q the band curve's denominator at (2 band)^2, M = 0.7 Q +
        0.15 (2 P) with P its numerator's polynomial there. So the blend costs
        one quotient and no multiply of its own, and the curve's factor 2 none
        either. Coefficients from x^0 up, each rounded once from the exact
        value. */
    static constexpr double blendScale (int j) noexcept
    {
        return j == 0 ? 1.0 : (double) curveGain * curveGain * blendScale (j - 1);
    }

    static constexpr double blendQ (int j) noexcept { return (double) curve::bandQ[j] * blendScale (j); }

    static constexpr double blendM (int j) noexcept
    {
        return ((double) cleanBlend * curve::bandQ[j] + (double) saturatedBlend * curveGain * curve::bandP[j]) *
               blendScale (j);
    }

    /** What the band adds to the signal at IRON's value r. A steady r goes
        into M's coefficients. */
    template <bool steady, typename T>
    static VEDODU_VECTOR_INLINE T added (T band, T r) noexcept
    {
        static constexpr float denominatorQ[] = {(float) blendQ (0), (float) blendQ (1), (float) blendQ (2),
                                                 (float) blendQ (3)};
        static constexpr float numeratorM[] = {(float) blendM (0), (float) blendM (1), (float) blendM (2),
                                               (float) blendM (3)};
        static_assert (std::size (curve::bandP) == 4 && std::size (curve::bandQ) == 4);

        const T x2 = band * band, one = T{} + 1.0f;
        const T quotient = curve::polynomial (x2, denominatorQ, one);
        if constexpr (steady)
            return band * curve::polynomial (x2, numeratorM, r) / quotient;
        else
            return (r * band) * curve::polynomial (x2, numeratorM, one) / quotient;
    }
};
} // namespace vedodu::stages
