#pragma once

#include "UiTestSupport.h"

#include <PluginProcessor.h>

#include <memory>
#include <vector>

//==============================================================================
/** Steps the controls' animation timers by hand, so that tests count frames instead of waiting. */
struct VmControlProbe
{
    static void tick (VmKnob& knob) { knob.timerCallback(); }
    static void tick (VuMeter& meter) { meter.timerCallback(); }

    /** Has the meter's needle follow the frames given it here, as it follows a window's frame clock. */
    static void followFrames (VuMeter& meter, bool follow = true) { meter.framesWithoutPeer = follow; }

    /** A frame at nowMs, for a meter whose needle follows frames and moves. */
    static void frame (VuMeter& meter, double nowMs)
    {
        if (!meter.frameClock.isEmpty())
            meter.frame (nowMs);
    }

    /** When the needle's next step is due, on the frames' clock. */
    static double nextStepMs (const VuMeter& meter) { return meter.nextStepMs; }
    static bool followsFrames (const VuMeter& meter) { return !meter.frameClock.isEmpty(); }
    static bool timerRuns (const VuMeter& meter) { return meter.isTimerRunning(); }
};

namespace uitest
{
//==============================================================================
/** A mouse event as the framework would deliver it to c, at pos in c's coordinates. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, juce::ModifierKeys mods = {},
                                 int clicks = 1, juce::Point<float> downPos = {-1.0f, -1.0f})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, downPos.x < 0.0f ? pos : downPos, now,
                             clicks, pos != (downPos.x < 0.0f ? pos : downPos));
}

inline const juce::ModifierKeys leftButton{juce::ModifierKeys::leftButtonModifier};

/** A press, an optional drag by (dx, dy) and a release on a knob's slider, as a user makes them. */
inline void dragKnob (VmKnob& knob, float dx, float dy)
{
    auto& s = *knob.slider;
    const auto start = s.getLocalBounds().getCentre().toFloat();
    const auto end = start.translated (dx, dy);

    s.mouseDown (mouseAt (s, start, leftButton));
    s.mouseDrag (mouseAt (s, end, leftButton, 1, start));
    s.mouseUp (mouseAt (s, end, leftButton, 1, start));
}

/** Ticks a knob until its timer stops; returns the number of ticks, or -1 if it never stopped. */
inline int settle (VmKnob& knob, int limit = 1000)
{
    for (int n = 0; n < limit; ++n)
    {
        if (!knob.isAnimating())
            return n;

        VmControlProbe::tick (knob);
    }

    return -1;
}

/** Ticks a meter until its timer stops; returns the number of ticks, or -1 if it never stopped. */
inline int settle (VuMeter& meter, int limit = 1000)
{
    for (int n = 0; n < limit; ++n)
    {
        if (!meter.isAnimating())
            return n;

        VmControlProbe::tick (meter);
    }

    return -1;
}

//==============================================================================
/** The areas a component and its children asked to repaint, in the component's coordinates. */
using RepaintLog = std::vector<juce::Rectangle<int>>;

/**
    Starts recording c's repaints. The recorder is installed as c's image
    cache, which the framework tells about every repaint before any window
    would; c owns it, and the log outlives both.
*/
inline std::shared_ptr<RepaintLog> recordRepaints (juce::Component& c)
{
    struct Recorder final : juce::CachedComponentImage
    {
        Recorder (juce::Component& o, std::shared_ptr<RepaintLog> l) : owner (o), log (std::move (l)) {}

        // Painted as without it: the log only listens.
        void paint (juce::Graphics& g) override { owner.paintEntireComponent (g, false); }
        bool invalidateAll() override
        {
            log->push_back (owner.getLocalBounds());
            return false;
        }
        bool invalidate (const juce::Rectangle<int>& area) override
        {
            log->push_back (area);
            return false;
        }
        void releaseResources() override {}

        juce::Component& owner;
        std::shared_ptr<RepaintLog> log;
    };

    auto log = std::make_shared<RepaintLog>();
    c.setCachedComponentImage (new Recorder (c, log));

    // Installing a cache repaints the component once; that one is not the component's doing.
    log->clear();
    return log;
}

//==============================================================================
/** Counts the host-facing traffic of one parameter: value changes and gesture starts and ends. */
class ParameterSpy final : public juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterSpy (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~ParameterSpy() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    int changes = 0, begins = 0, ends = 0;

private:
    juce::AudioProcessorParameter& param;
};
} // namespace uitest
