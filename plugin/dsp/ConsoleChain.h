#pragma once

#include <cmath>
#include <cstddef>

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

/** A one-pole low-pass laid out for vectors of `lanes` lanes, as two groups
    of lanes / 2 frames (a stereo vector's channels, or the two halves of a
    mono one): its coefficient c and the powers of k = 1 - c that run it a
    group at a time. */
template <int lanes>
struct PoleLanes
{
    static constexpr int frames = lanes / 2;          ///< frames of a group
    static constexpr int steps = lanes == 16 ? 3 : 2; ///< the scan's shuffles: log2 (frames)
    static_assert (1 << steps == frames, "groups of a power of two frames");

    PoleLanes() noexcept = default;
    explicit PoleLanes (float coefficient) noexcept;

    static constexpr auto size = (std::size_t) lanes;

    alignas (64) float c[size]{};                            ///< c in every lane
    alignas (64) float shifted[(std::size_t) steps][size]{}; ///< k^(2^s), but 0 in each group's first 2^s lanes
    alignas (64) float powers[size]{};                       ///< k, k^2 ... k^frames in each group
    alignas (64) float across[size]{};                       ///< k^frames in every lane
};

/** A one-pole low-pass tabled for the chain's vectors of 8 and of 16 lanes. */
struct PoleTable
{
    PoleTable() noexcept = default;
    explicit PoleTable (float coefficient) noexcept : narrow (coefficient), wide (coefficient) {}

    /** The table for vectors of n lanes. */
    template <int n>
    const PoleLanes<n>& lanes() const noexcept
    {
        if constexpr (n == 8)
            return narrow;
        else
            return wide;
    }

    PoleLanes<8> narrow; ///< 8 lanes: groups of four frames
    PoleLanes<16> wide;  ///< 16 lanes: groups of eight frames
};

/** The chain's three one-poles, tabled once when the coefficients are set. */
struct ChainFilters
{
    ChainFilters() noexcept = default;
    explicit ChainFilters (const ChainCoefficients& coefs) noexcept :
        lowA (coefs.lowA), lowB (coefs.lowB), air (coefs.air)
    {
    }

    PoleTable lowA, lowB, air;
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

} // namespace chain

//==============================================================================
/** Functions that take or give vectors are always inlined, at every
    optimisation level: a copy built for one instruction set, called from code
    built for another, would pass them in different registers. */
#if defined(__GNUC__)
#define VEDODU_VECTOR_INLINE inline __attribute__ ((always_inline))
#else
#define VEDODU_VECTOR_INLINE inline
#endif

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
} // namespace curve

/** tanh to within 3.7e-7 absolute: the chain's curve for any argument. */
inline float fastTanh (float x) noexcept
{
    x = x > curve::limit ? curve::limit : x;
    x = x < -curve::limit ? -curve::limit : x;

    const float x2 = x * x;
    return x * curve::polynomial (x2, curve::p, 1.0f) / curve::polynomial (x2, curve::q, 1.0f);
}

/** Saturation figure in dB for the block's peak driven level p: how far the
    curve flattens it, 20 log10 (p / tanh p), or 0 for p at the floor. */
inline float saturationDbForPeak (float p) noexcept
{
    // As 20 / log2 (10) times log2: the C library's log2f takes a third less
    // time than its log10f, on a path that runs every block the peak changes.
    constexpr float dbPerOctave = 6.0205999132796239f;
    return p > chain::saturationFloor ? dbPerOctave * std::log2 (p / fastTanh (p)) : 0.0f;
}

//==============================================================================
/**
    A one-pole average of the mean of two channels' power, as taken for the
    level meter: ms <- ms + c (q - ms) for every sample.

    Done in chunks of up to 256 samples as one weighted sum per chunk,
    ms' = k^m ms + c k^(m-1) sum (q[i] k^-i), with k = 1 - c and the powers of
    k tabled when the coefficient is set, so that the sum vectorises instead of
    waiting on the previous sample, and can be gathered by any pass that
    already holds the samples.
*/
class PowerAverage
{
public:
    /** Samples per weighted sum, counted from the start of a block. */
    static constexpr int chunk = 256;

    /** Starts with c = 0: an average that never moves. */
    PowerAverage() noexcept { setCoefficient (0.0f); }

    /** Sets the coefficient c (0 <= c < 1) and tables its powers. */
    void setCoefficient (float coefficient) noexcept;

    /** The mean square after running `right` (or, when null, `left` alone)
        through the average. */
    float run (const float* left, const float* right, int numSamples, float meanSquare) const noexcept;

    /** The weights k^-j of a chunk's samples, j = 0 ... chunk - 1. */
    const float* weights() const noexcept { return inverse; }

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

//==============================================================================
/** What a run of the chain measured on its way. */
struct ChainResult
{
    float peak = 0.0f;       ///< the largest |g x + b| over both channels
    float meanSquare = 0.0f; ///< the meter's mean square after the block's output
};

/** Both curves as the chain's vector code evaluates them, for n arguments
    (any for `wide`, within the band's range for `band`). The chain takes the
    band's curve inside the IRON blend, over the same denominator. */
void evaluateCurves (const float* x, float* wide, float* band, int n) noexcept;

/**
    Runs the console chain in place over one block, and the level meter's
    average over what it writes.

    The controls are ramped linearly from `from` to `to` across the block, so
    the last sample runs at the target. `right` may be null for a mono buffer.
    A block of exact zeros into memories at rest is recognised and costs next
    to nothing; it gives the same output and figures as the full run.

    @returns the block's driven peak, the level the saturation figure is taken
             from, and the meter's mean square after the block.
*/
ChainResult processChain (float* left, float* right, int numSamples, const ChainFilters& filters,
                          ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                          float meanSquare) noexcept;

//==============================================================================
/** The builds of the chain's vector code. GCC on x86-64 Linux has all three;
    other builds have only `baseline`, their target's own instructions. */
enum class ChainBuild
{
    baseline,  ///< the target's baseline: SSE2 on x86-64
    x86_64_v3, ///< AVX2 and FMA, eight lanes
    x86_64_v4  ///< AVX-512
};

/** The build's name as the environment variable takes it: "baseline",
    "x86-64-v3" or "x86-64-v4". */
const char* nameOf (ChainBuild build) noexcept;

/** True when this program has the build and this processor runs it. */
bool runsChainBuild (ChainBuild build) noexcept;

/** The build processChain runs: the widest one this processor runs, or the
    one named by the environment variable VEDODU_CHAIN_BUILD when it runs
    that. Picked once, at the first call; the processor calls it when it is
    constructed, so the audio thread never picks. */
ChainBuild chainBuild() noexcept;

/** processChain in the given build, which must be one runsChainBuild accepts:
    for tests and benchmarks that compare the builds. */
ChainResult processChainIn (ChainBuild build, float* left, float* right, int numSamples, const ChainFilters& filters,
                            ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                            float meanSquare) noexcept;

} // namespace vedodu
