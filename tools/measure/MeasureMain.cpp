// vedodu-measure OUT_DIR: measures the plug-in's own processor and writes the
// data behind the README's curves, one plain-text table per curve, for
// scripts/plots.gp to draw:
//   response-iron-RATE.dat, response-air-RATE.dat   frequency, gain in dB at 0, 0.5 and 1
//   drive-curve.dat                                input, output at DRIVE 0, 0.5 and 1
//   harmonics.dat                                  harmonic, level in dB below the fundamental
//   ballistics.dat                                 time, meter level in VU (a 0 VU sine on, then off)

#include <PluginProcessor.h>
#include <ProcessorFixture.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

/** A stereo processor at a rate, prepared as a host prepares it, its parameters at s. */
std::unique_ptr<ZidavoProcessor> makeProcessor (double rate, const fixture::Settings& s, int block = 512)
{
    auto p = fixture::makeProcessor (rate, 2, block);
    fixture::apply (*p, s);
    return p;
}

/** The processor's output (left) for a mono signal fed to both channels. */
std::vector<float> run (ZidavoProcessor& p, const std::vector<float>& input)
{
    std::vector<std::vector<float>> channels{input, input};
    fixture::process (p, channels);
    return channels[0];
}

/** |DFT| of x at frequency f (cycles per sample times rate), normalised to an amplitude. */
double amplitudeAt (const std::vector<float>& x, double f, double rate, size_t from = 0)
{
    double re = 0.0, im = 0.0;
    const auto w = 2.0 * pi * f / rate;

    for (size_t i = from; i < x.size(); ++i)
    {
        re += x[i] * std::cos (w * (double) (i - from));
        im -= x[i] * std::sin (w * (double) (i - from));
    }

    return 2.0 * std::sqrt (re * re + im * im) / (double) (x.size() - from);
}

FILE* open (const juce::File& folder, const juce::String& name)
{
    auto* f = std::fopen (folder.getChildFile (name).getFullPathName().toRawUTF8(), "w");

    if (f == nullptr)
        std::fprintf (stderr, "vedodu-measure: cannot write %s\n", name.toRawUTF8());

    return f;
}

//==============================================================================
/** Small-signal gain in dB: a quiet impulse's response, less the response to silence, read by a DFT. */
bool writeResponses (const juce::File& folder)
{
    const float settings[] = {0.0f, 0.5f, 1.0f};
    const double rates[] = {44100.0, 48000.0, 96000.0};

    for (const auto rate : rates)
    {
        for (const auto* stage : {"iron", "air"})
        {
            auto* f = open (folder, juce::String ("response-") + stage + "-" + juce::String ((int) rate) + ".dat");
            if (f == nullptr)
                return false;

            std::fprintf (f, "# Hz  gain in dB at %s 0, 0.5 and 1, %d Hz; DRIVE 0, the other stage 0\n", stage,
                          (int) rate);
            const auto n = (size_t) (rate / 2.0); // half a second: 2 Hz resolution, the tails long gone
            std::vector<std::vector<float>> responses;

            for (const auto s : settings)
            {
                fixture::Settings settingsHere{true, 0.0f, 0.0f, 0.0f};
                (std::string (stage) == "iron" ? settingsHere.iron : settingsHere.air) = s;

                std::vector<float> impulse (n, 0.0f), silence (n, 0.0f);
                impulse[0] = 1.0e-3f;

                auto a = makeProcessor (rate, settingsHere);
                auto b = makeProcessor (rate, settingsHere);
                auto h = run (*a, impulse);
                const auto rest = run (*b, silence);

                for (size_t i = 0; i < n; ++i)
                    h[i] = (h[i] - rest[i]) * 1.0e3f;

                responses.push_back (std::move (h));
            }

            // A smooth log grid, and the frequencies the documentation quotes.
            std::vector<double> grid{100.0, 275.0, 400.0, 1000.0, 5000.0, 11000.0};
            for (double hz = 20.0; hz <= 20000.0 * 1.0001; hz *= std::pow (1000.0, 1.0 / 240.0))
                grid.push_back (hz);
            std::sort (grid.begin(), grid.end());

            for (const auto hz : grid)
            {
                std::fprintf (f, "%.2f", hz);

                for (const auto& h : responses)
                    std::fprintf (f, " %.4f", 20.0 * std::log10 (amplitudeAt (h, hz, rate) * (double) n / 2.0));

                std::fprintf (f, "\n");
            }

            std::fclose (f);
        }
    }

    return true;
}

/** The static curve: DC levels from -1 to 1, each held until the output rests. */
bool writeDriveCurve (const juce::File& folder)
{
    auto* f = open (folder, "drive-curve.dat");
    if (f == nullptr)
        return false;

    std::fprintf (f, "# input  output at DRIVE 0, 0.5 and 1 (IRON and AIR 0, 48 kHz)\n");
    const float drives[] = {0.0f, 0.5f, 1.0f};

    for (int k = -100; k <= 100; ++k)
    {
        const auto x = (float) k / 100.0f;
        std::fprintf (f, "%.3f", x);

        for (const auto d : drives)
        {
            auto p = makeProcessor (48000.0, {true, d, 0.0f, 0.0f});
            const auto y = run (*p, std::vector<float> (4800, x));
            std::fprintf (f, " %.5f", y.back());
        }

        std::fprintf (f, "\n");
    }

    std::fclose (f);
    return true;
}

/** A 1 kHz sine at -6 dBFS through DRIVE 0, 0.5 and 1: each harmonic's level below the fundamental. */
bool writeHarmonics (const juce::File& folder)
{
    auto* f = open (folder, "harmonics.dat");
    if (f == nullptr)
        return false;

    std::fprintf (f, "# harmonic  dB below the fundamental at DRIVE 0, 0.5 and 1 (1 kHz, -6 dBFS, 48 kHz)\n");
    const double rate = 48000.0;
    const float drives[] = {0.0f, 0.5f, 1.0f};
    std::vector<std::vector<double>> levels;

    for (const auto d : drives)
    {
        std::vector<float> sine (48000);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = 0.5f * (float) std::sin (2.0 * pi * 1000.0 * (double) i / rate);

        auto p = makeProcessor (rate, {true, d, 0.0f, 0.0f});
        const auto y = run (*p, sine);
        const auto from = (size_t) 24000; // settled; a whole number of cycles follows
        const auto fundamental = amplitudeAt (y, 1000.0, rate, from);
        std::vector<double> row;

        for (int h = 1; h <= 10; ++h)
            row.push_back (20.0 *
                           std::log10 (std::max (1.0e-9, amplitudeAt (y, 1000.0 * h, rate, from) / fundamental)));

        levels.push_back (row);
    }

    for (int h = 1; h <= 10; ++h)
    {
        std::fprintf (f, "%d", h);
        for (const auto& row : levels)
            std::fprintf (f, " %.2f", row[(size_t) h - 1]);
        std::fprintf (f, "\n");
    }

    std::fclose (f);
    return true;
}

/** The meter's level in VU, every 64 samples, for a 0 VU sine switched on at 0 s and off at 1 s. */
bool writeBallistics (const juce::File& folder)
{
    auto* f = open (folder, "ballistics.dat");
    if (f == nullptr)
        return false;

    std::fprintf (f, "# seconds  meter level in VU (0 VU = -18 dBFS), IN off, 48 kHz\n");
    const double rate = 48000.0;
    const int block = 64;
    auto p = makeProcessor (rate, {false, 0.0f, 0.0f, 0.0f}, block);
    const auto peak = (float) std::pow (10.0, -18.0 / 20.0);

    for (int b = 0; b < (int) (2.0 * rate) / block; ++b)
    {
        std::vector<float> x ((size_t) block, 0.0f);

        if (b * block < (int) rate)
            for (int i = 0; i < block; ++i)
                x[(size_t) i] = peak * (float) std::sin (2.0 * pi * 1000.0 * (double) (b * block + i) / rate);

        run (*p, x);
        const auto level = p->meterLevel.load();
        std::fprintf (f, "%.4f %.3f\n", (double) ((b + 1) * block) / rate,
                      level > 0.0f ? 20.0 * std::log10 (level / 0.0891) : -60.0);
    }

    std::fclose (f);
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: vedodu-measure OUT_DIR\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    if (!folder.createDirectory())
    {
        std::fprintf (stderr, "vedodu-measure: cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto ok =
        writeResponses (folder) && writeDriveCurve (folder) && writeHarmonics (folder) && writeBallistics (folder);
    return ok ? 0 : 1;
}
