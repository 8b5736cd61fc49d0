#include "VuMeter.h"

#include "VmPlateLook.h"

#include <cmath>

namespace
{
/** RMS of a sine whose peaks reach -18 dBFS: that sine reads 0 VU. */
constexpr float zeroVuRms = 0.0891f;

// Sine of half the 80 degree sweep; it must change together with the 40 in angleOf().
constexpr float sin40 = 0.6427876f;
// About 62 ticks a second. The easing in timerCallback() is a fraction per tick, so another period
// also changes the needle's speed.
constexpr int needlePeriodMs = 16;

/** The most needle steps one frame takes: two seconds' worth. A window that cannot be seen
    has no frames, and shown again its needle stands where its ballistics have taken it
    meanwhile, as it did on its own timer; the needle is at rest well within two seconds. */
constexpr int maxStepsPerFrame = 2000 / 16;

/** The needle's ballistics: each step it moves this part of the way to the
    level, quicker up than down. */
constexpr float needleRiseEasing = 0.24f, needleFallEasing = 0.16f;

/** A needle step that moves the tip by less than this, in device pixels, is
    not worth a frame: it waits until the steps since the last one add up. */
constexpr float minimumTipShift = 0.25f;

const juce::Colour scaleInk{0xD91A1612u};
const juce::Colour scaleRed{0xFFCF2A22u};

/** The angle of a scale position, clockwise from straight up about the pivot: the scale spans 80 degrees. */
float angleOf (float position) noexcept
{
    // Position 0 gives -40 degrees, 0.5 gives 0 and 1 gives 40. Positions outside 0..1 continue
    // the line: -0.05 gives -44.
    return juce::degreesToRadians (-40.0f + 80.0f * position);
}

juce::Point<float> along (juce::Point<float> pivot, float angle, float radius) noexcept
{
    return {pivot.x + radius * std::sin (angle), pivot.y - radius * std::cos (angle)};
}

/** Where a component's coordinates land in its top-level component's. */
juce::AffineTransform toTopLevel (const juce::Component& c)
{
    juce::AffineTransform t;

    for (auto* p = &c; p->getParentComponent() != nullptr; p = p->getParentComponent())
        t = t.translated ((float) p->getX(), (float) p->getY()).followedBy (p->getTransform());

    return t;
}

/** The position the needle is drawn at: it stops at its pins. */
float drawnPosition (float position) noexcept
{
    return position < -0.06f ? -0.06f : juce::jmin (position, 1.04f);
}
} // namespace

//==============================================================================
struct VuMeter::Geometry
{
    float cs = 0;                  ///< room for the calibration note
    juce::Rectangle<float> outer;  ///< the bezel
    float k = 0;                   ///< bezel width
    juce::Rectangle<float> window; ///< the dial
    juce::Point<float> pivot;      ///< the needle's pivot, below the window
    float needleLength = 0;        ///< also the radius of the scale arc
    juce::Path windowPath;         ///< the window with rounded corners

    // With a dial under 10 px either way, paint() draws nothing at all.
    bool visible() const noexcept { return window.getWidth() >= 10.0f && window.getHeight() >= 10.0f; }
};

// Lays out the meter from the outside in. For 200 x 100 without a caption, the bezel is 198 x 98
// and 8.82 wide, the window 180.36 x 80.36, the needle 100.45 long, and the pivot about 47 px
// below the window.
VuMeter::Geometry VuMeter::geometry() const
{
    Geometry geo;
    const auto w = (float) getWidth(), h = (float) getHeight();

    geo.cs = caption.isNotEmpty() ? 14.0f : 0.0f;
    geo.outer = {1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (juce::jmax (h - geo.cs, 0.0f) - 2.0f, 0.0f)};
    geo.k = juce::jmax (0.09f * geo.outer.getHeight(), 4.0f);
    geo.window = {geo.outer.getX() + geo.k, geo.outer.getY() + geo.k,
                  juce::jmax (0.0f, geo.outer.getWidth() - 2.0f * geo.k),
                  juce::jmax (0.0f, geo.outer.getHeight() - 2.0f * geo.k)};

    const auto ww = geo.window.getWidth(), wh = geo.window.getHeight();
    // The first limit keeps each end of the arc within 42% of the window width from the middle.
    // The second keeps the arc shallow: its ends lie no lower than about 63% of the window height.
    geo.needleLength = juce::jmin (0.42f * ww / sin40, 1.25f * wh);
    // Subtracting the needle length again shows that the top of the arc lies 34% down the window,
    // whatever the length.
    geo.pivot = {geo.window.getX() + ww / 2.0f, geo.window.getY() + 0.34f * wh + geo.needleLength};
    geo.windowPath.addRoundedRectangle (geo.window, 3.0f);
    return geo;
}

juce::Rectangle<float> VuMeter::getWindow() const
{
    return geometry().window;
}

//==============================================================================
VuMeter::VuMeter()
{
    // Clicks pass through to whatever lies behind the meter.
    setInterceptsMouseClicks (false, false);
}

VuMeter::~VuMeter()
{
    stopNeedle();
}

float VuMeter::positionForLevel (float rms) noexcept
{
    const auto v = rms / zeroVuRms;
    // The test keeps zero, negative and NaN input away from the logarithm; all become -80 and park
    // the needle at -0.05. A level of -30 VU gives -0.025.
    auto db = v > 0.0001f ? 20.0f * std::log10 (v) : -80.0f;

    // Below the scale the needle sinks under the first mark, to -0.05 at -40 VU.
    if (db < -20.0f)
        return -0.05f * juce::jmin (1.0f, (-20.0f - db) / 20.0f);

    if (juce::exactlyEqual (db, -20.0f))
        return 0.0f;

    // Anything louder than +3 VU, an RMS of about 0.126, rests at the same spot.
    db = juce::jmin (db, 3.0f);

    // Interpolates between the two marks around db, so a level halfway between them in dB lands
    // halfway between their positions. The table must rise strictly in db: the first mark not
    // below the level is taken as the upper one, and the division needs their difference.
    for (size_t i = 1; i < kVuMarks.size(); ++i)
    {
        const auto& lo = kVuMarks[i - 1];
        const auto& hi = kVuMarks[i];

        if (hi.db >= db)
            return lo.position + (db - lo.db) * (hi.position - lo.position) / (hi.db - lo.db);
    }

    return kVuMarks.back().position;
}

void VuMeter::setLevel (float rms)
{
    level = rms;
    targetPosition = positionForLevel (rms);

    // A needle already where it heads, as in silence, needs no timer to wake.
    if (!isAnimating() && !juce::exactlyEqual (targetPosition, shownPosition))
        startNeedle();
}

void VuMeter::startNeedle()
{
    nextStepMs = juce::Time::getMillisecondCounterHiRes() + needlePeriodMs;

    if (getPeer() != nullptr || framesWithoutPeer)
        frameClock =
            juce::VBlankAttachment (this, [this] (double) { frame (juce::Time::getMillisecondCounterHiRes()); });
    else
        startTimer (needlePeriodMs);
}

void VuMeter::stopNeedle()
{
    stopTimer();
    frameClock = {};
}

void VuMeter::frame (double nowMs)
{
    int due = 0;

    for (; due < maxStepsPerFrame && nowMs >= nextStepMs; ++due)
        nextStepMs += needlePeriodMs;

    if (nowMs >= nextStepMs)
        nextStepMs = nowMs + needlePeriodMs;

    for (int i = 0; i < due; ++i)
    {
        if (!step())
        {
            stopNeedle(); // the frame clock's callback ends here: nothing of it is used after
            return;
        }
    }
}

float VuMeter::getLevelVu() const noexcept
{
    // Zero and negative levels give the -60 floor. There is no upper limit here, unlike the
    // needle: an RMS of 1 reads about 21.
    return level > 0.0f ? juce::jmax (-60.0f, 20.0f * std::log10 (level / zeroVuRms)) : -60.0f;
}

juce::String VuMeter::getLevelText() const
{
    const auto vu = getLevelVu();
    // Exactly -20 is still shown as a number.
    return vu < -20.0f ? juce::String ("Below -20 VU") : juce::String (vu, 1) + " VU";
}

std::unique_ptr<juce::AccessibilityHandler> VuMeter::createAccessibilityHandler()
{
    // Read-only view of the level, so both setters are deliberately empty. It lives inside the
    // handler, which the meter owns.
    struct Level final : public juce::AccessibilityValueInterface
    {
        explicit Level (VuMeter& m) : meter (m) {}

        bool isReadOnly() const override { return true; }
        double getCurrentValue() const override { return meter.getLevelVu(); }
        juce::String getCurrentValueAsString() const override { return meter.getLevelText(); }
        void setValue (double) override {}
        void setValueAsString (const juce::String&) override {}
        AccessibleValueRange getRange() const override { return {{-20.0, 3.0}, 0.1}; }

        VuMeter& meter;
    };

    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::progressBar, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces{std::make_unique<Level> (*this)});
}

void VuMeter::updateOpacity()
{
    // The backdrop copies what the window paints behind the meter, which needs a window that paints every pixel.
    auto* top = getTopLevelComponent();
    backdrop = {};
    setOpaque (isEnabled() && top != this && top->isOpaque());
}

void VuMeter::enablementChanged()
{
    updateOpacity();
    repaint();
}

void VuMeter::parentHierarchyChanged()
{
    updateOpacity();

    // A window's frames drive the needle only while it is in that window.
    if (isAnimating() && (getPeer() != nullptr || framesWithoutPeer) == frameClock.isEmpty())
    {
        stopNeedle();
        startNeedle();
    }
}

void VuMeter::setLegend (juce::String text)
{
    legend = std::move (text);
    // The legend is part of the cached face, which is otherwise redrawn only on a change of size
    // or scale.
    faceCache = {};
    repaint();
}

void VuMeter::setCaption (juce::String text)
{
    caption = std::move (text);
    // The caption is drawn into the face and also sets the layout: going from empty to filled
    // takes 14 px from the bezel and moves the pivot.
    faceCache = {};
    repaint();
}

void VuMeter::timerCallback()
{
    if (!step())
        stopNeedle();
}

bool VuMeter::step()
{
    const auto k = targetPosition > shownPosition ? needleRiseEasing : needleFallEasing;
    const auto next = shownPosition + (targetPosition - shownPosition) * k;

    if (std::abs (next - shownPosition) > 0.0004f)
    {
        shownPosition = next;
    }
    else if (!juce::exactlyEqual (shownPosition, targetPosition))
    {
        shownPosition = targetPosition;
    }
    else
    {
        return false;
    }

    const auto geo = geometry();

    if (tipShift (geo, framedPosition, shownPosition) < minimumTipShift)
        return true;

    // Where the needle was drawn and where it is now, and the pivot over its foot, whole:
    // a clip that cut a smoothed shape would round its cut edge otherwise than a whole
    // paint. None of them leaves the dial window.
    const auto O = juce::jmin (0.3f * geo.window.getHeight(), 0.16f * geo.window.getWidth()), Q = 0.42f * O;
    const juce::Rectangle<float> pivotDome (geo.pivot.x - O / 2.0f, geo.window.getBottom() - Q, O, Q);
    const auto swept = needleBounds (geo, framedPosition)
                           .getUnion (needleBounds (geo, shownPosition))
                           .getUnion (pivotDome.expanded (1.0f));
    framedPosition = shownPosition;
    repaint (
        swept.getSmallestIntegerContainer().getIntersection (geo.window.getSmallestIntegerContainer().expanded (1)));
    return true;
}

juce::Rectangle<float> VuMeter::needleBounds (const Geometry& geo, float position) const
{
    const auto tip =
        along (geo.pivot, angleOf (drawnPosition (position)), geo.needleLength + 0.09f * geo.window.getHeight());
    const auto stroke = juce::Rectangle<float> (geo.pivot, tip);

    // The stroke's half width and a pixel of smoothing, around the needle and its shadow.
    return stroke.getUnion (stroke.translated (1.5f, 2.2f))
        .expanded (0.5f * juce::jmax (0.014f * geo.window.getWidth(), 1.3f) + 1.0f);
}

float VuMeter::tipShift (const Geometry& geo, float from, float to) const
{
    auto deviceScale = juce::Component::getApproximateScaleFactorForComponent (this);

    if (auto* peer = getPeer())
        deviceScale *= (float) peer->getPlatformScaleFactor();

    const auto tipRadius = geo.needleLength + 0.09f * geo.window.getHeight();
    return std::abs (angleOf (drawnPosition (to)) - angleOf (drawnPosition (from))) * tipRadius * deviceScale;
}

//==============================================================================
void VuMeter::paint (juce::Graphics& g)
{
    const auto geo = geometry();

    if (!geo.visible())
    {
        // Too small for a dial: what lies behind shows, as through a meter that paints nothing.
        if (isOpaque())
            paintBackdrop (g, geo);

        return;
    }

    const Paint::DisabledLook look (g, *this);

    if (isOpaque())
        paintBackdrop (g, geo);
    else
        paintCached (g, getLocalBounds(), false, faceCache, faceCacheScale,
                     [this, &geo] (juce::Graphics& cg) { paintFace (cg, geo); });

    const auto ww = geo.window.getWidth(), wh = geo.window.getHeight();
    const auto L = geo.needleLength;

    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (geo.windowPath);

    framedPosition = shownPosition;
    const auto pd = drawnPosition (shownPosition);
    juce::Path needle;
    needle.startNewSubPath (geo.pivot);
    needle.lineTo (along (geo.pivot, angleOf (pd), L + 0.09f * wh));

    const juce::PathStrokeType stroke (juce::jmax (0.014f * ww, 1.3f), juce::PathStrokeType::curved,
                                       juce::PathStrokeType::rounded);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x38));
    g.strokePath (needle, stroke, juce::AffineTransform::translation (1.5f, 2.2f));
    g.setColour (juce::Colour (0xFF151210u));
    g.strokePath (needle, stroke);

    const auto O = juce::jmin (0.3f * wh, 0.16f * ww), Q = 0.42f * O;
    const auto bottom = geo.window.getBottom();
    juce::Path dome;
    dome.addPieSegment (geo.pivot.x - O / 2.0f, bottom - Q, O, 2.0f * Q, -juce::MathConstants<float>::halfPi,
                        juce::MathConstants<float>::halfPi, 0.0f);
    g.setGradientFill (
        juce::ColourGradient::vertical (juce::Colour (0xFF3A3A3Du), bottom - Q, juce::Colour (0xFF0B0B0Cu), bottom));
    g.fillPath (dome);
}

void VuMeter::paintBackdrop (juce::Graphics& g, const Geometry& geo)
{
    // Device pixels of the top-level window: those of g, less the scales of the components between.
    const auto toTop = toTopLevel (*this);
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor() /
                       juce::jmax (1.0e-6f, std::hypot (toTop.mat00, toTop.mat10));
    const auto area = getLocalBounds().toFloat().transformedBy (toTop.scaled (scale)).getSmallestIntegerContainer();

    if (area.isEmpty())
        return;

    const auto whole = g.getClipBounds().contains (getLocalBounds());

    if (whole || !backdrop.isValid() || area != backdropArea || !juce::exactlyEqual (scale, backdropScale))
    {
        // As the window paints it, less the needle: the same transforms from the same whole
        // device pixels, each component's own paint, top-level first, then the face.
        backdrop = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        backdropArea = area;
        backdropScale = scale;

        juce::Graphics bg (backdrop);
        bg.setOrigin (-area.getPosition());
        bg.addTransform (juce::AffineTransform::scale (scale));

        juce::Array<juce::Component*> chain;
        for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
            chain.insert (0, c);
        chain.add (this);

        for (auto* c : chain)
        {
            if (c != chain.getFirst())
            {
                if (c->isTransformed())
                    bg.addTransform (c->getTransform());

                bg.setOrigin (c->getPosition());
            }

            if (c == this)
                break;

            const juce::Graphics::ScopedSaveState state (bg);
            c->paint (bg);
        }

        if (geo.visible())
            paintCached (bg, getLocalBounds(), false, faceCache, faceCacheScale,
                         [this, &geo] (juce::Graphics& cg) { paintFace (cg, geo); });
    }

    // Whole device pixels onto whole device pixels: the transform is a translation by an integer.
    const juce::Graphics::ScopedSaveState state (g);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (backdrop, juce::AffineTransform::translation ((float) area.getX(), (float) area.getY())
                                          .scaled (1.0f / scale)
                                          .followedBy (toTop.inverted()));
}

// Paints all that stands still. The result is kept as an image, so anything that moves with the
// level belongs in paint().
void VuMeter::paintFace (juce::Graphics& g, const Geometry& geo) const
{
    const auto& outer = geo.outer;
    const auto& window = geo.window;
    const auto k = geo.k;
    const auto ww = window.getWidth(), wh = window.getHeight();
    const auto L = geo.needleLength;
    const auto pivot = geo.pivot;

    Paint::softShadow (g, outer, 5.0f, 0.5f, 4.0f, 2.0f);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xFF3B3B3Eu), outer.getY(),
                                                       juce::Colour (0xFF0F0F10u), outer.getBottom()));
    g.fillRoundedRectangle (outer, 5.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x24));
    g.drawLine (outer.getX() + 5.0f, outer.getY() + 1.0f, outer.getRight() - 5.0f, outer.getY() + 1.0f, 1.0f);

    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (outer, 5.0f, 1.0f);

    // The screw radius follows the bezel within limits: a bezel of 4 would give 1.36 and gets 1.6,
    // one of 8.82 would give 3.0 and gets 2.8.
    const auto screw = juce::jlimit (1.6f, 2.8f, 0.34f * k);
    for (const auto& centre : {juce::Point<float> (outer.getX() + k / 2.0f, outer.getY() + k / 2.0f),
                               juce::Point<float> (outer.getRight() - k / 2.0f, outer.getY() + k / 2.0f),
                               juce::Point<float> (outer.getX() + k / 2.0f, outer.getBottom() - k / 2.0f),
                               juce::Point<float> (outer.getRight() - k / 2.0f, outer.getBottom() - k / 2.0f)})
        Paint::phillips (g, centre, screw, 0.5f);

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xFFF7EDD0u), window.getY(),
                                                       juce::Colour (0xFFE9D9AEu), window.getBottom()));
    g.fillPath (geo.windowPath);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (geo.windowPath);

        // A radial glow from the middle of the bottom edge, reaching 85% of the window height.
        // Both ends share one RGB value, so it fades out without shifting in hue.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x8CFFC870u), pivot.x, window.getBottom(),
                                                 juce::Colour (0x00FFC870u), pivot.x, window.getY() + 0.15f * wh,
                                                 true));
        g.fillRect (window);

        const juce::PathStrokeType::JointStyle mitered = juce::PathStrokeType::mitered;
        const auto arc = [&] (float from, float to, float radius, juce::Colour colour, float width)
        {
            juce::Path p;
            // Arc angles are also measured clockwise from the top, so angleOf() fits unchanged and
            // the arcs meet the ticks.
            p.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, angleOf (from), angleOf (to), true);
            g.setColour (colour);
            g.strokePath (p, juce::PathStrokeType (width, mitered, juce::PathStrokeType::butt));
        };

        // The arc turns red at this table entry, while the ticks turn red by their db value.
        // Inserting a mark before it means changing the index too.
        const auto zero = kVuMarks[7].position;
        arc (0.0f, zero, L, scaleInk, juce::jmax (0.016f * wh, 1.0f));
        // Flat stroke ends let the thick red arc begin exactly where the thin dark one stops.
        arc (zero, 1.0f, L, scaleRed, juce::jmax (0.055f * wh, 2.2f));
        arc (0.0f, 1.0f, L - 0.07f * wh, juce::Colour (0x591A1612u), 0.8f);

        const auto f = juce::jlimit (7.0f, 12.0f, 0.14f * wh);
        const auto labelFont = Fonts::engraved (f);
        const auto labelArea = window.reduced (2.0f);

        for (const auto& mark : kVuMarks)
        {
            const auto colour = mark.db > 0.0f ? scaleRed : scaleInk;
            const auto t = (mark.major ? 0.1f : 0.055f) * wh;
            const auto angle = angleOf (mark.position);

            g.setColour (colour);
            // Ticks grow outward from the arc: 10% of the window height for major marks, 5.5% for
            // the others.
            g.drawLine ({along (pivot, angle, L), along (pivot, angle, L + t)}, juce::jmax (0.025f * wh, 1.1f));

            // Labels are left out on dials under 36 px high. The label pointer is read directly,
            // so a mark without lettering needs an empty string, never null.
            if (wh >= 36.0f && *mark.label != 0)
            {
                // Centred three quarters of a font height beyond the tick, then pushed back inside
                // the window if it would cross the edge.
                const auto box = juce::Rectangle<float> (2.2f * f, 1.1f * f)
                                     .withCentre (along (pivot, angle, L + t + 0.75f * f))
                                     .constrainedWithin (labelArea);
                g.setFont (labelFont);
                g.drawText (mark.label, box, juce::Justification::centred, false);
            }
        }

        g.setColour (juce::Colour (0xCC1A1612u));
        g.setFont (Fonts::plate (0.24f * wh).withExtraKerningFactor (0.06f));
        // The box spans 53% to 79% of the window height, centring the legend at 66%.
        g.drawText (
            legend,
            juce::Rectangle<float> (pivot.x - ww / 2.0f, window.getY() + 0.66f * wh - 0.13f * wh, ww, 0.26f * wh),
            juce::Justification::centred, false);

        g.setColour (juce::Colour (0x661A1612u));
        g.setFont (Fonts::righteous (juce::jlimit (5.0f, 7.5f, 0.075f * wh)).withExtraKerningFactor (0.12f));
        g.drawText (
            "OMBRIK",
            juce::Rectangle<float> (window.getX() + 5.0f, window.getBottom() - 0.15f * wh, 0.4f * ww, 0.12f * wh),
            juce::Justification::centredLeft, false);

        // Comes after the scale so that the shadow falls on the printing too; the needle, painted
        // later, stays unshaded.
        Paint::innerShadow (g, window, 3.0f, 0.55f, 6, 2);

        // A reflection whose lower edge slants from 46% of the height at the left to 18% at the
        // right.
        juce::Path glare;
        glare.startNewSubPath (window.getX(), window.getY());
        glare.lineTo (window.getRight(), window.getY());
        glare.lineTo (window.getRight(), window.getY() + 0.18f * wh);
        glare.lineTo (window.getX(), window.getY() + 0.46f * wh);
        glare.closeSubPath();
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x29));
        g.fillPath (glare);
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0xe6));
    // Stroked after the clip is lifted, since inside it the outer half of the line would be cut
    // away.
    g.strokePath (geo.windowPath,
                  juce::PathStrokeType (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The strip below the bezel exists only with a caption; its height is what geometry() took off
    // the bezel.
    if (geo.cs > 0.0f)
    {
        const auto plate = Vm::plateLookFor (*this);
        const auto h = (float) getHeight();
        Paint::engrave (g, caption.toUpperCase(), {0.0f, h - geo.cs, (float) getWidth(), geo.cs}, plate.controlText(),
                        Fonts::engraved (10.0f), juce::Justification::centred, plate.light, 0.14f);
    }
}
