#pragma once

#include "../vector/Values.h"
#include "OnePole.h"

namespace vedodu::stages
{
//==============================================================================
/**
    AIR: a high shelf, the signal plus its part above an 11 kHz one-pole,
    1.5 times AIR's value a: z + 1.5 a (z - lowpass (z)).
*/
struct AirShelf
{
    static constexpr float cornerHz = 11000.0f;
    static constexpr float omega = twoPi * cornerHz;
    static constexpr float depth = 1.5f; ///< the shelf's lift at full AIR, 1 + 1.5: +8 dB

    /** The one-pole's coefficient at a (floored) sample rate. */
    static float coefficient (float fs) noexcept { return onePole (omega, fs); }

    /** The stage's output for z at AIR's value a, given the low-pass's output for z. */
    template <typename T>
    static VEDODU_VECTOR_INLINE T shelved (T z, T low, T a) noexcept
    {
        return z + depth * a * (z - low);
    }
};
} // namespace vedodu::stages
