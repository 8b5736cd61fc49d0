// The chain's builds, one per instruction set, and the pick between them.

// The vector helpers have internal linkage: no call between builds crosses
// the ABI the warning is about.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "ChainBlock.h"
#include "vector/Builds.h"

#include <cstdlib>
#include <cstring>

namespace vedodu
{
namespace
{
#if VEDODU_CHAIN_BUILDS
    /** Blocks shorter than this run in eight lanes in the x86-64-v4 build too. */
    constexpr int shortBlock = 64;

    // Compiled for the instruction set named here with the whole chain inlined, so it must only be
    // entered on a processor for which runsChainBuild accepts x86_64_v4. Nothing on the way in
    // checks that again.
    VEDODU_BUILT_FOR ("x86-64-v4")
    ChainResult chainForV4 (float* left, float* right, int numSamples, const ChainFilters& filters,
                            ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                            float meanSquare) noexcept
    {
        // A short block is mostly the scans' and the chunk's set-up, which
        // cost more in sixteen lanes than the wider vectors give back.
        if (numSamples < shortBlock)
            return runChain<8> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);

        // Sixteen lanes hold eight stereo frames or sixteen mono ones. A block of exactly 64
        // samples already comes here, as eight stereo or four mono vectors.
        return runChain<16> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
    }

    VEDODU_BUILT_FOR ("x86-64-v3")
    ChainResult chainForV3 (float* left, float* right, int numSamples, const ChainFilters& filters,
                            ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                            float meanSquare) noexcept
    {
        return runChain<8> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
    }
#endif

    // Stands outside the conditional, so every program has this path, and processChainIn falls
    // back to it.
    VEDODU_FLATTEN ChainResult chainForBaseline (float* left, float* right, int numSamples, const ChainFilters& filters,
                                                 ChannelState* channels, ChainControls from, ChainControls to,
                                                 const PowerAverage& meter, float meanSquare) noexcept
    {
        return runChain<8> (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
    }
} // namespace

const char* nameOf (ChainBuild build) noexcept
{
    switch (build)
    {
        case ChainBuild::x86_64_v4:
            return "x86-64-v4";
        case ChainBuild::x86_64_v3:
            return "x86-64-v3";
        case ChainBuild::baseline:
            break;
    }
    // Baseline breaks out of the switch to reach this, and a value outside the enum gets the same
    // name. chainBuild compares the environment variable with these strings, so changing one
    // changes what users must set.
    return "baseline";
}

bool runsChainBuild (ChainBuild build) noexcept
{
#if VEDODU_CHAIN_BUILDS
    // Fills in the processor data that the checks below read, in case this runs before static
    // constructors have. Repeating it does no harm.
    __builtin_cpu_init();
    switch (build)
    {
        case ChainBuild::x86_64_v4:
            return __builtin_cpu_supports ("x86-64-v4");
        case ChainBuild::x86_64_v3:
            return __builtin_cpu_supports ("x86-64-v3");
        case ChainBuild::baseline:
            break;
    }
#endif
    // Without the extra builds compiled in, this is the whole test, so the two wider builds are
    // refused whatever the processor.
    return build == ChainBuild::baseline;
}

ChainBuild chainBuild() noexcept
{
    // Initialised once even when threads race to the first call. A later change to the environment
    // variable has no effect.
    static const ChainBuild picked = []
    {
        // The order matters: the loop below keeps the last build accepted, so the list must run
        // from narrowest to widest.
        constexpr ChainBuild all[] = {ChainBuild::baseline, ChainBuild::x86_64_v3, ChainBuild::x86_64_v4};
        ChainBuild widest = ChainBuild::baseline;
        for (const auto b : all)
            if (runsChainBuild (b))
                widest = b;

        // The name must match exactly, case included. An unknown name, or a build this processor
        // can't run, is ignored: asking for "x86-64-v4" where only v3 runs gives v3.
        if (const char* name = std::getenv ("VEDODU_CHAIN_BUILD"))
            for (const auto b : all)
                if (std::strcmp (name, nameOf (b)) == 0 && runsChainBuild (b))
                    return b;

        return widest;
    }();
    return picked;
}

ChainResult processChainIn (ChainBuild build, float* left, float* right, int numSamples, const ChainFilters& filters,
                            ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                            float meanSquare) noexcept
{
#if VEDODU_CHAIN_BUILDS
    // The build isn't checked here, so the caller must have asked runsChainBuild first.
    if (build == ChainBuild::x86_64_v4)
        return chainForV4 (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
    if (build == ChainBuild::x86_64_v3)
        return chainForV3 (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
#else
    (void) build;
#endif
    return chainForBaseline (left, right, numSamples, filters, channels, from, to, meter, meanSquare);
}

ChainResult processChain (float* left, float* right, int numSamples, const ChainFilters& filters,
                          ChannelState* channels, ChainControls from, ChainControls to, const PowerAverage& meter,
                          float meanSquare) noexcept
{
    return processChainIn (chainBuild(), left, right, numSamples, filters, channels, from, to, meter, meanSquare);
}

} // namespace vedodu
