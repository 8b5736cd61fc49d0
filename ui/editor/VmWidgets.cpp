#include "VmWidgets.h"

#include <OmbrikFeed.h>
#include <OmbrikPill.h>

//==============================================================================
VmEditorBase::VmEditorBase (juce::AudioProcessor& ownerProcessor, juce::String title, juce::String subtitle,
                            const Vm::Finish& finish) :
    juce::AudioProcessorEditor (ownerProcessor),
    rack (title, subtitle, finish), tooltips (this, 600)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);

    // Tab moves among this editor's controls, not out into the host's window.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    addAndMakeVisible (rack);

    // The pill sits in the rack, so it scales with it; it shows itself when a
    // release is on offer.
    omupdate::Style style;
    style.pillFill = Vm::Palette::orange;
    style.accentText = juce::Colours::white;
    style.panelFill = Vm::Palette::ink;
    style.text = Vm::Palette::cream;
    style.mutedText = Vm::Palette::labelGrey;
    style.accent = Vm::Palette::orange;
    style.font = Fonts::engraved (11.0f);
    style.cornerRadius = 3.0f;

    pill = std::make_unique<omupdate::UpdatePill> (omupdate::installedProductId(), omupdate::installedVersion(), style);
    rack.addChildComponent (*pill);

    // Its panel covers this editor, not the host's window, and tooltips stay
    // above it.
    pill->setPanelHost (this);
    tooltips.setAlwaysOnTop (true);

    // A tip belongs to the control under the pointer: for a part of a rack
    // control (a knob's slider), the whole control with its legends. The
    // others are kept clear where the tip has room, a knob by its slider, the
    // part that answers the pointer.
    lookAndFeel.tooltipAnchor = [this] (juce::Point<int> pointer)
    {
        VmLookAndFeel::TooltipAnchor anchor;
        juce::Component* c = nullptr;

        // Hit-tested child by child: the editor itself may not be showing yet.
        for (int i = getNumChildComponents(); --i >= 0 && c == nullptr;)
            if (auto* child = getChildComponent (i); child != &tooltips)
                c = child->getComponentAt (child->getLocalPoint (this, pointer));

        if (c == nullptr || c == &rack || c->getParentComponent() == this)
            return anchor;

        while (c->getParentComponent() != &rack && rack.isParentOf (c->getParentComponent()))
            c = c->getParentComponent();

        anchor.control = getLocalArea (c->getParentComponent(), c->getBounds());

        for (auto* other : rack.getChildren())
        {
            if (other == c || !other->isVisible())
                continue;

            auto* part = other;

            for (auto* child : other->getChildren())
                if (auto* client = dynamic_cast<juce::TooltipClient*> (child); client != nullptr && child->isVisible())
                    part = child;

            anchor.keepClear.add (getLocalArea (part->getParentComponent(), part->getBounds()));
        }

        return anchor;
    };

    startTimer (tickMs);
}

VmEditorBase::~VmEditorBase()
{
    stopTimer();
    setLookAndFeel (nullptr);

    // Before the rack that parents it; the last pill also takes the shared
    // update service, and any check still running, with it.
    pill.reset();
}

void VmEditorBase::setDesignSize (int width, int height)
{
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
    scale = f < minScale ? minScale : juce::jmin (f, maxScale);

    rack.setTransform ({});
    rack.setBounds (0, 0, baseWidth, baseHeight);
    rack.setTransform (juce::AffineTransform::scale (scale));

    placePill();
}

juce::Rectangle<int> VmEditorBase::titleBandEndSlot() const
{
    const auto s = Vm::sideWidth (rack.finish);
    const auto avail = juce::jmax (0, rack.getWidth() - 2 * s - 28);
    const auto titleH = juce::jmin (40, juce::jmax (0, rack.getHeight() - 10));
    const auto gap = juce::jmin (avail, 54);

    return {s + avail + 14 - gap - (54 - gap) / 2, 10 + (titleH - 26) / 2, 54, 26};
}

juce::Rectangle<int> VmEditorBase::pillNeighbour() const
{
    return titleBandEndSlot();
}

void VmEditorBase::placePill()
{
    if (pill == nullptr)
        return;

    // Sized for its text at the last layout.
    const auto& pillStyle = pill->getStyle();
    const auto& offer = pill->getRelease();
    const auto text = pillStyle.label + " " + (omupdate::isUsable (offer) ? offer.version : juce::String ("0.0.0"));
    const auto tw = juce::roundToInt (juce::GlyphArrangement::getStringWidth (pillStyle.font.withHeight (12.4f), text));
    const auto pw = juce::jmax (72, tw) + 20;
    const auto neighbour = pillNeighbour();

    pill->setBounds (neighbour.getX() - 10 - pw, neighbour.getCentreY() - 10, pw, 20);
}

void VmEditorBase::tick() {}

void VmEditorBase::timerCallback()
{
    tick();
}
