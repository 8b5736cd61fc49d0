#pragma once

#include <cmath>

namespace vedodu
{

//==============================================================================
/** Filter memories of one channel of the console chain. */
struct ChannelState
{
    float lowA = 0.0f;   ///< 420 Hz low-pass memory
    float lowB = 0.0f;   ///< 180 Hz low-pass memory
    float airLow = 0.0f; ///< 11 kHz low-pass memory

    /** True when every memory holds a finite number. */
    bool isFinite() const noexcept { return std::isfinite (lowA) && std::isfinite (lowB) && std::isfinite (airLow); }
};

/** The three one-pole coefficients the chain runs with. */
struct ChainCoefficients
{
    float lowA = 0.0f; ///< IRON upper corner, 420 Hz
    float lowB = 0.0f; ///< IRON lower corner, 180 Hz
    float air = 0.0f;  ///< AIR corner, 11 kHz
};

/** Values of DRIVE, IRON and AIR, each 0..1. */
struct ChainControls
{
    float drive = 0.0f;
    float iron = 0.0f;
    float air = 0.0f;
};

//==============================================================================
namespace chain
{
    constexpr float lowestSampleRate = 8000.0f;
    constexpr float twoPi = 6.283185307179586f;
    constexpr float ironUpperOmega = twoPi * 420.0f;
    constexpr float ironLowerOmega = twoPi * 180.0f;
    constexpr float airOmega = twoPi * 11000.0f;
    constexpr float driveGainSlope = 3.0f;
    constexpr float driveBiasSlope = 0.1f;
    constexpr float ironCleanBlend = 0.7f;
    constexpr float ironSaturatedBlend = 0.15f;
    constexpr float ironCurveGain = 2.0f;
    constexpr float airShelfDepth = 1.5f;
    constexpr float saturationFloor = 0.001f;

    /** Coefficient of a one-pole low-pass: 1 - exp (-omega / fs). */
    inline float onePole (float omega, float fs) noexcept
    {
        return 1.0f - std::exp (-omega / fs);
    }

    /** Coefficients for a stored (already floored) sample rate. */
    inline ChainCoefficients coefficientsFor (float fs) noexcept
    {
        return {onePole (ironUpperOmega, fs), onePole (ironLowerOmega, fs), onePole (airOmega, fs)};
    }

    /** Saturation figure in dB for the block's peak driven level p. */
    inline float saturationDbForPeak (float p) noexcept
    {
        return p > saturationFloor ? 20.0f * std::log10 (p / std::tanh (p)) : 0.0f;
    }
} // namespace chain

//==============================================================================
/**
    Runs the console chain in place over one block.

    The controls are ramped linearly from `from` to `to`: each running value is
    advanced by its step before the sample uses it, so the last sample runs at
    the target. `right` may be null for a mono buffer.

    @returns the block's largest |g x + b| over both channels, the driven level
             the saturation figure is taken from.
*/
inline float processChain (float* left, float* right, int numSamples, const ChainCoefficients& coefs,
                           ChannelState* channels, ChainControls from, ChainControls to) noexcept
{
    using namespace chain;

    const auto n = (float) numSamples;
    const float driveStep = (to.drive - from.drive) / n;
    const float ironStep = (to.iron - from.iron) / n;
    const float airStep = (to.air - from.air) / n;

    float d = from.drive, r = from.iron, a = from.air;
    float peak = 0.0f;

    auto runChannel = [&] (float x, ChannelState& m, float g, float b, float t0) noexcept
    {
        const float u = g * x + b;
        peak = std::fmax (peak, std::fabs (u));

        const float y = (std::tanh (u) - t0) / g;

        m.lowA += coefs.lowA * (y - m.lowA);
        m.lowB += coefs.lowB * (y - m.lowB);
        const float band = m.lowA - m.lowB;
        const float z = y + ironCleanBlend * r * band + ironSaturatedBlend * r * std::tanh (ironCurveGain * band);

        m.airLow += coefs.air * (z - m.airLow);
        return z + airShelfDepth * a * (z - m.airLow);
    };

    for (int i = 0; i < numSamples; ++i)
    {
        d += driveStep;
        r += ironStep;
        a += airStep;

        const float g = 1.0f + driveGainSlope * d;
        const float b = driveBiasSlope * d;
        const float t0 = std::tanh (b);

        left[i] = runChannel (left[i], channels[0], g, b, t0);

        if (right != nullptr)
            right[i] = runChannel (right[i], channels[1], g, b, t0);
    }

    return peak;
}

} // namespace vedodu
