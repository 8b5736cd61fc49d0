/*
 * Keeps three sizes in step: the editor's own size, which stays unscaled, the holder around it,
 * and the pixels the host is told. A scale factor on the editor makes up the difference between
 * the host's scale and the one the framework already applies to its windows, so a new scale and a
 * new parent window both lead to applyScale(). Resizes travel both ways: setSize() takes the
 * host's figure to the editor, and the component listener passes the editor's own changes back,
 * with hostResizing marking which side began. The holder stays hidden from setParent() until
 * show().
 */
#include "ClapEditor.h"

#include <cmath>

namespace vedodu::clap
{
Editor::Editor (juce::AudioProcessor& p, const clap_host_t& h) : processor (p), host (h)
{
    if (host.get_extension != nullptr)
        hostGui = static_cast<const clap_host_gui_t*> (host.get_extension (&host, CLAP_EXT_GUI));

    editor.reset (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return;

    setOpaque (true);
    addAndMakeVisible (*editor);
    editor->addComponentListener (this);
    applyScale();
}

Editor::~Editor()
{
    if (editor != nullptr)
    {
        editor->removeComponentListener (this);
        // The processor keeps a pointer to its active editor, so it must hear of the deletion
        // while the editor still exists. The listener is gone by then, so nothing calls back into
        // a holder being destroyed.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    removeFromDesktop();
}

bool Editor::setParent (clap_xwnd window)
{
    if (editor == nullptr || window == 0)
        return false;

    setVisible (false);
    removeFromDesktop();
    addToDesktop (0, reinterpret_cast<void*> (window));
    // The holder has a peer now, so displayScale() may give another figure than the primary
    // display's used before.
    applyScale();
    return isOnDesktop();
}

bool Editor::setScale (double scale)
{
    // Zero has to stay outside the range: totalScale() reads it as no scale given.
    if (!std::isfinite (scale) || scale < 0.25 || scale > 8.0)
        return false;

    hostScale = scale;
    applyScale();
    return true;
}

float Editor::displayScale() const
{
    if (auto* peer = getPeer())
        return (float) peer->getPlatformScaleFactor();

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return (float) display->scale;

    return 1.0f;
}

float Editor::totalScale() const
{
    return hostScale > 0.0 ? (float) hostScale : displayScale();
}

void Editor::applyScale()
{
    if (editor == nullptr)
        return;

    // With a host scale of 2 on a display at 1.5 the factor is 1.333: a 720 wide editor makes a
    // 960 wide holder, drawn as 1440 pixels, the same 720 * 2 that getSize() reports.
    editor->setScaleFactor (totalScale() / displayScale());
    fitToEditor (false);
}

void Editor::fitToEditor (bool tellHost)
{
    const auto area = getLocalArea (editor.get(), editor->getLocalBounds());
    {
        const juce::ScopedValueSetter<bool> resizing (hostResizing, true);
        Component::setSize (area.getWidth(), area.getHeight());
    }

    if (tellHost && hostGui != nullptr && hostGui->request_resize != nullptr)
    {
        uint32_t width = 0, height = 0;
        getSize (width, height);
        hostGui->request_resize (&host, width, height);
    }
}

void Editor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // A resize begun by setSize() must not go back to the host as a request.
    if (wasResized)
        fitToEditor (!hostResizing);
}

bool Editor::getSize (uint32_t& width, uint32_t& height) const
{
    if (editor == nullptr)
        return false;

    const auto scale = totalScale();
    width = (uint32_t) juce::roundToInt ((float) editor->getWidth() * scale);
    height = (uint32_t) juce::roundToInt ((float) editor->getHeight() * scale);
    return true;
}

void Editor::getResizeHints (clap_gui_resize_hints_t& hints) const
{
    hints = {};
    hints.can_resize_horizontally = hints.can_resize_vertically = true;
    hints.preserve_aspect_ratio = true;

    // The editor's own aspect, as its constrainer keeps it.
    const auto* constrainer = editor != nullptr ? editor->getConstrainer() : nullptr;
    hints.aspect_ratio_width = (uint32_t) (constrainer != nullptr ? constrainer->getMinimumWidth() : 720);
    hints.aspect_ratio_height = (uint32_t) (constrainer != nullptr ? constrainer->getMinimumHeight() : 320);
}

bool Editor::adjustSize (uint32_t& width, uint32_t& height) const
{
    const auto* constrainer = editor != nullptr ? editor->getConstrainer() : nullptr;
    if (constrainer == nullptr)
        return false;

    // The largest editor of the right aspect inside the host's size, within
    // the editor's smallest and largest scale.
    const auto scale = totalScale();
    const auto minW = (double) constrainer->getMinimumWidth(), maxW = (double) constrainer->getMaximumWidth();
    const auto aspect = minW / (double) constrainer->getMinimumHeight();
    // At scale 1, with a smallest size of 720 by 320, a host size of 1000 by 400 gives min (1000,
    // 400 * 2.25) = 900, so 900 by 400, provided the largest width allows it.
    const auto w = juce::jlimit (minW, maxW, std::min ((double) width / scale, (double) height / scale * aspect));

    width = (uint32_t) juce::roundToInt (w * scale);
    height = (uint32_t) juce::roundToInt (w / aspect * scale);
    return true;
}

bool Editor::setSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr || !adjustSize (width, height))
        return false;

    const auto scale = totalScale();
    const juce::ScopedValueSetter<bool> resizing (hostResizing, true);
    // Already of the editor's aspect and scales: set as it is, so that the
    // host's size is the editor's to the pixel.
    editor->setSize (juce::roundToInt ((float) width / scale), juce::roundToInt ((float) height / scale));
    fitToEditor (false);
    return true;
}

bool Editor::show()
{
    if (editor == nullptr || !isOnDesktop())
        return false;

    setVisible (true);
    return true;
}

bool Editor::hide()
{
    if (editor == nullptr)
        return false;

    setVisible (false);
    return true;
}
} // namespace vedodu::clap
