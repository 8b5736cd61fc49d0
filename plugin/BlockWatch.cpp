/*
 * Decides whether audio still arrives by comparing each polled block count with the one remembered
 * from the call before.
 */
#include "BlockWatch.h"

#include <juce_core/juce_core.h>

#include <cmath>

BlockWatch::BlockWatch (uint32_t blockCountNow) :
    clock ([] { return juce::Time::getMillisecondCounterHiRes() * 0.001; }), lastCount (blockCountNow)
{
}

bool BlockWatch::running (uint32_t blockCount, float blockSeconds)
{
    const double now = clock();

    // Any difference counts as movement, so a count that wraps to zero still registers.
    if (blockCount != lastCount)
    {
        lastCount = blockCount;
        seenMoving = true;
        lastMoved = now;
    }

    if (!seenMoving)
        return false;

    const double block = std::isfinite (blockSeconds) && blockSeconds > 0.0f ? (double) blockSeconds : 0.0;

    // With 0.512 s blocks, 1.274 s may pass without movement.
    return now - lastMoved <= 2.0 * block + graceSeconds;
}

void BlockWatch::setClock (Clock newClock)
{
    if (newClock != nullptr)
        clock = std::move (newClock);
}
