#pragma once

#include "../vector/Values.h"

#include <cmath>

namespace vedodu::stages
{
//==============================================================================
/**
    The level meter's average, the first half of its ballistics (the editor's
    needle eases towards what it gives): a one-pole average of the mean of two
    channels' power, ms <- ms + c (q - ms) for every sample, over 100 ms.

    Done in chunks of up to 256 samples as one weighted sum per chunk,
    ms' = k^m ms + c k^(m-1) sum (q[i] k^-i), with k = 1 - c and the powers of
    k tabled when the coefficient is set, so that the sum vectorises instead of
    waiting on the previous sample, and can be gathered by any pass that
    already holds the samples.
*/
class LevelAverage
{
public:
    /** The average's time constant in seconds: the mean square follows the
        power over 100 ms, so the level, its square root, over 200 ms. */
    static constexpr float averageSeconds = 0.1f;

    /** The coefficient c at a sample rate. */
    static float coefficientFor (float fs) noexcept { return 1.0f - std::exp (-1.0f / (averageSeconds * fs)); }

    /** Samples per weighted sum, counted from the start of a block. */
    static constexpr int chunk = 256;

    /** Starts with c = 0: an average that never moves. */
    LevelAverage() noexcept { setCoefficient (0.0f); }

    /** Sets the coefficient c (0 <= c < 1) and tables its powers. */
    void setCoefficient (float coefficient) noexcept;

    /** The mean square after running `right` (or, when null, `left` alone)
        through the average. */
    float run (const float* left, const float* right, int numSamples, float meanSquare) const noexcept;

    /** The weights k^-j of a chunk's samples, j = 0 ... chunk - 1. */
    const float* weights() const noexcept { return inverse; }

    /** A sample's (or a lane's) part of its chunk's weighted sum: its power
        times its weight. */
    template <typename T>
    static VEDODU_VECTOR_INLINE T weighted (T out, T weight) noexcept
    {
        return out * out * weight;
    }

    /** The mean square after a chunk of m samples (1 <= m <= chunk) whose
        weighted sum of power is `weightedSum`. */
    float fold (float meanSquare, float weightedSum, int m) const noexcept
    {
        return power[m] * meanSquare + coef * power[m - 1] * weightedSum;
    }

private:
    float coef = 0.0f;
    alignas (64) float power[chunk + 1]{}; // k^j
    alignas (64) float inverse[chunk]{};   // k^-j
};
} // namespace vedodu::stages

namespace vedodu
{
/** The meter's average, by the name the chain's callers know it. */
using PowerAverage = stages::LevelAverage;
} // namespace vedodu
