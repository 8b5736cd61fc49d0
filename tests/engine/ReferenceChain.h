/*
 * Computes the expected output sample by sample: gain and bias into tanh, a low band added back,
 * then a high band added on top. The constructor fixes the filter coefficients for one sample
 * rate, and each call to process() carries on from the filter states and controls the previous
 * call left, so blocks must be passed in playing order.
 */
#pragma once

// A float64 model of the console chain written straight from its formulas,
// independent of the plug-in's own code, to check the plug-in against.

#include <cmath>
#include <vector>

namespace reference
{
struct Controls
{
    double drive = 0.3, iron = 0.3, air = 0.3;
};

class Chain
{
public:
    explicit Chain (double sampleRate)
    {
        const double fs = std::fmax (sampleRate, 8000.0);
        const double twoPi = 2.0 * 3.14159265358979323846;
        // One-pole low-pass coefficients: 420 Hz at 48000 Hz gives 1 - exp (-0.05498), about
        // 0.0535.
        cA = 1.0 - std::exp (-twoPi * 420.0 / fs);
        cB = 1.0 - std::exp (-twoPi * 180.0 / fs);
        cAir = 1.0 - std::exp (-twoPi * 11000.0 / fs);
    }

    /** Processes one block in place, ramping from the previous block's
        controls (or starting at `target` after construction). */
    double process (std::vector<double>& left, std::vector<double>* right, Controls target)
    {
        const auto n = (double) left.size();

        if (first)
        {
            last = target;
            first = false;
        }

        double peak = 0.0;

        for (size_t i = 0; i < left.size(); ++i)
        {
            // Counting from i + 1 makes the last sample land on the target: four samples use 0.25,
            // 0.5, 0.75 and 1.
            const double k = (double) (i + 1) / n;
            const double d = last.drive + (target.drive - last.drive) * k;
            const double r = last.iron + (target.iron - last.iron) * k;
            const double a = last.air + (target.air - last.air) * k;
            const double g = 1.0 + 3.0 * d, b = 0.1 * d, t0 = std::tanh (b);

            auto run = [&] (double x, State& m)
            {
                const double u = g * x + b;
                peak = std::fmax (peak, std::fabs (u));
                // Subtracting t0 removes the offset of the bias, so silence stays silent.
                const double y = (std::tanh (u) - t0) / g;
                m.lowA += cA * (y - m.lowA);
                m.lowB += cB * (y - m.lowB);
                const double band = m.lowA - m.lowB;
                const double z = y + 0.7 * r * band + 0.15 * r * std::tanh (2.0 * band);
                m.airLow += cAir * (z - m.airLow);
                return z + 1.5 * a * (z - m.airLow);
            };

            left[i] = run (left[i], states[0]);

            if (right != nullptr)
                (*right)[i] = run ((*right)[i], states[1]);
        }

        last = target;
        return peak;
    }

private:
    struct State
    {
        double lowA = 0, lowB = 0, airLow = 0;
    };

    double cA, cB, cAir;
    State states[2];
    Controls last;
    bool first = true;
};
} // namespace reference
