#pragma once

#include "VmTheme.h"

#include <array>

//==============================================================================
/** One mark of the VU scale. */
struct VuMark
{
    float db;          ///< relative to 0 VU
    float position;    ///< on the scale, 0 at the "20" mark to 1 at the "+3" mark
    bool major;        ///< a long mark; the labelled ones are major
    const char* label; ///< printed beside the mark; empty for minor marks
};

/** The VU scale, from -20 to +3 VU, with its red zone above 0. */
inline constexpr std::array<VuMark, 11> kVuMarks{{
    {-20.0f, 0.00f, true, "20"},
    {-10.0f, 0.20f, true, "10"},
    {-7.0f, 0.32f, true, "7"},
    {-5.0f, 0.43f, true, "5"},
    {-3.0f, 0.55f, true, "3"},
    {-2.0f, 0.62f, false, ""},
    {-1.0f, 0.69f, false, ""},
    {0.0f, 0.77f, true, "0"},
    {1.0f, 0.85f, false, ""},
    {2.0f, 0.93f, false, ""},
    {3.0f, 1.00f, true, "+3"},
}};

//==============================================================================
/**
    The analogue level meter: a bezel with four screws around a back-lit dial
    with an arc scale from -20 to +3 VU, a needle on a pivot below the dial
    window and an engraved calibration note under the bezel.

    The editor hands it the processor's RMS level on every tick; the meter maps
    it through kVuMarks to a needle position and eases the needle there in
    steps 16 ms apart, only while the needle moves: on the window's frame
    clock when it has a window (the steps due by each frame, so the needle
    wakes nothing of its own), else on a timer of its own. A step that moves
    the needle's tip by less than a quarter of a device pixel asks for no
    frame; the steps since the last frame add up until one does; a frame
    repaints the part of the dial the needle left and entered. The static
    face is rendered once into a cache. While enabled the meter is opaque: a
    second cache holds, in device pixels, everything under the needle (what
    the components it sits in paint there, and the face), rendered on a paint
    of the whole meter; a needle frame copies it and draws the needle and
    pivot, and nothing behind the meter is painted.
*/
class VuMeter : public juce::Component, private juce::Timer
{
public:
    VuMeter();
    ~VuMeter() override;

    /** Takes a linear RMS level (0 VU = 0.0891, a sine peaking at -18 dBFS) as the needle's new target. */
    void setLevel (float rms);

    /** The word printed on the dial. */
    void setLegend (juce::String text);

    /** The calibration note under the bezel; empty for none, and then no room is kept for it. */
    void setCaption (juce::String text);

    /** The needle position for a linear RMS level: -0.05 for silence, 0.77 at 0 VU, 1 from +3 VU. */
    static float positionForLevel (float rms) noexcept;

    /** Needle position as drawn, and the one it heads for. */
    float getShownPosition() const noexcept { return shownPosition; }
    float getTargetPosition() const noexcept { return targetPosition; }

    /** True while the needle moves. */
    bool isAnimating() const noexcept { return isTimerRunning() || !frameClock.isEmpty(); }

    /** The dial window for the current size: the area the needle can change. */
    juce::Rectangle<float> getWindow() const;

    /** The cached face, or a null image until the next paint renders it. */
    const juce::Image& getCachedFace() const noexcept { return faceCache; }

    /** The level last set in VU (0 VU = -18 dBFS), no lower than -60. */
    float getLevelVu() const noexcept;

    /** The level as read out: "-3.0 VU", or "Below -20 VU" when the needle rests on its stop. */
    juce::String getLevelText() const;

    //==============================================================================
    void paint (juce::Graphics&) override;

    /** A read-only progress bar whose value is the level in VU. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Dimmed, or in a window that is not opaque, the meter is drawn over what lies behind it and is not opaque. */
    void enablementChanged() override;

    /** Also moves a moving needle onto the clock of the window it is now in, or off it. */
    void parentHierarchyChanged() override;

private:
    friend struct VmControlProbe; // lets tests and benchmarks step the needle without waiting for the timer

    struct Geometry;
    Geometry geometry() const;
    void paintFace (juce::Graphics&, const Geometry&) const;
    void timerCallback() override;

    /** One step of the ballistics, asking for a frame once the tip has moved enough; false at rest. */
    bool step();

    /** The steps due by a frame at nowMs on the high-resolution millisecond counter. */
    void frame (double nowMs);

    /** Starts the needle's steps on the window's frame clock, or on the timer without a window. */
    void startNeedle();
    void stopNeedle();

    /** What the needle and its shadow cover at a position, smoothing included. */
    juce::Rectangle<float> needleBounds (const Geometry&, float position) const;

    /** How far the needle's tip moves between two positions, in device pixels. */
    float tipShift (const Geometry&, float from, float to) const;

    /** Fills the meter's bounds with what lies under the needle, from the backdrop cache;
        renders the cache first when g paints the whole meter or the cache no longer fits. */
    void paintBackdrop (juce::Graphics&, const Geometry&);
    void updateOpacity();

    float shownPosition = 0.0f;
    float framedPosition = 0.0f; // as last painted or asked to be
    float targetPosition = 0.0f;
    float level = 0.0f;
    juce::String caption;
    juce::String legend{"VU"};
    juce::Image faceCache;
    float faceCacheScale = 0.0f;
    juce::Image backdrop;              // device pixels of the top-level window
    juce::Rectangle<int> backdropArea; // where it lies in them
    float backdropScale = 0.0f;        // device pixels per unit of the top-level component
    juce::VBlankAttachment frameClock; // while the needle moves in a window
    double nextStepMs = 0.0;           // when the next step is due, on the frame clock
    bool framesWithoutPeer = false;    // a benchmark's stand-in for a window's frames drives the needle

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VuMeter)
};
