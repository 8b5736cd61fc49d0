#include "ConsoleChain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

// The chain runs as a few passes over short chunks: the memoryless stages
// (both tanh curves, the ramps) as plain loops the compiler vectorises, and
// the one-pole recursions as tight scalar loops that run both channels'
// filters side by side. Built twice, for baseline x86-64 and for AVX2 with
// FMA, and picked at load time.

// ThreadSanitizer instruments the load-time picker, which then runs before
// the sanitizer is set up: its builds take the baseline only.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) &&                           \
    !defined(__SANITIZE_THREAD__)
#define VEDODU_TARGET_CLONES __attribute__ ((target_clones ("avx2,fma", "default"), flatten))
#else
#define VEDODU_TARGET_CLONES
#endif

namespace vedodu
{
namespace
{
    using namespace chain;

    /** Exact comparison, spelled so that it says it means it. */
    inline bool same (float a, float b) noexcept
    {
        return std::equal_to<float>() (a, b);
    }

    /** Fills the per-sample controls of a ramping chunk: samples o + 1 ...
        o + m of a ramp from `from` in steps of `step`. */
    inline void rampControls (ChainScratch& s, int o, int m, ChainControls from, ChainControls step) noexcept
    {
        for (int i = 0; i < m; ++i)
        {
            const auto k = (float) (o + i + 1);
            const float d = from.drive + step.drive * k;
            s.gain[i] = 1.0f + driveGainSlope * d;
            s.bias[i] = driveBiasSlope * d;
            s.iron[i] = from.iron + step.iron * k;
            s.air[i] = from.air + step.air * k;
        }

        for (int i = 0; i < m; ++i)
            s.bend[i] = fastTanh (s.bias[i]);
    }

    /** Transformer stage of one channel; returns the chunk's peak |u|. Input
        that the gain cannot lift above the bias (silence) gives exactly 0. */
    template <bool ramp>
    inline float transformer (const float* x, float* y, int m, const ChainScratch& s, float g, float b, float t0,
                              float peak) noexcept
    {
        const float invG = 1.0f / g;

        // The peak is kept as the bits of |u|: for non-negative floats their
        // order is the integers' order, and an integer max vectorises.
        std::int32_t peakBits = std::bit_cast<std::int32_t> (peak);

        for (int i = 0; i < m; ++i)
        {
            const float gi = ramp ? s.gain[i] : g;
            const float bi = ramp ? s.bias[i] : b;
            const float ti = ramp ? s.bend[i] : t0;

            const float u = gi * x[i] + bi;
            const std::int32_t magnitude = std::bit_cast<std::int32_t> (u) & 0x7fffffff;
            peakBits = magnitude > peakBits ? magnitude : peakBits;

            const float curve = fastTanh (u) - ti;
            const float yi = ramp ? curve / gi : curve * invG;
            y[i] = same (u, bi) ? 0.0f : yi;
        }

        return std::bit_cast<float> (peakBits);
    }

    /** A one-pole low-pass run over a chunk: out[i] is the memory after x[i].

        s[n] = k s[n-1] + c x[n], taken four samples at a time, so that the
        loop-carried dependency is one multiply-add per four samples rather
        than per sample; the outputs in between hang off it. */
    struct OnePole
    {
        explicit OnePole (float coef) noexcept : c (coef), k (1.0f - coef), k2 (k * k), k3 (k2 * k), k4 (k2 * k2) {}

        void run (const float* x, float* out, int m, float& memory) const noexcept
        {
            float st = memory;
            int i = 0;

            for (; i + 4 <= m; i += 4)
            {
                const float e0 = c * x[i], e1 = c * x[i + 1], e2 = c * x[i + 2], e3 = c * x[i + 3];
                const float w1 = e0 * k + e1;
                const float w2 = w1 * k + e2;
                const float w3 = w2 * k + e3;
                out[i] = st * k + e0;
                out[i + 1] = st * k2 + w1;
                out[i + 2] = st * k3 + w2;
                st = st * k4 + w3;
                out[i + 3] = st;
            }

            for (; i < m; ++i)
            {
                st = st * k + c * x[i];
                out[i] = st;
            }

            memory = st;
        }

        float c, k, k2, k3, k4;
    };

    /** Two one-poles over the same input, keeping only their difference: the
        band between the two corners, in one pass. */
    inline void runBand (const OnePole& fa, const OnePole& fb, const float* x, float* band, int m, float& memoryA,
                         float& memoryB) noexcept
    {
        float a = memoryA, b = memoryB;
        int i = 0;

        for (; i + 4 <= m; i += 4)
        {
            const float x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];

            const float ea0 = fa.c * x0, ea1 = fa.c * x1, ea2 = fa.c * x2, ea3 = fa.c * x3;
            const float wa1 = ea0 * fa.k + ea1, wa2 = wa1 * fa.k + ea2, wa3 = wa2 * fa.k + ea3;
            const float eb0 = fb.c * x0, eb1 = fb.c * x1, eb2 = fb.c * x2, eb3 = fb.c * x3;
            const float wb1 = eb0 * fb.k + eb1, wb2 = wb1 * fb.k + eb2, wb3 = wb2 * fb.k + eb3;

            band[i] = (a * fa.k + ea0) - (b * fb.k + eb0);
            band[i + 1] = (a * fa.k2 + wa1) - (b * fb.k2 + wb1);
            band[i + 2] = (a * fa.k3 + wa2) - (b * fb.k3 + wb2);
            a = a * fa.k4 + wa3;
            b = b * fb.k4 + wb3;
            band[i + 3] = a - b;
        }

        for (; i < m; ++i)
        {
            a = a * fa.k + fa.c * x[i];
            b = b * fb.k + fb.c * x[i];
            band[i] = a - b;
        }

        memoryA = a;
        memoryB = b;
    }

    /** IRON: the band between the 180 Hz and 420 Hz one-poles, added back
        clean and through its own curve; z replaces y. */
    template <bool ramp>
    inline void iron (float* y, float* band, int m, ChannelState& st, const ChainCoefficients& c, const ChainScratch& s,
                      float r) noexcept
    {
        runBand (OnePole (c.lowA), OnePole (c.lowB), y, band, m, st.lowA, st.lowB);

        for (int i = 0; i < m; ++i)
        {
            const float ri = ramp ? s.iron[i] : r;
            y[i] += ri * (ironCleanBlend * band[i] + ironSaturatedBlend * fastTanh (ironCurveGain * band[i]));
        }
    }

    /** AIR shelf: z plus its part above the 11 kHz one-pole, written to out. */
    template <bool ramp>
    inline void airShelf (const float* z, float* low, float* out, int m, ChannelState& st, const ChainScratch& s,
                          float a, float coef) noexcept
    {
        OnePole (coef).run (z, low, m, st.airLow);

        for (int i = 0; i < m; ++i)
        {
            const float ai = ramp ? s.air[i] : a;
            out[i] = z[i] + airShelfDepth * ai * (z[i] - low[i]);
        }
    }

    template <bool ramp>
    float runChunk (float* left, float* right, int o, int m, const ChainCoefficients& coefs, ChannelState* channels,
                    ChainControls from, ChainControls step, ChainScratch& s, float peak) noexcept
    {
        const float g = 1.0f + driveGainSlope * from.drive;
        const float b = driveBiasSlope * from.drive;
        const float t0 = ramp ? 0.0f : fastTanh (b);

        if (ramp)
            rampControls (s, o, m, from, step);

        float* const io[2] = {left, right};

        for (int ch = 0; ch < 2 && io[ch] != nullptr; ++ch)
        {
            float* x = io[ch] + o;
            peak = transformer<ramp> (x, s.y, m, s, g, b, t0, peak);
            iron<ramp> (s.y, s.lowA, m, channels[ch], coefs, s, from.iron);
            airShelf<ramp> (s.y, s.lowA, x, m, channels[ch], s, from.air, coefs.air);
        }

        return peak;
    }
} // namespace

VEDODU_TARGET_CLONES
float processChain (float* left, float* right, int numSamples, const ChainCoefficients& coefs, ChannelState* channels,
                    ChainControls from, ChainControls to, ChainScratch& scratch) noexcept
{
    if (numSamples <= 0)
        return 0.0f;

    const bool ramp = !(same (from.drive, to.drive) && same (from.iron, to.iron) && same (from.air, to.air));
    const auto n = (float) numSamples;
    const ChainControls step{(to.drive - from.drive) / n, (to.iron - from.iron) / n, (to.air - from.air) / n};
    float peak = 0.0f;

    for (int o = 0; o < numSamples; o += ChainScratch::chunk)
    {
        const int m = std::min (ChainScratch::chunk, numSamples - o);
        peak = ramp ? runChunk<true> (left, right, o, m, coefs, channels, from, step, scratch, peak)
                    : runChunk<false> (left, right, o, m, coefs, channels, to, step, scratch, peak);
    }

    return peak;
}

//==============================================================================
void PowerAverage::setCoefficient (float coefficient) noexcept
{
    coef = coefficient;
    const double k = 1.0 - (double) coefficient;

    for (int j = 0; j <= chunk; ++j)
        power[j] = (float) std::pow (k, j);

    for (int j = 0; j < chunk; ++j)
        inverse[j] = (float) std::pow (k, -j);
}

VEDODU_TARGET_CLONES
float PowerAverage::run (const float* left, const float* right, int numSamples, float meanSquare) const noexcept
{
    for (int o = 0; o < numSamples; o += chunk)
    {
        const int m = std::min (chunk, numSamples - o);
        const float* l = left + o;

        // Eight partial sums, so the compiler may keep them in one vector.
        float partial[8]{};
        int i = 0;

        if (right != nullptr)
        {
            const float* r = right + o;
            for (; i + 8 <= m; i += 8)
                for (int j = 0; j < 8; ++j)
                    partial[j] += 0.5f * (l[i + j] * l[i + j] + r[i + j] * r[i + j]) * inverse[i + j];
            for (; i < m; ++i)
                partial[0] += 0.5f * (l[i] * l[i] + r[i] * r[i]) * inverse[i];
        }
        else
        {
            for (; i + 8 <= m; i += 8)
                for (int j = 0; j < 8; ++j)
                    partial[j] += l[i + j] * l[i + j] * inverse[i + j];
            for (; i < m; ++i)
                partial[0] += l[i] * l[i] * inverse[i];
        }

        const float sum = ((partial[0] + partial[4]) + (partial[1] + partial[5])) +
                          ((partial[2] + partial[6]) + (partial[3] + partial[7]));
        meanSquare = power[m] * meanSquare + coef * power[m - 1] * sum;
    }

    return meanSquare;
}

} // namespace vedodu
