/*
 * Checks how the processor turns measured band levels into per-band correction. Most tests set
 * parameters, write band powers straight into the detectors, call updatePinkCoefficients and read
 * back the mean, the ratios and the display values. That call also brings the target shape and
 * window up to date, while tests that need only the curve call rebuildTargetShape directly.
 * Expected values are recomputed here from closed formulas, or from JUCE's own filter responses.
 * The last test instead compares a long-lived processor with freshly built ones, to show that
 * cached shapes never go stale.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orbane::test;

namespace
{
// Geometric centre of band j when 20 Hz to 20 kHz is split into n bands of equal width in octaves.
// With n = 32, band 0 sits near 22.3 Hz and band 31 near 17954 Hz.
double centreHz (int j, int n) { return 20.0 * std::pow (1000.0, (j + 0.5) / n); }
double ampDb (float amp) { return 20.0 * std::log10 ((double) amp); }

// GoogleTest builds a new fixture for each test, so parameters and detector state do not carry
// over. The low threshold lets levels of −20 to −50 dB count fully in the mean unless a test
// raises it.
struct TargetShape : ::testing::Test
{
    // Must stay declared before proc, which is a reference into it and is initialised in
    // declaration order.
    Prepared p { true };
    OrbaneAudioProcessor& proc = p.proc;
    static constexpr int N = 32;

    TargetShape() { setParam (proc, "threshold", -60.0f); }

    /** Every band at the same RMS level (dB), in both channels. */
    void setLevels (double db)
    {
        // Fills up to kMaxBands rather than N, and overwrites earlier setBandLevel calls, so
        // single-band exceptions have to come afterwards.
        for (int j = 0; j < OrbaneAudioProcessor::kMaxBands; ++j)
            setBandLevel (j, db);
    }

    void setBandLevel (int j, double db)
    {
        // The detectors hold power, hence the division by 10: −20 dB is stored as 0.01, an
        // amplitude of 0.1. Anything below −300 dB becomes exact zero, which is how tests ask for
        // silence.
        const float power = db < -300.0 ? 0.0f : (float) std::pow (10.0, db / 10.0);
        proc.detectors.channels[0].bandPower[(size_t) j] = power;
        proc.detectors.channels[1].bandPower[(size_t) j] = power;
    }
};
} // namespace

TEST_F (TargetShape, DefaultsGiveAFlatPinkTargetAtTheSignalsOwnLevel)
{
    // With equal bands the mean equals each band's own amplitude, so a flat target leaves nothing
    // to correct.
    setLevels (-20.0);
    proc.updatePinkCoefficients (N);

    for (int j = 0; j < N; ++j)
    {
        EXPECT_NEAR (proc.shape.targetShape[(size_t) j], 1.0f, 1e-4f) << j;
        EXPECT_EQ (proc.shape.windowWeight[(size_t) j], 1.0f) << j;
        EXPECT_NEAR (proc.correctionRatio[(size_t) j], 1.0f, 1e-4f) << j;
        EXPECT_NEAR (proc.displayInputDbA[(size_t) j].load(), -20.0f, 1e-3f);
        // The published target is relative to the signal's mean: it reads 0 dB here although the
        // bands are at −20 dB.
        EXPECT_NEAR (proc.displayTargetDb[(size_t) j].load(), 0.0f, 1e-3f);
    }
    EXPECT_NEAR (ampDb (proc.meanBandAmp), -20.0, 1e-3);
}

TEST_F (TargetShape, TiltPivotsAt632HzAtSixDbPerOctave)
{
    for (bool bright : { false, true })
    {
        setParam (proc, "tilt", 1.0f);
        setParam (proc, "tilt_bright", bright ? 1.0f : 0.0f);
        proc.rebuildTargetShape (N);

        for (int j = 0; j < N; ++j)
        {
            // 632.4555 Hz is the square root of 20 × 20000, the middle of the range on an octave
            // scale. Band 0 lies 4.83 octaves below it, so full tilt gives about 28.96 dB there,
            // positive when dark and negative when bright.
            const double octaves = std::log2 (centreHz (j, N) / 632.4555);
            const double expectedDb = std::clamp ((bright ? 6.0 : -6.0) * octaves, -40.0, 40.0);
            EXPECT_NEAR (ampDb (proc.shape.targetShape[(size_t) j]), expectedDb, 1e-3) << j << (bright ? " bright" : " dark");
        }
    }
}

TEST_F (TargetShape, ShelvesAndBellFollowTheCookbookResponses)
{
    setParam (proc, "ls_freq", 120.0f);
    setParam (proc, "ls_gain", 9.0f);
    setParam (proc, "hs_freq", 6000.0f);
    setParam (proc, "hs_gain", -6.0f);
    setParam (proc, "lm_freq", 400.0f);
    setParam (proc, "lm_gain", -4.5f);
    setParam (proc, "lm_q", 2.0f);
    proc.rebuildTargetShape (N);

    using Coeffs = juce::dsp::IIR::Coefficients<float>;
    // Digital filter responses depend on the sample rate, so this has to equal the rate the
    // processor was prepared with. JUCE takes gain as a linear factor, hence the conversions from
    // dB.
    const double sr = 48000.0;
    const auto ls = Coeffs::makeLowShelf (sr, 120.0f, 0.707f, (float) std::pow (10.0, 9.0 / 20.0));
    const auto hs = Coeffs::makeHighShelf (sr, 6000.0f, 0.707f, (float) std::pow (10.0, -6.0 / 20.0));
    const auto pk = Coeffs::makePeakFilter (sr, 400.0f, 2.0f, (float) std::pow (10.0, -4.5 / 20.0));

    for (int j = 0; j < N; ++j)
    {
        const double f = centreHz (j, N);
        const double expected = ls->getMagnitudeForFrequency (f, sr) * hs->getMagnitudeForFrequency (f, sr)
                              * pk->getMagnitudeForFrequency (f, sr);
        // Filters in series multiply their magnitudes. The tolerance scales with the expected
        // value so that boosted and cut bands are held to the same relative accuracy.
        EXPECT_NEAR (proc.shape.targetShape[(size_t) j], expected, 1e-3 * expected) << j;
    }

    // Far below the low shelf the target is the full shelf gain.
    EXPECT_NEAR (ampDb (proc.shape.targetShape[0]), 9.0, 0.3);
}

TEST_F (TargetShape, HardWindowLeavesBandsBelowTheHighPassUncorrected)
{
    setParam (proc, "hpf_freq", 100.0f);
    setLevels (-20.0);
    setBandLevel (2, -40.0); // would be boosted if it were inside the window
    setBandLevel (20, -40.0);
    proc.updatePinkCoefficients (N);

    for (int j = 0; j < N; ++j)
    {
        // Bands 0 to 6 fall outside; band 7, centred near 101 Hz, is the first inside.
        if (centreHz (j, N) < 100.0)
        {
            EXPECT_EQ (proc.shape.windowWeight[(size_t) j], 0.0f) << j;
            EXPECT_EQ (proc.correctionRatio[(size_t) j], 1.0f) << j;
            EXPECT_EQ (proc.displayTargetDb[(size_t) j].load(), -96.0f) << j;
        }
        else
        {
            EXPECT_EQ (proc.shape.windowWeight[(size_t) j], 1.0f) << j;
        }
    }
    // Control case: a band equally quiet but inside the window is raised about ninefold, so the
    // unity ratio of band 2 comes from the window.
    EXPECT_GT (proc.correctionRatio[20], 5.0f);
}

TEST_F (TargetShape, TaperFadesTheRatioHalfWayHalfAnOctaveOut)
{
    // Band 30 of 32 sits half an octave above an LPF edge with a 1-octave taper.
    const int j = 30;
    const float lpf = (float) std::round (centreHz (j, N) / std::sqrt (2.0));
    setParam (proc, "lpf_freq", lpf);
    setParam (proc, "window_taper", 1.0f);
    setLevels (-20.0);
    setBandLevel (j, -40.0);
    proc.updatePinkCoefficients (N);

    // Rounding the edge to whole hertz moves x slightly off 0.5, so the weight is recomputed from
    // the actual edge. The fade is a smoothstep: x = 0.5 gives 1 − 0.25 × 2 = 0.5.
    const double x = std::log2 (centreHz (j, N) / lpf);
    const double weight = 1.0 - x * x * (3.0 - 2.0 * x);
    EXPECT_NEAR (proc.shape.windowWeight[(size_t) j], 0.5, 1e-3);
    EXPECT_NEAR (proc.shape.windowWeight[(size_t) j], weight, 1e-4);

    // The mean is taken over all gated bands; the ratio moves half way toward the target.
    const double a = std::pow (10.0, -1.0), quiet = std::pow (10.0, -2.0);
    const double mean = (31.0 * a + quiet) / 32.0;
    const double fullRatio = mean / quiet;
    // The window blends the linear ratio toward 1, not its dB value: a full ratio of 9.72 at half
    // weight gives about 5.36.
    EXPECT_NEAR (proc.correctionRatio[(size_t) j], weight * (fullRatio - 1.0) + 1.0, 1e-3);
}

TEST_F (TargetShape, RatioIsLimitedToPoint1To20)
{
    setLevels (-20.0);
    setBandLevel (5, -50.0);  // 30 dB below the mean: r ~ 31.6
    setBandLevel (25, 8.0);   // far above: r < 0.1
    setBandLevel (12, -23.0); // inside the limits
    proc.updatePinkCoefficients (N);

    EXPECT_FLOAT_EQ (proc.correctionRatio[5], 20.0f);
    EXPECT_NEAR (proc.correctionRatio[25], 0.1f, 1e-6f);

    double sum = 0.0;
    for (int j = 0; j < N; ++j)
        sum += std::sqrt ((double) proc.detectors.channels[0].bandPower[(size_t) j]);
    // The loud band 25 lifts the mean to about 0.171. Band 5 then asks for roughly 54 and is held
    // at 20, band 25 asks for 0.068 and is held at 0.1, and band 12 passes at 2.42.
    const double mean = sum / N;
    EXPECT_NEAR (proc.meanBandAmp, mean, 1e-5 * mean);
    EXPECT_NEAR (proc.correctionRatio[12], mean / std::pow (10.0, -23.0 / 20.0), 1e-4);
    EXPECT_NEAR (proc.displayCorrectionDb[5].load(), 26.0206f, 1e-3f);
}

TEST_F (TargetShape, TrimOffsetsTheTarget)
{
    setParam (proc, "target_trim", 6.0f);
    setLevels (-20.0);
    proc.updatePinkCoefficients (N);
    for (int j = 0; j < N; ++j)
        EXPECT_NEAR (proc.correctionRatio[(size_t) j], std::pow (10.0, 6.0 / 20.0), 1e-4) << j;
}

TEST_F (TargetShape, QuietAndSilentSignalsAreLeftAlone)
{
    // Everything below threshold - knee: no mean, no correction.
    setParam (proc, "threshold", -24.0f);
    setLevels (-40.0);
    proc.updatePinkCoefficients (N);
    // With no band through the gate the mean is exactly 0. Ratios must then fall back to 1, since
    // a zero target would otherwise be limited to 0.1 and turn quiet signals down.
    EXPECT_EQ (proc.meanBandAmp, 0.0f);
    for (int j = 0; j < N; ++j)
    {
        EXPECT_EQ (proc.correctionRatio[(size_t) j], 1.0f);
        EXPECT_EQ (proc.displayCorrectionDb[(size_t) j].load(), 0.0f);
    }

    // Silence: every published level is the floor.
    setLevels (-1000.0);
    proc.updatePinkCoefficients (N);
    for (int j = 0; j < N; ++j)
    {
        EXPECT_EQ (proc.correctionRatio[(size_t) j], 1.0f);
        // Zero power has no finite dB value, so the display relies on the −96 dB floor.
        EXPECT_EQ (proc.displayInputDbA[(size_t) j].load(), -96.0f);
        EXPECT_EQ (proc.displayOutputDbB[(size_t) j].load(), -96.0f);
    }
}

TEST_F (TargetShape, SoftKneeWeighsBandsIntoTheMean)
{
    setParam (proc, "threshold", -24.0f);
    setParam (proc, "knee", 12.0f);
    setLevels (-1000.0);
    setBandLevel (0, -20.0); // weight 1
    setBandLevel (1, -30.0); // weight ((−30 + 36) / 12)^2 = 0.25
    setBandLevel (2, -40.0); // weight 0
    proc.updatePinkCoefficients (N);

    const double a0 = 0.1, a1 = std::pow (10.0, -1.5);
    // The divisor is the sum of weights, 1.25, not the band count, so silent bands do not drag the
    // mean down. The result is about 0.0863.
    EXPECT_NEAR (proc.meanBandAmp, (a0 + 0.25 * a1) / 1.25, 1e-6);
    // Band 2 is below the gate level (threshold − knee) and stays uncorrected.
    EXPECT_EQ (proc.correctionRatio[2], 1.0f);
}

TEST_F (TargetShape, PublishedOutputLevelIncludesTheAppliedGain)
{
    setLevels (-20.0);
    // Gains are preset by hand because no audio runs here; the update has to publish them as they
    // stand.
    proc.detectors.channels[0].smoothGain.fill (2.0f);
    proc.detectors.channels[1].smoothGain.fill (0.5f);
    proc.detectors.channels[0].gateSmooth.fill (1.0f);
    proc.detectors.channels[1].gateSmooth.fill (0.5f);
    setParam (proc, "transient", 0.0f);
    proc.updatePinkCoefficients (N);

    EXPECT_NEAR (proc.displayOutputDbA[3].load(), -20.0f + 6.0206f, 1e-3f);
    // The gate blends the gain toward unity: 1 + 0.5 × (0.5 − 1) = 0.75, about −2.5 dB.
    EXPECT_NEAR (proc.displayOutputDbB[3].load(), -20.0f + 20.0f * std::log10 (0.75f), 1e-3f);
    EXPECT_EQ (proc.displayTransient[3].load(), 0.0f);
}

// The shape is rebuilt only when one of its inputs changes. One processor that has seen a run of
// changes, each followed by an update, must hold exactly the shape that a fresh processor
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
    // Each step changes one input, so a key that misses it shows up at that step. The second tilt
    // step repeats the current value, covering an update where nothing changed.
    const Step steps[] = {
        { "hpf_freq", 80.0f, 0, 0 },   { "lpf_freq", 9000.0f, 0, 0 }, { "window_taper", 1.5f, 0, 0 },
        { "ls_freq", 200.0f, 0, 0 },   { "ls_gain", 6.0f, 0, 0 },     { "hs_freq", 5000.0f, 0, 0 },
        { "hs_gain", -4.0f, 0, 0 },    { "lm_freq", 700.0f, 0, 0 },   { "lm_gain", -5.0f, 0, 0 },
        { "lm_q", 2.5f, 0, 0 },        { "tilt", 0.7f, 0, 0 },        { "tilt_bright", 1.0f, 0, 0 },
        { nullptr, 0.0f, 48, 48000.0 }, { nullptr, 0.0f, 48, 44100.0 }, { "tilt", 0.7f, 0, 0 },
        { "ls_gain", 0.0f, 0, 0 },     { nullptr, 0.0f, 32, 44100.0 },
    };

    Prepared cached { true };
    int bands = 32;
    double sampleRate = 48000.0;
    std::vector<std::pair<const char*, float>> applied;
    // Fills the cache with the default shape first, so that even the first step has something to
    // invalidate.
    cached.proc.rebuildTargetShape (bands);

    for (size_t s = 0; s < std::size (steps); ++s)
    {
        const auto& step = steps[s];
        if (step.id != nullptr)
        {
            setParam (cached.proc, step.id, step.value);
            applied.emplace_back (step.id, step.value);
        }
        else
        {
            bands = step.bands;
            // Prepares again only for a new rate; a change of band count alone must be noticed by
            // rebuildTargetShape itself.
            if (step.sampleRate != sampleRate)
            {
                sampleRate = step.sampleRate;
                cached.proc.prepareToPlay (sampleRate, 512);
            }
        }
        cached.proc.rebuildTargetShape (bands);

        Prepared fresh { true, sampleRate };
        // Replays the whole history in order, so a later value for the same parameter wins, as
        // with ls_gain going from 6 to 0.
        for (const auto& [id, value] : applied)
            setParam (fresh.proc, id, value);
        fresh.proc.rebuildTargetShape (bands);

        for (int j = 0; j < bands; ++j)
        {
            // Exact equality is intended: both processors run the same arithmetic on the same
            // settings, so any difference means a stale shape.
            ASSERT_EQ (cached.proc.shape.targetShape[(size_t) j], fresh.proc.shape.targetShape[(size_t) j]) << "step " << s << ", band " << j;
            ASSERT_EQ (cached.proc.shape.windowWeight[(size_t) j], fresh.proc.shape.windowWeight[(size_t) j]) << "step " << s << ", band " << j;
        }
    }
}
