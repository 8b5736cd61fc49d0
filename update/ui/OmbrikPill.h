#pragma once

#include <OmbrikService.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/*  The update pill in an editor's title band and the look it shares with its
    details panel. Message thread only.
*/
namespace omupdate
{

//==============================================================================
// User interface

/** The look of the update pill and of its details panel. The editor fills it
    from its theme; the pill passes it on unchanged to the panel.
*/
struct Style
{
    juce::Colour pillFill{0xffe8702au};   /**< Pill background. */
    juce::Colour accentText{0xffffffffu}; /**< Pill text and the DOWNLOAD label. */
    juce::Colour panelFill{0xff1c1a18u};  /**< Details card background. */
    juce::Colour text{0xffede6d8u};       /**< Details title and note lines. */
    juce::Colour mutedText{0xff9a9186u};  /**< Details subtitle, SKIP and close labels. */
    juce::Colour accent{0xffe8702au};     /**< Details stripe, note bullets and DOWNLOAD fill. */
    juce::Font font{juce::FontOptions (11.0f, juce::Font::bold)}; /**< Pill text and all details text. */
    float cornerRadius = 4.0f;                                    /**< Pill, card and button corners. */
    juce::String label{"UPDATE"};                                 /**< Text before the version on the pill. */
};
//==============================================================================
/**
    The small "UPDATE" badge in an editor's title band. Hidden unless the
    shared service offers a release for the product; then it shows the
    label and version, explains itself in a tooltip and opens a details
    panel over the whole editor when clicked.

    Creating a pill is what triggers update checks: it acquires the shared
    Service and asks it whether a fetch is due. Message thread only.
*/
class UpdatePill : public juce::Component, public juce::SettableTooltipClient, public Service::Listener
{
public:
    /** Registers with the shared service, which may start a check, and
        computes the pill's visibility.
    */
    UpdatePill (const juce::String& productId, const juce::String& currentVersion, const Style& style);

    /** Closes an open details panel and lets go of the shared service,
        which cancels a running check if this was the last pill.
    */
    ~UpdatePill() override;

    //==============================================================================
    /** Asks the service again which release to offer, and updates the tooltip
        and the visibility to match.
    */
    void refresh();

    /** The look this pill was given. */
    const Style& getStyle() const noexcept { return style; }

    /** The release on offer, or an empty record (see isUsable()). */
    const Release& getRelease() const noexcept { return release; }

    /** The open details panel, or null. It covers the panel host (see
        setPanelHost()), drawn at the pill's own scale.
    */
    juce::Component* getDetails() const noexcept { return details.get(); }

    /** The component the details panel covers: the editor. Without one the
        panel covers the pill's top-level component.
    */
    void setPanelHost (juce::Component* host);

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Space or Return opens the details, as a click does. */
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** A button titled with the pill's text, whose press opens the details. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    void updateInfoChanged() override;

private:
    void showDetails();

    const juce::String productId, currentVersion;
    const Style style;
    Release release;
    juce::SharedResourcePointer<Service> service;
    std::unique_ptr<juce::Component> details;
    juce::Component::SafePointer<juce::Component> panelHost;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePill)
};

} // namespace omupdate
