#include "PluginEditor.h"

#include <OmbrikPill.h>

namespace
{
juce::RangedAudioParameter& parameter (ZidavoProcessor& p, const char* id)
{
    // The ID must exist in apvts, since the result is handed on as a reference; jassert reports a
    // miss in debug builds only.
    auto* param = p.apvts.getParameter (id);
    jassert (param != nullptr);
    return *param;
}

/** Ticks the lamp stays lit after the last reading of 1 dB or more: about a quarter of a second. */
constexpr int lampHoldTicks = 8;
} // namespace

//==============================================================================
RazuvoRevozi::RazuvoRevozi (ZidavoProcessor& p) :
    VmEditorBase (p, "Vedodu", juce::String::fromUTF8 ("CONSOLE INPUT \xc2\xb7 IRON + AIR"), Vm::vedoduFinish()),
    zidavoProcessor (p), inSwitch (parameter (p, "in"), "IN", "OFF"),
    driveKnob (parameter (p, "drive"), "DRIVE", VmKnob::capped, {}),
    ironKnob (parameter (p, "iron"), "IRON", VmKnob::capped, {}),
    airKnob (parameter (p, "air"), "AIR", VmKnob::capped, {}), transformerCaption ("TRANSFORMER"),
    blockWatch (p.blockCount.load())
{
    for (auto* c : std::initializer_list<juce::Component*>{&inSwitch, &driveKnob, &ironKnob, &airKnob, &meter, &lamp,
                                                           &transformerCaption})
        rack.addAndMakeVisible (c);

    driveKnob.capColour = Vm::Cap::red;
    driveKnob.repaint();
    ironKnob.capColour = Vm::Cap::grey;
    ironKnob.repaint();
    airKnob.capColour = Vm::Cap::blue;
    airKnob.repaint();

    driveKnob.slider->setTooltip (
        juce::String::fromUTF8 ("DRIVE: input gain into the transformer, 0 to +12 dB. 9\xe2\x80\x93"
                                "11 o'clock = glue; push further for grit."));
    ironKnob.slider->setTooltip ("IRON: low-mid weight (a 200-400 Hz bell) plus harmonic thickness. Chest and body.");
    airKnob.slider->setTooltip ("AIR: musical high shelf above 11 kHz, up to +8 dB. Silky top without harshness.");

    meter.setLegend ("VU");
    meter.setCaption ("0 VU = -18 dBFS");

    lamp.setState (Vm::Palette::ledAmber, false);

    // What a screen reader announces for the two read-only indicators.
    meter.setTitle ("Output level");
    meter.setDescription ("0 VU = -18 dBFS");
    lamp.setTitle ("Saturation");
    lamp.setDescription ("Amber from 1 dB of saturation, red from 6 dB");

    // Tab follows the signal: the switch, then the knobs from input to output,
    // then the update pill when it shows.
    int order = 0;
    for (auto* c : std::initializer_list<juce::Component*>{&inSwitch, &driveKnob, &ironKnob, &airKnob, pill.get()})
        if (c != nullptr)
            c->setExplicitFocusOrder (++order);

    setDesignSize (720, 320);
}

RazuvoRevozi::~RazuvoRevozi() = default;

//==============================================================================
juce::Rectangle<int> RazuvoRevozi::pillNeighbour() const
{
    // Reports the bounds as they stand, so resized() places the switch before it calls
    // placePill().
    return inSwitch.getBounds();
}

void RazuvoRevozi::resized()
{
    VmEditorBase::resized();

    if (baseWidth <= 0 || baseHeight <= 0)
        return;

    // Everything below is in the rack's design pixels; the base scales the rack.
    const auto W = rack.getWidth(), H = rack.getHeight();
    const auto s = Vm::sideWidth (rack.finish);

    const auto avail = juce::jmax (0, W - 2 * s - 28);
    inSwitch.setBounds (titleBandEndSlot());
    placePill();

    // A 50-pixel title area, a 6-pixel gap, 14 pixels free at the bottom.
    const auto titleArea = juce::jmin (H, 50);
    // At a height of 320 this gives 320 - 50 - 14 - 6 = 250, so the body runs from 56 to 306.
    const auto bodyHeight = juce::jmax (0, H - titleArea - juce::jmin (H - titleArea, 14) - 6);
    juce::Rectangle<int> body (s + 14, titleArea + 6, avail, bodyHeight);

    // Input and output take their fixed widths first and tone gets the rest: 660 available leaves
    // 660 - 170 - 10 - 230 - 10 = 240. The jmin calls let a narrow rack shrink sections to nothing
    // rather than overlap.
    const auto input = body.removeFromLeft (juce::jmin (avail, 170));
    body.removeFromLeft (juce::jmin (body.getWidth(), 10));
    const auto output = body.removeFromRight (juce::jmin (body.getWidth(), 230));
    body.removeFromRight (juce::jmin (body.getWidth(), 10));
    const auto tone = body;

    // Equal sections leave the rack untouched, so a resize does not re-render the faceplate for them.
    rack.setSections ({RackPanel::Section{input, "Input", true}, RackPanel::Section{tone, "Tone", true},
                       RackPanel::Section{output, "Output", true}});

    const auto inset = [] (juce::Rectangle<int> r, int side, int top, int bottom)
    {
        return juce::Rectangle<int> (r.getX() + side, r.getY() + top, juce::jmax (0, r.getWidth() - 2 * side),
                                     juce::jmax (0, r.getHeight() - top - bottom));
    };

    driveKnob.placeIn (inset (input, 8, 20, 8), 80);

    auto toneArea = inset (tone, 8, 20, 8);
    const auto ironArea = toneArea.removeFromLeft (toneArea.getWidth() / 2);
    ironKnob.placeIn (ironArea, 60);
    airKnob.placeIn (toneArea, 60);

    auto outputArea = inset (output, 12, 26, 12);
    // The strip comes off before the meter is sized, so the meter centres in what remains above
    // it.
    const auto strip = outputArea.removeFromBottom (juce::jmin (outputArea.getHeight(), 24));

    const auto meterWidth = juce::jmin (outputArea.getWidth(), 200);
    const auto meterHeight = juce::jmax (0, juce::jmin (outputArea.getHeight(), 144) - 4);
    meter.setBounds (outputArea.getX() + (outputArea.getWidth() - meterWidth) / 2,
                     outputArea.getY() + (outputArea.getHeight() - meterHeight) / 2, meterWidth, meterHeight);

    // Lamp and caption meet at this offset: a strip 206 wide gives 103 - 30 = 73, with the lamp's
    // cell at 53 to 73 and the caption from 73.
    const auto lampPart = juce::jmax (0, juce::jmin (strip.getWidth(), strip.getWidth() / 2 - 30));
    const auto cellWidth = juce::jmin (lampPart, 20);
    const juce::Rectangle<int> cell (strip.getX() + lampPart - cellWidth, strip.getY(), cellWidth, strip.getHeight());
    lamp.placeIn ({cell.getX() + (cell.getWidth() - 18) / 2, cell.getY() + (cell.getHeight() - 18) / 2, 18, 18});

    transformerCaption.setBounds (strip.getX() + lampPart, strip.getY(), 100, strip.getHeight());
}

//==============================================================================
void RazuvoRevozi::tick()
{
    // Once the host stops calling the processor its figures are old news:
    // the needle falls back and the lamp goes out as they would in silence.
    const bool audioArrives =
        blockWatch.running (zidavoProcessor.blockCount.load(), zidavoProcessor.blockSeconds.load());

    meter.setLevel (audioArrives ? zidavoProcessor.meterLevel.load() : 0.0f);

    const auto saturation = audioArrives ? zidavoProcessor.saturationDb.load() : 0.0f;
    bool lit = false;

    if (saturation >= 6.0f)
    {
        lampHold = lampHoldTicks;
        lampHot = true;
        lit = true;
    }
    else if (saturation >= 1.0f)
    {
        lampHold = lampHoldTicks;
        lampHot = false;
        lit = true;
    }
    else if (lampHold >= 1)
    {
        // A red lamp stays red while it counts down.
        --lampHold;
        lit = lampHold > 0;
    }

    lamp.setState (lampHot ? Vm::Palette::lampRed : Vm::Palette::ledAmber, lit);
}
