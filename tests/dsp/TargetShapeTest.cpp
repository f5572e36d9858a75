// The target shape and the update step that follows it: correction ratios, the weighted mean and
// the published display values, with the core's detector state set by hand.

#include "CoreHarness.h"

#include <juce_dsp/juce_dsp.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace orbane::test;

namespace
{
double centreHz (int j, int n) { return 20.0 * std::pow (1000.0, (j + 0.5) / n); }
double ampDb (float amp) { return 20.0 * std::log10 ((double) amp); }

struct TargetShape : ::testing::Test
{
    PreparedCore p { true };
    orbane::Balancer& core = p.core;
    const orbane::DisplayState& display = core.display;
    static constexpr int N = 32;

    TargetShape() { set ("threshold", -60.0f); }

    void set (const char* id, float value) { p.set (id, value); }

    /** The update step (after each block or hop): target shape, correction, display. */
    void update() { core.update (N, p.params); }

    const orbane::TargetShapeCache& shape() const { return core.targetShape(); }
    const orbane::Balancer::Lanes& ratio() const { return core.correction(); }
    orbane::BandDetectors& detectors() { return core.detectorState(); }

    /** Every band at the same RMS level (dB), in both channels. */
    void setLevels (double db)
    {
        for (int j = 0; j < orbane::kMaxBands; ++j)
            setBandLevel (j, db);
    }

    void setBandLevel (int j, double db)
    {
        const float power = db < -300.0 ? 0.0f : (float) std::pow (10.0, db / 10.0);
        detectors().channels[0].bandPower[(size_t) j] = power;
        detectors().channels[1].bandPower[(size_t) j] = power;
    }
};
} // namespace

TEST_F (TargetShape, DefaultsGiveAFlatPinkTargetAtTheSignalsOwnLevel)
{
    setLevels (-20.0);
    update();

    for (int j = 0; j < N; ++j)
    {
        EXPECT_NEAR (shape().targetShape[(size_t) j], 1.0f, 1e-4f) << j;
        EXPECT_EQ (shape().windowWeight[(size_t) j], 1.0f) << j;
        EXPECT_NEAR (ratio()[(size_t) j], 1.0f, 1e-4f) << j;
        EXPECT_NEAR (display.inputDbA[(size_t) j].load(), -20.0f, 1e-3f);
        EXPECT_NEAR (display.targetDb[(size_t) j].load(), 0.0f, 1e-3f);
    }
    EXPECT_NEAR (ampDb (core.meanBandAmplitude()), -20.0, 1e-3);
}

TEST_F (TargetShape, TiltPivotsAt632HzAtSixDbPerOctave)
{
    for (bool bright : { false, true })
    {
        set ("tilt", 1.0f);
        set ("tilt_bright", bright ? 1.0f : 0.0f);
        update();

        for (int j = 0; j < N; ++j)
        {
            const double octaves = std::log2 (centreHz (j, N) / 632.4555);
            const double expectedDb = std::clamp ((bright ? 6.0 : -6.0) * octaves, -40.0, 40.0);
            EXPECT_NEAR (ampDb (shape().targetShape[(size_t) j]), expectedDb, 1e-3) << j << (bright ? " bright" : " dark");
        }
    }
}

TEST_F (TargetShape, ShelvesAndBellFollowTheCookbookResponses)
{
    set ("ls_freq", 120.0f);
    set ("ls_gain", 9.0f);
    set ("hs_freq", 6000.0f);
    set ("hs_gain", -6.0f);
    set ("lm_freq", 400.0f);
    set ("lm_gain", -4.5f);
    set ("lm_q", 2.0f);
    update();

    using Coeffs = juce::dsp::IIR::Coefficients<float>;
    const double sr = 48000.0;
    const auto ls = Coeffs::makeLowShelf (sr, 120.0f, 0.707f, (float) std::pow (10.0, 9.0 / 20.0));
    const auto hs = Coeffs::makeHighShelf (sr, 6000.0f, 0.707f, (float) std::pow (10.0, -6.0 / 20.0));
    const auto pk = Coeffs::makePeakFilter (sr, 400.0f, 2.0f, (float) std::pow (10.0, -4.5 / 20.0));

    for (int j = 0; j < N; ++j)
    {
        const double f = centreHz (j, N);
        const double expected = ls->getMagnitudeForFrequency (f, sr) * hs->getMagnitudeForFrequency (f, sr)
                              * pk->getMagnitudeForFrequency (f, sr);
        EXPECT_NEAR (shape().targetShape[(size_t) j], expected, 1e-3 * expected) << j;
    }

    // Far below the low shelf the target is the full shelf gain.
    EXPECT_NEAR (ampDb (shape().targetShape[0]), 9.0, 0.3);
}

TEST_F (TargetShape, HardWindowLeavesBandsBelowTheHighPassUncorrected)
{
    set ("hpf_freq", 100.0f);
    setLevels (-20.0);
    setBandLevel (2, -40.0); // would be boosted if it were inside the window
    setBandLevel (20, -40.0);
    update();

    for (int j = 0; j < N; ++j)
    {
        if (centreHz (j, N) < 100.0)
        {
            EXPECT_EQ (shape().windowWeight[(size_t) j], 0.0f) << j;
            EXPECT_EQ (ratio()[(size_t) j], 1.0f) << j;
            EXPECT_EQ (display.targetDb[(size_t) j].load(), -96.0f) << j;
        }
        else
        {
            EXPECT_EQ (shape().windowWeight[(size_t) j], 1.0f) << j;
        }
    }
    EXPECT_GT (ratio()[20], 5.0f);
}

TEST_F (TargetShape, TaperFadesTheRatioHalfWayHalfAnOctaveOut)
{
    // Band 30 of 32 sits half an octave above an LPF edge with a 1-octave taper.
    const int j = 30;
    const float lpf = (float) std::round (centreHz (j, N) / std::sqrt (2.0));
    set ("lpf_freq", lpf);
    set ("window_taper", 1.0f);
    setLevels (-20.0);
    setBandLevel (j, -40.0);
    update();

    const double x = std::log2 (centreHz (j, N) / lpf);
    const double weight = 1.0 - x * x * (3.0 - 2.0 * x);
    EXPECT_NEAR (shape().windowWeight[(size_t) j], 0.5, 1e-3);
    EXPECT_NEAR (shape().windowWeight[(size_t) j], weight, 1e-4);

    // The mean is taken over all gated bands; the ratio moves half way toward the target.
    const double a = std::pow (10.0, -1.0), quiet = std::pow (10.0, -2.0);
    const double mean = (31.0 * a + quiet) / 32.0;
    const double fullRatio = mean / quiet;
    EXPECT_NEAR (ratio()[(size_t) j], weight * (fullRatio - 1.0) + 1.0, 1e-3);
}

TEST_F (TargetShape, RatioIsLimitedToPoint1To20)
{
    setLevels (-20.0);
    setBandLevel (5, -50.0);  // 30 dB below the mean: r ~ 31.6
    setBandLevel (25, 8.0);   // far above: r < 0.1
    setBandLevel (12, -23.0); // inside the limits
    update();

    EXPECT_FLOAT_EQ (ratio()[5], 20.0f);
    EXPECT_NEAR (ratio()[25], 0.1f, 1e-6f);

    double sum = 0.0;
    for (int j = 0; j < N; ++j)
        sum += std::sqrt ((double) detectors().channels[0].bandPower[(size_t) j]);
    const double mean = sum / N;
    EXPECT_NEAR (core.meanBandAmplitude(), mean, 1e-5 * mean);
    EXPECT_NEAR (ratio()[12], mean / std::pow (10.0, -23.0 / 20.0), 1e-4);
    EXPECT_NEAR (display.correctionDb[5].load(), 26.0206f, 1e-3f);
}

TEST_F (TargetShape, TrimOffsetsTheTarget)
{
    set ("target_trim", 6.0f);
    setLevels (-20.0);
    update();
    for (int j = 0; j < N; ++j)
        EXPECT_NEAR (ratio()[(size_t) j], std::pow (10.0, 6.0 / 20.0), 1e-4) << j;
}

TEST_F (TargetShape, QuietAndSilentSignalsAreLeftAlone)
{
    // Everything below threshold - knee: no mean, no correction.
    set ("threshold", -24.0f);
    setLevels (-40.0);
    update();
    EXPECT_EQ (core.meanBandAmplitude(), 0.0f);
    for (int j = 0; j < N; ++j)
    {
        EXPECT_EQ (ratio()[(size_t) j], 1.0f);
        EXPECT_EQ (display.correctionDb[(size_t) j].load(), 0.0f);
    }

    // Silence: every published level is the floor.
    setLevels (-1000.0);
    update();
    for (int j = 0; j < N; ++j)
    {
        EXPECT_EQ (ratio()[(size_t) j], 1.0f);
        EXPECT_EQ (display.inputDbA[(size_t) j].load(), -96.0f);
        EXPECT_EQ (display.outputDbB[(size_t) j].load(), -96.0f);
    }
}

TEST_F (TargetShape, SoftKneeWeighsBandsIntoTheMean)
{
    set ("threshold", -24.0f);
    set ("knee", 12.0f);
    setLevels (-1000.0);
    setBandLevel (0, -20.0); // weight 1
    setBandLevel (1, -30.0); // weight ((−30 + 36) / 12)^2 = 0.25
    setBandLevel (2, -40.0); // weight 0
    update();

    const double a0 = 0.1, a1 = std::pow (10.0, -1.5);
    EXPECT_NEAR (core.meanBandAmplitude(), (a0 + 0.25 * a1) / 1.25, 1e-6);
    // Band 2 is below the gate level (threshold − knee) and stays uncorrected.
    EXPECT_EQ (ratio()[2], 1.0f);
}

TEST_F (TargetShape, PublishedOutputLevelIncludesTheAppliedGain)
{
    setLevels (-20.0);
    detectors().channels[0].smoothGain.fill (2.0f);
    detectors().channels[1].smoothGain.fill (0.5f);
    detectors().channels[0].gateSmooth.fill (1.0f);
    detectors().channels[1].gateSmooth.fill (0.5f);
    set ("transient", 0.0f);
    update();

    EXPECT_NEAR (display.outputDbA[3].load(), -20.0f + 6.0206f, 1e-3f);
    EXPECT_NEAR (display.outputDbB[3].load(), -20.0f + 20.0f * std::log10 (0.75f), 1e-3f);
    EXPECT_EQ (display.transient[3].load(), 0.0f);
}

// The shape is rebuilt only when one of its inputs changes. One core that has seen a run of
// changes, each followed by an update, must hold exactly the shape that a fresh core
// computes from the same settings: every shaping parameter, the band count and the sample rate
// has to reach the cache's key.
TEST (TargetShapeCache, FollowsEveryInput)
{
    struct Step
    {
        const char* id; // nullptr: change band count and sample rate instead
        float value;
        int bands;
        double sampleRate;
    };
    const Step steps[] = {
        { "hpf_freq", 80.0f, 0, 0 },   { "lpf_freq", 9000.0f, 0, 0 }, { "window_taper", 1.5f, 0, 0 },
        { "ls_freq", 200.0f, 0, 0 },   { "ls_gain", 6.0f, 0, 0 },     { "hs_freq", 5000.0f, 0, 0 },
        { "hs_gain", -4.0f, 0, 0 },    { "lm_freq", 700.0f, 0, 0 },   { "lm_gain", -5.0f, 0, 0 },
        { "lm_q", 2.5f, 0, 0 },        { "tilt", 0.7f, 0, 0 },        { "tilt_bright", 1.0f, 0, 0 },
        { nullptr, 0.0f, 48, 48000.0 }, { nullptr, 0.0f, 48, 44100.0 }, { "tilt", 0.7f, 0, 0 },
        { "ls_gain", 0.0f, 0, 0 },     { nullptr, 0.0f, 32, 44100.0 },
    };

    PreparedCore cached { true };
    int bands = 32;
    double sampleRate = 48000.0;
    std::vector<std::pair<const char*, float>> applied;
    cached.core.update (bands, cached.params);

    for (size_t s = 0; s < std::size (steps); ++s)
    {
        const auto& step = steps[s];
        if (step.id != nullptr)
        {
            cached.set (step.id, step.value);
            applied.emplace_back (step.id, step.value);
        }
        else
        {
            bands = step.bands;
            if (step.sampleRate != sampleRate)
            {
                sampleRate = step.sampleRate;
                cached.core.prepare (sampleRate, 512, cached.params);
            }
        }
        cached.core.update (bands, cached.params);

        PreparedCore fresh { true, sampleRate };
        for (const auto& [id, value] : applied)
            fresh.set (id, value);
        fresh.core.update (bands, fresh.params);

        for (int j = 0; j < bands; ++j)
        {
            ASSERT_EQ (cached.core.targetShape().targetShape[(size_t) j], fresh.core.targetShape().targetShape[(size_t) j]) << "step " << s << ", band " << j;
            ASSERT_EQ (cached.core.targetShape().windowWeight[(size_t) j], fresh.core.targetShape().windowWeight[(size_t) j]) << "step " << s << ", band " << j;
        }
    }
}
