#pragma once

#include "OmbrikPill.h"

#include <functional>
#include <memory>

/*  The details panel a pill opens over its editor: what is available, what
    is installed, the notes, DOWNLOAD (to the browser) and SKIP.
*/
namespace omupdate
{

/** The card laid over the whole editor when the pill is clicked. */
class DetailsPanel : public juce::Component
{
public:
    /** A panel for one release, drawn in the pill's style.

        @param onClose        called after the panel hid itself; its owner may destroy it then
        @param onSkipped      called when the user skipped the release
        @param scaleToDrawAt  the scale of the controls around the panel
    */
    static std::unique_ptr<DetailsPanel> create (const Release& release, const juce::String& currentVersion,
                                                 const Style& style, std::function<void()> onClose,
                                                 std::function<void()> onSkipped, std::function<float()> scaleToDrawAt);

    /** Covers the parent, drawn at the scale of the controls around it, so
        that the card grows with the rack.
    */
    virtual void coverParent() = 0;
};

} // namespace omupdate
