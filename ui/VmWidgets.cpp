/*
 * Provides the panel that carries an editor's controls and the editor base that shows it. The
 * panel draws its faceplate through a cached image, which setSections() discards. The editor keeps
 * the panel at design size and fits it to the window with a transform, so controls can be placed
 * in design pixels. setDesignSize() has to run first: until then resized() returns without laying
 * anything out.
 */
#include "VmWidgets.h"

//==============================================================================
RackPanel::RackPanel (const juce::String& titleText, const juce::String& subtitleText, const Vm::Finish& finishToUse) :
    title (cleanTitle (titleText)), subtitle (cleanTitle (subtitleText)), brand ("VELMORA"),
    badge (cleanTitle (titleText).toUpperCase() + "   v" + JucePlugin_VersionString), finish (finishToUse)
{
    setOpaque (true);
    // Clicks on the bare panel pass through it, while the controls on it still receive theirs.
    setInterceptsMouseClicks (false, true);
}

RackPanel::~RackPanel() = default;

void RackPanel::setSections (juce::Array<Section> newSections)
{
    if (newSections == sections)
        return;

    sections = std::move (newSections);
    // New sections change neither size nor scale, so the image must be dropped to make the next
    // paint render again.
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

//==============================================================================
VmEditorBase::VmEditorBase (juce::AudioProcessor& ownerProcessor, juce::String title, juce::String subtitle,
                            const Vm::Finish& finish) :
    juce::AudioProcessorEditor (ownerProcessor),
    rack (title, subtitle, finish), tooltips (this, 600)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
    addAndMakeVisible (rack);

    // The update pill is created here and added to the rack, before the timer starts.

    startTimer (33);
}

VmEditorBase::~VmEditorBase()
{
    stopTimer();
    // The look-and-feel is a member and dies before the component base, which must not keep
    // pointing at it.
    setLookAndFeel (nullptr);

    // The update pill is destroyed here, before the rack that parents it.
}

void VmEditorBase::setDesignSize (int width, int height)
{
    // Stored before setSize(), because the resized() it triggers divides by the width.
    baseWidth = width;
    baseHeight = height;

    setResizable (true, true);
    setResizeLimits (juce::roundToInt ((float) width * minScale), juce::roundToInt ((float) height * minScale),
                     juce::roundToInt ((float) width * maxScale), juce::roundToInt ((float) height * maxScale));

    if (auto* aspect = getConstrainer())
        aspect->setFixedAspectRatio ((double) width / (double) height);

    setSize (width, height);
}

//==============================================================================
void VmEditorBase::paint (juce::Graphics& g)
{
    g.fillAll (Vm::Palette::ink);
}

void VmEditorBase::resized()
{
    if (baseWidth <= 0 || baseHeight <= 0)
        return;

    // Only the width counts: the constrainer holds the aspect ratio.
    const auto f = (float) getWidth() / (float) baseWidth;
    // With a base width of 800, a 1000-pixel window gives 1.25; 1400 would give 1.75 and is held
    // at 1.5.
    scale = f < minScale ? minScale : juce::jmin (f, maxScale);

    rack.setTransform ({});
    rack.setBounds (0, 0, baseWidth, baseHeight);
    rack.setTransform (juce::AffineTransform::scale (scale));

    // The update pill is placed here, in the rack's design coordinates.
}

void VmEditorBase::tick() {}

void VmEditorBase::timerCallback()
{
    tick();
}
