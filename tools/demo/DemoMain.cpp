// vedodu-demo: writes a short stereo clip to hear the plug-in on: a bass line,
// chords, a kick and hats, dry and peaking around -6 dBFS.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <random>

namespace
{
// Renders a fixed eight-second stereo clip by summing four synthesised voices sample by sample,
// then saves it as a 24-bit, 48 kHz WAV. The buffer passes from makeClip to main, which encodes it
// into a temporary file beside the target. The target is replaced only once the writer has been
// destroyed, so a failed write leaves an existing file alone.
juce::AudioBuffer<float> makeClip (double sampleRate, double seconds)
{
    const int n = (int) (sampleRate * seconds);
    juce::AudioBuffer<float> clip (2, n);
    clip.clear();

    const double pi2 = juce::MathConstants<double>::twoPi;
    const double beat = 60.0 / 112.0;
    const double bassNotes[] = {55.0, 55.0, 65.41, 49.0};
    const double chords[][3] = {
        {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}, {164.81, 196.0, 246.94}};
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    float hatState = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        // A bar lasts 4 * 60 / 112 = 2.14 s, so t = 5 s falls in bar 2 and picks 65.41 Hz. The
        // modulo keeps the index inside the four-entry tables for longer clips.
        const int bar = (int) (t / (4 * beat)) % 4;
        const double inBeat = std::fmod (t, beat);
        const double inEighth = std::fmod (t, beat / 2);

        const double bass = 0.35 * std::sin (pi2 * bassNotes[bar] * t) * std::exp (-1.5 * inBeat);
        double pad = 0.0;
        for (double f : chords[bar])
            pad += 0.06 * (std::sin (pi2 * f * t) + 0.3 * std::sin (pi2 * 2.0 * f * t));

        // The pitch drops from 135 Hz at the beat to about 49.5 Hz after 0.1 s.
        const double kickFreq = 45.0 + 90.0 * std::exp (-30.0 * inBeat);
        const double kick = 0.5 * std::sin (pi2 * kickFreq * inBeat) * std::exp (-9.0 * inBeat);

        const float white = noise (rng);
        // A one-pole low-pass whose state carries over from sample to sample; subtracting it from
        // the noise leaves the highs for the hat.
        hatState += 0.6f * (white - hatState);
        const double hat = 0.12 * (white - hatState) * std::exp (-60.0 * inEighth);

        clip.setSample (0, i, (float) (bass + pad * 1.1 + kick + hat * 0.7));
        clip.setSample (1, i, (float) (bass + pad * 0.9 + kick + hat * 1.3));
    }

    return clip;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::fputs ("usage: vedodu-demo OUT.wav\n", stderr);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const double sampleRate = 48000.0;
    const auto clip = makeClip (sampleRate, 8.0);

    const juce::TemporaryFile temp (out, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = temp.getFile().createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0) : nullptr);

        if (writer == nullptr)
        {
            std::fprintf (stderr, "vedodu-demo: cannot write %s\n", out.getFullPathName().toRawUTF8());
            return 1;
        }

        // Released only after the null check: a writer that was created owns the stream, otherwise
        // the unique_ptr still has to free it.
        stream.release();
        writer->writeFromAudioSampleBuffer (clip, 0, clip.getNumSamples());
    }

    if (!temp.overwriteTargetFileWithTemporary())
    {
        std::fprintf (stderr, "vedodu-demo: cannot write %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("%s\n", out.getFullPathName().toRawUTF8());
    return 0;
}
