// The gain computer and detectors driven directly, without a processor.

#include "dsp/GainComputer.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// Feeds hand-made band powers, ratios and depths straight into computeGains and checks the gates
// and target gains it leaves in the detectors. Inputs holds one set of test data, and run() loads
// it into a BandDetectors either as it stands or with the two channels exchanged, so both tests
// share one call path. The band ratios and the mean have no channel and are the same either way.
struct Inputs
{
    std::array<float, orbane::kMaxBands> ratio {};
    std::array<std::array<std::atomic<float>, orbane::kMaxBands>, 2> depth;
    std::array<std::array<float, orbane::kMaxBands>, 2> power {};
};

void run (orbane::BandDetectors& d, Inputs& in, bool swapped, float mean, int numBands, const orbane::GainComputerSettings& s)
{
    for (size_t ch = 0; ch < 2; ++ch)
        d.channels[swapped ? 1 - ch : ch].bandPower = in.power[ch];
    // Depth must cross over together with power: when swapped, channel 0 gets power[1] and
    // depth[1].
    orbane::BandDepthViews depth { in.depth[swapped ? 1 : 0].data(), in.depth[swapped ? 0 : 1].data() };
    orbane::computeGains (d, in.ratio.data(), mean, depth, numBands, s);
}
} // namespace

// One rule serves both channels: exchanging the channels' inputs exchanges their gates and
// target gains exactly, whatever the settings.
TEST (GainComputerModule, ChannelsAreTreatedAlike)
{
    // The fixed seed repeats the same draws on each run; adding or moving a draw changes all later
    // trials.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> uni (0.0f, 1.0f);
    const int numBands = 128;

    for (int trial = 0; trial < 40; ++trial)
    {
        Inputs in;
        for (int j = 0; j < numBands; ++j)
        {
            in.ratio[(size_t) j] = 0.1f + 19.9f * uni (rng) * uni (rng);
            for (size_t ch = 0; ch < 2; ++ch)
            {
                // Powers spread evenly in decibels, from -90 to 0 dB, so they fall on both sides
                // of thresholds between -60 and 0 dB.
                in.power[ch][(size_t) j] = std::pow (10.0f, -9.0f * uni (rng));
                in.depth[ch][(size_t) j].store (trial % 3 == 0 ? 0.0f : 2.0f * uni (rng) - 1.0f);
            }
        }

        orbane::GainComputerSettings s;
        s.thresholdDb = -60.0f * uni (rng);
        // The different periods mix zero and non-zero settings; trial 0 has depth, knee, clamp and
        // link all at zero.
        s.kneeDb = trial % 2 == 0 ? 0.0f : 24.0f * uni (rng);
        s.range = uni (rng);
        s.clamp = trial % 4 < 2 ? 0.0f : uni (rng);
        s.stereoLink = trial % 5 == 0 ? 0.0f : uni (rng);
        const float mean = 0.1f * uni (rng);

        orbane::BandDetectors straight, swapped;
        run (straight, in, false, mean, numBands, s);
        run (swapped, in, true, mean, numBands, s);

        for (int j = 0; j < numBands; ++j)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                // Both sides saw the same data: for ch 0, straight channel 0 and swapped channel 1
                // each got power[0] and depth[0].
                const auto& a = straight.channels[ch];
                const auto& b = swapped.channels[1 - ch];
                ASSERT_EQ (a.gate[(size_t) j], b.gate[(size_t) j]) << trial << " " << j << " " << ch;
                ASSERT_EQ (a.targetGain[(size_t) j], b.targetGain[(size_t) j]) << trial << " " << j << " " << ch;
            }
    }
}

// Bands past N keep what they held, and reset() returns every envelope to silence with unity gains.
TEST (GainComputerModule, WritesOnlyActiveBandsAndResetRestoresSilence)
{
    Inputs in;
    in.ratio.fill (4.0f);
    // Atomics cannot be copied, so fill() will not compile here and each depth is stored singly.
    for (auto& channel : in.depth)
        for (auto& v : channel)
            v.store (0.0f);
    for (auto& channel : in.power)
        channel.fill (1.0f);

    orbane::BandDetectors d;
    run (d, in, false, 0.0f, 10, {});
    for (const auto& c : d.channels)
    {
        // With 10 bands, index 9 is the last one written and index 10 still holds its initial
        // value.
        EXPECT_EQ (c.targetGain[9], 4.0f);
        EXPECT_EQ (c.targetGain[10], 1.0f);
        EXPECT_EQ (c.gate[10], 0.0f);
    }

    // Values unlike the reset state, so the checks below fail if reset() skips a field.
    for (auto& c : d.channels)
    {
        c.bandFast.fill (0.5f);
        c.smoothGain.fill (3.0f);
        c.wideTransient = 0.7f;
    }
    d.peakSlow = 0.2f;
    d.reset();
    for (const auto& c : d.channels)
        for (size_t j = 0; j < (size_t) orbane::kMaxBands; ++j)
        {
            ASSERT_EQ (c.bandPower[j], 0.0f);
            ASSERT_EQ (c.bandFast[j], 0.0f);
            ASSERT_EQ (c.smoothGain[j], 1.0f);
            ASSERT_EQ (c.wideTransient, 0.0f);
        }
    EXPECT_EQ (d.peakSlow, 0.0f);
}
