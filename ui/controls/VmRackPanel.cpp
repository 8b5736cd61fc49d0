/*
 * Shows the rack unit as one cached picture: paint hands the member image and scale to
 * paintCached, which calls back into the faceplate painter only when they no longer fit.
 */
#include "VmRackPanel.h"

//==============================================================================
RackPanel::RackPanel (const juce::String& titleText, const juce::String& subtitleText, const Vm::Finish& finishToUse) :
    title (cleanTitle (titleText)), subtitle (cleanTitle (subtitleText)), brand ("VELMORA"),
    badge (cleanTitle (titleText).toUpperCase() + "   v" + VEDODU_VERSION), finish (finishToUse)
{
    setOpaque (true);
    setInterceptsMouseClicks (false, true);
}

RackPanel::~RackPanel() = default;

void RackPanel::setSections (juce::Array<Section> newSections)
{
    if (newSections == sections)
        return;

    sections = std::move (newSections);
    // A null image fails paintCached's validity test; without this the old sections would stay
    // visible, as size and scale are unchanged.
    cache = {};
    repaint();
}

void RackPanel::paint (juce::Graphics& g)
{
    paintCached (
        g, getLocalBounds(), true, cache, cacheScale,
        [this] (juce::Graphics& cg) {
            Vm::paintFaceplate (cg, getWidth(), getHeight(), finish, {title, subtitle, brand, badge}, sections);
        });
}
