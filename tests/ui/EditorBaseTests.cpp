/*
 * Checks how an editor built on VmEditorBase sizes itself, scales its rack and runs its timer. A
 * small subclass exposes the rack and the scale, lets a test choose the minimum scale and can
 * leave the design size unset. The tests resize it as a host would, then read the outcome from the
 * constrainer, the rack's bounds or rendered pixels. The rack keeps its design pixels throughout,
 * and a transform carries the scale.
 */
#include "UiTestSupport.h"

#include <PluginProcessor.h>

#include <gtest/gtest.h>

namespace
{
/** The smallest editor: the base at the Vedodu's design size, with its internals visible. */
class ProbeEditor final : public VmEditorBase
{
public:
    ProbeEditor (juce::AudioProcessor& p, bool setSize, float smallest = 1.0f) :
        VmEditorBase (p, "Vedodu", "CONSOLE INPUT", Vm::vedoduFinish())
    {
        // Must come before setDesignSize, so that the size limits take this minimum into account.
        minScale = smallest;
        if (setSize)
            setDesignSize (720, 320);
    }

    void tick() override { ++ticks; }

    RackPanel& getRack() { return rack; }
    float getScale() const { return scale; }

    int ticks = 0;
};
} // namespace

//==============================================================================
TEST (VmEditorBase, NothingIsLaidOutBeforeTheDesignSize)
{
    ZidavoProcessor processor;
    ProbeEditor editor (processor, false);

    editor.setSize (500, 300);
    EXPECT_TRUE (editor.getRack().getBounds().isEmpty());
    EXPECT_EQ (&editor.getRack().getLookAndFeel(), &editor.getLookAndFeel());
    EXPECT_NE (dynamic_cast<VmLookAndFeel*> (&editor.getLookAndFeel()), nullptr);
}

TEST (VmEditorBase, SizeLimitsAndAspectRatio)
{
    ZidavoProcessor processor;

    const struct
    {
        float minScale;
        // Design size times minScale: 720 * 1.25 = 900 and 320 * 1.25 = 400. The maximum stays at
        // 1.5 times, 1080 x 480, in both cases.
        int minW, minH;
    } cases[] = {{1.0f, 720, 320}, {1.25f, 900, 400}};

    for (const auto& c : cases)
    {
        ProbeEditor editor (processor, true, c.minScale);

        // The opening size is the design size even when minScale puts the minimum above it, as in
        // the second case.
        EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 720, 320));
        EXPECT_TRUE (editor.isResizable());

        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), c.minW);
        EXPECT_EQ (constrainer->getMinimumHeight(), c.minH);
        EXPECT_EQ (constrainer->getMaximumWidth(), 1080);
        EXPECT_EQ (constrainer->getMaximumHeight(), 480);
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 2.25);
    }
}

TEST (VmEditorBase, ScalesTheRackThroughOneTransform)
{
    ZidavoProcessor processor;

    const struct
    {
        const char* what;
        float minScale;
        int width, height;
        // Width over 720, held between minScale and 1.5: 1440 / 720 = 2 becomes 1.5, and 600 / 720
        // = 0.83 becomes 1.
        float scale;
    } cases[] = {
        {"design size", 1.0f, 720, 320, 1.0f},    {"in between", 1.0f, 900, 400, 1.25f},
        {"largest", 1.0f, 1080, 480, 1.5f},       {"the host went past the limits", 1.0f, 1440, 640, 1.5f},
        {"and below them", 1.0f, 600, 267, 1.0f}, {"narrower than minScale allows", 1.25f, 720, 320, 1.25f},
    };

    for (const auto& c : cases)
    {
        ProbeEditor editor (processor, true, c.minScale);
        editor.setSize (c.width, c.height);

        EXPECT_FLOAT_EQ (editor.getScale(), c.scale) << c.what;
        EXPECT_EQ (editor.getRack().getBounds(), juce::Rectangle<int> (0, 0, 720, 320)) << c.what;
        // getBounds leaves the transform out and getBoundsInParent applies it, so the scale shows
        // up here alone.
        EXPECT_EQ (editor.getRack().getBoundsInParent(),
                   juce::Rectangle<int> (0, 0, juce::roundToInt (720 * c.scale), juce::roundToInt (320 * c.scale)))
            << c.what;
    }
}

TEST (VmEditorBase, BeyondTheLargestScaleTheRestIsInk)
{
    ZidavoProcessor processor;
    ProbeEditor editor (processor, true);

    editor.setSize (1440, 640);
    const auto image = uitest::render (editor);

    // At scale 1.5 the rack covers 1080 x 480, so x = 1200 lies to its right and y = 600 below it.
    EXPECT_EQ (image.getPixelAt (1200, 100), Vm::Palette::ink);
    EXPECT_EQ (image.getPixelAt (300, 600), Vm::Palette::ink);
    EXPECT_NE (image.getPixelAt (1075, 240), Vm::Palette::ink) << "the right ear ends at 1080";
    EXPECT_EQ (editor.getRack().getCachedImage().getBounds(), juce::Rectangle<int> (0, 0, 1080, 480))
        << "the faceplate is rendered at the scaled size";
}

TEST (VmEditorBase, TicksOnTheMessageThread)
{
    ZidavoProcessor processor;
    ProbeEditor editor (processor, true);

    // Gives the timer up to 100 rounds of 20 ms, but stops at the second tick.
    for (int i = 0; i < 100 && editor.ticks < 2; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_GE (editor.ticks, 2);
}
