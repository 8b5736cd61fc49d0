/*
 * Draws the update badge and opens the details panel for the release it offers. The constructor
 * registers with the shared service, asks for a check and calls refresh(), as updateInfoChanged()
 * does later; refresh() fetches the release on which visibility, painting and opening depend.
 * Mouse, keyboard and accessibility presses end in showDetails(), which creates the panel and
 * hands it callbacks for closing, skipping and scaling. Those hold the pill by a pointer that
 * becomes null with it, since they can run later.
 */
#include "OmbrikPill.h"

#include "OmbrikPanel.h"

#include <algorithm>

namespace omupdate
{
//==============================================================================
UpdatePill::UpdatePill (const juce::String& product, const juce::String& installed, const Style& styleToUse) :
    productId (product), currentVersion (installed), style (styleToUse)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setVisible (false);

    // Reached with Tab, never taken by a click: the host keeps its shortcuts.
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);

    // Registered before the check is requested, so that a change it announces reaches this pill;
    // refresh() then picks up what the service knows already.
    service->addListener (this);
    service->checkIfDue();
    refresh();
}

UpdatePill::~UpdatePill()
{
    // The panel goes first, while the members its callbacks read still exist.
    details.reset();
    service->removeListener (this);
}

void UpdatePill::refresh()
{
    release = service->availableUpdate (productId, currentVersion, true);
    const auto offered = isUsable (release);

    if (offered)
    {
        setTooltip (release.name + " " + release.version + " is available (you have " + currentVersion +
                    "). Click for details.");
        setTitle (style.label + " " + release.version);
    }

    setVisible (offered);
    // Needed when the pill was visible already and only the version changed: setVisible() then
    // changes nothing.
    repaint();
}

void UpdatePill::updateInfoChanged()
{
    refresh();
}

//==============================================================================
void UpdatePill::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void UpdatePill::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

bool UpdatePill::keyPressed (const juce::KeyPress& key)
{
    // Keys compare with their modifiers, so Shift+Space is not taken; a key answered with false
    // goes on to the parent.
    if (key != juce::KeyPress::spaceKey && key != juce::KeyPress::returnKey)
        return false;

    if (isEnabled() && isUsable (release))
        showDetails();

    return true;
}

void UpdatePill::focusGained (FocusChangeType)
{
    repaint();
}

void UpdatePill::focusLost (FocusChangeType)
{
    repaint();
}

std::unique_ptr<juce::AccessibilityHandler> UpdatePill::createAccessibilityHandler()
{
    struct Handler final : public juce::AccessibilityHandler
    {
        explicit Handler (UpdatePill& p) :
            juce::AccessibilityHandler (p, juce::AccessibilityRole::button,
                                        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                                                [&p]
                                                                                {
                                                                                    if (p.isEnabled() &&
                                                                                        isUsable (p.release))
                                                                                        p.showDetails();
                                                                                })),
            pill (p)
        {
        }

        juce::String getHelp() const override { return pill.getTooltip(); }

        UpdatePill& pill;
    };

    return std::make_unique<Handler> (*this);
}

void UpdatePill::mouseUp (const juce::MouseEvent& e)
{
    // A press dragged off the pill is not a click.
    if (!getLocalBounds().toFloat().contains (e.position) || !isUsable (release))
        return;

    showDetails();
}

void UpdatePill::paint (juce::Graphics& g)
{
    if (!isUsable (release))
        return;

    // Disabled with the editor, it fades as one picture, as the rack's widgets do.
    const auto dimmed = !isEnabled();

    if (dimmed)
        g.beginTransparencyLayer (0.45f);

    const juce::Rectangle<float> area (0.5f, 0.5f, (float) std::max (0, getWidth() - 1),
                                       (float) std::max (0, getHeight() - 1));

    g.setColour (isMouseOver (true) ? style.pillFill.brighter (0.15f) : style.pillFill);
    g.fillRoundedRectangle (area, std::min (area.getHeight() * 0.5f, style.cornerRadius));

    g.setColour (style.accentText);
    // At a height of 18 the area is 17 high and the text 0.62 * 17 = 10.54; in taller pills the
    // style's own font height, 11 by default, is the limit.
    g.setFont (style.font.withHeight (std::min (0.62f * area.getHeight(), style.font.getHeight())));
    g.drawFittedText (style.label + " " + release.version,
                      {4, 0, std::max (0, getWidth() - 8), std::max (0, getHeight())}, juce::Justification::centred, 1,
                      0.7f);

    if (hasKeyboardFocus (false))
    {
        g.setColour (style.accentText.withAlpha (0.8f));
        g.drawRoundedRectangle (area.reduced (1.0f), std::min (area.getHeight() * 0.5f, style.cornerRadius), 1.5f);
    }

    if (dimmed)
        g.endTransparencyLayer();
}

void UpdatePill::showDetails()
{
    // Without a parent the top-level component would be the pill itself, and the panel would land
    // inside it.
    if (getParentComponent() == nullptr)
        return;

    if (!isUsable (release))
    {
        details.reset();
        return;
    }

    const juce::Component::SafePointer<UpdatePill> self (this);

    // A closed panel is hidden at once and destroyed a turn later; by then a
    // new, visible one may have taken its place, and that one stays.
    auto panel = DetailsPanel::create (
        release, currentVersion, style,
        [self]
        {
            if (self != nullptr && self->details != nullptr && !self->details->isVisible())
                self->details.reset();
        },
        [self, skipped = release]
        {
            if (self == nullptr)
                return;

            // The release the panel showed is skipped, even if refresh() has since put another one
            // in the pill.
            self->service->skip (skipped.productId, skipped.version);
            self->refresh();
        },
        [self]
        {
            // Until details holds a panel that has a parent, the scale falls back to 1. After
            // that, a 100-wide square that comes out 150 wide in the parent gives 1.5.
            if (self == nullptr || self->details == nullptr || self->details->getParentComponent() == nullptr)
                return 1.0f;

            // The pill's own scale in the panel's parent: the rack's.
            return self->details->getParentComponent()
                       ->getLocalArea (self, juce::Rectangle<float> (100.0f, 100.0f))
                       .getWidth() /
                   100.0f;
        });

    auto* host = panelHost != nullptr ? panelHost.getComponent() : getTopLevelComponent();
    host->addAndMakeVisible (*panel);
    panel->toFront (true);

    auto& shown = *panel;
    // Destroys any earlier panel. This has to precede coverParent(), whose scale callback looks at
    // details; the reference is taken first because panel is null after the move.
    details = std::move (panel);
    shown.coverParent();
}

void UpdatePill::setPanelHost (juce::Component* host)
{
    // Used at the next opening; a panel already open stays where it is. If the host is deleted,
    // the pointer becomes null and the top-level component is used.
    panelHost = host;
}

} // namespace omupdate
