/*
 * Builds the overlay that shows one release: a dimmed backdrop over the parent, with a centred
 * card and its buttons on top. The owner creates it through the factory function, adds it to a
 * parent and then calls coverParent(), which sets the bounds; resized() lays out the card, and
 * paint() draws from the rectangle and note count stored there. Escape, a press beside the card
 * and the three buttons lead to close(), which hides the panel and leaves its destruction to the
 * owner's callback.
 */
#include "OmbrikPanel.h"

#include "OmbrikBrowser.h"

#include <algorithm>

namespace omupdate
{
namespace
{
    /** The label of the details panel's close button: U+00D7, the multiplication sign. */
    juce::String closeMark()
    {
        return juce::String::fromUTF8 ("\xc3\x97");
    }

    //==============================================================================
    /** A button drawn as a filled or outlined rounded rectangle with its label. */
    class FlatButton final : public juce::Button
    {
    public:
        FlatButton (const juce::String& buttonText, juce::Colour fillColour, juce::Colour labelColour,
                    juce::Font labelFont, float corner) :
            juce::Button (buttonText),
            fill (fillColour), textColour (labelColour), font (labelFont), cornerRadius (corner)
        {
            setMouseCursor (juce::MouseCursor::PointingHandCursor);
        }

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override
        {
            const juce::Rectangle<float> area (0.5f, 0.5f, (float) std::max (0, getWidth() - 1),
                                               (float) std::max (0, getHeight() - 1));

            // A press wins over hovering. brighter() and darker() keep the alpha, so a transparent
            // fill stays transparent in each state and takes the outline branch below, where the
            // outline's alpha shows the hover instead: 0x8c against 0x4c.
            const auto c = down ? fill.darker (0.2f) : highlighted ? fill.brighter (0.12f) : fill;

            if (c.getAlpha() == 0)
            {
                g.setColour (textColour.withAlpha ((juce::uint8) (highlighted ? 0x8c : 0x4c)));
                g.drawRoundedRectangle (area, cornerRadius, 1.0f);
            }
            else
            {
                g.setColour (c);
                g.fillRoundedRectangle (area, cornerRadius);
            }

            g.setColour (textColour);

            // The theme's condensed face draws the multiplication sign about two
            // pixels wide at button sizes: the close mark is stroked instead.
            if (getButtonText() == closeMark())
            {
                // Half the cross's extent, at most 3.5: a 24 by 20 button has an area of 23 by 19,
                // so min (7, 19 - 4) / 2 = 3.5. An area 4 pixels high or less gives no positive
                // arm and no cross.
                const auto arm = 0.5f * std::min (7.0f, std::min (area.getWidth(), area.getHeight()) - 4.0f);

                if (arm > 0.0f)
                {
                    const auto centre = getLocalBounds().toFloat().getCentre();
                    g.drawLine (centre.x - arm, centre.y - arm, centre.x + arm, centre.y + arm, 1.2f);
                    g.drawLine (centre.x - arm, centre.y + arm, centre.x + arm, centre.y - arm, 1.2f);
                }

                return;
            }

            g.setFont (font);
            g.drawFittedText (getButtonText(), {6, 0, std::max (0, getWidth() - 12), std::max (0, getHeight())},
                              juce::Justification::centred, 1, 0.8f);
        }

    private:
        const juce::Colour fill, textColour;
        const juce::Font font;
        const float cornerRadius;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlatButton)
    };

    //==============================================================================
    /** The card laid over the whole editor when the pill is clicked: what is
        available, what is installed, the notes, DOWNLOAD and SKIP.
    */
    class DetailsCard final : public DetailsPanel
    {
    public:
        // An empty list of notes becomes one stock line, so notes is not empty and resized() can
        // count on at least one row. The date part of the subtitle is left out when the release
        // has none.
        DetailsCard (const Release& releaseToShow, const juce::String& currentVersion, const Style& styleToUse,
                     std::function<void()> closeCallback, std::function<void()> skippedCallback,
                     std::function<float()> scaleToDrawAt) :
            release (releaseToShow),
            style (styleToUse), onClose (std::move (closeCallback)), onSkipped (std::move (skippedCallback)),
            scaleNow (std::move (scaleToDrawAt)), title (release.name + " " + release.version + " is available"),
            subtitle ("You have " + currentVersion +
                      (release.date.isNotEmpty() ? juce::String::fromUTF8 ("  \xc2\xb7  released ") + release.date
                                                 : juce::String())),
            notes (release.notes.isEmpty() ? juce::StringArray ("Fixes and improvements.") : release.notes),
            downloadButton ("DOWNLOAD " + release.version, style.accent, style.accentText, style.font,
                            style.cornerRadius),
            skipButton ("SKIP THIS VERSION", juce::Colours::transparentBlack, style.mutedText, style.font,
                        style.cornerRadius),
            closeButton (closeMark(), juce::Colours::transparentBlack, style.mutedText, style.font, style.cornerRadius)
        {
            addAndMakeVisible (downloadButton);
            // Adding the button also shows it, so the test for a critical release has to follow;
            // done before, the button would reappear.
            addAndMakeVisible (skipButton);
            addAndMakeVisible (closeButton);

            // A critical release cannot be skipped.
            skipButton.setVisible (!release.critical);
            closeButton.setTooltip ("Close");

            downloadButton.onClick = [this] { download(); };
            skipButton.onClick = [this] { skip(); };
            closeButton.onClick = [this] { close(); };

            // Lets the panel itself take the focus when it is brought to the front, so that Escape
            // works without a button being focused first.
            setWantsKeyboardFocus (true);
        }

        /** Hides the panel at once; onClose runs on a later turn of the message
            loop, after the event that closed it has returned, and may destroy it.
        */
        void close()
        {
            setVisible (false);
            // The callback is copied into the message because the panel may be gone before the
            // message is handled; nothing in it touches this object.
            juce::MessageManager::callAsync (
                [callback = onClose]
                {
                    if (callback)
                        callback();
                });
        }

        //==============================================================================
        void mouseDown (const juce::MouseEvent& e) override
        {
            if (!card.contains (e.getPosition()))
                close();
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x73));

            const auto cx = card.getX(), cy = card.getY(), cw = card.getWidth(), ch = card.getHeight();

            g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
            // Drawn before the card, which covers all but a rim of it: 2 pixels at either side and
            // 5 below.
            g.fillRoundedRectangle (juce::Rectangle<int> (cx - 2, cy + 1, cw + 4, ch + 4).toFloat(),
                                    style.cornerRadius + 4.0f);

            g.setColour (style.panelFill);
            g.fillRoundedRectangle (card.toFloat(), style.cornerRadius + 2.0f);

            g.setColour (style.accent);
            g.fillRoundedRectangle (juce::Rectangle<int> (cx, cy, 4, ch).toFloat(), 2.0f);

            const auto x = cx + 14;
            const auto iw = std::max (0, cw - 28);
            auto y = cy + 10;
            // y and rest move together: each row takes at most what is left of the inner height,
            // so rows in a low card shrink instead of running past its edge. With ch = 80, rest
            // starts at 60 and 14 remain for the first note.
            auto rest = std::max (0, ch - 20);

            g.setColour (style.text);
            g.setFont (style.font.withHeight (13.5f));
            const auto th = std::min (20, rest);
            g.drawFittedText (title, {x, y, std::max (0, cw - 50), th}, juce::Justification::centredLeft, 1, 0.7f);
            y += th;
            rest -= th;

            g.setColour (style.mutedText);
            g.setFont (style.font.withHeight (10.0f).withStyle (juce::Font::plain));
            const auto sh = std::min (rest, 16);
            g.drawFittedText (subtitle, {x, y, iw, sh}, juce::Justification::centredLeft, 1, 0.8f);
            y += sh;
            rest -= sh;

            const auto gap = std::min (rest, 10);
            y += gap;
            rest -= gap;

            g.setFont (style.font.withHeight (11.0f).withStyle (juce::Font::plain));

            for (int i = 0; i < shownNotes; ++i)
            {
                const auto rh = std::min (rest, 16);
                const auto bw = std::min (iw, 10);

                g.setColour (style.accent);
                g.fillEllipse ((float) x + (float) (bw - 4) / 2.0f, (float) y + (float) (rh - 4) / 2.0f, 4.0f, 4.0f);

                g.setColour (style.text.withAlpha ((juce::uint8) 0xe6));
                g.drawFittedText (notes[i], {x + bw, y, iw - bw, rh}, juce::Justification::centredLeft, 1, 0.7f);
                y += rh;
                rest -= rh;
            }
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
                return false;

            close();
            return true;
        }

        void resized() override
        {
            const auto w = getWidth(), h = getHeight();

            // Clamped at 0 so that a window too small for any card gets an
            // empty one rather than a negative rectangle.
            const auto cw = std::max (0, std::min (w, 360) - 20);

            // 138 is the 118 pixels of a card without its notes plus the margin of 20 around it,
            // so this counts the 16-pixel rows that fit: h = 170 gives (170 - 138) / 16 = 2 and a
            // card 150 high. Lower windows, even with a negative quotient, still get one row; six
            // is the limit.
            auto n = (h - 138) / 16;
            n = std::min ({n < 2 ? 1 : n, notes.size(), 6});
            shownNotes = n;

            const auto ch = std::max (0, std::min (h - 20, 16 * n + 118));
            card = {w / 2 - cw / 2, h / 2 - ch / 2, cw, ch};

            const auto cx = card.getX(), cy = card.getY();
            closeButton.setBounds (cx + cw - 30, cy + 6, 24, 20);

            const auto iw = std::max (0, cw - 28);
            const auto bh = std::min (std::max (0, ch - 20), 26);
            // The buttons end 10 pixels above the card's lower edge: with cy = 117 and ch = 166,
            // by is 117 + 146 - 26 + 10 = 247, so the row ends at 273 and the card at 283.
            const auto by = cy + std::max (0, ch - 20) - bh + 10;
            // A hidden skip button leaves the whole width to the download button, and the gap then
            // becomes 0. Otherwise iw = 312 gives 156 to DOWNLOAD, a gap of 8 and 148 to SKIP.
            const auto dw = skipButton.isVisible() ? std::min (iw / 2, 160) : iw;

            downloadButton.setBounds (cx + 14, by, dw, bh);

            const auto gap = std::min (iw - dw, 8);
            skipButton.setBounds (cx + 14 + dw + gap, by, iw - dw - gap, bh);
        }

        /** Covers the parent, drawn at the scale of the controls around it,
            so that the card grows with the rack.
        */
        void coverParent() override
        {
            auto* parent = getParentComponent();

            if (parent == nullptr)
                return;

            // The lower bound keeps the divisions below away from zero. The scale is read anew at
            // each call, so a changed one takes effect at the next.
            const auto k = scaleNow != nullptr ? std::max (0.01f, scaleNow()) : 1.0f;
            setTransform ({});
            // Bounds are in units before the transform: a parent of 900 by 600 at k = 1.5 gives
            // 600 by 400, which the transform brings back to full size. Rounding up avoids an
            // uncovered strip at the right or lower edge.
            setBounds (0, 0, (int) std::ceil ((float) parent->getWidth() / k),
                       (int) std::ceil ((float) parent->getHeight() / k));
            setTransform (juce::AffineTransform::scale (k));
        }

        /** Keeps covering the editor when the host resizes it. */
        void parentSizeChanged() override { coverParent(); }

    private:
        void download()
        {
            // Nothing is downloaded here: the browser takes over, and whether it
            // could be started is not something the user can act on.
            openInBrowser (release.url);
            close();
        }

        void skip()
        {
            // onSkipped is the owner's code and could destroy this panel; the pointer then becomes
            // null, and close() is not called on a dead object.
            const juce::Component::SafePointer<DetailsCard> self (this);

            // The service keeps the choice even when it can't be written now;
            // the panel closes either way.
            if (onSkipped)
                onSkipped();

            if (self != nullptr)
                close();
        }

        // Copies, so the panel keeps showing its own release if the owner moves on to another.
        // They are declared first because the texts and buttons below are initialised from them,
        // in declaration order.
        const Release release;
        const Style style;
        const std::function<void()> onClose, onSkipped;
        const std::function<float()> scaleNow;
        const juce::String title, subtitle;
        const juce::StringArray notes;
        int shownNotes = 0;
        juce::Rectangle<int> card;
        FlatButton downloadButton, skipButton, closeButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DetailsCard)
    };

} // namespace

std::unique_ptr<DetailsPanel> DetailsPanel::create (const Release& release, const juce::String& currentVersion,
                                                    const Style& style, std::function<void()> onClose,
                                                    std::function<void()> onSkipped,
                                                    std::function<float()> scaleToDrawAt)
{
    return std::make_unique<DetailsCard> (release, currentVersion, style, std::move (onClose), std::move (onSkipped),
                                          std::move (scaleToDrawAt));
}

} // namespace omupdate
