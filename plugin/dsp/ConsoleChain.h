#pragma once

#include "stages/AirShelf.h"
#include "stages/IronBand.h"
#include "stages/LevelAverage.h"
#include "stages/Transformer.h"
#include "vector/TanhFits.h"

#include <cmath>
#include <cstddef>
#include <memory>

namespace vedodu
{

//==============================================================================
/** Filter memories of one channel of the console chain. */
struct ChannelState
{
    float lowA = 0.0f;   ///< IRON's upper low-pass memory (stages::IronBand::upperHz)
    float lowB = 0.0f;   ///< IRON's lower low-pass memory (stages::IronBand::lowerHz)
    float airLow = 0.0f; ///< AIR's low-pass memory (stages::AirShelf::cornerHz)

    /** True when every memory holds a finite number. */
    bool isFinite() const noexcept { return std::isfinite (lowA) && std::isfinite (lowB) && std::isfinite (airLow); }
};

/** The three one-pole coefficients the chain runs with. */
struct ChainCoefficients
{
    float lowA = 0.0f; ///< IRON's upper corner
    float lowB = 0.0f; ///< IRON's lower corner
    float air = 0.0f;  ///< AIR's corner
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

/**
    What the chain and the meter read at a sample rate and never write: the
    one-poles' tables for both vector widths and the meter's powers, about
    4 KiB. The same for every processor at that rate, so they share one
    (sharedChainTables), and a session of many tracks keeps one copy in the
    caches instead of one per track.
*/
struct ChainTables
{
    /** Tables that leave the chain's memories and the meter as they are, for
        a processor no host has prepared: every filter table zero and the
        meter's coefficient 0. */
    ChainTables() noexcept = default;

    /** The tables at a stored (already floored) sample rate. */
    explicit ChainTables (float fs) noexcept;

    ChainFilters filters; ///< the one-poles
    PowerAverage meter;   ///< the meter's average
};

/**
    The tables at a stored (already floored) sample rate, shared with
    everyone holding the same rate's: built on the first call for a rate, and
    freed with the last holder. Takes a lock and may allocate: for
    prepareToPlay, never the audio thread. For a rate of 0, the unprepared
    tables of ChainTables(), which are never freed and cost no allocation.
*/
std::shared_ptr<const ChainTables> sharedChainTables (float fs);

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
    /** Rates below this run with its coefficients. */
    constexpr float lowestSampleRate = 8000.0f;

    /** The smallest driven peak that has a saturation figure. */
    constexpr float saturationFloor = 0.001f;

    /** Coefficients for a stored (already floored) sample rate. */
    inline ChainCoefficients coefficientsFor (float fs) noexcept
    {
        return {stages::IronBand::upperCoefficient (fs), stages::IronBand::lowerCoefficient (fs),
                stages::AirShelf::coefficient (fs)};
    }

} // namespace chain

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

/**
    The chain as processChain runs it, but a sample at a time through the
    stages' scalar steps: the plain statement of the chain in the stages' own
    arithmetic, for tests to hold the vector builds and the float64 model
    against. Within rounding of the vector builds, not bit for bit: the
    one-poles run one sample after another rather than as a scan.
*/
ChainResult processChainScalar (float* left, float* right, int numSamples, const ChainCoefficients& coefs,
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
