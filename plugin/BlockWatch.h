#pragma once

#include <cstdint>
#include <functional>

//==============================================================================
/**
    Tells an editor whether its processor is still being given audio. Hosts
    stop calling a plug-in whenever they like (a stopped transport, an idle
    track, an audio device that went away), and the figures the processor
    published last then stay as they were: an editor that keeps showing them
    shows a level nobody is playing.

    The processor counts its blocks and says how long the latest one was; the
    watch notes, on the editor's own clock, when it last saw the count move.
    Once nothing has moved for two of the latest blocks plus a quarter of a
    second, the audio has stopped. So the audio thread reads no clock, and a
    host whose blocks come half a second apart (4096 frames at 8 kHz) is
    never taken for a stopped one.
*/
class BlockWatch
{
public:
    /** How long past two blocks' length a silent count still counts as running. */
    static constexpr double graceSeconds = 0.25;

    /** Seconds on a steady clock: the message thread's high-resolution counter unless set. */
    using Clock = std::function<double()>;

    /**
        Starts watching from the processor's count as it stands. Until the
        count moves, audio is not taken to arrive: what the processor
        published before then may be long out of date.
    */
    explicit BlockWatch (uint32_t blockCountNow);

    /**
        Takes the processor's block count and the latest block's length, and
        says whether blocks are arriving.
    */
    bool running (uint32_t blockCount, float blockSeconds);

    /** Replaces the clock, for a test that sets the time itself. */
    void setClock (Clock newClock);

private:
    Clock clock;
    uint32_t lastCount;
    bool seenMoving = false; // the count has moved while watched
    double lastMoved = 0.0;  // when it last did, by the clock
};
