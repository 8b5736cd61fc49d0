/*
 * Renders each widget enabled and then disabled, at two scales, and has a shared helper compare
 * the pair to see that the whole widget fades evenly, as one picture. The widgets are given their
 * size and state once and reused at both scales, so each is enabled again after its pair.
 */
#include "ControlTestSupport.h"

#include <gtest/gtest.h>

namespace
{
bool hasOpaquePixels (const juce::Image& image)
{
    return uitest::findPixels (image, image.getBounds(), [] (juce::Colour c) { return c.getAlpha() == 255; })
        .has_value();
}
} // namespace

//==============================================================================
TEST (DisabledLook, EveryWidgetFadesAsOnePictureToFortyFivePercent)
{
    ZidavoProcessor p;
    p.apvts.getParameter ("in")->setValueNotifyingHost (1.0f);

    VmKnob knob (*p.apvts.getParameter ("drive"), "DRIVE", VmKnob::capped, {});
    knob.capColour = Vm::Cap::red;
    knob.placeIn ({0, 0, 200, 200}, 60);

    VmToggle toggle (*p.apvts.getParameter ("in"), "IN", "OFF");
    toggle.setSize (54, 26);

    VuMeter meter;
    meter.setCaption ("0 VU = -18 dBFS");
    meter.setSize (200, 140);
    meter.setLevel (0.0891f);
    // The meter is run to rest first, since a needle still moving could differ between the two
    // renders and be taken for uneven fading.
    uitest::settle (meter);

    VmLamp lamp;
    lamp.placeIn ({0, 0, 18, 18});
    lamp.setState (Vm::Palette::lampRed, true);

    VmCaption caption ("TRANSFORMER");
    caption.setSize (100, 24);

    const struct
    {
        const char* what;
        juce::Component& widget;
    } widgets[] = {
        {"knob", knob}, {"IN switch", toggle}, {"meter", meter}, {"lamp", lamp}, {"caption", caption},
    };

    for (const auto& w : widgets)
    {
        for (const auto scale : {1.0f, 1.5f})
        {
            SCOPED_TRACE (juce::String (w.what) + " at " + juce::String (scale));
            w.widget.setEnabled (true);
            const auto enabled = uitest::render (w.widget, scale);
            w.widget.setEnabled (false);
            const auto disabled = uitest::render (w.widget, scale);
            w.widget.setEnabled (true);

            // An empty render would give the fade comparison nothing to judge, so the enabled
            // picture needs at least one pixel of alpha 255. The caption is exempt from this.
            EXPECT_TRUE (hasOpaquePixels (enabled) || std::string (w.what) == "caption") << "something solid to fade";
            const auto fault = uitest::notFadedAsOnePicture (enabled, disabled);
            EXPECT_FALSE (fault.has_value()) << fault.value_or ("");
        }
    }
}
