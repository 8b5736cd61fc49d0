// vedodu-snapshot: renders the editor into a PNG, headless (no window).

#include <PngFile.h>

#include <OmbrikUpdate.h>
#include <PluginEditor.h>
#include <PluginProcessor.h>

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace
{
// Both fail() and --help print this text, the first to stderr and the second to stdout. The ranges
// and defaults in it are typed by hand, so they must be kept in step with Scene and with the
// checks in main().
const char* const usage = "usage: vedodu-snapshot OUT.png [options]\n"
                          "  OUT.png              the picture to write\n"
                          "  --scale S            size relative to the 720 x 320 design, 0.25..4 (default 1);\n"
                          "                       up to 1.5 the editor itself is scaled, beyond that the display\n"
                          "  --in on|off          the IN switch (default on)\n"
                          "  --drive V            DRIVE, IRON and AIR as values 0..1 (default 0.3 each)\n"
                          "  --iron V\n"
                          "  --air V\n"
                          "  --vu DB              the output level on the meter in VU, -60..10 (0 VU = -18 dBFS;\n"
                          "                       default silence)\n"
                          "  --lamp off|amber|red the saturation lamp (default off)\n"
                          "  --hover drive|iron|air  the pointer pressed on that knob: hover ring and value read-out\n"
                          "  --disabled           the whole editor disabled\n"
                          "  --offer V            the update pill offers version V\n"
                          "  --critical           the offered release is critical: no SKIP button\n"
                          "  --tooltip drive|iron|air|in|update|close\n"
                          "                       the pointer rests on that control (update: the pill; close:\n"
                          "                       the details panel's close button) and its tooltip shows\n"
                          "  --details            the update details panel open over the editor\n"
                          "                       (both offer 1.3.0 unless --offer says otherwise)\n"
                          "The update check never leaves the tool: it runs in a temporary updates folder\n"
                          "with checking off, and an offer is written there as a feed fetched just now.\n";

// Returns 2 so that main() can report a bad argument and leave with its exit code in one
// statement, as in return fail (...).
int fail (const juce::String& message)
{
    std::fprintf (stderr, "vedodu-snapshot: %s\n%s", message.toRawUTF8(), usage);
    return 2;
}

/** What the picture shows. */
struct Scene
{
    float scale = 1.0f;
    bool in = true;
    // Normalised parameter positions, not decibels: 0.3 is 0.3 of the parameter's 0..1 range.
    float drive = 0.3f, iron = 0.3f, air = 0.3f;
    // Empty means silence, which differs from a value of 0: that is 0 VU, a real level that moves
    // the needle.
    std::optional<float> vu;
    // One of "off", "amber" or "red". main() lets no other text through, and picture() treats
    // anything but the last two as off.
    juce::String lamp = "off";
    // The knob to press: "drive", "iron" or "air", or empty for none.
    juce::String hover;
    juce::String tooltip; ///< the control whose tooltip shows; empty for none
    bool disabled = false;
    juce::String offer; ///< version the update pill offers; empty for none
    // Either of these needs an offer to show, so main() fills in a version when offer is still
    // empty.
    bool critical = false, details = false;
};

//==============================================================================
/**
    A temporary updates folder for this run, with checking off, so that no
    editor the tool creates ever reaches the network or the user's own update
    files. An offer is written into it as a feed fetched just now.
*/
class UpdateSandbox
{
public:
    // The random Uuid in the folder's name keeps two runs at the same time out of each other's
    // files.
    explicit UpdateSandbox (const Scene& scene) :
        folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile ("vedodu-snapshot-" + juce::Uuid().toString()))
    {
        // The order matters: the folder must exist and the variables must be set before the first
        // file is written, so that the update code works in this folder. The variables hold for
        // the whole process, replace values set outside, and stay set after the destructor.
        folder.createDirectory();
        ::setenv ("OMBRIK_UPDATE_DIR", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("OMBRIK_UPDATE_FEED", "http://127.0.0.1:9/updates.json", 1);
        // Written with or without an offer, since checking must be off for every run.
        omupdate::writeJsonFile (omupdate::stateFile(), juce::JSON::parse (R"({"enabled": false})"));

        if (scene.offer.isNotEmpty())
            omupdate::writeJsonFile (omupdate::feedFile(), cacheOffering (scene));
    }

    ~UpdateSandbox() { folder.deleteRecursively(); }

private:
    // Builds the cached feed from the inside out: the platform entry goes into the product, the
    // product into the product list, the list into the feed, and the feed into the cache beside
    // its two time stamps.
    static juce::var cacheOffering (const Scene& scene)
    {
        // Each call makes a new object. A var only holds a counted reference to it, so properties
        // set through getDynamicObject() are seen by every var that shares the object.
        const auto object = [] { return juce::var (new juce::DynamicObject()); };

        auto platform = object();
        platform.getDynamicObject()->setProperty ("version", scene.offer);
        platform.getDynamicObject()->setProperty ("url", "/downloads/vedodu-" + scene.offer + ".tar.gz");

        // A critical offer lists two notes and an ordinary one four, so the details panel can be
        // pictured with a short and a longer list.
        const juce::StringArray notes =
            scene.critical
                ? juce::StringArray ("Fixes a crash when the host reopens the editor",
                                     "Restores sessions saved while IN was off")
                : juce::StringArray ("Smoother DRIVE curve above +9 dB", "IRON tracks the sample rate more closely",
                                     "Lower CPU use at 96 kHz and above", "Fixes a rare click when switching IN");
        juce::Array<juce::var> noteValues;
        for (const auto& note : notes)
            noteValues.add (note);

        auto product = object();
        // A plain pointer into the object that product keeps alive; it is valid only as long as a
        // var still holds that object.
        auto* p = product.getDynamicObject();
        p->setProperty ("name", "Vedodu");
        p->setProperty ("date", "2025-06-02");
        p->setProperty ("critical", scene.critical);
        p->setProperty ("notes", noteValues);
        p->setProperty (omupdate::platformKey, platform);

        auto products = object();
        // The key comes from the update code itself rather than a typed name, so the offer is
        // filed under the product that code takes as installed.
        products.getDynamicObject()->setProperty (juce::Identifier (omupdate::installedProductId()), product);

        auto feed = object();
        feed.getDynamicObject()->setProperty ("schema", 1);
        feed.getDynamicObject()->setProperty ("products", products);

        // Read once, so that both stamps are equal and the feed counts as fetched at its latest
        // attempt.
        const auto now = juce::Time::currentTimeMillis();
        auto cache = object();
        cache.getDynamicObject()->setProperty ("feed", feed);
        cache.getDynamicObject()->setProperty ("fetchedAt", now);
        cache.getDynamicObject()->setProperty ("attemptedAt", now);
        return cache;
    }

    const juce::File folder;
};

/** The update pill somewhere inside c, or null. */
omupdate::UpdatePill* findPill (juce::Component& c)
{
    // The component itself is tested before its children, so a call on the pill returns the pill.
    if (auto* pill = dynamic_cast<omupdate::UpdatePill*> (&c))
        return pill;

    for (auto* child : c.getChildren())
        if (auto* pill = findPill (*child))
            return pill;

    return nullptr;
}

/** Clicks the editor's update pill, as the user would, to open its details panel. */
void openUpdateDetails (juce::Component& editor)
{
    auto* pill = findPill (editor);

    // Without a visible pill there is nothing to click, and the picture is then made without the
    // panel and without an error.
    if (pill == nullptr || !pill->isVisible())
        return;

    const auto centre = pill->getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();
    // The handler is called directly because no window exists to deliver a real click. Press and
    // release share one position and time, with a click count of 1 and no drag, so the event reads
    // as a plain click. The modifiers are empty as the button is already up.
    pill->mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre, {},
                                     juce::MouseInputSource::defaultPressure,
                                     juce::MouseInputSource::defaultOrientation,
                                     juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                                     juce::MouseInputSource::defaultTiltY, pill, pill, now, centre, now, 1, false));
}

/** The editor to picture. */
std::unique_ptr<RazuvoRevozi> makeEditor (ZidavoProcessor& processor)
{
    return std::make_unique<RazuvoRevozi> (processor);
}

// Returns a knob the editor owns, or null for any other name. Callers rely on the null: an empty
// hover presses nothing, and tooltipTarget() goes on to its other names.
VmKnob* knobNamed (RazuvoRevozi& editor, const juce::String& name)
{
    if (name == "drive")
        return &editor.getDriveKnob();
    if (name == "iron")
        return &editor.getIronKnob();
    if (name == "air")
        return &editor.getAirKnob();
    return nullptr;
}

/** Presses the mouse on the centre of a knob, as a user starting a drag would. */
void press (VmKnob& knob)
{
    // The event goes to the inner slider, as the knob takes no mouse input itself.
    auto& slider = *knob.slider;
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    const auto now = juce::Time::getCurrentTime();

    // No release follows. The knob has to stay in its dragging state, which settle() tests and
    // which keeps the ring and the read-out in the picture.
    slider.mouseDown (
        juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), centre,
                          juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                          juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                          juce::MouseInputSource::defaultTiltY, &slider, &slider, now, centre, now, 1, false));
}

/** Runs the editor's timers until the needle rests and every knob has settled (a pressed one fully hovered). */
void settle (RazuvoRevozi& editor)
{
    const VmKnob* knobs[] = {&editor.getDriveKnob(), &editor.getIronKnob(), &editor.getAirKnob()};

    // At most 250 rounds of 20 ms, about five seconds. If something still moves after that, the
    // function returns all the same and the picture shows the state reached.
    for (int i = 0; i < 250; ++i)
    {
        // Timers fire only while messages are dispatched, so a plain sleep would leave the needle
        // and knobs where they are. This must run on the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        bool still = !editor.getMeter().isAnimating();

        // A dragged knob is judged by its hover level having reached 1, any other by its animation
        // timer having stopped.
        for (const auto* k : knobs)
            still = still && (k->isDragging() ? k->getHoverAmount() >= 1.0f : !k->isAnimating());

        if (still)
            return;
    }
}

/** The first component in c or below it that passes the test, depth first. */
juce::Component* findIn (juce::Component& c, const std::function<bool (juce::Component&)>& test)
{
    if (test (c))
        return &c;

    for (auto* child : c.getChildren())
        if (auto* found = findIn (*child, test))
            return found;

    return nullptr;
}

/** The component whose tooltip --tooltip names. */
juce::Component* tooltipTarget (RazuvoRevozi& editor, const juce::String& name)
{
    // The slider covers the knob's centre and carries the tooltip, so it is the target rather than
    // the knob.
    if (auto* knob = knobNamed (editor, name))
        return knob->slider.get();

    if (name == "in")
        return &editor.getInSwitch();

    if (name == "update")
        return findIn (editor, [] (juce::Component& c) { return dynamic_cast<omupdate::UpdatePill*> (&c) != nullptr; });

    // This button can be found only while the details panel is open, which is why main() turns
    // details on for this name.
    if (name == "close")
        return findIn (editor,
                       [] (juce::Component& c)
                       {
                           auto* b = dynamic_cast<juce::Button*> (&c);
                           // The null test comes first because the search also visits components
                           // that are not buttons.
                           return b != nullptr && b->isVisible() && b->getTooltip() == "Close";
                       });

    return nullptr;
}

/** Rests the pointer on the centre of the named control and shows its tooltip at once. */
void showTooltip (RazuvoRevozi& editor, const juce::String& name)
{
    auto* target = tooltipTarget (editor, name);
    auto* window = dynamic_cast<juce::TooltipWindow*> (
        findIn (editor, [] (juce::Component& c) { return dynamic_cast<juce::TooltipWindow*> (&c) != nullptr; }));

    // With no such control or no tooltip window the picture is made without a tooltip; nothing is
    // reported.
    if (target == nullptr || window == nullptr)
        return;

    // The editor is on no screen, so its own coordinates are the screen's.
    const auto pointer = editor.getLocalPoint (target, target->getLocalBounds().getCentre());
    // Not the window's own getTipFor: that shows nothing while this process is in the background.
    if (auto* client = dynamic_cast<juce::TooltipClient*> (target))
        window->displayTip (pointer, client->getTooltip());
}

/**
    Renders the editor at scale times its design size. The editor's own
    scaling covers 1.0 to 1.5; the rest is a display scale, as on a high
    density screen. Anything placed by size (a tooltip) is placed by before.
*/
juce::Image render (RazuvoRevozi& editor, float scale, const std::function<void()>& before = {})
{
    // The current size is taken as the design size, so the editor must not have been resized
    // before this call.
    const auto design = editor.getLocalBounds();
    // Scale 3 gives an editor scale of 1.5 and a display scale of 2: a 720 x 320 editor becomes
    // 1080 x 480 and the image 2160 x 960. Scale 0.5 leaves the editor at 1 and shrinks the image
    // to 360 x 160.
    const auto editorScale = juce::jlimit (1.0f, VmEditorBase::maxScale, scale);

    editor.setSize (juce::roundToInt ((float) design.getWidth() * editorScale),
                    juce::roundToInt ((float) design.getHeight() * editorScale));

    // Must follow setSize(), which moves the controls: a tooltip placed earlier would point at the
    // old position.
    if (before != nullptr)
        before();

    return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale / editorScale);
}

juce::Image picture (const Scene& scene)
{
    // Declared before the editor so that it is destroyed after it; a JUCE editor refers to its
    // processor until its own end.
    ZidavoProcessor processor;

    const std::pair<const char*, float> values[] = {
        {"in", scene.in ? 1.0f : 0.0f}, {"drive", scene.drive}, {"iron", scene.iron}, {"air", scene.air}};

    // Set before the editor is created, so that its controls start from these values. The ids must
    // exist in the processor's parameter layout, since getParameter() returns null for an unknown
    // one.
    for (const auto& [id, value] : values)
        processor.apvts.getParameter (id)->setValueNotifyingHost (value);

    const auto editor = makeEditor (processor);

    // A picture is one moment: the block below stays the latest one however
    // long the editor's timers take to settle.
    editor->getBlockWatch().setClock ([] { return 0.0; });

    // What the end of a block would publish while the editor is open: its
    // own tick picks it up.
    processor.meterLevel = scene.vu.has_value() ? 0.0891f * std::pow (10.0f, *scene.vu / 20.0f) : 0.0f;
    // The lamp is driven through the level it reacts to: red publishes 7, amber 3 and off 0.
    processor.saturationDb = scene.lamp == "red" ? 7.0f : scene.lamp == "amber" ? 3.0f : 0.0f;
    // Raised after the two values above and before tick(), so that the tick finds a new block with
    // its values already in place.
    ++processor.blockCount;
    // Comes before the press because a JUCE slider ignores a mouse-down while it or a parent is
    // disabled: with --disabled, --hover starts no drag.
    editor->setEnabled (!scene.disabled);

    if (auto* knob = knobNamed (*editor, scene.hover))
        press (*knob);

    // Called by hand rather than left to the 33 ms timer. settle() first looks after about 20 ms
    // and could otherwise find a needle that has not started to move and return too early.
    editor->tick();
    settle (*editor);

    if (scene.details)
        openUpdateDetails (*editor);

    return render (*editor, scene.scale,
                   [&]
                   {
                       if (scene.tooltip.isNotEmpty())
                           showTooltip (*editor, scene.tooltip);
                   });
}

/** A number made of the characters allowed, within lo..hi. */
std::optional<float> numberIn (const juce::String& text, const char* allowed, float lo, float hi)
{
    const auto t = text.trim();
    const auto v = t.getFloatValue();

    // getFloatValue() stops at the first character it can't use, so "0.5x" would read as 0.5; the
    // character test refuses it. Both ends of the range are allowed, and the negated comparison
    // would refuse a NaN too.
    if (t.isEmpty() || !t.containsOnly (allowed) || !(v >= lo && v <= hi))
        return {};

    return v;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String out;
    Scene scene;

    for (int i = 0; i < args.size(); ++i)
    {
        // A reference into args, which stays valid because the array is not changed after it has
        // been filled.
        const auto& option = args[i];

        if (option == "--help" || option == "-h")
        {
            std::fputs (usage, stdout);
            return 0;
        }

        // The switches without a value must be handled before the branch for "-", which takes the
        // next argument as a value.
        if (option == "--disabled")
        {
            scene.disabled = true;
            continue;
        }

        if (option == "--critical" || option == "--details")
        {
            (option == "--critical" ? scene.critical : scene.details) = true;
            continue;
        }

        if (option.startsWith ("-"))
        {
            if (i + 1 >= args.size())
                return fail (option + " needs a value");

            // Takes the next argument whatever it starts with, so "--vu -20" works, and moves i on
            // so that the loop does not read it again.
            const auto value = args[++i].trim();

            if (option == "--scale")
            {
                const auto v = numberIn (value, "0123456789.", 0.25f, 4.0f);
                if (!v)
                    return fail ("not a scale between 0.25 and 4: " + value);
                scene.scale = *v;
            }
            else if (option == "--drive" || option == "--iron" || option == "--air")
            {
                const auto v = numberIn (value, "0123456789.", 0.0f, 1.0f);
                if (!v)
                    return fail ("not a value between 0 and 1: " + value);
                (option == "--drive" ? scene.drive : option == "--iron" ? scene.iron : scene.air) = *v;
            }
            else if (option == "--vu")
            {
                scene.vu = numberIn (value, "+-0123456789.", -60.0f, 10.0f);
                if (!scene.vu)
                    return fail ("not a level between -60 and 10 VU: " + value);
            }
            else if (option == "--in")
            {
                if (value != "on" && value != "off")
                    return fail ("--in takes on or off: " + value);
                scene.in = value == "on";
            }
            else if (option == "--lamp")
            {
                if (value != "off" && value != "amber" && value != "red")
                    return fail ("--lamp takes off, amber or red: " + value);
                scene.lamp = value;
            }
            else if (option == "--offer")
            {
                if (omupdate::compareVersions (value, "0") <= 0)
                    return fail ("not a version to offer: " + value);
                scene.offer = value;
            }
            else if (option == "--hover")
            {
                if (value != "drive" && value != "iron" && value != "air")
                    return fail ("--hover takes drive, iron or air: " + value);
                scene.hover = value;
            }
            else if (option == "--tooltip")
            {
                if (!juce::StringArray{"drive", "iron", "air", "in", "update", "close"}.contains (value))
                    return fail ("--tooltip takes drive, iron, air, in, update or close: " + value);
                scene.tooltip = value;
            }
            else
            {
                return fail ("unexpected argument: " + option);
            }
        }
        else if (out.isNotEmpty())
        {
            // Only one output name is accepted; a second plain argument ends the run rather than
            // replacing the first.
            return fail ("unexpected argument: " + option);
        }
        else
        {
            out = option;
        }
    }

    if (out.isEmpty())
        return fail ("no output file");

    // A relative name is resolved against the working directory; an absolute one is used as it is.
    const auto target = juce::File::getCurrentWorkingDirectory().getChildFile (out);

    // Checked before the slow rendering. The parent folder must already exist, as it is not
    // created here.
    if (target.isDirectory() || !target.getParentDirectory().isDirectory())
        return fail ("cannot write " + target.getFullPathName());

    // Must come before the offer is filled in: "--tooltip close" alone turns details on, which
    // then sets the offer to 1.3.0, which gives the pill something to show and to click.
    if (scene.tooltip == "close")
        scene.details = true;

    if ((scene.critical || scene.details || scene.tooltip == "update") && scene.offer.isEmpty())
        scene.offer = "1.3.0";

    // Declared before the framework and so destroyed after it: the folder stays in place until the
    // editor and JUCE's message system are gone.
    const UpdateSandbox updates (scene);
    juce::ScopedJuceInitialiser_GUI framework;

    // The editor and processor live only inside picture(), so both are gone while the framework is
    // still up; the image outlives them.
    const auto image = picture (scene);

    if (!writePngFile (image, target))
        return fail ("cannot write " + target.getFullPathName());

    std::printf ("%s: %d x %d\n", target.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return 0;
}
