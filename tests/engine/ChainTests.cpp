/*
 * Checks the processor's sound chain and its metering against closed formulas, a float64 model and
 * the chain's own alternative builds. Many tests make a processor through the fixture, apply
 * settings, run noise or a sine through it in place and compare the result; others call
 * processChain and its variants directly and carry the filter memories, the last controls and the
 * meter average themselves. Chain and model both keep state between blocks, so a pair has to be
 * given the same blocks in the same order from a fresh start. Noise comes from fixed seeds, so a
 * failing block can be run again.
 */
#include <gtest/gtest.h>

#include "ReferenceChain.h"
#include <ProcessorFixture.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>

using fixture::Settings;

namespace
{
// Processing overwrites its block, so the tests run this copy and keep left and right as the
// model's input or for comparison.
std::vector<std::vector<float>> stereoCopy (const std::vector<float>& left, const std::vector<float>& right)
{
    return {left, right};
}

/** True when every filter memory is exactly zero (either sign). */
bool atRest (const vedodu::ChannelState& m)
{
    // Masks off the sign bit and tests the rest as an integer: 0x80000000, which is -0.0, passes
    // and the smallest denormal, 0x00000001, does not. A float comparison could take that denormal
    // for zero while the processor treats denormals as zeros.
    const auto zero = [] (float x) { return (std::bit_cast<std::uint32_t> (x) & 0x7fffffffu) == 0u; };
    return zero (m.lowA) && zero (m.lowB) && zero (m.airLow);
}

// The generator is local, so the same seed and amplitude give the same samples in whichever test
// asks for them.
std::vector<float> noise (int n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

/** Steady-state gain in dB of the chain for a quiet sine, measured over the
    last half of a two-second run. */
double gainDb (Settings s, double freq, double sampleRate)
{
    // A fresh mono processor for each measurement, so no memory of an earlier frequency is in the
    // result.
    auto p = fixture::makeProcessor (sampleRate, 1);
    fixture::apply (*p, s);

    const int n = (int) sampleRate * 2;
    // Small enough for tanh to be practically a straight line: at 0.001 it bends by about 3 parts
    // in ten million, so the figure is the filters' gain and not the curve's.
    const float amplitude = 1.0e-3f;
    std::vector<std::vector<float>> block{fixture::sine (n, freq, sampleRate, amplitude)};
    const auto input = block[0];
    fixture::process (*p, block);

    double inPower = 0.0, outPower = 0.0;
    // The first second lets the filters settle. The second one holds a whole number of cycles for
    // a frequency in whole hertz, 275 of them at 275 Hz, so no partial cycle tilts the power.
    for (int i = n / 2; i < n; ++i)
    {
        inPower += (double) input[(size_t) i] * input[(size_t) i];
        outPower += (double) block[0][(size_t) i] * block[0][(size_t) i];
    }
    // A ratio of powers takes 10 log10: twice the amplitude is four times the power, 6.02 dB.
    return 10.0 * std::log10 (outPower / inPower);
}
} // namespace

//==============================================================================
TEST (Chain, InOffIsBitExactAndReportsNoSaturation)
{
    auto p = fixture::makeProcessor();
    fixture::apply (*p, {false, 1.0f, 1.0f, 1.0f});

    // Noise up to 1.5 goes past full scale, so a clip on the way through would show as well as a
    // change of gain.
    const auto left = noise (512, 1.5f, 1), right = noise (512, 1.5f, 2);
    auto block = stereoCopy (left, right);
    fixture::process (*p, block);

    // Compares bytes: float equality would let a -0.0 turned into 0.0 pass.
    EXPECT_EQ (std::memcmp (block[0].data(), left.data(), 512 * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (block[1].data(), right.data(), 512 * sizeof (float)), 0);
    EXPECT_EQ (p->saturationDb.load(), 0.0f);
}

TEST (Chain, ZeroControlsGiveThePlainCurve)
{
    // These figures hold from the first sample, so a first block has to start at its targets. A
    // ramp over four samples from the default drive of 0.3 would run the first at 0.225 and give
    // about 0.545 from the drive alone, not 0.7616.
    auto p = fixture::makeProcessor();
    fixture::apply (*p, {true, 0.0f, 0.0f, 0.0f});

    std::vector<std::vector<float>> block{{1.0f, 0.1f, -1.0f, 0.0f}, {0.5f, -0.1f, 2.0f, 0.0f}};
    fixture::process (*p, block);

    EXPECT_NEAR (block[0][0], 0.7616f, 1.0e-4f);
    EXPECT_NEAR (block[0][1], 0.0997f, 1.0e-4f);
    EXPECT_NEAR (block[0][2], -0.7616f, 1.0e-4f);
    EXPECT_EQ (block[0][3], 0.0f);
    // The tighter bound leaves room for the fitted curve's error of up to 3.7e-7 and little else.
    EXPECT_NEAR (block[1][0], std::tanh (0.5f), 1.0e-6f);
    EXPECT_NEAR (block[1][2], std::tanh (2.0f), 1.0e-6f);
}

TEST (Chain, FullDriveCompressesAFullScaleSample)
{
    auto p = fixture::makeProcessor();
    fixture::apply (*p, {true, 1.0f, 0.0f, 0.0f});

    std::vector<std::vector<float>> block{{1.0f}, {0.0f}};
    fixture::process (*p, block);

    // Drive 1 means a gain of 4 and a bias of 0.1, so the sample meets the curve at 4.1: (tanh
    // (4.1) - tanh (0.1)) / 4 = (0.99945 - 0.09967) / 4 = 0.2249. The saturation figure is 20
    // log10 (4.1 / 0.99945) = 12.26 dB.
    EXPECT_NEAR (block[0][0], 0.2249f, 1.0e-4f);
    EXPECT_EQ (block[1][0], 0.0f) << "the bias is subtracted again";
    EXPECT_NEAR (p->saturationDb.load(), 12.26f, 0.01f);
}

TEST (Chain, SilenceFromAResetStateIsExactlySilence)
{
    // Each setting has some drive, hence a bias: 0.077 at drive 0.77. What is subtracted must
    // equal the curve's value there to the last bit, or silence would come out as a small constant
    // offset and move the meter.
    for (const auto s :
         {Settings{true, 1.0f, 1.0f, 1.0f}, Settings{true, 0.3f, 0.3f, 0.3f}, Settings{true, 0.77f, 0.0f, 1.0f}})
    {
        auto p = fixture::makeProcessor();
        fixture::apply (*p, s);
        std::vector<std::vector<float>> block (2, std::vector<float> (1024, 0.0f));
        fixture::process (*p, block);

        for (const auto& channel : block)
            for (float x : channel)
                ASSERT_EQ (x, 0.0f);

        EXPECT_EQ (p->meterLevel.load(), 0.0f);
    }
}

TEST (Chain, MatchesTheFloat64ModelAcrossSettingsRatesAndRamps)
{
    // Inputs up to +-4, extreme and random settings, every block a ramp to new
    // targets, lengths that split into and across the chain's internal chunks.
    const double rates[] = {4000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
    std::vector<Settings> sequence = {{true, 0.0f, 0.0f, 0.0f}, {true, 1.0f, 1.0f, 1.0f}, {true, 1.0f, 0.5f, 0.25f},
                                      {true, 0.2f, 1.0f, 1.0f}, {true, 0.6f, 0.1f, 0.9f}, {true, 0.0f, 1.0f, 0.0f}};
    std::mt19937 rng (99);
    // On the parameters' 0.0001 grid, so that the model runs what the host set.
    std::uniform_int_distribution<int> step (0, 10000);
    // Whole steps over 10000: a draw of 2500 gives 0.25.
    auto unit = [&] { return (float) step (rng) / 10000.0f; };
    for (int n = 0; n < 6; ++n)
        sequence.push_back ({true, unit(), unit(), unit()});

    for (double rate : rates)
    {
        // One processor and one model run through all 72 blocks of a rate, 6 lengths by 12
        // settings, without a reset, so an error in a memory or a ramp's end carries into the
        // blocks that follow.
        auto p = fixture::makeProcessor (rate);
        reference::Chain model (rate);
        unsigned seed = 10;

        for (int blockSize : {512, 64, 1, 300, 1031, 257})
        {
            for (const auto& s : sequence)
            {
                fixture::apply (*p, s);
                // The seed moves on by two a block, so every third block has a quiet left channel:
                // 10 and 14 are loud, 12 and 18 quiet. The right one differs in both seed and
                // level, which would expose swapped or mixed channels.
                const float loud = seed % 3 == 0 ? 0.05f : 4.0f;
                const auto left = noise (blockSize, loud, seed++), right = noise (blockSize, 0.8f, seed++);
                auto block = stereoCopy (left, right);
                fixture::process (*p, block);

                // Floats widen to double without loss, so model and chain start from identical
                // samples.
                std::vector<double> refL (left.begin(), left.end()), refR (right.begin(), right.end());
                model.process (refL, &refR, {s.drive, s.iron, s.air});

                for (int i = 0; i < blockSize; ++i)
                {
                    // The assertion ends the test at the first sample out of bounds, since the
                    // state after it would fail over and over.
                    ASSERT_NEAR (block[0][(size_t) i], refL[(size_t) i], 2.0e-5) << rate << " block " << blockSize;
                    ASSERT_NEAR (block[1][(size_t) i], refR[(size_t) i], 2.0e-5) << rate << " block " << blockSize;
                }
            }
        }
    }
}

TEST (Chain, ProcessorsAtManyRatesAtOnceEachRunAtTheirOwn)
{
    // Processors share their tables by rate: alive together, re-prepared at
    // another rate, or outliving the processor that built their rate's, each
    // still runs the chain of its own rate.
    struct Track
    {
        // The model holds state matching its processor's, so the two are replaced or restarted
        // together; rate serves the failure message and has to be kept in step by hand.
        std::unique_ptr<ZidavoProcessor> p;
        double rate;
        std::unique_ptr<reference::Chain> model;
    };
    const auto track = [] (double rate) {
        return Track{fixture::makeProcessor (rate), rate, std::make_unique<reference::Chain> (rate)};
    };

    std::vector<Track> tracks;
    for (double rate : {48000.0, 48000.0, 44100.0, 96000.0, 48000.0})
        tracks.push_back (track (rate));

    const Settings settings{true, 0.7f, 0.8f, 0.9f};
    unsigned seed = 40;
    // Gives the track's processor and model the same new noise. A failed assertion in here leaves
    // the lambda alone, so the remaining tracks still run.
    const auto run = [&] (Track& t)
    {
        fixture::apply (*t.p, settings);
        const auto left = noise (300, 2.0f, seed++), right = noise (300, 0.8f, seed++);
        auto block = stereoCopy (left, right);
        fixture::process (*t.p, block);

        std::vector<double> refL (left.begin(), left.end()), refR (right.begin(), right.end());
        t.model->process (refL, &refR, {settings.drive, settings.iron, settings.air});
        for (size_t i = 0; i < left.size(); ++i)
        {
            ASSERT_NEAR (block[0][i], refL[i], 2.0e-5) << t.rate;
            ASSERT_NEAR (block[1][i], refR[i], 2.0e-5) << t.rate;
        }
    };

    // Round 0 runs five tracks, three of them at 48 kHz. Round 1 runs 22.05, 44.1, 96 and 48 kHz;
    // round 2 adds a second track at 22.05 kHz, built while the first one there is alive and in
    // use.
    for (int round = 0; round < 3; ++round)
    {
        for (auto& t : tracks)
            run (t);

        if (round == 0)
        {
            // The first at 48 kHz goes, and another moves to 22.05 kHz: the
            // ones left at 48 kHz keep the tables the first built.
            tracks.erase (tracks.begin());
            tracks.front().p->prepareToPlay (22050.0, 512);
            tracks.front().rate = 22050.0;
            // Preparing again starts the processor from cleared memories, so the model has to
            // start afresh as well.
            tracks.front().model = std::make_unique<reference::Chain> (22050.0);
        }
        else if (round == 1)
        {
            tracks.push_back (track (22050.0));
        }
    }
}

TEST (Chain, DriveJumpIsRampedOverTheBlockThenSteady)
{
    auto p = fixture::makeProcessor();
    fixture::apply (*p, {true, 0.0f, 0.0f, 0.0f});
    // A first block starts at its targets, so this one is needed to set the ramp's starting point
    // at drive 0. Being silent, it leaves the filter memories at zero.
    std::vector<std::vector<float>> warm (2, std::vector<float> (16, 0.0f));
    fixture::process (*p, warm);

    // With IRON and AIR at 0 every sample reveals the drive it ran at.
    fixture::setParam (*p, "drive", 1.0f);
    std::vector<std::vector<float>> block (2, std::vector<float> (512, 0.5f));
    fixture::process (*p, block);

    // The curve for one sample of 0.5 at drive d, with gain 1 + 3d and bias d / 10. At d = 0.5
    // that is (tanh (1.3) - tanh (0.05)) / 2.5 = 0.3247.
    auto expected = [] (double d)
    {
        const double g = 1.0 + 3.0 * d, b = 0.1 * d;
        return (std::tanh (g * 0.5 + b) - std::tanh (b)) / g;
    };

    // Sample i runs at (i + 1) / 512 of the way: the first has already moved by one step, sample
    // 255 is exactly halfway and the last, 511, is at the target. Counting from i / 512 instead
    // would end the block one step short.
    for (int i : {0, 1, 255, 511})
        EXPECT_NEAR (block[0][(size_t) i], expected ((i + 1) / 512.0), 1.0e-5) << i;

    // With no new target the drive has to stay at 1, so the whole block has one value, about
    // 0.2177.
    std::vector<std::vector<float>> next (2, std::vector<float> (512, 0.5f));
    fixture::process (*p, next);
    for (float x : next[0])
        ASSERT_NEAR (x, expected (1.0), 1.0e-6);
}

TEST (Chain, VeryLowRatesUseTheFloorCoefficients)
{
    auto at4k = fixture::makeProcessor (4000.0);
    auto at8k = fixture::makeProcessor (8000.0);
    // A NaN compares false with everything, so whether it ends at the floor depends on which way
    // round the limit is tested.
    auto atNaN = fixture::makeProcessor (std::numeric_limits<double>::quiet_NaN());

    const auto input = noise (256, 0.9f, 3);
    std::vector<std::vector<float>> results;

    for (auto* p : {at4k.get(), at8k.get(), atNaN.get()})
    {
        // IRON and AIR are full up so that the filters, the part that depends on the rate, shape
        // the output.
        fixture::apply (*p, {true, 0.4f, 1.0f, 1.0f});
        auto block = stereoCopy (input, input);
        fixture::process (*p, block);
        results.push_back (block[0]);
    }

    // Exact equality, as the same coefficients must give the same bits. It also rules out NaN
    // output, which would not equal itself.
    EXPECT_EQ (results[0], results[1]);
    EXPECT_EQ (results[2], results[1]);
}

TEST (Chain, MonoRunsTheLeftChannelAlone)
{
    // Lengths that end on and between the vectors of either layout, steady
    // blocks and ramps: a mono channel is the left of a stereo pair, bit for bit.
    for (int length : {700, 1, 3, 5, 13, 260})
    {
        auto mono = fixture::makeProcessor (48000.0, 1);
        auto stereo = fixture::makeProcessor (48000.0, 2);
        unsigned seed = 4;

        // The first setting comes twice, so the second block is steady; the last two settings each
        // ramp from the one before.
        for (const auto& s : {Settings{true, 0.8f, 0.9f, 0.7f}, Settings{true, 0.8f, 0.9f, 0.7f},
                              Settings{true, 0.1f, 0.3f, 1.0f}, Settings{true, 1.0f, 0.0f, 0.2f}})
        {
            for (auto* p : {mono.get(), stereo.get()})
                fixture::apply (*p, s);

            const auto left = noise (length, 1.0f, seed++);
            std::vector<std::vector<float>> m{left};
            // The right channel has noise of its own, so anything leaking from it into the left
            // would break the match with mono.
            auto st = stereoCopy (left, noise (length, 1.0f, seed++));
            fixture::process (*mono, m);
            fixture::process (*stereo, st);

            ASSERT_EQ (m[0], st[0]) << "length " << length;
        }
    }
}

TEST (Chain, SilenceAtRestGivesWhatTheFullRunGives)
{
    // A block of +0.0 into memories at rest may be skipped; -0.0 runs the whole
    // chain and must come out the same. Both must give +0.0, the same driven
    // peak (the bias, or the ramp's largest) and the same meter average.
    juce::ScopedNoDenormals noDenormals;
    const vedodu::ChainFilters filters (vedodu::chain::coefficientsFor (48000.0f));
    vedodu::PowerAverage meter;
    // An average over 4800 samples: each sample moves it by about 0.0002 of the way to the new
    // square, so 0.25 falls to about 0.24995 after one silent sample.
    meter.setCoefficient (1.0f - std::exp (-1.0f / 4800.0f));

    // The ramp falls, so its largest bias is its first sample's, not the target's.
    const vedodu::ChainControls steady{0.6f, 0.5f, 0.4f}, other{0.9f, 0.9f, 0.1f};

    for (int length : {1, 7, 64, 300, 512, 1031})
        for (bool stereo : {true, false})
            for (bool ramp : {false, true})
            {
                vedodu::ChainResult results[2];
                for (int run = 0; run < 2; ++run)
                {
                    // Both zeros are equal as floats and differ in the sign bit alone, which is
                    // how the second run is kept from being skipped.
                    const float zero = run == 0 ? 0.0f : -0.0f;
                    std::vector<float> l ((size_t) length, zero), r ((size_t) length, zero);
                    // New memories for each run, so both start at rest. In mono the second state
                    // is never handed a signal and has to remain zero.
                    vedodu::ChannelState channels[2]{};
                    results[run] = vedodu::processChain (l.data(), stereo ? r.data() : nullptr, length, filters,
                                                         channels, ramp ? other : steady, steady, meter, 0.25f);

                    for (size_t i = 0; i < (size_t) length; ++i)
                    {
                        // Bits again, so that a -0.0 in the output fails.
                        ASSERT_EQ (std::bit_cast<std::uint32_t> (l[i]), 0u) << length << " run " << run;
                        if (stereo)
                        {
                            ASSERT_EQ (std::bit_cast<std::uint32_t> (r[i]), 0u) << length << " run " << run;
                        }
                    }

                    EXPECT_TRUE (atRest (channels[0]) && atRest (channels[1]));
                }

                const auto context = testing::Message()
                                     << length << (stereo ? " stereo" : " mono") << (ramp ? " ramp" : " steady");
                // Equal to the last bit: a listener to the meter must not be able to tell a
                // skipped block from one that was run.
                EXPECT_EQ (std::bit_cast<std::uint32_t> (results[0].peak),
                           std::bit_cast<std::uint32_t> (results[1].peak))
                    << context;
                EXPECT_EQ (std::bit_cast<std::uint32_t> (results[0].meanSquare),
                           std::bit_cast<std::uint32_t> (results[1].meanSquare))
                    << context;
                // Silence still has a peak, since the bias alone reaches the curve. The average
                // must have fallen from the 0.25 passed in, even after a single sample.
                EXPECT_GT (results[0].peak, 0.0f) << context;
                EXPECT_LT (results[0].meanSquare, 0.25f) << context;
            }
}

TEST (Chain, EveryBuildMatchesTheFloat64ModelAndRunsMonoAsTheLeft)
{
    // Each build of the vector code this processor runs, not only the one
    // picked for it: within the model's bound, every block ramping or steady,
    // lengths on and between the vectors of every width, and mono bit for bit
    // the left of a stereo pair in each.
    juce::ScopedNoDenormals noDenormals;
    const double rate = 44100.0;
    const vedodu::ChainFilters filters (vedodu::chain::coefficientsFor ((float) rate));
    vedodu::PowerAverage meter;
    meter.setCoefficient (1.0f - std::exp (-1.0f / (0.1f * (float) rate)));
    const vedodu::ChainControls settings[] = {{0.3f, 0.3f, 0.3f},  {0.3f, 0.3f, 0.3f}, {1.0f, 1.0f, 1.0f},
                                              {0.0f, 0.5f, 0.25f}, {0.6f, 0.1f, 0.9f}, {0.6f, 0.1f, 0.9f}};

    for (const auto build :
         {vedodu::ChainBuild::baseline, vedodu::ChainBuild::x86_64_v3, vedodu::ChainBuild::x86_64_v4})
    {
        // A build made for instructions this processor lacks would stop the program, so it is
        // passed over and not failed.
        if (!vedodu::runsChainBuild (build))
            continue;

        // Model and memories start anew for each build, so that each meets the same 48 blocks from
        // the same state.
        reference::Chain model (rate);
        vedodu::ChannelState stereo[2]{}, mono[1]{};
        // Starting from the first setting makes the first block steady, like the model's, which
        // begins at its targets.
        vedodu::ChainControls last = settings[0];
        unsigned seed = 50;

        for (int blockSize : {512, 64, 16, 1, 13, 300, 1031, 203})
            for (const auto& s : settings)
            {
                const float loud = seed % 3 == 0 ? 0.05f : 4.0f;
                const auto left = noise (blockSize, loud, seed++), right = noise (blockSize, 0.8f, seed++);
                auto l = left, r = right, m = left;
                vedodu::processChainIn (build, l.data(), r.data(), blockSize, filters, stereo, last, s, meter, 0.0f);
                vedodu::processChainIn (build, m.data(), nullptr, blockSize, filters, mono, last, s, meter, 0.0f);
                // Moved on after both calls, so that stereo and mono ramp from the same controls.
                // The chain keeps no controls of its own here: forgetting this would start each
                // ramp from the wrong place.
                last = s;

                std::vector<double> refL (left.begin(), left.end()), refR (right.begin(), right.end());
                model.process (refL, &refR, {s.drive, s.iron, s.air});

                const auto context = testing::Message() << vedodu::nameOf (build) << " block " << blockSize;
                // Exact, because mono packs its samples into vectors differently and still has to
                // give the same rounding.
                ASSERT_EQ (m, l) << context;
                for (size_t i = 0; i < (size_t) blockSize; ++i)
                {
                    ASSERT_NEAR (l[i], refL[i], 2.0e-5) << context;
                    ASSERT_NEAR (r[i], refR[i], 2.0e-5) << context;
                }
            }
    }

    // The build picked for this processor must be one it can run, and so one the loop above has
    // tried.
    EXPECT_TRUE (vedodu::runsChainBuild (vedodu::chainBuild()));
}

TEST (Chain, ScalarStepsMatchTheFloat64ModelAndTheVectorBuild)
{
    // The stages' steps on plain floats, one sample at a time: within the
    // model's bound over the same blocks as the vector builds, mono the left
    // of a stereo pair, and the measured figures as the picked build gives.
    juce::ScopedNoDenormals noDenormals;
    const double rate = 44100.0;
    const auto coefs = vedodu::chain::coefficientsFor ((float) rate);
    // The scalar steps take the plain coefficients, the vector code the filters made from them;
    // both come from the same set, so a difference lies in the steps.
    const vedodu::ChainFilters filters (coefs);
    vedodu::PowerAverage meter;
    meter.setCoefficient (1.0f - std::exp (-1.0f / (0.1f * (float) rate)));
    const vedodu::ChainControls settings[] = {{0.3f, 0.3f, 0.3f},  {0.3f, 0.3f, 0.3f}, {1.0f, 1.0f, 1.0f},
                                              {0.0f, 0.5f, 0.25f}, {0.6f, 0.1f, 0.9f}, {0.6f, 0.1f, 0.9f}};

    reference::Chain model (rate);
    vedodu::ChannelState stereo[2]{}, mono[1]{}, vector[2]{};
    vedodu::ChainControls last = settings[0];
    // Each version gets back its own average from the block before, so a small error in metering
    // would grow over the 48 blocks and not be hidden by a restart.
    float meanSquare = 0.0f, vectorMeanSquare = 0.0f;
    unsigned seed = 50;

    for (int blockSize : {512, 64, 16, 1, 13, 300, 1031, 203})
        for (const auto& s : settings)
        {
            const float loud = seed % 3 == 0 ? 0.05f : 4.0f;
            const auto left = noise (blockSize, loud, seed++), right = noise (blockSize, 0.8f, seed++);
            auto l = left, r = right, m = left, vl = left, vr = right;
            const auto result =
                vedodu::processChainScalar (l.data(), r.data(), blockSize, coefs, stereo, last, s, meter, meanSquare);
            // The mono run is there for its samples, so its average is neither kept nor compared.
            vedodu::processChainScalar (m.data(), nullptr, blockSize, coefs, mono, last, s, meter, 0.0f);
            const auto vectorResult = vedodu::processChain (vl.data(), vr.data(), blockSize, filters, vector, last, s,
                                                            meter, vectorMeanSquare);
            last = s;
            meanSquare = result.meanSquare;
            vectorMeanSquare = vectorResult.meanSquare;

            std::vector<double> refL (left.begin(), left.end()), refR (right.begin(), right.end());
            // The model returns its peak, which checks the scalar figure independently of the
            // vector build.
            const double peak = model.process (refL, &refR, {s.drive, s.iron, s.air});

            const auto context = testing::Message() << "block " << blockSize;
            ASSERT_EQ (m, l) << context;
            for (size_t i = 0; i < (size_t) blockSize; ++i)
            {
                ASSERT_NEAR (l[i], refL[i], 2.0e-5) << context;
                ASSERT_NEAR (r[i], refR[i], 2.0e-5) << context;
                ASSERT_NEAR (l[i], vl[i], 2.0e-5) << context;
            }
            EXPECT_NEAR (result.peak, peak, 1.0e-5) << context;
            // The bound scales with the average, as its size changes between quiet and loud
            // blocks: 0.5 allows a difference of 0.000005.
            EXPECT_NEAR (result.meanSquare, vectorResult.meanSquare, 1.0e-5 * vectorResult.meanSquare) << context;
        }
}

TEST (Chain, MemoriesComeToRestAfterSound)
{
    // Silent tracks are only cheap if the memories really reach zero: at the
    // highest rate the slowest one-pole takes the most samples to get there.
    juce::ScopedNoDenormals noDenormals;
    for (float rate : {8000.0f, 48000.0f, 192000.0f})
    {
        // A decaying memory shrinks by a factor per sample, so it reaches zero by being flushed.
        // With denormals kept, rounding could hold it at a tiny value above zero.
        const vedodu::ChainFilters filters (vedodu::chain::coefficientsFor (rate));
        vedodu::PowerAverage meter;
        vedodu::ChannelState channels[2]{};
        const vedodu::ChainControls controls{1.0f, 1.0f, 1.0f};

        auto l = noise (512, 4.0f, 21), r = noise (512, 4.0f, 22);
        // Loud noise with every control full up, so that the memories are well away from zero when
        // the silence starts.
        vedodu::processChain (l.data(), r.data(), 512, filters, channels, controls, controls, meter, 0.0f);

        int silentBlocks = 0;
        // Stops at rest or after about a second: 16 blocks at 8 kHz, 94 at 48 kHz and 375 at 192
        // kHz at the most.
        while (!(atRest (channels[0]) && atRest (channels[1])) && silentBlocks * 512 < (int) rate)
        {
            // Cleared again before each block: processing is in place, so the buffers hold the
            // last block's output, which would otherwise go back in as input.
            std::fill (l.begin(), l.end(), 0.0f);
            std::fill (r.begin(), r.end(), 0.0f);
            vedodu::processChain (l.data(), r.data(), 512, filters, channels, controls, controls, meter, 0.0f);
            ++silentBlocks;
        }

        EXPECT_TRUE (atRest (channels[0]) && atRest (channels[1]))
            << rate << " Hz: still moving after a second of silence";
    }
}

TEST (Chain, CurvesStayWithinTheirBoundOfTanh)
{
    // Every n-th float from 0 past the clamp (every one in the exhaustive run
    // the stride can be set to 1 for), as the chain's vectors and the scalar
    // evaluate them. Both curves are odd by construction.
#ifdef NDEBUG
    constexpr std::uint32_t stride = 127;
#else
    // Some 182,000 points, against about 8.6 million at the stride of 127.
    constexpr std::uint32_t stride = 6007;
#endif
    // The bit patterns of positive floats are in the order of their values, so counting through
    // them covers each octave equally densely, from 0 and the denormals up to 12.
    const std::uint32_t end = std::bit_cast<std::uint32_t> (12.0f);
    std::vector<float> x;
    for (std::uint32_t bits = 0; bits <= end; bits += stride)
        x.push_back (std::bit_cast<float> (bits));
    // The stride would step over these exact values. 1.0e30 depends on the clamp to 9 coming
    // first, since its square is beyond the largest float.
    for (float edge : {0.0f, vedodu::curve::bandRange, vedodu::curve::limit, 4.4f, 1.0e30f})
        x.push_back (edge);

    std::vector<float> wide (x.size()), band (x.size());
    vedodu::evaluateCurves (x.data(), wide.data(), band.data(), (int) x.size());

    double worstWide = 0.0, worstBand = 0.0, worstScalar = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double exact = std::tanh ((double) x[i]);
        worstWide = std::max (worstWide, std::abs (wide[i] - exact));
        worstScalar = std::max (worstScalar, std::abs (vedodu::fastTanh (x[i]) - exact));
        // The band curve has no clamp and promises nothing past 4.6, so larger arguments are left
        // out for it.
        if (x[i] <= vedodu::curve::bandRange)
            worstBand = std::max (worstBand, std::abs (band[i] - exact));
    }

    EXPECT_LE (worstWide, 3.7e-7);
    EXPECT_LE (worstScalar, 3.7e-7);
    EXPECT_LE (worstBand, 3.7e-7);

    // Pairs of opposite arguments, the last pair beyond the clamp.
    const float pairs[] = {0.5f, -0.5f, 4.4f, -4.4f, 20.0f, -20.0f};
    float w[6], b[6];
    vedodu::evaluateCurves (pairs, w, b, 6);
    // Negative arguments are checked here for the sign alone, as the sweep has none. In x P(x^2) /
    // Q(x^2) the sign enters through the single factor x, so the results must be exact opposites.
    for (int i = 0; i < 6; i += 2)
    {
        EXPECT_EQ (w[i + 1], -w[i]) << pairs[i];
        EXPECT_EQ (vedodu::fastTanh (pairs[i + 1]), -vedodu::fastTanh (pairs[i])) << pairs[i];
    }
    // Index 2 and 3 are the pair at 4.4, near the end of the band curve's range; the pair at 20 is
    // outside it.
    EXPECT_EQ (b[3], -b[2]);
    EXPECT_NEAR (w[4], 1.0, 3.7e-7) << "clamped";
    // The sweep starts at bit pattern 0, so index 0 is the argument 0.
    EXPECT_EQ (wide[0], 0.0f);
    EXPECT_EQ (band[0], 0.0f);
    EXPECT_EQ (vedodu::fastTanh (0.0f), 0.0f);
}

TEST (Chain, SmallSignalResponses)
{
    const struct
    {
        Settings settings;
        double freq, rate, db;
    } cases[] = {
        {{true, 0.0f, 1.0f, 0.0f}, 275.0, 48000.0, 2.92},   {{true, 0.0f, 1.0f, 0.0f}, 100.0, 48000.0, 1.57},
        {{true, 0.0f, 1.0f, 0.0f}, 400.0, 48000.0, 2.70},   {{true, 0.0f, 1.0f, 0.0f}, 1000.0, 48000.0, 1.17},
        {{true, 0.0f, 0.0f, 1.0f}, 5000.0, 48000.0, 1.28},  {{true, 0.0f, 0.0f, 1.0f}, 11000.0, 48000.0, 2.99},
        {{true, 0.0f, 0.0f, 1.0f}, 20000.0, 48000.0, 3.87}, {{true, 0.0f, 0.0f, 1.0f}, 11000.0, 96000.0, 4.13},
        {{true, 1.0f, 0.0f, 0.0f}, 1000.0, 48000.0, -0.09}, {{true, 0.0f, 0.0f, 0.0f}, 1000.0, 48000.0, 0.0},
    };

    for (const auto& c : cases)
        EXPECT_NEAR (gainDb (c.settings, c.freq, c.rate), c.db, 0.03) << c.freq << " Hz at " << c.rate;
}

TEST (Chain, MemoriesSurviveSwitchingOutAndTheRampResumes)
{
    auto p = fixture::makeProcessor();
    reference::Chain model (48000.0);

    // Runs the same noise for each setting, so blocks differ by controls and memories alone.
    auto run = [&] (Settings s, bool compare)
    {
        fixture::apply (*p, s);
        const auto in = noise (128, 1.0f, 7);
        auto block = stereoCopy (in, in);
        fixture::process (*p, block);

        if (compare)
        {
            std::vector<double> ref (in.begin(), in.end()), refR = ref;
            // The model is run for compared blocks and left alone while IN is off. That is the
            // point of the test: on return the first of 128 samples must run at a drive of 0.2 +
            // 0.7 / 128, about 0.2055, and not at 0.9.
            model.process (ref, &refR, {s.drive, s.iron, s.air});
            for (size_t i = 0; i < ref.size(); ++i)
                ASSERT_NEAR (block[0][i], ref[i], 2.0e-5);
        }
        else
        {
            EXPECT_EQ (block[0], in);
        }
    };

    run ({true, 0.2f, 0.5f, 0.5f}, true);
    run ({false, 0.9f, 0.1f, 0.1f}, false); // switched out: neither memories nor ramps move
    run ({true, 0.9f, 0.1f, 0.1f}, true);   // resumes from 0.2/0.5/0.5 and the old memories
}

//==============================================================================
TEST (Metering, MinusEighteenSineReadsZeroVu)
{
    for (const bool in : {false, true})
    {
        auto p = fixture::makeProcessor();
        fixture::apply (*p, {in, 0.0f, 0.0f, 0.0f});
        // A peak of 0.1259, which for a sine is an RMS of 0.1259 / 1.4142 = 0.0890.
        const float peak = std::pow (10.0f, -18.0f / 20.0f);

        // 200 blocks of 480 samples are two seconds, long enough for the average to settle; the
        // offset continues the sine from block to block.
        for (int b = 0; b < 200; ++b)
        {
            auto block = std::vector<std::vector<float>> (2, fixture::sine (480, 1000.0, 48000.0, peak, b * 480));
            fixture::process (*p, block);
        }

        if (in)
        {
            // With IN on the meter reads what leaves the curve, which rounds the sine's peaks
            // slightly, to about 0.0887, so the reading has to be just under the input's.
            EXPECT_LT (p->meterLevel.load(), 0.0890f);
            EXPECT_GT (p->meterLevel.load(), 0.0880f);
        }
        else
        {
            EXPECT_NEAR (p->meterLevel.load(), 0.0890f, 0.0002f);
        }
    }
}

TEST (Metering, DecaysToOneOverEInTwoHundredMilliseconds)
{
    auto p = fixture::makeProcessor();
    fixture::apply (*p, {false, 0.0f, 0.0f, 0.0f});

    std::vector<std::vector<float>> loud (2, std::vector<float> (48000, 0.5f));
    fixture::process (*p, loud);
    const float before = p->meterLevel.load();

    // 9600 samples are 200 ms. The average of squares falls to e^-2 in that time and the level,
    // its square root, to e^-1 = 0.368. Taking the ratio to the reading before makes the starting
    // level cancel out.
    std::vector<std::vector<float>> quiet (2, std::vector<float> (9600, 0.0f));
    fixture::process (*p, quiet);

    EXPECT_NEAR (p->meterLevel.load() / before, std::exp (-1.0f), 0.002f);
}

TEST (Metering, UnderTheHostsBypassTheMeterFollowsTheUntouchedInput)
{
    // The host's bypass skipped the metering: the needle froze and a lit lamp stayed lit.
    auto p = fixture::makeProcessor();
    // IN stays on at full drive, so the block comes through unchanged because of the host's bypass
    // and not of the plug-in's own switch.
    fixture::apply (*p, {true, 1.0f, 0.5f, 0.5f});

    std::vector<std::vector<float>> loud (2, std::vector<float> (512, 0.9f));
    fixture::process (*p, loud);
    // A precondition: if the figure were 0 already, the zeros asserted below would show nothing.
    ASSERT_GT (p->saturationDb.load(), 6.0f) << "the lamp lit before the bypass";

    const float peak = std::pow (10.0f, -18.0f / 20.0f);

    for (int b = 0; b < 200; ++b)
    {
        const auto input = fixture::sine (480, 1000.0, 48000.0, peak, b * 480);
        std::vector<std::vector<float>> block{input, input};
        fixture::process (*p, block, true);

        ASSERT_EQ (block[0], input) << "bit for bit, block " << b;
        ASSERT_EQ (block[1], input) << "bit for bit, block " << b;
        ASSERT_EQ (p->saturationDb.load(), 0.0f) << "block " << b;
    }

    EXPECT_NEAR (p->meterLevel.load(), 0.0890f, 0.0002f) << "the input's level, as with IN off";

    // One second of silence takes the level down by e^-5, to about 0.7 percent of what it was,
    // below the 1 percent asked for.
    std::vector<std::vector<float>> silence (2, std::vector<float> (48000, 0.0f));
    fixture::process (*p, silence, true);
    EXPECT_LT (p->meterLevel.load(), 0.0890f * 0.01f) << "and it falls with the input";
}

TEST (Metering, EmptyBlocksRepublishAndResetClears)
{
    auto p = fixture::makeProcessor();
    fixture::apply (*p, {true, 1.0f, 0.0f, 0.0f});

    std::vector<std::vector<float>> loud (2, std::vector<float> (512, 0.9f));
    fixture::process (*p, loud);
    const float level = p->meterLevel.load();
    EXPECT_GT (level, 0.0f);
    // A sample of 0.9 at full drive meets the curve at 3.7, about 11.4 dB, well over the 6 asked
    // for.
    EXPECT_GT (p->saturationDb.load(), 6.0f);

    std::vector<std::vector<float>> empty (2, std::vector<float>());
    // No samples means nothing to average, so the level has to stay exactly as it was, while the
    // saturation figure belongs to the latest block and drops to 0.
    fixture::process (*p, empty);
    EXPECT_EQ (p->meterLevel.load(), level);
    EXPECT_EQ (p->saturationDb.load(), 0.0f);

    p->reset();
    EXPECT_EQ (p->meterLevel.load(), 0.0f);
    EXPECT_EQ (p->saturationDb.load(), 0.0f);
}

TEST (Metering, SaturationFigureFollowsThePeak)
{
    const struct
    {
        // Each figure is 20 log10 (peak / tanh (peak)), the peak being |sample| times the gain
        // plus the bias: 0.5 gives 0.5 / 0.4621, 0.68 dB, and silence at full drive 0.1 / 0.09967,
        // 0.03 dB. A peak of 0.0005 is under the floor of 0.001 and reads 0.
        float drive, sample, db;
    } cases[] = {{0.0f, 0.5f, 0.68f},
                 {0.0f, -1.0f, 2.37f},
                 {0.0f, 0.0005f, 0.0f},
                 {1.0f, 1.0f, 12.26f},
                 {1.0f, 0.0f, 0.03f}}; // silence at full drive still meets the bias

    for (const auto& c : cases)
    {
        auto p = fixture::makeProcessor();
        fixture::apply (*p, {true, c.drive, 0.0f, 0.0f});
        // The sample sits in the middle of the right channel, so the peak has to be taken over
        // both channels and all samples.
        std::vector<std::vector<float>> block{{0.0f, 0.0f, 0.0f}, {0.0f, c.sample, 0.0f}};
        fixture::process (*p, block);
        EXPECT_NEAR (p->saturationDb.load(), c.db, 0.01f) << c.sample;
    }
}

TEST (Metering, SaturationFigureIsTheFormulaOverEveryOctaveOfPeaks)
{
    // From just above the floor to the largest float, some 30 steps an octave.
    int checked = 0;
    for (float p = 0.00101f; p < std::numeric_limits<float>::max() / 1.001f; p *= 1.023f, ++checked)
    {
        const double want = 20.0 * std::log10 ((double) p / std::tanh ((double) p));
        // A small fixed part for the low end and a relative one for the high: near the largest
        // float the figure is about 770 dB, which allows some 0.0015 dB.
        ASSERT_NEAR (vedodu::saturationDbForPeak (p), want, 1.0e-5 + 2.0e-6 * want) << "peak " << p;
    }
    // The steps of 1.023 make about 4200 peaks; this makes sure that the loop did run through
    // them.
    EXPECT_GT (checked, 3000);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The floor itself, anything below it and NaN read exactly 0, with no logarithm of 0 or of a
    // negative number.
    for (const float p : {0.0f, 0.001f, -1.0f, nan})
        EXPECT_EQ (vedodu::saturationDbForPeak (p), 0.0f) << "peak " << p;
}

//==============================================================================
TEST (Robustness, NonFiniteInputDoesNotPoisonLaterBlocks)
{
    const float poison[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};

    for (float bad : poison)
    {
        // A new processor for each bad value, so one that stuck in a memory could not be blamed on
        // the next.
        auto p = fixture::makeProcessor();
        fixture::apply (*p, {true, 0.5f, 1.0f, 1.0f});

        auto block = stereoCopy (noise (256, 0.5f, 8), noise (256, 0.5f, 9));
        // One bad sample in the middle of the left channel. The samples of this block are not
        // checked, but its meter figures must be finite already.
        block[0][100] = bad;
        fixture::process (*p, block);
        EXPECT_TRUE (std::isfinite (p->meterLevel.load())) << bad;
        EXPECT_TRUE (std::isfinite (p->saturationDb.load())) << bad;

        // The input is clean again. A filter feeds its memory back into itself, so a NaN kept
        // there would come out in every later sample, and the same goes for the running average.
        for (int b = 0; b < 3; ++b)
        {
            auto next = stereoCopy (noise (256, 0.5f, 10), noise (256, 0.5f, 11));
            fixture::process (*p, next);
            for (const auto& channel : next)
                for (float x : channel)
                    ASSERT_TRUE (std::isfinite (x)) << bad;
            EXPECT_TRUE (std::isfinite (p->meterLevel.load()));
            EXPECT_TRUE (std::isfinite (p->saturationDb.load()));
        }
    }
}

TEST (Robustness, NonFiniteParameterValuesActAsZero)
{
    auto clean = fixture::makeProcessor();
    auto dirty = fixture::makeProcessor();
    fixture::apply (*clean, {true, 0.0f, 0.0f, 0.0f});
    fixture::apply (*dirty, {true, 0.0f, 0.0f, 0.0f});

    // Writes the stored values directly, past the setter that the fixture uses, so the NaN reaches
    // the processor as it is.
    for (const char* id : {"drive", "iron", "air"})
        *dirty->apvts.getRawParameterValue (id) = std::numeric_limits<float>::quiet_NaN();

    const auto in = noise (512, 1.0f, 12);
    auto a = stereoCopy (in, in), b = stereoCopy (in, in);
    fixture::process (*clean, a);
    fixture::process (*dirty, b);
    // Must match a processor truly at 0 to the last bit. A NaN in the output would fail here too,
    // as it is unequal to itself.
    EXPECT_EQ (a, b);

    *dirty->apvts.getRawParameterValue ("in") = std::numeric_limits<float>::infinity() * 0.0f;
    // Infinity times 0 is NaN, so from here IN holds one as well as the three controls.
    auto c = stereoCopy (in, in);
    fixture::process (*dirty, c);
    EXPECT_EQ (c[0], in) << "a NaN IN value reads as 0, so the unit is out";
}
