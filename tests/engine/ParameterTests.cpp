/*
 * Pins how parameter values become text and typed text becomes values, then how the processor
 * exposes those parameters, its single program and its bus layouts. The text tests call the free
 * functions percentText, percentFromText, driveText, driveFromText, scanLeadingNumber and
 * leadingNumber directly; the later tests reach the same conversions through a ZidavoProcessor and
 * its parameter tree. Most tests walk a table of cases and print the failing input. A locale guard
 * switches the C library to a decimal comma for one test and puts the process back afterwards,
 * because that setting is shared by the tests that follow.
 */
#include <gtest/gtest.h>

#include <ProcessorFixture.h>

#include <clocale>
#include <cstdlib>
#include <optional>

//==============================================================================
TEST (ParameterText, PercentText)
{
    // Halves round up to a whole per cent: 0.005 is 0.5 % and shows as 1 %, 0.0049 is 0.49 % and
    // shows as 0 %, 0.125 is 12.5 % and shows as 13 %.
    const struct
    {
        float value;
        const char* text;
    } cases[] = {{0.3f, "30 %"}, {0.005f, "1 %"},   {0.0049f, "0 %"}, {1.0f, "100 %"},
                 {0.0f, "0 %"},  {0.995f, "100 %"}, {0.125f, "13 %"}};

    for (const auto& c : cases)
    {
        EXPECT_EQ (percentText (c.value, 0), c.text) << c.value;
        // A hint of 2 is shorter than the shortest text here, "0 %", so cutting to the hint would
        // show in each case.
        EXPECT_EQ (percentText (c.value, 2), c.text) << "length hint must not matter";
    }
}

TEST (ParameterText, PercentFromText)
{
    // The number is read as per cent, so ".5" is 0.005, not 0.5. Finite values are limited to 0..1
    // and trailing text is ignored. Input without a finite number gives 0, and that includes
    // "1e999": overflow counts as no number, not as a large one limited to 1.
    const struct
    {
        const char* text;
        float value;
    } cases[] = {{"45", 0.45f}, {"45 %", 0.45f}, {"150", 1.0f},  {"-5", 0.0f},     {"abc", 0.0f},  {"  +30%", 0.3f},
                 {"100", 1.0f}, {"250", 1.0f},   {"-20", 0.0f},  {"12.5", 0.125f}, {"", 0.0f},     {".5", 0.005f},
                 {"nan", 0.0f}, {"inf", 0.0f},   {"-inf", 0.0f}, {"1e999", 0.0f},  {"NaN %", 0.0f}};

    for (const auto& c : cases)
        EXPECT_NEAR (percentFromText (c.text), c.value, 1.0e-6f) << c.text;
}

TEST (ParameterText, OneReaderTakesNumbersApart)
{
    // The language of every number the plug-in and its tools read: what the
    // number is, and what follows it.
    const struct
    {
        // Blanks before the number are dropped and a sign stays with the mantissa. An "e" belongs
        // to the number only when digits follow, so "5e+dB" leaves "e+dB" as the rest.
        const char* text;
        const char* mantissa;
        // Null and "" differ: "3e0" has an exponent whose digits are all leading zeros, which are
        // stripped, so its text is empty while hasExponent is true. "2E+0007" keeps just "7".
        const char* exponent; // null for none
        const char* rest;
    } cases[] = {{"0.5", "0.5", nullptr, ""},     {"  +6 dB", "+6", nullptr, " dB"},
                 {"-.5%", "-.5", nullptr, "%"},   {"1e-3 x", "1", "-3", " x"},
                 {"2E+0007", "2", "7", ""},       {"3e0", "3", "", ""},
                 {"5e", "5", nullptr, "e"},       {"5e+dB", "5", nullptr, "e+dB"},
                 {"0.5.5", "0.5", nullptr, ".5"}, {".", "", nullptr, "."},
                 {"+", "", nullptr, "+"},         {"dB 6", "", nullptr, "dB 6"},
                 {"1,5", "1", nullptr, ",5"},     {"", "", nullptr, ""}};

    for (const auto& c : cases)
    {
        const auto n = scanLeadingNumber (c.text);
        EXPECT_EQ (n.mantissa, c.mantissa) << c.text;
        EXPECT_EQ (n.hasExponent, c.exponent != nullptr) << c.text;
        const juce::String exponent = c.exponent != nullptr ? c.exponent : "";
        // The scanner keeps the exponent's sign apart from its digits; joining them turns the flag
        // and "3" back into the "-3" of the table.
        EXPECT_EQ ((n.negativeExponent ? "-" : "") + n.exponentDigits, n.hasExponent ? exponent : "") << c.text;
        EXPECT_EQ (n.rest, c.rest) << c.text;
    }
}

TEST (ParameterText, DriveText)
{
    // The shown level is 20 log10 (3v + 1) to one decimal with its sign: 0.3 gives 20 log10 (1.9)
    // = 5.58, so "+5.6 dB", and 1.0 gives 20 log10 (4) = 12.04, so "+12.0 dB".
    const struct
    {
        float value;
        const char* text;
    } cases[] = {{0.0f, "+0.0 dB"}, {0.3f, "+5.6 dB"}, {0.5f, "+8.0 dB"}, {1.0f, "+12.0 dB"}};

    for (const auto& c : cases)
    {
        EXPECT_EQ (driveText (c.value, 0), c.text) << c.value;
        EXPECT_EQ (driveText (c.value, 3), c.text);
    }
}

TEST (ParameterText, DriveFromText)
{
    // The inverse is (10^(dB/20) - 1) / 3, limited to 0..1: 6 dB gives (1.9953 - 1) / 3 = 0.3318,
    // and 13 dB would give 1.155 and becomes 1. Large finite numbers such as "1e4" are limited to
    // 1, but an exponent too long to handle, as in "6e699999999999", gives 0. Leading zeros do not
    // make an exponent long: "1e-0000000000000001" is 0.1 dB.
    const struct
    {
        const char* text;
        float value;
    } cases[] = {{"6", 0.3318f},
                 {"+12 dB", 0.9937f},
                 {"12.04", 0.9998f},
                 {"13", 1.0f},
                 {"-3", 0.0f},
                 {"abc", 0.0f},
                 {"0", 0.0f},
                 {"12", 0.9937f},
                 {"nan", 0.0f},
                 {"inf dB", 0.0f},
                 {" 5.6 dB", 0.3018f},
                 {"7000", 1.0f},
                 {"1e4", 1.0f},
                 {"+20000 dB", 1.0f},
                 {"-20000 dB", 0.0f},
                 {"1e-0000000000000001", 0.00386f},
                 {"6e699999999999", 0.0f},
                 {"6e-699999999999", 0.0f},
                 {"1.2e1", 0.9937f}};

    for (const auto& c : cases)
        EXPECT_NEAR (driveFromText (c.text), c.value, 1.0e-4f) << c.text;
}

TEST (ParameterText, ShownDriveReadsBackCloseToTheValue)
{
    // The comparison is made in dB because the text is rounded in dB: one decimal is at most 0.05
    // dB off, whereas the same rounding moves the raw value by an amount that depends on where on
    // the curve it lies.
    for (float v = 0.0f; v <= 1.0f; v += 0.01f)
    {
        const float back = driveFromText (driveText (v, 0));
        const float dbBack = 20.0f * std::log10 (3.0f * back + 1.0f);
        const float db = 20.0f * std::log10 (3.0f * v + 1.0f);
        EXPECT_NEAR (dbBack, db, 0.05f) << v;
    }
}

namespace
{
/** A German locale for the test: the system's when it has one, else one
    compiled into a temporary folder from the definitions of Debian's
    `locales` package (which scripts/bootstrap.sh installs) and found through
    LOCPATH, which the C library reads on every setlocale call. */
class GermanLocale
{
public:
    GermanLocale()
    {
        // A null locale only asks for the current one. The answer is copied at once, since a later
        // setlocale call may overwrite the string it points to.
        const char* previous = std::setlocale (LC_NUMERIC, nullptr);
        saved = previous != nullptr ? previous : "C";
        if (const char* path = std::getenv ("LOCPATH"))
            savedPath = path;

        if (std::setlocale (LC_NUMERIC, name) != nullptr)
        {
            active = true;
            return;
        }

        juce::ChildProcess localedef;
        const auto target = folder.getChildFile (name).getFullPathName();
        // The compiled locale goes into a subfolder bearing the locale's own name, which is how it
        // is looked up beneath LOCPATH. A failure here returns with active still false, and the
        // test reports it.
        if (!folder.createDirectory() ||
            !localedef.start (juce::StringArray{"localedef", "-i", "de_DE", "-f", "UTF-8", target}, 0))
            return;

        if (!localedef.waitForProcessToFinish (30000))
        {
            localedef.kill();
            return;
        }

        // LOCPATH must be set before the second setlocale, which would otherwise search the same
        // places as the first and fail again.
        setenv ("LOCPATH", folder.getFullPathName().toRawUTF8(), 1);
        active = std::setlocale (LC_NUMERIC, name) != nullptr;
    }

    // Both settings belong to the whole process, so they are put back however the constructor
    // ended.
    ~GermanLocale()
    {
        std::setlocale (LC_NUMERIC, saved.c_str());
        if (savedPath.has_value())
            setenv ("LOCPATH", savedPath->c_str(), 1);
        else
            unsetenv ("LOCPATH");
        folder.deleteRecursively();
    }

    static constexpr const char* name = "de_DE.UTF-8";
    bool active = false;

private:
    std::string saved;
    // Empty when LOCPATH was not set at all, so that the destructor removes the variable instead
    // of leaving it set to an empty string.
    std::optional<std::string> savedPath;
    const juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vedodu-locale", {}, false);
};
} // namespace

TEST (ParameterText, LeadingNumberIgnoresTheCLocale)
{
    // A host in a comma-decimal locale must still read a point.
    const GermanLocale german;
    ASSERT_TRUE (german.active) << "no German locale, and none could be made (Debian's locales package)";
    // Proves that the comma is really in force; without it the expectations below would also hold
    // in the "C" locale and show nothing.
    ASSERT_STREQ (std::localeconv()->decimal_point, ",");

    // A reader that followed the locale would stop at the point and return 0; a writer that did
    // would give "+5,6 dB" below.
    EXPECT_DOUBLE_EQ (leadingNumber ("0.5"), 0.5);
    EXPECT_EQ (driveText (0.3f, 0), "+5.6 dB");
}

//==============================================================================
TEST (Parameters, LayoutOrderNamesAndDefaults)
{
    ZidavoProcessor p;
    const auto& params = p.getParameters();
    // An ASSERT, since the loop below indexes four entries.
    ASSERT_EQ (params.size(), 4);

    const struct
    {
        const char* id;
        const char* name;
        const char* label;
        const char* defaultText;
    } expected[] = {{"in", "In", "", "On"},
                    {"drive", "Drive", "dB", "+5.6 dB"},
                    {"iron", "Iron", "%", "30 %"},
                    {"air", "Air", "%", "30 %"}};

    for (int i = 0; i < 4; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), expected[i].id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), expected[i].name);
        EXPECT_EQ (param->getLabel(), expected[i].label);
        EXPECT_EQ (param->getCurrentValueAsText(), expected[i].defaultText);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
    }

    for (const char* id : {"drive", "iron", "air"})
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (p.apvts.getParameter (id));
        ASSERT_NE (f, nullptr);
        EXPECT_FLOAT_EQ (static_cast<juce::AudioProcessorParameter*> (f)->getDefaultValue(), 0.3f);
        // With a range of 0..1 and no skew, the normalised value equals the plain one, which is
        // why the tests here can compare the two directly.
        EXPECT_FLOAT_EQ (f->range.start, 0.0f);
        EXPECT_FLOAT_EQ (f->range.end, 1.0f);
        EXPECT_FLOAT_EQ (f->range.interval, 0.0001f);
        EXPECT_FLOAT_EQ (f->range.skew, 1.0f);
    }

    EXPECT_FLOAT_EQ (p.apvts.getParameter ("in")->getDefaultValue(), 1.0f);
}

TEST (Parameters, TypedTextGoesThroughTheParsers)
{
    ZidavoProcessor p;
    // The tolerance of 1.0e-4 used below equals the range's interval, so a value snapped to a step
    // still matches the parser's exact result.
    const struct
    {
        const char* id;
        const char* text;
        float value;
    } cases[] = {{"iron", "100", 1.0f}, {"iron", "250", 1.0f},    {"iron", "-20", 0.0f}, {"air", "xyz", 0.0f},
                 {"drive", "0", 0.0f},  {"drive", "12", 0.9937f}, {"drive", "13", 1.0f}, {"drive", "nan", 0.0f},
                 {"air", "inf", 0.0f},  {"in", "off", 0.0f},      {"in", "YES", 1.0f}};

    for (const auto& c : cases)
        EXPECT_NEAR (p.apvts.getParameter (c.id)->getValueForText (c.text), c.value, 1.0e-4f) << c.id << " " << c.text;
}

//==============================================================================
TEST (ProcessorShell, Identity)
{
    ZidavoProcessor p;
    EXPECT_EQ (p.getName(), "Vedodu");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

// VST3 hosts list the one program by name, and the format's validator
// refuses a blank one.
TEST (ProcessorShell, OneProgramNamedDefaultThatNothingChanges)
{
    ZidavoProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // Moves a value off its default first, so that selecting program 0 would be caught if it reset
    // the parameters.
    p.apvts.getParameter ("drive")->setValueNotifyingHost (0.8f);
    p.setCurrentProgram (0);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("drive")->load(), 0.8f);
}

TEST (ProcessorShell, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    // Accepted are mono to mono and stereo to stereo; differing sides, a disabled side and wider
    // sets, even matching ones, are refused.
    const struct
    {
        Set in, out;
        bool accepted;
    } cases[] = {{Set::mono(), Set::mono(), true},
                 {Set::stereo(), Set::stereo(), true},
                 {Set::mono(), Set::stereo(), false},
                 {Set::stereo(), Set::mono(), false},
                 {Set::disabled(), Set::stereo(), false},
                 {Set::stereo(), Set::disabled(), false},
                 {Set::create5point1(), Set::create5point1(), false},
                 {Set::quadraphonic(), Set::quadraphonic(), false}};

    ZidavoProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}
