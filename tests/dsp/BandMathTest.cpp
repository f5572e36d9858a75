#include "dsp/BandMath.h"
#include "dsp/DetectorRules.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

using namespace orbane;

TEST (BandMath, CentresAreLogSpacedAcrossTheAudibleRange)
{
    // Independent: centre of slice j of N on the log axis from 20 Hz to 20 kHz.
    for (int n : { 4, 32, 128 })
        for (int j = 0; j < n; ++j)
        {
            const double expected = 20.0 * std::pow (1000.0, (j + 0.5) / n);
            EXPECT_NEAR (bandCentreHz (j, n), expected, expected * 2e-6) << n << " bands, band " << j;
        }

    EXPECT_NEAR (bandCentreHz (0, 32), 22.28, 0.01);
}

TEST (BandMath, DecibelsHaveAFloorAt96)
{
    struct Case { float x, db; } cases[] = {
        { 1.0f, 0.0f }, { 10.0f, 20.0f }, { 0.1f, -20.0f }, { 1e-5f, -96.0f }, { 0.0f, -96.0f },
        { -1.0f, -96.0f }, { std::nanf (""), -96.0f },
    };
    for (auto c : cases)
        EXPECT_NEAR (dbOf (c.x), c.db, 1e-5f) << c.x;
}

TEST (BandMath, WindowWeightTapersOverOctavesBeyondTheEdges)
{
    // Inside the window, hard edges, and the smoothstep taper: half an octave above a
    // 1-octave taper is the middle of the curve.
    EXPECT_EQ (windowWeightAt (1000.0f, 20.0f, 20000.0f, 0.0f), 1.0f);
    EXPECT_EQ (windowWeightAt (50.0f, 100.0f, 20000.0f, 0.0f), 0.0f);
    EXPECT_EQ (windowWeightAt (15000.0f, 20.0f, 10000.0f, 0.0f), 0.0f);
    EXPECT_NEAR (windowWeightAt (14142.136f, 20.0f, 10000.0f, 1.0f), 0.5f, 1e-5f);
    EXPECT_NEAR (windowWeightAt (70.710678f, 100.0f, 20000.0f, 1.0f), 0.5f, 1e-5f);
    EXPECT_EQ (windowWeightAt (20001.0f, 20.0f, 10000.0f, 1.0f), 0.0f);

    // A quarter of the way into a 2-octave taper: x = 0.25 → 1 - 0.0625 * 2.5.
    const float f = 10000.0f * std::pow (2.0f, 0.5f);
    EXPECT_NEAR (windowWeightAt (f, 20.0f, 10000.0f, 2.0f), 1.0f - 0.0625f * 2.5f, 1e-5f);

    // Crossed edges: above the HPF the LPF edge decides, below it the HPF edge.
    EXPECT_EQ (windowWeightAt (3000.0f, 2000.0f, 1000.0f, 0.0f), 0.0f);
    EXPECT_EQ (windowWeightAt (1500.0f, 2000.0f, 1000.0f, 0.0f), 0.0f);
}

TEST (BandMath, BiquadMagnitudeMatchesTheLibraryResponse)
{
    using Coeffs = juce::dsp::IIR::Coefficients<float>;
    const double sr = 48000.0;
    const juce::dsp::IIR::Coefficients<float>::Ptr designs[] = {
        Coeffs::makeLowShelf (sr, 120.0f, 0.707f, 2.0f),
        Coeffs::makeHighShelf (sr, 8000.0f, 0.707f, 0.5f),
        Coeffs::makePeakFilter (sr, 400.0f, 1.0f, 3.0f),
        Coeffs::makeBandPass (sr, 1000.0f, 4.6f),
    };

    for (const auto& c : designs)
    {
        const float* raw = c->getRawCoefficients();
        const BiquadCoefficients bq { raw[0], raw[1], raw[2], raw[3], raw[4] };
        for (double f : { 30.0, 120.0, 400.0, 1000.0, 5000.0, 15000.0 })
        {
            const double expected = c->getMagnitudeForFrequency (f, sr);
            EXPECT_NEAR (biquadMag (bq, (float) (2.0 * M_PI * f / sr)), expected, 1e-3 * expected + 1e-5) << f;
        }
    }

    // A vanishing denominator reads as unity.
    EXPECT_EQ (biquadMag ({ 0.0f, 0.0f, 0.0f, -2.0f, 1.0f }, 0.0f), 1.0f);
}

TEST (BandMath, BandPassQualityFollowsTheBandWidth)
{
    struct Case { int bands; float q; } cases[] = {
        { 4, 0.51f }, { 16, 2.30f }, { 32, 4.62f }, { 64, 9.26f }, { 82, 11.87f }, { 83, 12.0f }, { 128, 12.0f },
    };
    for (auto c : cases)
    {
        const double r = std::pow (1000.0, 1.0 / c.bands);
        const double q = std::clamp (1.0 / (std::sqrt (r) - 1.0 / std::sqrt (r)), 0.5, 12.0);
        EXPECT_NEAR (bandPassQ (c.bands), q, 1e-4 * q) << c.bands;
        EXPECT_NEAR (bandPassQ (c.bands), c.q, 0.01f) << c.bands;
    }
}

TEST (BandMath, GateFollowsThresholdAndKnee)
{
    auto powerAt = [] (double db) { return (float) std::pow (10.0, db / 10.0); };
    struct Case { double levelDb; float thr, knee, gate; } cases[] = {
        { -24.0, -24.0f, 0.0f, 1.0f },       // hard knee: exactly at threshold is in
        { -24.1, -24.0f, 0.0f, 0.0f },
        { -30.0, -24.0f, 12.0f, 0.25f },     // ((-30 + 36) / 12)^2
        { -36.5, -24.0f, 12.0f, 0.0f },
        { -20.0, -24.0f, 12.0f, 1.0f },
        { -200.0, -60.0f, 0.0f, 0.0f },      // below the silence floor
    };
    for (auto c : cases)
        EXPECT_NEAR (gateFromPower (powerAt (c.levelDb), c.thr, c.knee), c.gate, 1e-4f) << c.levelDb;

    EXPECT_EQ (gateFromPower (std::nanf (""), -60.0f, 0.0f), 0.0f);
}

TEST (DetectorRules, OnePoleStepsFollowTheirFormulas)
{
    // Envelope: attack when rising, release when falling.
    float p = 0.0f;
    rules::powerEnvelope (p, 1.0f, 0.9f, 0.99f);
    EXPECT_FLOAT_EQ (p, 0.1f);
    rules::powerEnvelope (p, 0.0f, 0.9f, 0.99f);
    EXPECT_FLOAT_EQ (p, 0.099f);

    float g = 0.0f;
    rules::smoothGate (g, 1.0f, 0.5f, 0.75f);
    EXPECT_FLOAT_EQ (g, 0.5f);
    rules::smoothGate (g, 0.0f, 0.5f, 0.75f);
    EXPECT_FLOAT_EQ (g, 0.375f);

    float m = 1.0f;
    rules::smoothGain (m, 2.0f, 0.0f); // coefficient 0 follows at once
    EXPECT_EQ (m, 2.0f);
    rules::smoothGain (m, 1.0f, 0.75f);
    EXPECT_FLOAT_EQ (m, 1.75f);

    EXPECT_FLOAT_EQ (rules::transientProtection (0.5f, 0.8f, 0.5f, 0.3f), 0.2f);
    EXPECT_FLOAT_EQ (rules::transientProtection (0.5f, 0.8f, 0.25f, 0.3f), 0.15f);
    EXPECT_EQ (rules::transientProtection (0.0f, 1.0f, 1.0f, 1.0f), 0.0f);
    EXPECT_FLOAT_EQ (rules::appliedGain (2.0f, 0.5f, 0.5f), 1.25f);
    EXPECT_EQ (rules::appliedGain (2.0f, 1.0f, 1.0f), 1.0f);
}

TEST (DetectorRules, TransientLevelRisesOnOnsetsAndStaysInRange)
{
    float fast = 0.0f, slow = 0.0f, level = 0.0f;
    const float cf = 0.5f, cs = 0.99f;
    // A step from silence: fast envelope leads the slow one, so the level rises toward 1.
    for (int i = 0; i < 10; ++i)
        rules::trackTransient ({ fast, slow, level }, 1.0f, cf, cs, 0.0f, 0.999f);
    EXPECT_GT (level, 0.99f);
    EXPECT_LE (level, 1.0f);

    // Steady input: fast and slow meet, the ratio falls to 0 and the level releases.
    for (int i = 0; i < 5000; ++i)
        rules::trackTransient ({ fast, slow, level }, 1.0f, cf, cs, 0.0f, 0.9f);
    EXPECT_LT (level, 0.01f);
    EXPECT_GE (level, 0.0f);

    // Silence keeps the ratio at 0.
    float f2 = 0.0f, s2 = 0.0f, l2 = 0.0f;
    rules::trackTransient ({ f2, s2, l2 }, 0.0f, cf, cs, 0.0f, 0.9f);
    EXPECT_EQ (l2, 0.0f);
}
