/*
 * Checks the two calculations that lie between measured band levels and applied gains: the
 * smoothing coefficients, and the gate and target gain of a band. The coefficient tests recompute
 * the expected values from time constants, at the sample rate and at the hop rate of one step per
 * 1024 samples. The gain tests run no audio; they write levels and ratios straight into the
 * processor's state and then call computeBlockGains.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orbane::test;

namespace
{
// Bands split 20 Hz to 20 kHz into equal ratios, and the 0.5 picks the middle of a band: band 0 of
// 32 gives 20 * 1000^(1/64), about 22.3 Hz.
double centreHz (int j, int n) { return 20.0 * std::pow (1000.0, (j + 0.5) / n); }
// One-pole smoothing factor whose remainder falls to 1/e after the given time: 1 ms at 48 kHz is
// 48 steps, so exp(-1/48), about 0.979.
double coef (double rate, double seconds) { return std::exp (-1.0 / (rate * seconds)); }
} // namespace

TEST (DetectorCoefficients, BandTimeConstantsNeverGoBelowFourPeriods)
{
    Prepared p { true, 48000.0 };
    auto& proc = p.proc;
    const int n = 32;
    const double sr = 48000.0, hopRate = 48000.0 / 1024.0;

    for (double attackMs : { 0.4, 40.0 })
    {
        const double releaseMs = 100.0;
        proc.updateDetectorCoeffs (n, (float) attackMs, (float) releaseMs);

        for (int j = 0; j < n; ++j)
        {
            const double fc = centreHz (j, n);
            const double base = 4.0 / fc;
            // The four-period floor also lifts the release: in band 0 it is about 180 ms, above
            // the 100 ms asked for. From 40 Hz upward the 100 ms release stands.
            const double tA = std::max (base, attackMs * 0.001), tR = std::max (base, releaseMs * 0.001);
            // Fast is two periods but at least 1 ms, slow is four times fast but at least 60 ms.
            // Band 0 gets about 90 ms and 359 ms.
            const double tFast = std::max (2.0 / fc, 0.001), tSlow = std::max (4.0 * tFast, 0.06);
            const auto s = (size_t) j;

            EXPECT_NEAR (proc.detectors.attackCoef[s], coef (sr, tA), 1e-6) << j;
            EXPECT_NEAR (proc.detectors.releaseCoef[s], coef (sr, tR), 1e-6) << j;
            EXPECT_NEAR (proc.detectors.attackCoefHop[s], coef (hopRate, tA), 1e-5) << j;
            EXPECT_NEAR (proc.detectors.releaseCoefHop[s], coef (hopRate, tR), 1e-5) << j;
            EXPECT_NEAR (proc.detectors.fastCoef[s], coef (sr, tFast), 1e-6) << j;
            EXPECT_NEAR (proc.detectors.slowCoef[s], coef (sr, tSlow), 1e-6) << j;
            EXPECT_NEAR (proc.detectors.fastCoefHop[s], coef (hopRate, tFast), 1e-5) << j;
            EXPECT_NEAR (proc.detectors.slowCoefHop[s], coef (hopRate, tSlow), 1e-5) << j;
            // The weight is 1 up to 200 Hz, 0 from 2 kHz upward, and falls with the logarithm
            // between them: 0.5 near 632 Hz.
            EXPECT_NEAR (proc.detectors.lowBandWeight[s], std::clamp (std::log10 (2000.0 / fc), 0.0, 1.0), 1e-5) << j;
        }
    }

    // Band 0 (22.3 Hz) is held at about 180 ms whatever the attack says; a 10 kHz band honours 0.4 ms.
    proc.updateDetectorCoeffs (n, 0.4f, 1.0f);
    // Solves the coefficient formula for time to read the time constant back.
    EXPECT_NEAR (-1.0 / (sr * std::log ((double) proc.detectors.attackCoef[0])), 0.179, 0.001);
    EXPECT_NEAR (proc.detectors.attackCoef[29], coef (sr, 0.0004), 1e-6); // band 29 is centred above 10 kHz
}

TEST (DetectorCoefficients, FixedTimeConstantsFollowTheRates)
{
    Prepared p { true, 96000.0 };
    auto& proc = p.proc;
    const double sr = 96000.0, hopRate = 96000.0 / 1024.0;

    EXPECT_NEAR (proc.detectors.gateAttackCoef, coef (sr, 0.005), 1e-6);
    EXPECT_NEAR (proc.detectors.gateReleaseCoef, coef (sr, 0.040), 1e-6);
    EXPECT_NEAR (proc.detectors.wideFastCoef, coef (sr, 0.001), 1e-6);
    EXPECT_NEAR (proc.detectors.wideSlowCoef, coef (sr, 0.060), 1e-6);
    EXPECT_NEAR (proc.detectors.transientAttackCoef, coef (sr, 0.0005), 1e-6);
    // The hop version has a single gate coefficient, and it uses the 40 ms release time.
    EXPECT_NEAR (proc.detectors.gateCoefHop, coef (hopRate, 0.040), 1e-5);
    EXPECT_NEAR (proc.detectors.wideFastCoefHop, coef (hopRate, 0.001), 1e-5);
    EXPECT_NEAR (proc.detectors.wideSlowCoefHop, coef (hopRate, 0.060), 1e-5);
    EXPECT_NEAR (proc.detectors.transientAttackCoefHop, coef (hopRate, 0.0005), 1e-5);
}

namespace
{
struct GainComputer : ::testing::Test
{
    // Must be declared before proc, since members are initialised in order and proc refers into
    // it.
    Prepared p { true };
    OrbaneAudioProcessor& proc = p.proc;

    void setBand (int j, float ratio, double levelDbA, double levelDbB)
    {
        // Detector state holds power, so decibels are divided by 10: -30 dB becomes 0.001, an
        // amplitude of about 0.0316.
        proc.correctionRatio[(size_t) j] = ratio;
        proc.detectors.channels[0].bandPower[(size_t) j] = (float) std::pow (10.0, levelDbA / 10.0);
        proc.detectors.channels[1].bandPower[(size_t) j] = (float) std::pow (10.0, levelDbB / 10.0);
    }
};
} // namespace

TEST_F (GainComputer, GatesFollowThresholdAndKneePerChannel)
{
    setBand (0, 2.0f, -24.0, -24.5);
    setBand (1, 2.0f, -30.0, -40.0);
    proc.computeBlockGains (2, -24.0f, 0.0f);
    EXPECT_EQ (proc.detectors.channels[0].gate[0], 1.0f); // exactly at threshold
    EXPECT_EQ (proc.detectors.channels[1].gate[0], 0.0f);

    // With the knee, 6 dB below the threshold leaves the gate a quarter open, while 16 dB below it
    // is still fully closed.
    proc.computeBlockGains (2, -24.0f, 12.0f);
    EXPECT_NEAR (proc.detectors.channels[0].gate[1], 0.25f, 1e-4f);
    EXPECT_EQ (proc.detectors.channels[1].gate[1], 0.0f);
}

TEST_F (GainComputer, DepthRangeClampAndLinkShapeTheGains)
{
    // The ratio is raised to 1 + depth, then range scales the distance from 1: ratio 3 gives 3^0 =
    // 1 and 3^2 = 9 at depths -1 and +1, and 1 + 0.5 * 2 = 2 at half range.
    struct Case
    {
        const char* what;
        float ratio, depthA, depthB, range, clamp, link;
        double levelA, levelB, mean;
        float gainA, gainB;
    } cases[] = {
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

    for (const auto& c : cases)
    {
        setParam (proc, "range", c.range);
        setParam (proc, "clamp", c.clamp);
        // Link moves both gains toward their arithmetic mean: gains 1 and 2 meet at 1.5 when full,
        // and reach 1.25 and 1.75 when half.
        setParam (proc, "stereo_link", c.link);
        // Stored directly, so -5 and 7 reach the calculation, which has to limit them to -1 and
        // +1.
        proc.bandDepthA[0].store (c.depthA);
        proc.bandDepthB[0].store (c.depthB);
        setBand (0, c.ratio, c.levelA, c.levelB);
        // Clamp acts on boosts that lift a band over this mean: 4 * 0.0316 = 0.126 exceeds 0.05,
        // so the boost goes, but 1.5 * 0.0316 = 0.047 stays under 0.5 and is kept.
        proc.meanBandAmp = (float) c.mean;

        // The threshold lies far below the -30 dB levels, so the gates are open and do not affect
        // the gains.
        proc.computeBlockGains (1, -60.0f, 0.0f);

        EXPECT_NEAR (proc.detectors.channels[0].targetGain[0], c.gainA, 1e-5f) << c.what;
        EXPECT_NEAR (proc.detectors.channels[1].targetGain[0], c.gainB, 1e-5f) << c.what;
    }
}
