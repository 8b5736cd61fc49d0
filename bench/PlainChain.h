#pragma once

// The console chain written the obvious way, one sample at a time with the C
// library's tanh: the baseline the optimised chain is measured against.

#include <ConsoleChain.h>

namespace vedodu::baseline
{
//==============================================================================
/**
    Runs the console chain in place over one block.

    The controls are ramped linearly from `from` to `to`: each running value is
    advanced by its step before the sample uses it, so the last sample runs at
    the target. `right` may be null for a mono buffer.

    @returns the block's largest |g x + b| over both channels, the driven level
             the saturation figure is taken from.
*/
inline float processChainPlain (float* left, float* right, int numSamples, const ChainCoefficients& coefs,
                                ChannelState* channels, ChainControls from, ChainControls to) noexcept
{
    using stages::AirShelf;
    using stages::IronBand;
    using stages::Transformer;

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
        const float z =
            y + IronBand::cleanBlend * r * band + IronBand::saturatedBlend * r * std::tanh (IronBand::curveGain * band);

        m.airLow += coefs.air * (z - m.airLow);
        return z + AirShelf::depth * a * (z - m.airLow);
    };

    for (int i = 0; i < numSamples; ++i)
    {
        d += driveStep;
        r += ironStep;
        a += airStep;

        const float g = 1.0f + Transformer::gainSlope * d;
        const float b = Transformer::biasSlope * d;
        const float t0 = std::tanh (b);

        left[i] = runChannel (left[i], channels[0], g, b, t0);

        if (right != nullptr)
            right[i] = runChannel (right[i], channels[1], g, b, t0);
    }

    return peak;
}

} // namespace vedodu::baseline
