/*
 * Draws two small faceplate parts, an indicator lamp and an engraved caption, and gives each a
 * text for assistive technology. The lamp keeps a colour, a lit flag and a margin: setState
 * changes the first two and asks for the repaint, while placeIn fixes the margin that
 * getLampSquare takes off again to find where paint draws. The caption's public fields are read
 * afresh at each paint and compared with the values its cached picture was made from. closeUp
 * serves both the caption's painting and its accessible title, so both carry the same wording.
 */
#include "VmLampCaption.h"

#include "VmPlateLook.h"

//==============================================================================
VmLamp::VmLamp() = default;
VmLamp::~VmLamp() = default;

void VmLamp::setState (juce::Colour newColour, bool shouldBeOn)
{
    // Called on every editor tick: an unchanged lamp must cost nothing.
    if (newColour == colour && shouldBeOn == on)
        return;

    // Stored before the accessibility event goes out, because a client that reads the value in
    // response gets it through getStateText from these two fields.
    colour = newColour;
    on = shouldBeOn;
    repaint();

    // Null while the lamp is in no window or is not accessible; the state is kept all the same and
    // is read when a handler exists.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

juce::String VmLamp::getStateText() const
{
    if (!on)
        return "Off";

    // The comparison is exact, alpha included: lampRed at half opacity reads as "On", not "Red".
    return colour == Vm::Palette::lampRed ? "Red" : colour == Vm::Palette::ledAmber ? "Amber" : "On";
}

std::unique_ptr<juce::AccessibilityHandler> VmLamp::createAccessibilityHandler()
{
    struct State final : public juce::AccessibilityTextValueInterface
    {
        explicit State (VmLamp& l) : lamp (l) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return lamp.getStateText(); }
        void setValueAsString (const juce::String&) override {}

        // A plain reference suffices, since the component owns its handler and the handler owns
        // this object.
        VmLamp& lamp;
    };

    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::image, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces{std::make_unique<State> (*this)});
}

void VmLamp::placeIn (juce::Rectangle<int> square)
{
    // The glow reaches 0.15 s beyond the square on every side; one more pixel for its edge.
    const auto side = juce::jmax (0, juce::jmin (square.getWidth(), square.getHeight()));
    // For a 30 px square 0.15 s is 4.5, rounded up to 5, plus 1 gives a margin of 6 and bounds of
    // 42 by 42. The margin is stored because getLampSquare must take off exactly what was added
    // here.
    margin = (int) std::ceil (0.15f * (float) side) + 1;
    setBounds (square.expanded (margin));
}

juce::Rectangle<float> VmLamp::getLampSquare() const noexcept
{
    // Before placeIn the margin is 0 and the whole component counts. In an area that is not
    // square, the shorter side sets the size and the lamp sits in the middle.
    const auto area = getLocalBounds().reduced (margin).toFloat();
    const auto s = juce::jmin (area.getWidth(), area.getHeight());
    return juce::Rectangle<float> (s, s).withCentre (area.getCentre());
}

void VmLamp::paint (juce::Graphics& g)
{
    const auto square = getLampSquare();
    const auto s = square.getWidth();

    // Below 5 px, which includes a lamp that has no size yet, nothing is drawn at all.
    if (s < 5.0f)
        return;

    const Paint::DisabledLook look (g, *this);

    const auto q0 = square.getTopLeft();
    const auto c = q0 + juce::Point<float> (s / 2.0f, s / 2.0f);

    const auto D1 = 0.84f * s;
    // The insets keep both discs concentric with the square: 0.08 + 0.84 + 0.08 and 0.26 + 0.48 +
    // 0.26 each make 1. At s = 50 the bezel is 42 px wide and the lens 24 px.
    const juce::Rectangle<float> bezel (q0.x + 0.08f * s, q0.y + 0.08f * s, D1, D1);

    const auto D0 = 0.48f * s;
    const auto ql = q0 + juce::Point<float> (0.26f * s, 0.26f * s);
    const juce::Rectangle<float> lens (ql.x, ql.y, D0, D0);

    if (on)
    {
        g.setGradientFill (juce::ColourGradient (colour.withAlpha ((juce::uint8) 0x8c), c.x, c.y,
                                                 colour.withAlpha ((juce::uint8) 0), c.x + 0.55f * s, c.y, true));
        // The disc reaches 0.65 s from the centre, 0.15 s past the square, which is what placeIn
        // makes room for. The gradient is fully transparent from 0.55 s on, so no rim shows.
        g.fillEllipse (juce::Rectangle<float> (1.3f * s, 1.3f * s).withCentre (c));
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    // Runs from 0.3 px below the bezel's top to 1.3 px below its bottom, so once the bezel covers
    // it a dark sliver remains mainly at the lower edge.
    g.fillEllipse (bezel.getX() - 0.5f, bezel.getY() + 0.3f, D1 + 1.0f, D1 + 1.0f);

    juce::ColourGradient metal (juce::Colour (0xFFE2E1DDu), c.x - 0.3f * s, c.y - 0.35f * s, juce::Colour (0xFF4E4D4Au),
                                c.x + 0.35f * s, c.y + 0.4f * s, true);
    metal.addColour (0.5, juce::Colour (0xFF9C9B97u));
    g.setGradientFill (metal);
    g.fillEllipse (bezel);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.drawEllipse (bezel, 0.7f);

    g.setColour (juce::Colour (0xFF141212u));
    g.fillEllipse (lens.expanded (0.05f * s));

    if (on)
    {
        // Brightening every channel alike washes a red to pink: the hot centre
        // keeps most of the hue's saturation and takes full brightness instead.
        const auto hot = colour.withMultipliedSaturation (0.9f).withBrightness (1.0f);
        g.setGradientFill (juce::ColourGradient (hot, ql.x + 0.3f * D0, ql.y + 0.3f * D0, colour.darker (0.1f),
                                                 ql.x + D0, ql.y + D0, true));
    }
    else
    {
        // The top is slightly translucent and lets the dark socket painted just before show
        // through, so the socket has to come first.
        g.setGradientFill (juce::ColourGradient::vertical (colour.darker (0.55f).withAlpha ((juce::uint8) 0xe6),
                                                           lens.getY(), colour.darker (0.85f), lens.getBottom()));
    }

    g.fillEllipse (lens);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (on ? 0x99 : 0x1f)));
    g.fillEllipse (ql.x + 0.22f * D0, ql.y + 0.18f * D0, 0.36f * D0, 0.36f * D0);
}

//==============================================================================
VmCaption::VmCaption (juce::String captionText) : text (std::move (captionText))
{
    // Clicks and hovering pass through to whatever lies behind the caption.
    setInterceptsMouseClicks (false, false);
}

VmCaption::~VmCaption() = default;

juce::String VmCaption::closeUp (const juce::String& s)
{
    juce::StringArray tokens;
    tokens.addTokens (s, " ", "");

    int singles = 0;

    for (const auto& token : tokens)
        if (token.length() == 1)
            ++singles;

    // "D R I V E" has five tokens, all single, and goes on to become "DRIVE"; "G A I N" has only
    // four and is returned as typed.
    if (tokens.size() < 5 || singles < tokens.size() - 1)
        return s;

    return s.replace ("   ", "|").removeCharacters (" ").replace ("|", " ");
}

std::unique_ptr<juce::AccessibilityHandler> VmCaption::createAccessibilityHandler()
{
    struct Handler final : public juce::AccessibilityHandler
    {
        explicit Handler (VmCaption& c) :
            juce::AccessibilityHandler (c, juce::AccessibilityRole::staticText), caption (c)
        {
        }

        // Worked out on each query, so a later change to the public text field is picked up.
        juce::String getTitle() const override { return closeUp (caption.text); }

        VmCaption& caption;
    };

    return std::make_unique<Handler> (*this);
}

void VmCaption::paint (juce::Graphics& g)
{
    const auto plate = Vm::plateLookFor (*this);
    auto textColour = colour;

    // labelGrey acts as a marker here: a caption given exactly that colour takes the finish's
    // colour instead, at 80 per cent opacity on raised sections.
    if (colour == Vm::Palette::labelGrey)
        textColour = plate.finish.raisedSections ? plate.finish.raisedLegend.withAlpha ((juce::uint8) 0xcc)
                                                 : plate.finish.legendText;

    // Whatever the drawing lambda below depends on must be compared here and stored below;
    // otherwise the old picture stays on screen after a change.
    if (text != cachedText || textColour.getARGB() != cachedColour || !juce::exactlyEqual (size, cachedSize) ||
        !juce::exactlyEqual (kerning, cachedKerning) || plate.light != cachedLight)
    {
        cache = {};
        cachedText = text;
        cachedColour = textColour.getARGB();
        cachedSize = size;
        cachedKerning = kerning;
        cachedLight = plate.light;
    }

    const Paint::DisabledLook look (g, *this);

    // Through a cache whose pixels are the device's, so that the engraving
    // lands on whole pixels wherever the rack's scale puts the caption.
    paintCached (g, getLocalBounds(), false, cache, cacheScale,
                 [this, textColour, light = plate.light] (juce::Graphics& cg)
                 {
                     // The default size 7.5 draws at 10, a size of 5 is lifted to 9, and the
                     // default kerning of 0.3 is held to 0.2.
                     Paint::engrave (cg, closeUp (text).toUpperCase(), getLocalBounds().toFloat(), textColour,
                                     Fonts::engraved (juce::jmax (size + 2.5f, 9.0f)), juce::Justification::centred,
                                     light, juce::jmin (kerning, 0.2f));
                 });
}
