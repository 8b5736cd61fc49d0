#include <gtest/gtest.h>

#include "../support/ProcessorFixture.h"
#include "plugin/StateXml.h"

#include <atomic>
#include <optional>
#include <thread>

namespace
{
juce::MemoryBlock stateOf (ZidavoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

/** A state block in the framework's binary XML envelope around any text. */
juce::MemoryBlock envelope (const juce::String& xml, std::optional<int> lengthField = {},
                            juce::uint32 magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    const auto utf8 = xml.toRawUTF8();
    const auto length = (int) strlen (utf8);
    out.writeInt (lengthField.value_or (length));
    out.write (utf8, (size_t) length);
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** A state whose PARAM for DRIVE sits under the root at a depth of levels
    elements in all. The framework keeps the PARAM only where it expects it,
    so a deeper one changes DRIVE only through the root's own child.
*/
juce::String nestedState (int levels)
{
    return "<Vedodu><PARAM id=\"drive\" value=\"0.75\"/>" + juce::String::repeatedString ("<x>", levels - 1) +
           juce::String::repeatedString ("</x>", levels - 1) + "</Vedodu>";
}

/** A valid state of exactly length bytes of XML text. */
juce::String stateOfLength (int length)
{
    const juce::String head = "<Vedodu><PARAM id=\"drive\" value=\"0.75\"/><pad x=\"";
    const juce::String tail = "\"/></Vedodu>";
    return head + juce::String::repeatedString ("p", length - head.length() - tail.length()) + tail;
}

/** A state whose DRIVE PARAM carries n attributes in all. */
juce::String withAttributes (int n)
{
    juce::String extra;

    for (int i = 2; i < n; ++i)
        extra << " a" << i << "=\"" << i << "\"";

    return "<Vedodu><PARAM id=\"drive\" value=\"0.5\"" + extra + "/></Vedodu>";
}

/** A block whose length field covers a zero byte and a second document after it. */
juce::MemoryBlock zeroInside()
{
    const std::string text = std::string ("<Vedodu><PARAM id=\"drive\" value=\"0.5\"/></Vedodu>") + '\0' +
                             "<Vedodu><PARAM id=\"drive\" value=\"1\"/></Vedodu>";
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

struct Values
{
    float in, drive, iron, air;
};

Values valuesOf (ZidavoProcessor& p)
{
    return {p.apvts.getParameter ("in")->getValue(), p.apvts.getParameter ("drive")->getValue(),
            p.apvts.getParameter ("iron")->getValue(), p.apvts.getParameter ("air")->getValue()};
}

void expectValues (ZidavoProcessor& p, Values v, const std::string& what)
{
    const auto got = valuesOf (p);
    EXPECT_FLOAT_EQ (got.in, v.in) << what;
    EXPECT_FLOAT_EQ (got.drive, v.drive) << what;
    EXPECT_FLOAT_EQ (got.iron, v.iron) << what;
    EXPECT_FLOAT_EQ (got.air, v.air) << what;
}

void setAll (ZidavoProcessor& p, Values v)
{
    fixture::apply (p, {v.in > 0.5f, v.drive, v.iron, v.air});
}
} // namespace

//==============================================================================
TEST (State, ByteLayoutOfAFreshInstance)
{
    ZidavoProcessor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string xml (bytes + 8, block.getSize() - 9);
    EXPECT_EQ (xml,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vedodu><PARAM id=\"air\" value=\"0.2999999821186066\"/>"
               "<PARAM id=\"drive\" value=\"0.2999999821186066\"/><PARAM id=\"in\" value=\"1.0\"/>"
               "<PARAM id=\"iron\" value=\"0.2999999821186066\"/></Vedodu>");
}

TEST (State, RoundTripIntoAnotherInstance)
{
    ZidavoProcessor a, b, fresh;
    setAll (a, {0.0f, 0.75f, 0.125f, 1.0f});
    b.setStateInformation (stateOf (a).getData(), (int) stateOf (a).getSize());
    expectValues (b, {0.0f, 0.75f, 0.125f, 1.0f}, "restored");

    ZidavoProcessor c;
    const auto freshState = stateOf (fresh);
    c.setStateInformation (freshState.getData(), (int) freshState.getSize());
    expectValues (c, {1.0f, 0.3f, 0.3f, 0.3f}, "fresh");

    EXPECT_EQ (stateOf (a), stateOf (b)) << "a restored state saves back byte for byte";
}

TEST (State, AcceptedAndRefusedDocuments)
{
    const Values before{0.0f, 0.9f, 0.8f, 0.7f};
    const Values defaults{1.0f, 0.3f, 0.3f, 0.3f};

    const struct
    {
        const char* name;
        juce::MemoryBlock block;
        Values expected;
    } cases[] = {
        {"lower-case root", envelope ("<vedodu><PARAM id=\"drive\" value=\"1\"/></vedodu>"), {1.0f, 1.0f, 0.3f, 0.3f}},
        {"upper-case root", envelope ("<VEDODU><PARAM id=\"air\" value=\"0.5\"/></VEDODU>"), {1.0f, 0.3f, 0.3f, 0.5f}},
        {"other root", envelope ("<Other><PARAM id=\"drive\" value=\"1\"/></Other>"), before},
        {"only drive", envelope ("<Vedodu><PARAM id=\"drive\" value=\"1\"/></Vedodu>"), {1.0f, 1.0f, 0.3f, 0.3f}},
        {"empty document", envelope ("<Vedodu/>"), defaults},
        {"out of range",
         envelope ("<Vedodu><PARAM id=\"iron\" value=\"7\"/><PARAM id=\"air\" value=\"-2\"/></Vedodu>"),
         {1.0f, 0.3f, 1.0f, 0.0f}},
        {"not a number", envelope ("<Vedodu><PARAM id=\"iron\" value=\"loud\"/></Vedodu>"), {1.0f, 0.3f, 0.0f, 0.3f}},
        {"nan and inf",
         envelope ("<Vedodu><PARAM id=\"iron\" value=\"nan\"/><PARAM id=\"air\" value=\"inf\"/>"
                   "<PARAM id=\"drive\" value=\"1e999\"/></Vedodu>"),
         {1.0f, 0.0f, 0.0f, 0.0f}},
        {"exponents, long and short",
         envelope ("<Vedodu><PARAM id=\"iron\" value=\"1e800409497\"/><PARAM id=\"air\" value=\"5e-1\"/>"
                   "<PARAM id=\"drive\" value=\"1E-800409497\"/></Vedodu>"),
         {1.0f, 0.0f, 0.0f, 0.5f}},
        {"not xml", envelope ("<Vedodu><PARAM"), before},
        {"wrong magic", envelope ("<Vedodu/>", {}, 0x12345678), before},
        {"zero length", envelope ("<Vedodu/>", 0), before},
        {"negative length", envelope ("<Vedodu/>", -5), before},
        {"length beyond the data",
         envelope ("<Vedodu><PARAM id=\"drive\" value=\"0.25\"/></Vedodu>", 100000),
         {1.0f, 0.25f, 0.3f, 0.3f}},
        {"white space, comments and a declaration",
         envelope ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- mine -->\n<Vedodu>\n  <PARAM id=\"drive\" "
                   "value=\"0.5\"/>\n</Vedodu>\n"),
         {1.0f, 0.5f, 0.3f, 0.3f}},
        // Limits: as deep and as long as allowed, and one step more.
        {"16 levels", envelope (nestedState (16)), {1.0f, 0.75f, 0.3f, 0.3f}},
        {"17 levels", envelope (nestedState (17)), before},
        {"40,000 levels", envelope (nestedState (40'000)), before},
        {"1 MiB of text", envelope (stateOfLength (vedodu::maxStateTextBytes)), {1.0f, 0.75f, 0.3f, 0.3f}},
        {"1 MiB and a byte", envelope (stateOfLength (vedodu::maxStateTextBytes + 1)), before},
        // A document type may declare entities, which may expand without end.
        {"an entity",
         envelope ("<!DOCTYPE Vedodu [<!ENTITY v \"1\">]><Vedodu><PARAM id=\"drive\" value=\"&v;\"/></Vedodu>"),
         before},
        {"a document type alone", envelope ("<!DOCTYPE Vedodu><Vedodu><PARAM id=\"drive\" value=\"1\"/></Vedodu>"),
         before},
        {"an external entity",
         envelope ("<!DOCTYPE Vedodu [<!ENTITY v SYSTEM \"file:///etc/hostname\">]>"
                   "<Vedodu><PARAM id=\"drive\" value=\"&v;\"/></Vedodu>"),
         before},
        {"laughs",
         envelope (
             "<!DOCTYPE Vedodu [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
             "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><Vedodu><PARAM id=\"drive\" value=\"&c;\"/></Vedodu>"),
         before},
        {"an undeclared entity", envelope ("<Vedodu><PARAM id=\"drive\" value=\"&v;\"/></Vedodu>"), before},
        {"text after the zero byte is not read", zeroInside(), {1.0f, 0.5f, 0.3f, 0.3f}},
        // Shapes whose cost grows with the square of their size in a naive build.
        {"a hundred thousand siblings",
         envelope ("<Vedodu><PARAM id=\"drive\" value=\"0.5\"/>" + juce::String::repeatedString ("<a/>", 100'000) +
                   "</Vedodu>"),
         {1.0f, 0.5f, 0.3f, 0.3f}},
        {"64 attributes", envelope (withAttributes (64)), {1.0f, 0.5f, 0.3f, 0.3f}},
        {"65 attributes", envelope (withAttributes (65)), before},
    };

    for (const auto& c : cases)
    {
        ZidavoProcessor p;
        setAll (p, before);
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        expectValues (p, c.expected, c.name);
    }
}

TEST (State, TheCleanUpTouchesOnlyParameterValues)
{
    ZidavoProcessor p;
    // The framework reads a parameter from any child whose id names it, PARAM or not.
    const auto block = envelope ("<Vedodu><PARAM id=\"drive\" value=\"nan\"/><PCRAM id=\"iron\" value=\"inf\"/>"
                                 "<Extra value=\"nan\" other=\"inf\"/><PARAM id=\"future\" value=\"nan\"/>"
                                 "<Note value=\"inf\"><Inner value=\"-nan\"/></Note></Vedodu>");
    p.setStateInformation (block.getData(), (int) block.getSize());
    expectValues (p, {1.0f, 0.0f, 0.0f, 0.3f}, "restored");

    const auto saved = stateOf (p);
    const juce::String xml (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
    EXPECT_TRUE (xml.contains ("<PARAM id=\"drive\" value=\"0.0\"/>")) << xml;
    EXPECT_TRUE (xml.contains ("<PCRAM id=\"iron\" value=\"0.0\"/>")) << xml;
    EXPECT_TRUE (xml.contains ("<PARAM id=\"future\" value=\"nan\"/>")) << xml;
    EXPECT_TRUE (xml.contains ("<Extra value=\"nan\" other=\"inf\"/>")) << xml;
    EXPECT_TRUE (xml.contains ("<Note value=\"inf\"><Inner value=\"-nan\"/></Note>")) << xml;
}

TEST (State, EverySavedParameterHasAValue)
{
    // Parameters already at the values a partial state leaves them with.
    const auto block = envelope ("<Vedodu><PARAM id=\"drive\"/><PARAM id=\"iron\" note=\"x\"/></Vedodu>");
    ZidavoProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());

    const auto saved = stateOf (p);
    const auto xml = vedodu::xmlFromStateBlock (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);

    int params = 0;

    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ++params;
        EXPECT_TRUE (child->hasAttribute ("value")) << child->toString();
    }

    EXPECT_EQ (params, 4);

    ZidavoProcessor other;
    setAll (other, {0.0f, 0.9f, 0.8f, 0.7f});
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    expectValues (other, {1.0f, 0.3f, 0.3f, 0.3f}, "restored from the saved state");
}

TEST (State, ASavedStateAlwaysReadsBack)
{
    // Within the limit as read; far beyond it once its > signs are escaped again.
    const auto block = envelope ("<Vedodu><PARAM id=\"drive\" value=\"0.5\"/><PARAM id=\"future\" value=\"1\"/>"
                                 "<Note text=\"" +
                                 juce::String::repeatedString (">", 300'000) + "\"/></Vedodu>");
    ZidavoProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());
    expectValues (p, {1.0f, 0.5f, 0.3f, 0.3f}, "restored");

    const auto saved = stateOf (p);
    EXPECT_LE (saved.getSize(), (size_t) vedodu::maxStateTextBytes + 9);

    // The settings come back; what could not be kept is left out.
    const auto xml = vedodu::xmlFromStateBlock (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 4) << xml->toString().substring (0, 300);

    ZidavoProcessor other;
    setAll (other, {0.0f, 0.9f, 0.8f, 0.7f});
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    expectValues (other, {1.0f, 0.5f, 0.3f, 0.3f}, "read back");
}

TEST (State, ASavedStateReadsBackWhenSavingAddsAnAttribute)
{
    // A PARAM at the attribute limit, without a value: saving gives it one more.
    juce::String attributes;

    for (int i = 2; i <= vedodu::maxStateAttributes; ++i)
        attributes << " a" << i << "=\"" << i << "\"";

    const auto block = envelope ("<Vedodu><PARAM id=\"drive\"" + attributes + "/></Vedodu>");
    ZidavoProcessor p;
    p.setStateInformation (block.getData(), (int) block.getSize());

    const auto saved = stateOf (p);
    ASSERT_NE (vedodu::xmlFromStateBlock (saved.getData(), (int) saved.getSize()), nullptr);

    ZidavoProcessor other;
    setAll (other, {0.0f, 0.9f, 0.8f, 0.7f});
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    expectValues (other, {1.0f, 0.3f, 0.3f, 0.3f}, "read back");
}

TEST (StateXml, KeepsTextAndElementsInDocumentOrder)
{
    const std::string text = "<a>x<b/> y <!-- note --><c k=\"1\">z</c>\n  </a>";
    const auto xml = vedodu::parseXmlWithLimits (text.data(), text.size());
    ASSERT_NE (xml, nullptr);

    juce::StringArray order;

    for (auto* child : xml->getChildIterator())
        order.add (child->isTextElement() ? "'" + child->getText() + "'" : child->getTagName());

    EXPECT_EQ (order.joinIntoString (","), "'x',b,' y ',c");
    EXPECT_EQ (xml->getChildByName ("c")->getAllSubText(), "z");
}

TEST (State, ShortBlocksChangeNothing)
{
    const char eight[8] = {'V', 'C', '2', '!', 1, 0, 0, 0};

    for (int size : {0, 4, 8})
    {
        ZidavoProcessor p;
        setAll (p, {0.0f, 0.1f, 0.2f, 0.4f});
        p.setStateInformation (eight, size);
        expectValues (p, {0.0f, 0.1f, 0.2f, 0.4f}, "size " + std::to_string (size));
    }
}

TEST (State, UnknownChildrenSurviveTheNextSave)
{
    ZidavoProcessor p;
    const auto block = envelope ("<Vedodu><PARAM id=\"drive\" value=\"0.5\"/><PARAM id=\"future\" value=\"0.2\"/>"
                                 "<Extra note=\"kept\"/></Vedodu>");
    p.setStateInformation (block.getData(), (int) block.getSize());

    const auto saved = stateOf (p);
    const juce::String xml (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
    EXPECT_TRUE (xml.contains ("<PARAM id=\"future\" value=\"0.2\"/>")) << xml;
    EXPECT_TRUE (xml.contains ("<Extra note=\"kept\"/>")) << xml;
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vedodu><PARAM id=\"drive\"")) << xml;
}

TEST (State, RestoringWhileAudioRunsStaysClean)
{
    // Hosts restore on the message thread while the audio thread processes.
    auto p = fixture::makeProcessor();
    std::atomic<bool> stop{false}, finite{true};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 128; ++i)
                        buffer.setSample (ch, i, std::sin ((float) i * 0.3f));
                p->processBlock (buffer, midi);
                for (int i = 0; i < 128; ++i)
                    if (!std::isfinite (buffer.getSample (0, i)))
                        finite = false;
            }
        });

    const auto a = envelope ("<Vedodu><PARAM id=\"drive\" value=\"1\"/><PARAM id=\"air\" value=\"0\"/></Vedodu>");
    const auto b = envelope ("<Vedodu><PARAM id=\"drive\" value=\"0\"/><PARAM id=\"in\" value=\"0\"/></Vedodu>");
    for (int n = 0; n < 300; ++n)
    {
        const auto& block = (n % 2 == 0) ? a : b;
        p->setStateInformation (block.getData(), (int) block.getSize());
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
    }

    stop = true;
    audio.join();
    EXPECT_TRUE (finite.load());
    expectValues (*p, {0.0f, 0.0f, 0.3f, 0.3f}, "last restore wins");
}

TEST (State, RestoredValuesReachTheAudioThreadRamped)
{
    auto p = fixture::makeProcessor();
    fixture::apply (*p, {true, 0.0f, 0.0f, 0.0f});
    std::vector<std::vector<float>> block (2, std::vector<float> (64, 0.5f));
    fixture::process (*p, block);

    const auto state = envelope ("<Vedodu><PARAM id=\"drive\" value=\"1\"/><PARAM id=\"iron\" value=\"0\"/>"
                                 "<PARAM id=\"air\" value=\"0\"/><PARAM id=\"in\" value=\"1\"/></Vedodu>");
    p->setStateInformation (state.getData(), (int) state.getSize());

    std::vector<std::vector<float>> next (2, std::vector<float> (64, 0.5f));
    fixture::process (*p, next);
    const double g = 4.0, b = 0.1;
    EXPECT_NEAR (next[0][63], (std::tanh (g * 0.5 + b) - std::tanh (b)) / g, 1.0e-5);
    EXPECT_GT (next[0][0], next[0][63]) << "the first sample still runs near the old drive";
}
