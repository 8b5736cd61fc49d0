#pragma once

#include <cmath>

namespace vedodu::stages
{
//==============================================================================
constexpr float twoPi = 6.283185307179586f;

/** Coefficient of a one-pole low-pass at angular frequency omega: 1 - exp (-omega / fs). */
inline float onePole (float omega, float fs) noexcept
{
    return 1.0f - std::exp (-omega / fs);
}

/** A one-pole low-pass run a sample at a time, s <- (1 - c) s + c x: what the
    chain's vector scan computes, for a stage's scalar step. */
struct ScalarPole
{
    float c = 0.0f;

    float run (float x, float& memory) const noexcept
    {
        memory = (1.0f - c) * memory + c * x;
        return memory;
    }
};
} // namespace vedodu::stages
