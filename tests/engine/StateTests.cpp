/*
 * Checks how the processor saves its state and what it does with states that are whole, partial,
 * damaged or oversized. Helpers build XML text, envelope() wraps it into a block, and the block
 * goes to setStateInformation, to readStateBlock, or to both so that their verdicts can be
 * compared. A refused state leaves the parameters alone, while an accepted one sets missing
 * parameters to their defaults, so tests that must tell the two apart first move the parameters
 * elsewhere with setAll. Saved blocks are also restored into a second instance to show that they
 * can be read again. The last two tests process audio as well.
 */
#include <gtest/gtest.h>

#include <ProcessorFixture.h>
#include <ProcessorState.h>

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
    // The layout is a four-byte magic, a four-byte length, the text and one zero byte, so a block
    // is nine bytes longer than its text. Integers are written little-endian, which makes the
    // default magic the characters "VC2!".
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    const auto utf8 = xml.toRawUTF8();
    const auto length = (int) strlen (utf8);
    // An override changes only this field and not the text that follows, which is how the tests
    // make a length that disagrees with the data.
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
    // The root counts as the first level, so 16 levels means 15 nested x elements. The PARAM is a
    // direct child of the root whatever the depth, and restoring drive as 0.75 therefore shows
    // that the whole document was accepted.
    return "<Vedodu><PARAM id=\"drive\" value=\"0.75\"/>" + juce::String::repeatedString ("<x>", levels - 1) +
           juce::String::repeatedString ("</x>", levels - 1) + "</Vedodu>";
}

/** A valid state of exactly length bytes of XML text. */
juce::String stateOfLength (int length)
{
    const juce::String head = "<Vedodu><PARAM id=\"drive\" value=\"0.75\"/><pad x=\"";
    const juce::String tail = "\"/></Vedodu>";
    // The text is plain ASCII, so its length in characters is also its length in bytes. Head and
    // tail take 60 of them, which is the least length this can build; for 1048576 bytes the filler
    // is 1048516 characters.
    return head + juce::String::repeatedString ("p", length - head.length() - tail.length()) + tail;
}

/** A state whose DRIVE PARAM carries n attributes in all. */
juce::String withAttributes (int n)
{
    juce::String extra;

    // The count starts at 2 because id and value are already there: for n = 64 this adds a2 to
    // a63, which is 62 more.
    for (int i = 2; i < n; ++i)
        extra << " a" << i << "=\"" << i << "\"";

    return "<Vedodu><PARAM id=\"drive\" value=\"0.5\"" + extra + "/></Vedodu>";
}

/** A block whose length field covers a zero byte and a second document after it. */
juce::MemoryBlock zeroInside()
{
    // The zero is appended as a single character, since a zero inside a literal would end the text
    // there. The length field then covers 48 bytes of the first document, the zero and 46 bytes of
    // the second, 95 in all. Restoring drive as 0.5 and not 1 shows that reading stopped at the
    // zero.
    const std::string text = std::string ("<Vedodu><PARAM id=\"drive\" value=\"0.5\"/></Vedodu>") + '\0' +
                             "<Vedodu><PARAM id=\"drive\" value=\"1\"/></Vedodu>";
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Normalised parameter values, with in as 1 for on and 0 for off. The tests fill this by position,
// so the field order must stay in, drive, iron, air.
struct Values
{
    float in, drive, iron, air;
};

Values valuesOf (ZidavoProcessor& p)
{
    return {p.apvts.getParameter ("in")->getValue(), p.apvts.getParameter ("drive")->getValue(),
            p.apvts.getParameter ("iron")->getValue(), p.apvts.getParameter ("air")->getValue()};
}

// Takes a label because many cases share these lines, and a failure would otherwise not say which
// case it came from. The comparison allows a few float steps, which a value needs after passing
// through the parameter's range and the saved text.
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
    // The fixture takes a switch for in, so values above 0.5 become on and the exact number is
    // lost.
    fixture::apply (p, {v.in > 0.5f, v.drive, v.iron, v.air});
}
} // namespace

//==============================================================================
TEST (State, ByteLayoutOfAFreshInstance)
{
    ZidavoProcessor p;
    const auto block = stateOf (p);
    const auto* bytes = static_cast<const char*> (block.getData());

    // Nine bytes are the envelope alone. Without text in between, the subtractions below would
    // leave nothing to read or wrap around.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string xml (bytes + 8, block.getSize() - 9);
    // A fresh instance writes its parameters in order of their ids and not in layout order. The
    // long number is the float just below 0.3f written out in full, so this text changes if the
    // way defaults are rounded changes.
    EXPECT_EQ (xml,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vedodu><PARAM id=\"air\" value=\"0.2999999821186066\"/>"
               "<PARAM id=\"drive\" value=\"0.2999999821186066\"/><PARAM id=\"in\" value=\"1.0\"/>"
               "<PARAM id=\"iron\" value=\"0.2999999821186066\"/></Vedodu>");
}

TEST (State, RoundTripIntoAnotherInstance)
{
    ZidavoProcessor a, b, fresh;
    setAll (a, {0.0f, 0.75f, 0.125f, 1.0f});
    // Both temporary blocks live until the call returns, so the pointer stays valid while the
    // state is read.
    b.setStateInformation (stateOf (a).getData(), (int) stateOf (a).getSize());
    expectValues (b, {0.0f, 0.75f, 0.125f, 1.0f}, "restored");

    ZidavoProcessor c;
    const auto freshState = stateOf (fresh);
    c.setStateInformation (freshState.getData(), (int) freshState.getSize());
    // Only drive, iron and air need the tolerance of the comparison here, as their saved text is
    // one float step below 0.3f.
    expectValues (c, {1.0f, 0.3f, 0.3f, 0.3f}, "fresh");

    EXPECT_EQ (stateOf (a), stateOf (b)) << "a restored state saves back byte for byte";
}

TEST (State, AcceptedAndRefusedDocuments)
{
    // No accepted case in the table ends at these four values, and they differ from the defaults
    // in each parameter. The check after the restore relies on that to tell a refused state from
    // an accepted one, so a new case must keep to it.
    const Values before{0.0f, 0.9f, 0.8f, 0.7f};
    const Values defaults{1.0f, 0.3f, 0.3f, 0.3f};

    // The expected values show how lenient the reader is. The root name matches in upper or lower
    // case, numbers outside 0..1 are limited, and values that are not finite numbers count as 0,
    // as does "1e999". A length field larger than the data is accepted, while zero and negative
    // ones are refused. Cases expecting the values from before are refusals, and there not even a
    // readable drive value may get through.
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
        // Read back and not taken from the table, because the exact comparison below needs the
        // values as the parameter stored them, after any rounding.
        const auto set = valuesOf (p);
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        expectValues (p, c.expected, c.name);

        // The reader's verdict is the processor's: an accepted state sets
        // every parameter, so it never leaves all four as they were.
        const auto reading = vedodu::readStateBlock (c.block.getData(), (int) c.block.getSize(), p.apvts);
        const auto got = valuesOf (p);
        // The comparison is exact because it asks whether anything moved at all, and even a tiny
        // change would mean that the state was applied.
        const bool unchanged = juce::exactlyEqual (got.in, set.in) && juce::exactlyEqual (got.drive, set.drive) &&
                               juce::exactlyEqual (got.iron, set.iron) && juce::exactlyEqual (got.air, set.air);
        EXPECT_EQ (reading.accepted(), !unchanged) << c.name << ": " << reading.reason;
        // The reason has to be empty exactly when the state is accepted, so callers may test
        // either one.
        EXPECT_EQ (reading.reason.isEmpty(), reading.accepted()) << c.name;
    }
}

TEST (State, RefusalsSayWhy)
{
    // The size of 9 takes in the characters of the text and no ending zero. It is also just enough
    // to get past the check for short blocks, so the case reaches the one for the magic.
    juce::MemoryBlock rawXml ("<Vedodu/>", 9);
    // A complete header that announces one byte of text, with nothing behind it.
    const char eight[8] = {'V', 'C', '2', '!', 1, 0, 0, 0};

    // The reasons are compared word for word, so a change of wording has to be made here too. Some
    // cases could fail in more than one way and pin which answer wins: a document type is reported
    // before its entities matter, and 9 bytes of bare XML are named as XML and not merely as a
    // wrong magic. The last case shows that a long root name is cut short in the message.
    const struct
    {
        const char* name;
        juce::MemoryBlock block;
        vedodu::StateRefusal refusal;
        const char* reason;
    } cases[] = {
        {"no bytes", {}, vedodu::StateRefusal::tooShort, "empty"},
        {"8 bytes", juce::MemoryBlock (eight, 8), vedodu::StateRefusal::tooShort,
         "damaged: only 8 bytes, too few for a state"},
        {"wrong magic", envelope ("<Vedodu/>", {}, 0x12345678), vedodu::StateRefusal::otherMagic,
         "not a Vedodu state: it does not begin with \"VC2!\""},
        {"XML without the envelope", rawXml, vedodu::StateRefusal::otherMagic,
         "not a Vedodu state: XML text alone, without the header \"VC2!\" a state begins with"},
        {"zero length", envelope ("<Vedodu/>", 0), vedodu::StateRefusal::badLength,
         "damaged: its length field reads 0"},
        {"negative length", envelope ("<Vedodu/>", -5), vedodu::StateRefusal::badLength,
         "damaged: its length field reads -5"},
        {"no text before the zero byte", envelope ("", 4), vedodu::StateRefusal::emptyText,
         "damaged: its XML text is empty"},
        {"truncated", envelope ("<Vedodu><PARAM"), vedodu::StateRefusal::notWellFormed,
         "damaged: its XML is not well-formed (line 1, column 9: unclosed token)"},
        {"mismatched tags", envelope ("<Vedodu>\n<PARAM></Vedodu>"), vedodu::StateRefusal::notWellFormed,
         "damaged: its XML is not well-formed (line 2, column 10: mismatched tag)"},
        {"an undeclared entity", envelope ("<Vedodu><PARAM id=\"drive\" value=\"&v;\"/></Vedodu>"),
         vedodu::StateRefusal::notWellFormed,
         "damaged: its XML is not well-formed (line 1, column 9: undefined entity)"},
        {"17 levels", envelope (nestedState (17)), vedodu::StateRefusal::tooDeep,
         "nesting too deep: elements more than 16 levels deep"},
        {"40,000 levels", envelope (nestedState (40'000)), vedodu::StateRefusal::tooDeep,
         "nesting too deep: elements more than 16 levels deep"},
        {"1 MiB and a byte", envelope (stateOfLength (vedodu::maxStateTextBytes + 1)), vedodu::StateRefusal::tooLarge,
         "too large: its XML text is 1048577 bytes, more than the 1048576 allowed"},
        {"65 attributes", envelope (withAttributes (65)), vedodu::StateRefusal::tooManyAttributes,
         "too many attributes: an element has more than 64"},
        {"a document type", envelope ("<!DOCTYPE Vedodu><Vedodu/>"), vedodu::StateRefusal::documentType,
         "document type declared: a state never has one"},
        {"an entity", envelope ("<!DOCTYPE Vedodu [<!ENTITY v \"1\">]><Vedodu/>"), vedodu::StateRefusal::documentType,
         "document type declared: a state never has one"},
        {"other root", envelope ("<Other><PARAM id=\"drive\" value=\"1\"/></Other>"), vedodu::StateRefusal::otherRoot,
         "not a Vedodu state: its root element is <Other>"},
        {"a root name of any length", envelope ("<" + juce::String::repeatedString ("r", 1000) + "/>"),
         vedodu::StateRefusal::otherRoot, "not a Vedodu state: its root element is <rrrrrrrrrrrrrrrrrrrrrrrr...>"},
    };

    // One processor can serve all cases because the test only asks for a reading and does not
    // restore anything into it.
    ZidavoProcessor p;

    for (const auto& c : cases)
    {
        const auto reading = vedodu::readStateBlock (c.block.getData(), (int) c.block.getSize(), p.apvts);
        EXPECT_EQ (reading.refusal, c.refusal) << c.name;
        EXPECT_EQ (reading.reason, juce::String (c.reason)) << c.name;
        // A refusal must hand back neither a tree nor assumptions, so that nobody can apply half
        // of a damaged state.
        EXPECT_FALSE (reading.tree.isValid()) << c.name;
        EXPECT_TRUE (reading.assumptions.empty()) << c.name;
    }
}

TEST (State, WhatAPartialStateAssumesIsWhatTheProcessorDoes)
{
    const Values before{0.0f, 0.9f, 0.8f, 0.7f};

    // Each line of text promises what a restore will do, and the expected values check that
    // promise. Spaces around a number and a number too small to hold, "1E-800409497", bring no
    // remark, whereas one too large does. Attribute names are case-sensitive, so Value counts as
    // no value. Of repeated parameters the last one counts, even if it is the unreadable one: air
    // is given as 0.1 and then as text, and ends at 0. A line break inside a value shows as a
    // question mark, which keeps each remark on one line.
    const struct
    {
        const char* name;
        juce::String document;
        std::vector<const char*> assumptions;
        Values expected;
    } cases[] = {
        {"every parameter as saved",
         "<Vedodu><PARAM id=\"air\" value=\"0.2999999821186066\"/><PARAM id=\"drive\" value=\"0.75\"/>"
         "<PARAM id=\"in\" value=\"1.0\"/><PARAM id=\"iron\" value=\" 0.125 \"/></Vedodu>",
         {},
         {1.0f, 0.75f, 0.125f, 0.3f}},
        {"only drive",
         "<Vedodu><PARAM id=\"drive\" value=\"1\"/></Vedodu>",
         {"IN: not in the state; set to its default On", "IRON: not in the state; set to its default 0.3 (30 %)",
          "AIR: not in the state; set to its default 0.3 (30 %)"},
         {1.0f, 1.0f, 0.3f, 0.3f}},
        {"no value",
         "<Vedodu><PARAM id=\"in\" value=\"0\"/><PARAM id=\"drive\"/><PARAM id=\"iron\" note=\"x\" value=\"0\"/>"
         "<PARAM id=\"air\" Value=\"1\"/></Vedodu>",
         {"DRIVE: no value; set to its default 0.3 (+5.6 dB)", "AIR: no value; set to its default 0.3 (30 %)"},
         {0.0f, 0.3f, 0.0f, 0.3f}},
        {"outside 0..1",
         "<Vedodu><PARAM id=\"in\" value=\"2\"/><PARAM id=\"drive\" value=\"1.5e0\"/>"
         "<PARAM id=\"iron\" value=\"7\"/><PARAM id=\"air\" value=\"-2\"/></Vedodu>",
         {"IN: \"2\" is outside 0..1; limited to On", "DRIVE: \"1.5e0\" is outside 0..1; limited to 1 (+12.0 dB)",
          "IRON: \"7\" is outside 0..1; limited to 1 (100 %)", "AIR: \"-2\" is outside 0..1; limited to 0 (0 %)"},
         {1.0f, 1.0f, 1.0f, 0.0f}},
        {"not numbers",
         "<Vedodu><PARAM id=\"in\" value=\"true\"/><PARAM id=\"drive\" value=\"nan\"/>"
         "<PARAM id=\"iron\" value=\"loud\"/><PARAM id=\"air\" value=\"0.5abc\"/></Vedodu>",
         {"IN: \"true\" is not a number; read as Off", "DRIVE: \"nan\" is not a number; read as 0 (+0.0 dB)",
          "IRON: \"loud\" is not a number; read as 0 (0 %)", "AIR: \"0.5abc\" is not a number; read as 0.5 (50 %)"},
         {0.0f, 0.0f, 0.0f, 0.5f}},
        {"too large to read",
         "<Vedodu><PARAM id=\"in\" value=\"1\"/><PARAM id=\"drive\" value=\"1e999\"/>"
         "<PARAM id=\"iron\" value=\"1" +
             juce::String::repeatedString ("0", 400) + "\"/><PARAM id=\"air\" value=\"1E-800409497\"/></Vedodu>",
         {"DRIVE: \"1e999\" is too large to read; read as 0 (+0.0 dB)",
          "IRON: \"100000000000000000000000...\" is too large to read; read as 0 (0 %)"},
         {1.0f, 0.0f, 0.0f, 0.0f}},
        {"neither on nor off",
         "<Vedodu><PARAM id=\"in\" value=\"0.25\"/><PARAM id=\"drive\" value=\"0.5\"/>"
         "<PARAM id=\"iron\" value=\"0.5\"/><PARAM id=\"air\" value=\"0.5\"/></Vedodu>",
         {"IN: \"0.25\" is neither 0 nor 1; read as Off"},
         {0.0f, 0.5f, 0.5f, 0.5f}},
        // The framework reads every child that names a parameter, whatever
        // its tag, in document order.
        {"given twice, and under another tag",
         "<Vedodu><PARAM id=\"in\" value=\"1\"/><PARAM id=\"drive\" value=\"loud\"/><PARAM id=\"drive\" "
         "value=\"0.6\"/><PCRAM id=\"iron\" value=\"0.2\"/><PARAM id=\"air\" value=\"0.1\"/>"
         "<Extra id=\"air\" value=\"x&#10;y\"/></Vedodu>",
         {"DRIVE: given 2 times, the last one counts: \"0.6\", read as 0.6 (+8.9 dB)",
          "AIR: given 2 times, the last one counts: \"x?y\" is not a number; read as 0 (0 %)"},
         {1.0f, 0.6f, 0.2f, 0.0f}},
    };

    for (const auto& c : cases)
    {
        const auto block = envelope (c.document);
        ZidavoProcessor p;
        // The starting values differ from the defaults, so a parameter that was merely left alone
        // would not pass for one set to its default.
        setAll (p, before);

        // The reading comes before the restore, as it would when a caller wants to know the
        // outcome in advance.
        const auto reading = vedodu::readStateBlock (block.getData(), (int) block.getSize(), p.apvts);
        ASSERT_TRUE (reading.accepted()) << c.name << ": " << reading.reason;

        juce::StringArray got, expected;

        for (const auto& a : reading.assumptions)
        {
            got.add (a.text);
            // Ties the id stored with each remark to the name at the start of its text, since a
            // caller may use one without the other.
            EXPECT_TRUE (a.text.startsWith (p.apvts.getParameter (a.parameterID)->getName (64).toUpperCase() + ": "))
                << a.text;
        }

        for (const auto* text : c.assumptions)
            expected.add (text);

        // Joining the lists checks count, order and wording at once, and a failure prints both
        // lists in full.
        EXPECT_EQ (got.joinIntoString ("\n"), expected.joinIntoString ("\n")) << c.name;

        p.setStateInformation (block.getData(), (int) block.getSize());
        expectValues (p, c.expected, c.name);
    }
}

TEST (State, TheCleanUpTouchesOnlyParameterValues)
{
    // Drive and iron hold values that are not finite and must be saved as 0.0. The same words
    // under an unknown id, in an element without an id and in a nested element must come back as
    // they were, since they may mean something to whoever wrote them.
    ZidavoProcessor p;
    // The framework reads a parameter from any child whose id names it, PARAM or not.
    const auto block = envelope ("<Vedodu><PARAM id=\"drive\" value=\"nan\"/><PCRAM id=\"iron\" value=\"inf\"/>"
                                 "<Extra value=\"nan\" other=\"inf\"/><PARAM id=\"future\" value=\"nan\"/>"
                                 "<Note value=\"inf\"><Inner value=\"-nan\"/></Note></Vedodu>");
    p.setStateInformation (block.getData(), (int) block.getSize());
    expectValues (p, {1.0f, 0.0f, 0.0f, 0.3f}, "restored");

    const auto saved = stateOf (p);
    // Skips the eight header bytes and drops the ending zero: 8 + 1 makes the 9 taken from the
    // size.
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
    // A new instance already stands at its defaults, so restoring this block changes no parameter
    // value. The save still has to write a value for drive and iron, which came without one, and
    // for in and air, which were not there.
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

    // Four in all: the two from the document, which must not be doubled, and the two it left out.
    EXPECT_EQ (params, 4);

    ZidavoProcessor other;
    // Moving all four away first means that the final values can only come from the saved block.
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
    // The limit applies to the text alone, so the nine bytes of the envelope are added on top.
    EXPECT_LE (saved.getSize(), (size_t) vedodu::maxStateTextBytes + 9);

    // The settings come back; what could not be kept is left out.
    const auto xml = vedodu::xmlFromStateBlock (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // Only the four parameters are left; both the future PARAM and the Note are gone. The message
    // is cut to 300 characters because the full text could be about a million long.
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

    // With a limit of 64 this adds a2 to a64, which is 63 attributes, and the id makes 64. A value
    // written beside them would be the 65th, and the reader refuses an element with 65.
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
    // Drive came without a value, so it must read back as its default although its element was
    // full.
    expectValues (other, {1.0f, 0.3f, 0.3f, 0.3f}, "read back");
}

TEST (StateXml, KeepsTextAndElementsInDocumentOrder)
{
    // Text between elements keeps its own spaces, as in " y ", while the run of only white space
    // before the end tag gives no element. The comment leaves no trace either.
    const std::string text = "<a>x<b/> y <!-- note --><c k=\"1\">z</c>\n  </a>";
    const auto xml = vedodu::parseXmlWithLimits (text.data(), text.size());
    ASSERT_NE (xml, nullptr);

    juce::StringArray order;

    for (auto* child : xml->getChildIterator())
        order.add (child->isTextElement() ? "'" + child->getText() + "'" : child->getTagName());

    // Text elements are put in quotes so that they cannot be mistaken for tag names in the joined
    // list.
    EXPECT_EQ (order.joinIntoString (","), "'x',b,' y ',c");
    EXPECT_EQ (xml->getChildByName ("c")->getAllSubText(), "z");
}

TEST (State, ShortBlocksChangeNothing)
{
    // The first four bytes alone are a magic without a length, and all eight are a header without
    // text. Even an empty text needs nine bytes, so each of these sizes is too short.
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
    // The restored tree keeps the order of its document, so drive comes first in the next save. A
    // fresh instance would begin with air, and that is what the last check relies on.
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
    // Both flags are shared between the two threads and must be atomic; the audio thread writes
    // finite while the main thread writes stop.
    std::atomic<bool> stop{false}, finite{true};

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                // processBlock works in place, so the buffer still holds the last output and has
                // to be filled with fresh input on each pass.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 128; ++i)
                        buffer.setSample (ch, i, std::sin ((float) i * 0.3f));
                p->processBlock (buffer, midi);
                for (int i = 0; i < 128; ++i)
                    if (!std::isfinite (buffer.getSample (0, i)))
                        finite = false;
            }
        });

    // The two states pull drive to opposite ends, and each leaves out parameters the other one
    // names, so every restore also sets defaults while audio runs.
    const auto a = envelope ("<Vedodu><PARAM id=\"drive\" value=\"1\"/><PARAM id=\"air\" value=\"0\"/></Vedodu>");
    const auto b = envelope ("<Vedodu><PARAM id=\"drive\" value=\"0\"/><PARAM id=\"in\" value=\"0\"/></Vedodu>");
    for (int n = 0; n < 300; ++n)
    {
        const auto& block = (n % 2 == 0) ? a : b;
        p->setStateInformation (block.getData(), (int) block.getSize());
        juce::MemoryBlock saved;
        // Saving between restores makes the state be read as well as written while the other
        // thread is processing.
        p->getStateInformation (saved);
    }

    stop = true;
    // The thread uses the processor and the flags by reference, so it has to end before they go
    // out of scope and before the result is read.
    audio.join();
    EXPECT_TRUE (finite.load());
    // The loop ends at n = 299, which is odd, so b comes last: in and drive are 0, and iron and
    // air are at their defaults.
    expectValues (*p, {0.0f, 0.0f, 0.3f, 0.3f}, "last restore wins");
}

TEST (State, RestoredValuesReachTheAudioThreadRamped)
{
    auto p = fixture::makeProcessor();
    fixture::apply (*p, {true, 0.0f, 0.0f, 0.0f});
    std::vector<std::vector<float>> block (2, std::vector<float> (64, 0.5f));
    // This block runs at drive 0 and gives the next one a place to ramp from. Without it the new
    // settings could apply from the first sample.
    fixture::process (*p, block);

    const auto state = envelope ("<Vedodu><PARAM id=\"drive\" value=\"1\"/><PARAM id=\"iron\" value=\"0\"/>"
                                 "<PARAM id=\"air\" value=\"0\"/><PARAM id=\"in\" value=\"1\"/></Vedodu>");
    p->setStateInformation (state.getData(), (int) state.getSize());

    std::vector<std::vector<float>> next (2, std::vector<float> (64, 0.5f));
    fixture::process (*p, next);
    // These are the gain 1 + 3 * drive and the bias 0.1 * drive at a drive of 1. Iron and air are
    // 0, so only the tanh stage is left.
    const double g = 4.0, b = 0.1;
    // The ramp must have arrived by the last sample: (tanh (2.1) - tanh (0.1)) / 4 is about
    // 0.2177.
    EXPECT_NEAR (next[0][63], (std::tanh (g * 0.5 + b) - std::tanh (b)) / g, 1.0e-5);
    // More drive means a smaller output for this input. One step of 64 into a linear ramp the
    // drive is about 0.016 and the output about 0.46, well above the last sample.
    EXPECT_GT (next[0][0], next[0][63]) << "the first sample still runs near the old drive";
}
