#include "ControlTestSupport.h"

#include <PluginEditor.h>
#include <ProcessorFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{
/** An editor of the kind the host gets from createEditor. */
std::unique_ptr<RazuvoRevozi> openEditor (ZidavoProcessor& p)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* vedodu = dynamic_cast<RazuvoRevozi*> (editor.get());

    // The first pointer still owns the editor here, so an editor of another type is deleted on
    // return and the caller gets null.
    if (vedodu == nullptr)
        return {};

    // Ownership moves only after the cast has succeeded; without the release both pointers would
    // delete the same editor.
    editor.release();
    return std::unique_ptr<RazuvoRevozi> (vedodu);
}

/** Runs every animation of the editor to its end. */
void settleAll (RazuvoRevozi& e)
{
    for (auto* k : {&e.getDriveKnob(), &e.getIronKnob(), &e.getAirKnob()})
        uitest::settle (*k);

    uitest::settle (e.getMeter());
}

/** Publishes the two figures as the end of a processed block does, the block counted. */
void publish (ZidavoProcessor& p, float level, float saturation)
{
    p.meterLevel = level;
    p.saturationDb = saturation;
    ++p.blockCount;
}

juce::Array<RackPanel::Section> vedoduSections()
{
    // Position and size in design pixels, title and a flag. The layout test expects this same list
    // at every scale, and the next test expects it to survive a second layout.
    return {RackPanel::Section{{44, 56, 170, 250}, "Input", true},
            RackPanel::Section{{224, 56, 212, 250}, "Tone", true},
            RackPanel::Section{{446, 56, 230, 250}, "Output", true}};
}
} // namespace

//==============================================================================
TEST (RazuvoRevozi, CreatedByTheProcessor)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 720, 320));
}

TEST (RazuvoRevozi, LayoutInDesignPixelsAtEveryScale)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    auto& e = *editor;

    const struct
    {
        const char* what;
        juce::Component& c;
        // Relative to the rack, in design pixels. The knob sizes are those VmKnob::layoutFor
        // gives: 152 x 153 for a diameter of 80 and 114 x 119 for 60. The bounds of IRON and AIR
        // overlap by 16 pixels, since 224 + 114 = 338 and AIR starts at 322.
        juce::Rectangle<int> bounds;
    } children[] = {
        {"IN switch", e.getInSwitch(), {622, 17, 54, 26}},    {"DRIVE", e.getDriveKnob(), {53, 111, 152, 153}},
        {"IRON", e.getIronKnob(), {224, 128, 114, 119}},      {"AIR", e.getAirKnob(), {322, 128, 114, 119}},
        {"meter", e.getMeter(), {461, 106, 200, 140}},        {"lamp", e.getLamp(), {508, 269, 26, 26}},
        {"TRANSFORMER", e.getCaption(), {531, 270, 100, 24}},
    };

    const struct
    {
        int width, height;
        // The design size comes back at the end, to show that nothing from the larger layouts
        // sticks after shrinking.
        float scale;
    } sizes[] = {{720, 320, 1.0f}, {1080, 480, 1.5f}, {900, 400, 1.25f}, {720, 320, 1.0f}};

    for (const auto& size : sizes)
    {
        SCOPED_TRACE (juce::String (size.width) + " x " + juce::String (size.height));
        e.setSize (size.width, size.height);
        EXPECT_FLOAT_EQ (e.getScale(), size.scale);

        for (const auto& child : children)
        {
            // The same numbers hold for every window size, because scaling changes the rack's
            // transform and leaves its children alone.
            EXPECT_EQ (child.c.getBounds(), child.bounds) << child.what;
            EXPECT_EQ (child.c.getParentComponent(), &e.getRack()) << child.what << " sits in the rack";
            EXPECT_TRUE (child.c.isVisible()) << child.what;
        }

        // The lamp's bounds leave room for its glow around the 18 x 18 square.
        EXPECT_EQ (e.getLamp().getLampSquare() + e.getLamp().getPosition().toFloat(),
                   juce::Rectangle<float> (512.0f, 273.0f, 18.0f, 18.0f));

        EXPECT_EQ (e.getRack().getSections(), vedoduSections());
        EXPECT_EQ (e.getDriveKnob().getDiameter(), 80);
        EXPECT_EQ (e.getIronKnob().getDiameter(), 60);
        EXPECT_EQ (e.getAirKnob().getDiameter(), 60);
    }
}

TEST (RazuvoRevozi, ALayoutAtTheSameSizeReplacesNothing)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    editor->setSize (1080, 480);

    uitest::render (*editor);
    // juce::Image shares its pixels by reference count. Holding this copy keeps the old pixels
    // alive, so a newly rendered faceplate could not turn up at the same address and pass the
    // comparison below.
    const auto faceplate = editor->getRack().getCachedImage();
    ASSERT_EQ (faceplate.getBounds(), juce::Rectangle<int> (0, 0, 1080, 480));

    editor->resized();
    // Rendering again gives the rack the chance to rebuild its faceplate; without this the
    // comparison would prove nothing.
    uitest::render (*editor);

    EXPECT_EQ (editor->getRack().getSections(), vedoduSections());
    EXPECT_EQ (editor->getRack().getCachedImage().getPixelData(), faceplate.getPixelData())
        << "the sections were not replaced and the faceplate not re-rendered";
}

TEST (RazuvoRevozi, ControlsAsBuilt)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    auto& e = *editor;

    const struct
    {
        VmKnob& knob;
        juce::Colour cap;
        // The DRIVE text holds an en dash as three UTF-8 bytes, hence fromUTF8. Its literal is
        // split after \x93 because a hex escape takes in every hex digit that follows, and the
        // "11" would become part of it.
        juce::String tooltip;
    } knobs[] = {
        {e.getDriveKnob(), Vm::Cap::red,
         juce::String::fromUTF8 ("DRIVE: input gain into the transformer, 0 to +12 dB. 9\xe2\x80\x93"
                                 "11 o'clock = glue; push further for grit.")},
        {e.getIronKnob(), Vm::Cap::grey,
         "IRON: low-mid weight (a 200-400 Hz bell) plus harmonic thickness. Chest and body."},
        {e.getAirKnob(), Vm::Cap::blue,
         "AIR: musical high shelf above 11 kHz, up to +8 dB. Silky top without harshness."},
    };

    for (const auto& k : knobs)
    {
        EXPECT_EQ (k.knob.capColour, k.cap);
        EXPECT_EQ (k.knob.slider->getTooltip(), k.tooltip);
    }

    EXPECT_EQ (e.getInSwitch().getTooltip(), "Switch the unit in or out of the signal path");
    EXPECT_EQ (e.getCaption().text, "TRANSFORMER");
    EXPECT_EQ (e.getLamp().getColour(), Vm::Palette::ledAmber);
    // The lamp is dark until a tick brings a reading; none has run here.
    EXPECT_FALSE (e.getLamp().isOn());
}

//==============================================================================
TEST (RazuvoRevozi, LampTickSequences)
{
    const auto amber = Vm::Palette::ledAmber, red = Vm::Palette::lampRed;

    const struct
    {
        const char* what;
        std::vector<float> saturation;
        const char* lit; // per tick: '-' dark (as at rest), 'a' amber, 'r' red
    } cases[] = {
        {"3 dB once: amber for 8 ticks", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "aaaaaaaa--"},
        {"7 dB, then 2 dB: red, then amber", {7, 2}, "ra"},
        {"7 dB, then nothing: red for 8 ticks; then 2 dB is amber", {7, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "rrrrrrrr-a"},
        {"the thresholds", {0.99f, 1, 5.99f, 6}, "-aar"},
        {"a red lamp counting down stays red", {6, 0, 0, 0.5f}, "rrrr"},
        {"a red lamp gone out rests as an amber one", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "rrrrrrrr--"},
        {"a new reading restarts the hold", {2, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}, "aaaaaaaaaaaaaaa-"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZidavoProcessor p;
        const auto editor = openEditor (p);
        ASSERT_NE (editor, nullptr);
        const auto repaints = uitest::recordRepaints (editor->getLamp());
        auto before = '-';

        for (size_t i = 0; i < c.saturation.size(); ++i)
        {
            publish (p, 0.0f, c.saturation[i]);
            const auto asked = repaints->size();
            editor->tick();

            const auto& lamp = editor->getLamp();
            const auto shown = !lamp.isOn()                ? (lamp.getColour() == amber ? '-' : '?')
                               : lamp.getColour() == red   ? 'r'
                               : lamp.getColour() == amber ? 'a'
                                                           : '?';
            EXPECT_EQ (shown, c.lit[i]) << "tick " << i + 1;
            EXPECT_EQ (repaints->size() - asked, shown == before ? 0u : 1u)
                << "the lamp repaints once when it changes, never else: tick " << i + 1;
            before = shown;
        }
    }
}

TEST (RazuvoRevozi, TickFeedsTheMeter)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);

    publish (p, 0.0891f, 0.0f);
    editor->tick();
    EXPECT_EQ (editor->getMeter().getTargetPosition(), 0.77f);

    settleAll (*editor);
    EXPECT_EQ (editor->getMeter().getShownPosition(), 0.77f);
}

//==============================================================================
// Hosts stop calling a plug-in whenever they like: a stopped transport, an
// idle track, an audio device gone. The editor must not go on showing the
// last block's figures, and must not take blocks that come far apart for a
// stop. A clock of the test's own sets the time.
namespace
{
constexpr float needleAtRest = -0.05f; // where silence puts the needle

/** Plays a loud sine into the processor block by block, with the editor ticking every 33 ms between. */
struct PlayedTrack
{
    PlayedTrack (double rate, int block) :
        processor (fixture::makeProcessor (rate, 2, block)), sampleRate (rate), blockSize (block)
    {
        // Full DRIVE on a sine at -3 dBFS lights the lamp red and puts the needle high.
        fixture::setParam (*processor, "drive", 1.0f);
        editor = openEditor (*processor);
        editor->getBlockWatch().setClock ([this] { return now; });
    }

    /** Advances the clock to t, processing every block due by then when playing, and ticks once. */
    void tickAt (double t, bool playing)
    {
        while (playing && nextBlock <= t)
        {
            auto channels =
                std::vector<std::vector<float>> (2, fixture::sine (blockSize, 997.0, sampleRate, 0.7f, frames));
            now = lastBlock = nextBlock;
            fixture::process (*processor, channels);
            frames += blockSize;
            nextBlock = (double) frames / sampleRate;
        }

        now = t;
        editor->tick();
    }

    std::unique_ptr<ZidavoProcessor> processor;
    std::unique_ptr<RazuvoRevozi> editor;
    double sampleRate;
    int blockSize;
    double now = 0.0, nextBlock = 0.0, lastBlock = 0.0;
    int frames = 0;
};
} // namespace

TEST (RazuvoRevozi, MeterAndLampRestOnceBlocksStopAndComeBackWithTheNext)
{
    const struct
    {
        double rate;
        int block;
    } hosts[] = {{48000.0, 512}, {44100.0, 64}, {96000.0, 2048}, {8000.0, 4096}, {8000.0, 1}};

    for (const auto& h : hosts)
    {
        SCOPED_TRACE (juce::String (h.block) + " frames at " + juce::String (h.rate) + " Hz");
        PlayedTrack track (h.rate, h.block);
        auto& meter = track.editor->getMeter();
        auto& lamp = track.editor->getLamp();

        // Three seconds of blocks, however far apart they come: the needle
        // never sinks to rest between them, and the lamp stays lit.
        double t = 0.0;
        bool dipped = false, lampDark = false;

        for (; t < 3.0; t += 0.033)
        {
            track.tickAt (t, true);

            if (t > (double) h.block / h.rate)
            {
                dipped = dipped || meter.getTargetPosition() <= needleAtRest;
                lampDark = lampDark || !lamp.isOn();
            }
        }

        EXPECT_FALSE (dipped);
        EXPECT_FALSE (lampDark);
        const auto playingPosition = meter.getTargetPosition();
        EXPECT_GT (playingPosition, 0.77f);

        // Stopped: the figures hold for two blocks' length and a grace, and
        // read as silence after that; the lamp's hold then runs out.
        const double lastBlock = track.lastBlock;
        const double staleAfter = 2.0 * h.block / h.rate + BlockWatch::graceSeconds;

        for (; t < lastBlock + staleAfter - 0.001; t += 0.033)
        {
            track.tickAt (t, false);
            ASSERT_EQ (meter.getTargetPosition(), playingPosition)
                << "read as stopped " << t - lastBlock << " s after the last block";
        }

        for (; t < lastBlock + staleAfter + 0.4; t += 0.033)
            track.tickAt (t, false);

        EXPECT_EQ (meter.getTargetPosition(), needleAtRest);
        EXPECT_FALSE (lamp.isOn());
        uitest::settle (meter);
        EXPECT_EQ (meter.getShownPosition(), needleAtRest);

        // Play resumed: the first tick after it shows both again.
        track.nextBlock = t;
        track.frames = (int) (t * h.rate);
        track.tickAt (t + 0.033, true);
        EXPECT_GT (meter.getTargetPosition(), 0.77f);
        EXPECT_TRUE (lamp.isOn());
    }
}

TEST (RazuvoRevozi, AnEditorOpenedOnAStoppedTrackShowsSilence)
{
    // The processor still holds the figures of the last block it was given.
    PlayedTrack track (48000.0, 512);
    for (double t = 0.0; t < 1.0; t += 0.033)
        track.tickAt (t, true);
    ASSERT_GT (track.processor->meterLevel.load(), 0.1f);

    auto later = openEditor (*track.processor);
    later->getBlockWatch().setClock ([] { return 100.0; });
    later->tick();
    EXPECT_EQ (later->getMeter().getTargetPosition(), needleAtRest);
    EXPECT_FALSE (later->getLamp().isOn());

    // The host's bypass counts as audio arriving: the meter follows the input.
    track.editor.reset();
    auto channels = std::vector<std::vector<float>> (2, fixture::sine (512, 997.0, 48000.0, 0.7f));
    fixture::process (*track.processor, channels, true);
    later->tick();
    EXPECT_GT (later->getMeter().getTargetPosition(), 0.77f);
}

//==============================================================================
TEST (RazuvoRevozi, IdleTicksRepaintNothingAndMotionOnlyWhatMoves)
{
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    auto& e = *editor;
    e.setVisible (true);

    publish (p, 0.02f, 0.0f);
    e.tick();
    settleAll (e);

    const auto repaints = uitest::recordRepaints (e);

    for (int i = 0; i < 30; ++i)
    {
        publish (p, 0.02f, 0.0f);
        e.tick();
        settleAll (e);
    }

    EXPECT_TRUE (repaints->empty()) << repaints->size() << " repaints while idle";

    // The needle moves: only the meter's dial window is repainted.
    publish (p, 0.0891f, 0.0f);
    e.tick();
    VmControlProbe::tick (e.getMeter());
    VmControlProbe::tick (e.getMeter());
    ASSERT_EQ (repaints->size(), 2u);

    for (const auto& r : *repaints)
        EXPECT_TRUE (e.getMeter().getBounds().contains (r)) << r.toString();

    // A knob moves: only its own bounds.
    settleAll (e);
    repaints->clear();
    p.apvts.getParameter ("iron")->setValueNotifyingHost (0.9f);
    EXPECT_NE (uitest::settle (e.getIronKnob()), -1);
    EXPECT_FALSE (repaints->empty());

    for (const auto& r : *repaints)
        EXPECT_TRUE (e.getIronKnob().getBounds().contains (r)) << r.toString();

    // The lamp lights and goes dark: one repaint each.
    repaints->clear();
    publish (p, 0.0891f, 2.0f);
    e.tick();

    for (int i = 0; i < 10; ++i)
    {
        publish (p, 0.0891f, 0.0f);
        e.tick();
    }

    ASSERT_EQ (repaints->size(), 2u);
    EXPECT_EQ ((*repaints)[0], e.getLamp().getBounds());
    EXPECT_EQ ((*repaints)[1], e.getLamp().getBounds());
}

TEST (RazuvoRevozi, ANeedleFrameMatchesTheWindowPaintedWhole)
{
    // A frame repaints only what the meter asks for, from its cache of what lies under the needle.
    // The picture it leaves must not differ by a byte from a twin editor's painted whole the
    // way a meter that is not opaque is (drawn over what lies behind it: the twin sits in a
    // window that is not opaque), at any scale, after a resize, and once the editor has been
    // dimmed and enabled again. (Dimmed, both are drawn the latter way, through a transparency
    // layer, and a frame there has never matched a whole paint to the byte.)
    ZidavoProcessor p, twinProcessor;
    const auto editor = openEditor (p);
    const auto twin = openEditor (twinProcessor);
    ASSERT_NE (editor, nullptr);
    ASSERT_NE (twin, nullptr);
    juce::Component window;
    window.addAndMakeVisible (*twin);
    auto& meter = editor->getMeter();
    ASSERT_TRUE (meter.isOpaque());
    ASSERT_FALSE (twin->getMeter().isOpaque());

    const auto paintWhole = [] (juce::Component& c)
    {
        juce::Image whole (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (whole);
        c.paintEntireComponent (g, false);
        return whole;
    };

    for (const auto width : {720, 1080, 986, 900, 720})
    {
        for (auto* e : {editor.get(), twin.get()})
            e->setSize (width, width * 320 / 720);
        window.setSize (twin->getWidth(), twin->getHeight());

        for (const bool enabled : {true, false, true})
        {
            editor->setEnabled (enabled);
            twin->setEnabled (enabled);
            auto shown = paintWhole (*editor);

            if (!enabled)
                continue;

            const auto asked = uitest::recordRepaints (meter);

            for (const auto level : {0.0891f, 0.0f, 0.3f, 1.0f, 0.01f})
            {
                meter.setLevel (level);
                twin->getMeter().setLevel (level);

                for (int frame = 0; frame < 10; ++frame)
                {
                    // Only what the meter asks for, as a window repaints it.
                    asked->clear();
                    VmControlProbe::tick (meter);
                    VmControlProbe::tick (twin->getMeter());
                    for (const auto& area : *asked)
                    {
                        juce::Graphics g (shown);
                        g.reduceClipRegion (editor->getLocalArea (&meter, area));
                        editor->paintEntireComponent (g, false);
                    }

                    // A step below a quarter pixel at the tip waits, drawn later with the next.
                    if (asked->empty())
                        continue;

                    const auto whole = paintWhole (window);
                    const juce::Image::BitmapData a (shown, juce::Image::BitmapData::readOnly),
                        b (whole, juce::Image::BitmapData::readOnly);
                    int differing = 0;
                    for (int y = 0; y < whole.getHeight(); ++y)
                        differing +=
                            std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) a.lineStride) != 0;
                    EXPECT_EQ (differing, 0)
                        << "width " << width << ", level " << level << ", frame " << frame << ": rows that differ";
                }
            }
        }
    }
}

TEST (RazuvoRevozi, OpensAndClosesManyTimesWhileAudioRuns)
{
    const auto processor = fixture::makeProcessor();
    auto& p = *processor;
    // Shared by the two threads: the test clears running to stop the audio, and the audio thread
    // counts its blocks.
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};

    // The host's audio thread, which also automates DRIVE now and then.
    std::thread audio (
        [&]
        {
            auto channels = std::vector<std::vector<float>> (2, fixture::sine (512, 220.0, 48000.0, 0.8f));
            auto* drive = p.apvts.getParameter ("drive");

            for (int n = 0; running; ++n)
            {
                // Passes n * 512, the samples already played, so that each block carries on where
                // the last one ended.
                for (auto& c : channels)
                    c = fixture::sine (512, 220.0, 48000.0, 0.8f, n * 512);

                // Every sixteenth block moves DRIVE one step of 0.1: n = 16 gives 0.1, n = 144
                // gives 0.9 and n = 160 starts again at 0.
                if (n % 16 == 0)
                    drive->setValueNotifyingHost ((float) (n % 160) / 160.0f);

                fixture::process (p, channels);
                ++blocks;
            }
        });

    for (int i = 0; i < 25; ++i)
    {
        // createEditorIfNeeded hands back the active editor if there is one, so every round has to
        // clear it at its end to get a new editor.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (dynamic_cast<RazuvoRevozi*> (editor.get()), nullptr);
        EXPECT_EQ (p.getActiveEditor(), editor.get());
        editor->setVisible (true);

        // Some windows close in the middle of a drag on a knob.
        if (i % 3 == 0)
        {
            auto& s = *dynamic_cast<RazuvoRevozi&> (*editor).getDriveKnob().slider;
            // No mouseUp follows, so the editor is destroyed with the gesture still open.
            s.mouseDown (uitest::mouseAt (s, s.getLocalBounds().getCentre().toFloat(), uitest::leftButton));
        }

        // 20, 27, 34 or 41 ms, so that the windows close at different points of the timers'
        // periods.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20 + 7 * (i % 4));

        // As the plug-in wrappers close a window.
        p.editorBeingDeleted (editor.get());
        editor.reset();
        EXPECT_EQ (p.getActiveEditor(), nullptr);
    }

    // No timer or pending update of a closed editor may fire now.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    running = false;
    // The thread uses the processor and both atomics by reference, so it must have ended before
    // they go out of scope.
    audio.join();
    EXPECT_GT (blocks.load(), 0);
}

TEST (RazuvoRevozi, TooltipsOpenClearOfTheNeighbouringControls)
{
    // Opened beside the pointer, the IRON tip covered the whole AIR knob.
    ZidavoProcessor p;
    const auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    auto& e = *editor;
    auto& lnf = dynamic_cast<VmLookAndFeel&> (e.getLookAndFeel());

    const auto knobBody = [&e] (VmKnob& k)
    {
        // The body is a square around the knob's centre with sides of 2.48 times the radius. It is
        // smaller than the component, whose bounds also take in lettering and overlap the
        // neighbour's. getLocalArea applies the rack's transform, so the result is in editor
        // pixels.
        const auto l = VmKnob::layoutFor (k.getDiameter(), k.showScale);
        const auto ring = 1.24f * l.radius;
        return e.getLocalArea (&k, juce::Rectangle<float> (2.0f * ring, 2.0f * ring).withCentre (l.centre))
            .toNearestInt();
    };

    for (const auto scale : {1.0f, 1.5f})
    {
        e.setSize (juce::roundToInt (720 * scale), juce::roundToInt (320 * scale));

        // Built anew after each resize, since the bodies are in editor pixels and grow with the
        // scale.
        const struct
        {
            const char* what;
            juce::SettableTooltipClient& client;
            juce::Component& control;
            juce::Rectangle<int> body;
        } controls[] = {
            {"DRIVE", *e.getDriveKnob().slider, *e.getDriveKnob().slider, knobBody (e.getDriveKnob())},
            {"IRON", *e.getIronKnob().slider, *e.getIronKnob().slider, knobBody (e.getIronKnob())},
            {"AIR", *e.getAirKnob().slider, *e.getAirKnob().slider, knobBody (e.getAirKnob())},
            {"IN", e.getInSwitch(), e.getInSwitch(),
             e.getLocalArea (&e.getInSwitch(), e.getInSwitch().getLocalBounds())},
        };

        const juce::Rectangle<int> others[] = {
            e.getLocalArea (&e.getMeter(), e.getMeter().getLocalBounds()),
            e.getLocalArea (&e.getLamp(), e.getLamp().getLampSquare()).toNearestInt(),
        };

        for (const auto& c : controls)
        {
            SCOPED_TRACE (juce::String (c.what) + " at " + juce::String (scale));
            // The pointer is taken to rest at the middle of the control, given in editor
            // coordinates like the area passed to getTooltipBounds.
            const auto pointer = e.getLocalPoint (&c.control, c.control.getLocalBounds().getCentre());
            const auto tip = lnf.getTooltipBounds (c.client.getTooltip(), pointer, e.getLocalBounds());

            EXPECT_TRUE (e.getLocalBounds().contains (tip)) << tip.toString();
            EXPECT_FALSE (tip.contains (pointer)) << "the pointer stays clear";

            for (const auto& other : controls)
            {
                // Compared by address, to leave out the control the tip belongs to; that one may
                // be covered as long as the pointer stays clear.
                if (&other.control != &c.control)
                {
                    EXPECT_FALSE (tip.intersects (other.body)) << other.what << " covered by " << tip.toString();
                }
            }

            for (const auto& other : others)
                EXPECT_FALSE (tip.intersects (other)) << other.toString() << " covered by " << tip.toString();
        }
    }
}
