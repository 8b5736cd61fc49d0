#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The visual theme of the rack: named colours, faceplate finishes, the
// embedded fonts and wood, the painting primitives every surface is built
// from, the look-and-feel for the framework's stock widgets, and the
// faceplate painter behind RackPanel.

//==============================================================================
/** Shade of recessed wells: the default section fill of a finish. */
inline const juce::Colour darkRecess{0x3D000000u};

/** A lighter well shade, part of the theme's vocabulary. */
inline const juce::Colour lightRecess{0x13000000u};

namespace Vm
{
//==============================================================================
/** The named theme colours. */
namespace Palette
{
    inline const juce::Colour orange{0xFFF56B0Fu};
    inline const juce::Colour orangeDark{0xFFDB5408u};
    inline const juce::Colour ink{0xFF191613u};
    inline const juce::Colour plateDark{0xFF1C1C21u};
    inline const juce::Colour plateSlate{0xFF252629u};
    inline const juce::Colour plateCream{0xFFE3E0D6u};
    inline const juce::Colour plateTan{0xFFE0D1B0u};
    inline const juce::Colour cream{0xFFE9E8E6u};
    inline const juce::Colour greyMid{0xFF706B63u};
    inline const juce::Colour greyLight{0xFFB9B9BDu};
    inline const juce::Colour labelGrey{0xFF8E8E93u};
    inline const juce::Colour ledOff{0xFF35353Bu};
    inline const juce::Colour ledOn{0xFF34C759u};
    inline const juce::Colour ledAmber{0xFFFFCC00u};
    inline const juce::Colour lampRed{0xFFE53935u};
    inline const juce::Colour cyan{0xFF80D9E8u};
    inline const juce::Colour mint{0xFF8CD4B8u};
    inline const juce::Colour lilac{0xFF9EB8F2u};
    inline const juce::Colour gold{0xFFF2C75Cu};
    inline const juce::Colour brownTitle{0xFF4A3B21u};
    inline const juce::Colour brandRed{0xFF8F2417u};
    inline const juce::Colour walnut{0xFF5A3A1Eu};
} // namespace Palette

/** The knob-cap colours. */
namespace Cap
{
    inline const juce::Colour blue{0xFF2F6DB5u};
    inline const juce::Colour red{0xFFC7342Au};
    inline const juce::Colour green{0xFF2E8B57u};
    inline const juce::Colour yellow{0xFFE2B41Fu};
    inline const juce::Colour grey{0xFF9C9EA2u};
    inline const juce::Colour orange{0xFFE8772Au};
    inline const juce::Colour cream{0xFFEDE7D6u};
    inline const juce::Colour black{0xFF1A1A1Bu};
    inline const juce::Colour lilac{0xFF8E9BE6u};
} // namespace Cap

inline const juce::Colour korvaTitle{0xFFFFFFFFu};

//==============================================================================
/**
    The look of one faceplate. An editor builds one and hands it to the
    editor base, which copies it into the rack panel; controls read the
    copy of the panel they sit in.
*/
struct Finish
{
    juce::Colour plateTop{0xFF2E3034u};       ///< plate gradient at the top; decides light or dark decorations
    juce::Colour plateBottom{0xFF1D1E21u};    ///< plate gradient at the bottom
    juce::Colour ear{0xFF141517u};            ///< base colour of the rack ears
    juce::Colour earText{0xFF8A8D93u};        ///< engraved ear labels
    juce::Colour sectionFill = darkRecess;    ///< fill of the sections, base of raised ones
    juce::Colour controlText{0xFFD4D6DAu};    ///< control lettering on recessed faceplates
    juce::Colour legendText{0xFF868A91u};     ///< subtitle, divider and recessed legends
    juce::Colour titleText{0xFFF4F4F2u};      ///< the faceplate title
    juce::Colour accentMark{0xFFE0452Fu};     ///< knob dot; not drawn when transparent
    float grainOpacity = 0.05f;               ///< grain over the plate, 0..1
    bool brushed = true;                      ///< brushed-metal streaks on the plate
    bool woodCheeks = false;                  ///< wood cheeks (22 px) instead of rack ears (30 px)
    bool raisedSections = false;              ///< raised sections with a drop shadow instead of recessed ones
    juce::Colour raisedLegend{0xFFD4D6DAu};   ///< legends and control lettering on raised sections
    juce::Colour legendOverride{0x00000000u}; ///< recessed legends, when not fully transparent
};

/** The Vedodu's slate-blue faceplate with rack ears and recessed sections. */
Finish vedoduFinish();

/** Width of each side piece: 22 for wood cheeks, 30 for rack ears. */
int sideWidth (const Finish& finish) noexcept;

//==============================================================================
/** One faceplate section, in the panel's design coordinates. */
struct PanelSection
{
    juce::Rectangle<int> bounds; ///< the section's rectangle
    juce::String legend;         ///< caption engraved at the top left; empty for none
    bool screws = false;         ///< a screw in each corner

    bool operator== (const PanelSection&) const = default;
};

/** The lettering of a faceplate, already cleaned up. */
struct FaceplateLabels
{
    juce::String title;    ///< model name
    juce::String subtitle; ///< descriptive line beside the title
    juce::String brand;    ///< left ear
    juce::String badge;    ///< right ear
};

/**
    Paints a whole rack unit of width x height design pixels: plate, grain,
    edges, sides, title band and sections, in that order.
*/
void paintFaceplate (juce::Graphics& g, int width, int height, const Finish& finish, const FaceplateLabels& labels,
                     const juce::Array<PanelSection>& sections);
} // namespace Vm

//==============================================================================
/** Fonts made from the typefaces embedded in the plug-in. Heights are font heights. */
namespace Fonts
{
/** Cached typefaces, created on first use; null if the data could not be read. */
juce::Typeface::Ptr oswaldTypeface();
juce::Typeface::Ptr bebasTypeface();
juce::Typeface::Ptr righteousTypeface();
juce::Typeface::Ptr monoBoldTypeface();

/** Oswald: engraved legends, ear labels, control texts. */
juce::Font engraved (float height);

/** Bebas Neue: the faceplate title and meter lettering. */
juce::Font plate (float height);

/** Righteous: the brand and alert titles. */
juce::Font righteous (float height);

/** Space Mono Bold. Every monospaced text is bold, so the flag is ignored. */
juce::Font mono (float height, bool bold = true);
} // namespace Fonts

/** Embedded pictures. */
namespace Art
{
/** The 480 x 480 wood texture, or an invalid image if it could not be decoded. */
juce::Image wood();
} // namespace Art

//==============================================================================
/** Drawing primitives shared by the rack panel and the controls. */
namespace Paint
{
/**
    Repairs text whose UTF-8 bytes were read one by one as characters
    (Latin-1); anything else comes back unchanged.
*/
juce::String utf8 (const juce::String& text);

/** A drop shadow of six nested layers whose alphas add up to alpha. */
void softShadow (juce::Graphics& g, juce::Rectangle<float> r, float cornerRadius, float alpha, float spread, float dy);

/**
    A shadow cast inward from the edge of a rounded rectangle: the surrounding
    band, moved down by dy and box-blurred by radius as the framework's drop
    shadow would blur it, seen through the shape. Drawn as gradients, so it
    stays sharp at any display scale.
*/
void innerShadow (juce::Graphics& g, juce::Rectangle<float> r, float cornerRadius, float alpha, int radius, int dy);

/** The shared 128 x 128 speckle tile, the same in every run; fillGrain lays it over a surface. */
juce::Image grainTile();

/**
    Lays the grain tile over area at opacity, tiled from the origin at its
    design size, in whole-pixel copies of the tile rescaled to the device.
*/
void fillGrain (juce::Graphics& g, juce::Rectangle<float> area, float opacity);

/** A Phillips screw head. */
void phillips (juce::Graphics& g, juce::Point<float> centre, float radius, float angle);

/** Text with an engraved edge below it; light tells that the surface under it is light. */
void engrave (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> r, juce::Colour colour,
              juce::Font font, juce::Justification justification, bool light, float kerning);

/** One rack ear with slots, screws and a vertical label. */
void rackEar (juce::Graphics& g, juce::Rectangle<float> r, const Vm::Finish& finish, bool isLeft,
              const juce::String& label, bool useRighteous);

/** One wood side cheek; only the left one has rounded (outer) corners. */
void woodCheek (juce::Graphics& g, juce::Rectangle<float> r, bool isLeft);

/** Perceived brightness 0..1 of a colour, alpha ignored; decides light or dark decorations. */
float perceivedBrightness (juce::Colour colour) noexcept;

/** The strength at which a disabled widget is drawn. */
inline constexpr float disabledStrength = 0.45f;

/**
    While it lives, everything painted into g is gathered into one layer that
    is laid down at the disabled strength when it goes, if the component is
    disabled. Fading each fill on its own would let the layers below show
    through the ones above.
*/
class DisabledLook
{
public:
    DisabledLook (juce::Graphics& g, const juce::Component& component);
    ~DisabledLook();

private:
    juce::Graphics& g;
    const bool dimmed;

    JUCE_DECLARE_NON_COPYABLE (DisabledLook)
};
} // namespace Paint

//==============================================================================
/**
    Undoes letter-spacing typed into a title: when at least four words are
    there and all of them but at most one are single characters, the spaces go.
*/
juce::String cleanTitle (const juce::String& s);

/**
    Paints through an image cache kept at the pixel size and pixel scale of g,
    calling painter only when either has changed. area must start at (0, 0).
    When opaque, the painter covers every pixel and the cache keeps no alpha.
*/
void paintCached (juce::Graphics& g, juce::Rectangle<int> area, bool opaque, juce::Image& cache, float& cacheScale,
                  const std::function<void (juce::Graphics&)>& painter);

/**
    A tooltip's text laid out in the embedded face, as measured and as drawn:
    lines of even length no wider than 300, a number never parted from its unit.
*/
juce::TextLayout tooltipLayout (const juce::String& text, juce::Colour colour);

//==============================================================================
/**
    Restyles the framework's stock widgets (buttons, labels, combo boxes, menus,
    tooltips, alerts, the corner resizer) to match the dark rack.
*/
class VmLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VmLookAndFeel();
    ~VmLookAndFeel() override;

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    //==============================================================================
    /** Where a tooltip belongs, in the tooltip window's parent's coordinates. */
    struct TooltipAnchor
    {
        juce::Rectangle<int> control;                ///< the control it describes; empty for none
        juce::Array<juce::Rectangle<int>> keepClear; ///< the other controls, not to be covered
    };

    /**
        The anchor of a tooltip shown with the pointer at a point. Given a
        control, a tip opens below it, or above, where it covers none of the
        others, rather than beside the pointer.
    */
    std::function<TooltipAnchor (juce::Point<int>)> tooltipAnchor;

    /** Space between a tooltip's edge and its text. */
    static constexpr juce::Point<int> tooltipPadding{10, 6};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VmLookAndFeel)
};
