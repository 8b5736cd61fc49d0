#pragma once

#include <clap/clap.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace vedodu::clap
{
//==============================================================================
/**
    The processor's own editor inside a host's X11 window, as the framework's
    LV2 client embeds it: a holder window of the framework's, child of the
    host's, carrying the editor scaled to the host's scale. Sizes the host
    sees are in the display's pixels, as CLAP asks for X11. Every call is on
    the host's main thread, which then runs the framework's message loop.
*/
class Editor final : private juce::Component, private juce::ComponentListener
{
public:
    Editor (juce::AudioProcessor& processor, const clap_host_t& host);
    ~Editor() override;

    /** Whether the processor gave an editor. */
    bool valid() const noexcept { return editor != nullptr; }

    /** Puts the holder into the host's window. */
    bool setParent (clap_xwnd window);

    /** The host's scale of the display: 1 is 96 dpi. */
    bool setScale (double scale);

    bool getSize (uint32_t& width, uint32_t& height) const;
    void getResizeHints (clap_gui_resize_hints_t& hints) const;

    /** The nearest size the editor can take: its aspect, its scales. */
    bool adjustSize (uint32_t& width, uint32_t& height) const;
    bool setSize (uint32_t width, uint32_t height);

    bool show();
    bool hide();

private:
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override;
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    /** The display's own scale, as the framework applies it to its windows. */
    float displayScale() const;

    /** Display pixels per editor pixel. */
    float totalScale() const;

    /** The editor's scale factor, so that the display's and it make the host's. */
    void applyScale();

    /** The holder to the editor's size, telling the host when the editor chose it. */
    void fitToEditor (bool tellHost);

    juce::AudioProcessor& processor;
    const clap_host_t& host;
    const clap_host_gui_t* hostGui = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double hostScale = 0.0; // 0 until the host gives one
    bool hostResizing = false;

    JUCE_DECLARE_NON_COPYABLE (Editor)
};
} // namespace vedodu::clap
