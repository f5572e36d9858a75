// The detectors' time constants as the core sets them, and the gain computer: the module on
// its own, and as the core feeds it from its parameters, depths and correction.

#include "CoreHarness.h"
#include "dsp/GainComputer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orbane::test;

namespace
{
// Band centre on a log axis that spans three decades from 20 Hz: j = 0 of n = 32 gives 20 *
// 1000^(0.5 / 32), about 22.28 Hz.
double centreHz (int j, int n) { return 20.0 * std::pow (1000.0, (j + 0.5) / n); }
// One-pole coefficient for a time constant: after `seconds` worth of steps at `rate`, what remains
// of a start value is 1/e. Passing the sample rate or the hop rate gives the per-sample or per-hop
// form of the same time.
double coef (double rate, double seconds) { return std::exp (-1.0 / (rate * seconds)); }
} // namespace

// Recomputes every band's expected time constants in double precision and compares them with both
// sets the core keeps, one stepped per sample and one per hop.
TEST (DetectorCoefficients, BandTimeConstantsNeverGoBelowFourPeriods)
{
    PreparedCore p { true, 48000.0 };
    auto& core = p.core;
    const auto& detectors = core.detectorState();
    const int n = 32;
    // The hop is 1024 samples, a quarter of the 4096-point FFT, so the hop detectors step about 47
    // times a second.
    const double sr = 48000.0, hopRate = 48000.0 / 1024.0;

    // The two attacks put the switch from floor to setting in different places: 4 / fc exceeds 0.4
    // ms below 10 kHz, but exceeds 40 ms only below 100 Hz.
    for (double attackMs : { 0.4, 40.0 })
    {
        const double releaseMs = 100.0;
        core.updateDetectorCoeffs (n, (float) attackMs, (float) releaseMs);

        for (int j = 0; j < n; ++j)
        {
            const double fc = centreHz (j, n);
            const double base = 4.0 / fc;
            const double tA = std::max (base, attackMs * 0.001), tR = std::max (base, releaseMs * 0.001);
            // The fast time has a floor of two periods or 1 ms, and the slow one is at least four
            // times the fast. In band 0 that makes about 90 ms and 359 ms; from about 133 Hz
            // upwards the slow time is a flat 60 ms.
            const double tFast = std::max (2.0 / fc, 0.001), tSlow = std::max (4.0 * tFast, 0.06);
            const auto s = (size_t) j;

            EXPECT_NEAR (detectors.attackCoef[s], coef (sr, tA), 1e-6) << j;
            EXPECT_NEAR (detectors.releaseCoef[s], coef (sr, tR), 1e-6) << j;
            EXPECT_NEAR (detectors.attackCoefHop[s], coef (hopRate, tA), 1e-5) << j;
            EXPECT_NEAR (detectors.releaseCoefHop[s], coef (hopRate, tR), 1e-5) << j;
            EXPECT_NEAR (detectors.fastCoef[s], coef (sr, tFast), 1e-6) << j;
            EXPECT_NEAR (detectors.slowCoef[s], coef (sr, tSlow), 1e-6) << j;
            EXPECT_NEAR (detectors.fastCoefHop[s], coef (hopRate, tFast), 1e-5) << j;
            EXPECT_NEAR (detectors.slowCoefHop[s], coef (hopRate, tSlow), 1e-5) << j;
            // The weight is 1 up to 200 Hz, falls linearly with log frequency and reaches 0 at 2
            // kHz; at 632 Hz it is about 0.5.
            EXPECT_NEAR (detectors.lowBandWeight[s], std::clamp (std::log10 (2000.0 / fc), 0.0, 1.0), 1e-5) << j;
        }
    }

    // Band 0 (22.3 Hz) is held at about 180 ms whatever the attack says; a 10 kHz band honours 0.4 ms.
    core.updateDetectorCoeffs (n, 0.4f, 1.0f);
    // Solves the coefficient formula for the time, so the check reads in seconds: 4 / 22.28 Hz is
    // about 0.1795 s.
    EXPECT_NEAR (-1.0 / (sr * std::log ((double) detectors.attackCoef[0])), 0.179, 0.001);
    // Band 29 is centred near 11.7 kHz, where four periods last 0.34 ms. It is the lowest band
    // that honours 0.4 ms, since band 28 near 9.4 kHz still needs 0.43 ms.
    EXPECT_NEAR (detectors.attackCoef[29], coef (sr, 0.0004), 1e-6); // band 29 is centred above 10 kHz
}

// These times depend on neither the band nor the attack and release settings, so preparing the
// core is enough to set them.
TEST (DetectorCoefficients, FixedTimeConstantsFollowTheRates)
{
    PreparedCore p { true, 96000.0 };
    const auto& detectors = p.core.detectorState();
    // The hop stays 1024 samples at 96 kHz, so the hop rate doubles with the sample rate to 93.75
    // per second.
    const double sr = 96000.0, hopRate = 96000.0 / 1024.0;

    EXPECT_NEAR (detectors.gateAttackCoef, coef (sr, 0.005), 1e-6);
    EXPECT_NEAR (detectors.gateReleaseCoef, coef (sr, 0.040), 1e-6);
    EXPECT_NEAR (detectors.wideFastCoef, coef (sr, 0.001), 1e-6);
    EXPECT_NEAR (detectors.wideSlowCoef, coef (sr, 0.060), 1e-6);
    EXPECT_NEAR (detectors.transientAttackCoef, coef (sr, 0.0005), 1e-6);
    // Per hop the gate has a single coefficient, made from the 40 ms release time; the 5 ms attack
    // exists only in the per-sample pair.
    EXPECT_NEAR (detectors.gateCoefHop, coef (hopRate, 0.040), 1e-5);
    EXPECT_NEAR (detectors.wideFastCoefHop, coef (hopRate, 0.001), 1e-5);
    EXPECT_NEAR (detectors.wideSlowCoefHop, coef (hopRate, 0.060), 1e-5);
    EXPECT_NEAR (detectors.transientAttackCoefHop, coef (hopRate, 0.0005), 1e-5);
}

namespace
{
/** The gain computer module with one band's inputs set by hand. */
struct GainComputer : ::testing::Test
{
    orbane::BandDetectors detectors;
    std::array<float, orbane::kMaxBands> ratio {};
    std::array<std::array<std::atomic<float>, orbane::kMaxBands>, 2> depth;
    float mean = 0.0f;
    orbane::GainComputerSettings settings;

    GainComputer()
    {
        // Ratio 1 and depth 0 are the neutral starting point. The explicit stores matter because,
        // before C++20, a default-constructed atomic holds no defined value.
        ratio.fill (1.0f);
        for (auto& channel : depth)
            for (auto& d : channel)
                d.store (0.0f);
    }

    // The ratio is shared by both channels while each has its own level. Levels are in dB of
    // power, hence the division by 10: -30 dB is stored as 0.001.
    void setBand (int j, float r, double levelDbA, double levelDbB)
    {
        ratio[(size_t) j] = r;
        detectors.channels[0].bandPower[(size_t) j] = (float) std::pow (10.0, levelDbA / 10.0);
        detectors.channels[1].bandPower[(size_t) j] = (float) std::pow (10.0, levelDbB / 10.0);
    }

    // Sets only threshold and knee; range, clamp and stereo link keep whatever the test last wrote
    // to `settings`. The results land in the gate and targetGain arrays of `detectors`.
    void compute (int numBands, float thresholdDb, float kneeDb)
    {
        settings.thresholdDb = thresholdDb;
        settings.kneeDb = kneeDb;
        orbane::computeGains (detectors, ratio.data(), mean, { depth[0].data(), depth[1].data() }, numBands, settings);
    }
};
} // namespace

TEST_F (GainComputer, GatesFollowThresholdAndKneePerChannel)
{
    setBand (0, 2.0f, -24.0, -24.5);
    setBand (1, 2.0f, -30.0, -40.0);
    compute (2, -24.0f, 0.0f);
    EXPECT_EQ (detectors.channels[0].gate[0], 1.0f); // exactly at threshold
    EXPECT_EQ (detectors.channels[1].gate[0], 0.0f);

    // The 12 dB knee lies wholly below the threshold, from -36 to -24 dB. Channel A at -30 is
    // halfway, and 0.5 squared is 0.25; channel B at -40 is under the knee and stays at exactly 0.
    compute (2, -24.0f, 12.0f);
    EXPECT_NEAR (detectors.channels[0].gate[1], 0.25f, 1e-4f);
    EXPECT_EQ (detectors.channels[1].gate[1], 0.0f);
}

namespace
{
// One band's inputs and the gains expected from them. Depth d turns the ratio into ratio^(1 + d)
// with d limited to -1..1, so 3 at +1 gives 9. Range blends linearly from 1: 1 + (3 - 1) * 0.5 =
// 2. Link moves both channels toward their arithmetic mean: 1 and 2 at half link give 1.25 and
// 1.75.
struct GainCase
{
    const char* what;
    float ratio, depthA, depthB, range, clamp, link;
    // Levels are in dB but the mean is a linear amplitude. At -30 dB the amplitude is 0.0316:
    // times 4 it is 0.126, over the mean of 0.05, and full clamp removes the boost; times 1.5 it
    // is 0.047, under 0.5, and the boost stays.
    double levelA, levelB, mean;
    float gainA, gainB;
};

// clang-format off
const GainCase kGainCases[] = {
    { "plain",             3.0f,  0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -30, -30, 0.0,  3.0f,  3.0f },
    { "range 0",           3.0f,  0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -30, -30, 0.0,  1.0f,  1.0f },
    { "range half",        3.0f,  0.0f, 0.0f, 0.5f, 0.0f, 0.0f, -30, -30, 0.0,  2.0f,  2.0f },
    { "depth -1 / +1",     3.0f, -1.0f, 1.0f, 1.0f, 0.0f, 0.0f, -30, -30, 0.0,  1.0f,  9.0f },
    { "depth limited",     2.0f, -5.0f, 7.0f, 1.0f, 0.0f, 0.0f, -30, -30, 0.0,  1.0f,  4.0f },
    { "clamp boost",       4.0f,  0.0f, 0.0f, 1.0f, 1.0f, 0.0f, -30, -30, 0.05, 1.0f,  1.0f },
    { "clamp half",        4.0f,  0.0f, 0.0f, 1.0f, 0.5f, 0.0f, -30, -30, 0.05, 2.5f,  2.5f },
    { "clamp spares cuts", 0.5f,  0.0f, 0.0f, 1.0f, 1.0f, 0.0f, -30, -30, 0.001, 0.5f, 0.5f },
    { "clamp under mean",  1.5f,  0.0f, 0.0f, 1.0f, 1.0f, 0.0f, -30, -30, 0.5,  1.5f,  1.5f },
    { "link full",         2.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f, -30, -30, 0.0,  1.5f,  1.5f },
    { "link half",         2.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.5f, -30, -30, 0.0,  1.25f, 1.75f },
};
// clang-format on
} // namespace

TEST_F (GainComputer, DepthRangeClampAndLinkShapeTheGains)
{
    for (const auto& c : kGainCases)
    {
        // The fixture is shared by all the cases in this loop, so each one must overwrite every
        // input or it would inherit the previous case's values.
        settings.range = c.range;
        settings.clamp = c.clamp;
        settings.stereoLink = c.link;
        depth[0][0].store (c.depthA);
        depth[1][0].store (c.depthB);
        setBand (0, c.ratio, c.levelA, c.levelB);
        mean = (float) c.mean;

        // With no knee and a threshold 30 dB below the levels, the gates are fully open, so the
        // table tests only the other controls.
        compute (1, -60.0f, 0.0f);

        EXPECT_NEAR (detectors.channels[0].targetGain[0], c.gainA, 1e-5f) << c.what;
        EXPECT_NEAR (detectors.channels[1].targetGain[0], c.gainB, 1e-5f) << c.what;
    }
}

// The core's gain step hands the module its range, clamp and stereo link parameters, its depth
// arrays, the correction ratios and the mean of its last update: for every case above, the
// core's gates and gains equal the module's given those same inputs, bit for bit.
TEST (CoreGainStep, FeedsTheGainComputerItsParametersDepthsAndCorrection)
{
    constexpr int N = 6;
    PreparedCore p { true };
    auto& core = p.core;
    p.set ("threshold", -60.0f);
    p.set ("knee", 6.0f);

    // Unequal bands, so that the update leaves ratios other than 1 and a mean other than 0.
    auto& detectors = core.detectorState();
    const double levels[N] = { -20.0, -35.0, -28.0, -50.0, -22.0, -31.0 };
    for (int j = 0; j < N; ++j)
    {
        detectors.channels[0].bandPower[(size_t) j] = (float) std::pow (10.0, levels[j] / 10.0);
        detectors.channels[1].bandPower[(size_t) j] = (float) std::pow (10.0, (levels[j] - 3.0) / 10.0);
    }
    core.update (N, p.params);
    // Guards the comparison below: with a mean of 0 or ratios of 1, a core that passed on the
    // wrong mean or correction could go unnoticed.
    ASSERT_GT (core.meanBandAmplitude(), 0.0f);
    ASSERT_NE (core.correction()[1], 1.0f);
    bool channelsDiffer = false;

    for (const auto& c : kGainCases)
    {
        SCOPED_TRACE (c.what);
        p.set ("range", c.range);
        p.set ("clamp", c.clamp);
        p.set ("stereo_link", c.link);
        for (int j = 0; j < N; ++j)
        {
            // Depth grows with the band index in A and shrinks in B, so swapped channels or
            // shifted bands would show up as different gains.
            core.depthA[(size_t) j].store (c.depthA * (float) (j + 1) / N);
            core.depthB[(size_t) j].store (c.depthB * (float) (N - j) / N);
        }

        // The module, given the same inputs by hand.
        orbane::BandDetectors expected = core.detectorState();
        // Atomics cannot be copied as an array, so the depths are carried over one by one.
        std::array<std::array<std::atomic<float>, orbane::kMaxBands>, 2> depth;
        for (size_t j = 0; j < (size_t) orbane::kMaxBands; ++j)
        {
            depth[0][j].store (core.depthA[j].load());
            depth[1][j].store (core.depthB[j].load());
        }
        orbane::GainComputerSettings s;
        // Deliberately unlike the -60 and 6 held by the parameters: the core must use the
        // threshold and knee passed as arguments. The -50 dB band tells them apart, open at -60
        // but closed at -40.
        s.thresholdDb = -40.0f;
        s.kneeDb = 3.0f;
        s.range = c.range;
        s.clamp = c.clamp;
        s.stereoLink = c.link;
        orbane::computeGains (expected, core.correction().data(), core.meanBandAmplitude(),
                              { depth[0].data(), depth[1].data() }, N, s);

        // Runs after `expected` was copied, so both calculations start from the same detector
        // state.
        core.computeBlockGains (N, -40.0f, 3.0f, p.params);

        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t j = 0; j < (size_t) N; ++j)
            {
                EXPECT_EQ (core.detectorState().channels[ch].gate[j], expected.channels[ch].gate[j]) << ch << " " << j;
                EXPECT_EQ (core.detectorState().channels[ch].targetGain[j], expected.channels[ch].targetGain[j]) << ch << " " << j;
            }
        // Accumulates over all cases, because some, such as full link, bring the two channels to
        // the same gain.
        for (size_t j = 0; j < (size_t) N; ++j)
            channelsDiffer |= core.detectorState().channels[0].targetGain[j] != core.detectorState().channels[1].targetGain[j];
    }
    // The depths reached the gains: some case gave the two channels different gains.
    EXPECT_TRUE (channelsDiffer);
}
