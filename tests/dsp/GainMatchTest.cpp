// Gain Match: the loudness meter's weighting, what it measures (the input aligned by the latency,
// the gates), how the gain moves (glide, hold, limit, off), and the core around it: bypass and
// null untouched, off leaves no trace, a new configuration causes no excursion.

#include "BandLevels.h"
#include "CoreHarness.h"
#include "dsp/GainMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

using orbane::GainMatch;
using namespace orbane::test;

namespace
{
constexpr double kPi = 3.14159265358979323846;

double responseDb (const GainMatch::Biquad& c, double hz, double rate)
{
    const auto z = std::polar (1.0, -2.0 * kPi * hz / rate); // z^-1
    const auto num = c[0] + c[1] * z + c[2] * z * z;
    const auto den = 1.0 + c[3] * z + c[4] * z * z;
    return 20.0 * std::log10 (std::abs (num / den));
}

/** Noise whose level jumps every 100 ms or so (by up to 30 dB), so that blocks taken at the
    wrong place measure something else. */
std::vector<float> burstyNoise (size_t n, double rate, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    std::uniform_real_distribution<float> level (-30.0f, 0.0f);
    const size_t segment = (size_t) (rate * 0.137);
    std::vector<float> out (n);
    float gain = 1.0f;
    for (size_t i = 0; i < n; ++i)
    {
        if (i % segment == 0)
            gain = std::pow (10.0f, level (rng) / 20.0f);
        out[i] = gain * noise (rng);
    }
    return out;
}

/** Drives a GainMatch as the core would: `out` is `in` delayed by `delay` and scaled by
    `scale`; returns the processed output and the applied gain after every block. */
struct Driven
{
    std::vector<float> a, b;
    std::vector<float> gainDb;
};

struct Drive
{
    double rate = 48000.0;
    int delay = 4096;
    int told = -1;    // the latency the meter is told (-1: the true delay)
    int block = 512;
    bool mono = false;
    float scale = 0.5f;
};

Driven drive (GainMatch& gm, const std::vector<float>& inA, const std::vector<float>& inB, const Drive& d,
              bool on = true, bool measuring = true)
{
    const size_t n = inA.size();
    Driven r;
    r.a.assign (n, 0.0f);
    r.b.assign (n, 0.0f);
    for (size_t i = (size_t) d.delay; i < n; ++i)
    {
        r.a[i] = inA[i - (size_t) d.delay] * d.scale;
        r.b[i] = inB[i - (size_t) d.delay] * d.scale;
    }
    for (size_t pos = 0; pos < n; pos += (size_t) d.block)
    {
        const int len = (int) std::min ((size_t) d.block, n - pos);
        gm.process (inA.data() + pos, d.mono ? nullptr : inB.data() + pos, r.a.data() + pos,
                    d.mono ? nullptr : r.b.data() + pos, len, on, measuring);
        r.gainDb.push_back (gm.appliedGainDb());
    }
    return r;
}

std::unique_ptr<GainMatch> prepared (const Drive& d)
{
    auto gm = std::make_unique<GainMatch>();
    gm->prepare (d.rate, 16384);
    gm->restart (d.told >= 0 ? d.told : d.delay);
    return gm;
}

const double kSixDb = 20.0 * std::log10 (2.0);

Signal pinkStereo (double seconds, unsigned seed)
{
    const int n = (int) (seconds * 48000.0);
    return { orbane::tools::pinkNoise (n, 0.2f, seed), orbane::tools::pinkNoise (n, 0.2f, seed + 1) };
}
} // namespace

//==============================================================================
TEST (GainMatch, WeightingIsTheLoudnessStandardsAtEveryRate)
{
    // The coefficients the standard lists for 48 kHz.
    const auto shelf = GainMatch::shelfFor (48000.0);
    const auto hp = GainMatch::highPassFor (48000.0);
    const double listedShelf[5] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
    const double listedHp[5] = { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (shelf[i], listedShelf[i], 1.0e-6) << i;
        EXPECT_NEAR (hp[i], listedHp[i], 1.0e-6) << i;
    }

    // Other rates give the same response where both rates can carry it.
    for (double rate : { 22050.0, 44100.0, 88200.0, 96000.0, 192000.0 })
        for (double hz : { 20.0, 38.0, 100.0, 1000.0, 1681.0, 4000.0, 9000.0 })
        {
            const double ref = responseDb (shelf, hz, 48000.0) + responseDb (hp, hz, 48000.0);
            const double got = responseDb (GainMatch::shelfFor (rate), hz, rate) + responseDb (GainMatch::highPassFor (rate), hz, rate);
            EXPECT_NEAR (got, ref, hz > 0.25 * rate ? 0.3 : rate < 44100.0 ? 0.1 : 0.05) << rate << " Hz rate, " << hz << " Hz";
        }

    // A rate too low for the shelf keeps a finite, stable weighting.
    for (double rate : { 1000.0, 3000.0 })
        for (const auto& c : { GainMatch::shelfFor (rate), GainMatch::highPassFor (rate) })
        {
            EXPECT_TRUE (std::isfinite (c[3]) && std::isfinite (c[4]));
            EXPECT_LT (std::fabs (c[4]), 1.0) << rate;
        }
}

TEST (GainMatch, MeasuresAgainstTheInputAlignedByTheLatency)
{
    const double rate = 48000.0;
    const auto inA = burstyNoise ((size_t) (12 * rate), rate, 1);
    const auto inB = burstyNoise ((size_t) (12 * rate), rate, 2);

    struct Case { int delay; int block; bool mono; double sampleRate; };
    for (const auto& c : { Case { 4096, 512, false, rate }, Case { 128, 1, false, rate }, Case { 16384, 4410, false, rate },
                           Case { 1024, 333, true, rate }, Case { 4096, 64, false, 44100.0 }, Case { 16384, 512, false, 8000.0 } })
    {
        SCOPED_TRACE (testing::Message() << "delay " << c.delay << ", block " << c.block << (c.mono ? ", mono" : "")
                                         << ", rate " << c.sampleRate);
        Drive d;
        d.delay = c.delay;
        d.block = c.block;
        d.mono = c.mono;
        d.rate = c.sampleRate;
        auto gm = prepared (d);
        const auto r = drive (*gm, inA, inB, d);

        // The output is the input at half the level, whatever the input does from block to
        // block: every block measures 6.02 dB.
        EXPECT_NEAR (gm->targetGainDb(), kSixDb, 0.01);
        EXPECT_EQ (gm->countedBlocks(), GainMatch::kWindowBlocks);
        // Starts at 0 dB, rises without overshoot, and is there after ten time constants.
        EXPECT_LT (r.gainDb.front(), 0.5f);
        for (size_t i = 1; i < r.gainDb.size(); ++i)
            ASSERT_GE (r.gainDb[i], r.gainDb[i - 1]) << i;
        EXPECT_NEAR (r.gainDb.back(), kSixDb, 0.01);
        const size_t last = inA.size() - 1;
        EXPECT_NEAR (r.a[last] / inA[last - (size_t) c.delay], std::pow (10.0, r.gainDb.back() / 20.0) * 0.5, 1.0e-3);
    }

    // Told the wrong latency, the same signal measures more than 0.01 dB off: the tolerance
    // above sees the alignment.
    Drive wrong;
    wrong.told = 0;
    auto gm = prepared (wrong);
    drive (*gm, inA, inB, wrong);
    EXPECT_GT (std::fabs (gm->targetGainDb() - kSixDb), 0.05);
}

TEST (GainMatch, GatesAndLimits)
{
    const double rate = 48000.0;
    const size_t n = (size_t) (8 * rate);
    auto noise = [&] (unsigned seed, float level) {
        std::mt19937 rng (seed);
        std::normal_distribution<float> dist (0.0f, level);
        std::vector<float> v (n);
        for (auto& x : v)
            x = dist (rng);
        return v;
    };

    struct Case { const char* what; float inputLevel; float scale; double expectDb; int expectBlocks; };
    for (const auto& c : { Case { "a much quieter output: the limit", 0.1f, 0.01f, 12.0, 30 },
                           Case { "a much louder output: the limit", 0.1f, 100.0f, -12.0, 30 },
                           Case { "input below -70 LUFS counts nothing", 1.0e-4f, 0.5f, 0.0, 0 } })
    {
        SCOPED_TRACE (c.what);
        Drive d;
        d.scale = c.scale;
        auto gm = prepared (d);
        const auto r = drive (*gm, noise (1, c.inputLevel), noise (2, c.inputLevel), d);
        EXPECT_NEAR (gm->targetGainDb(), c.expectDb, 0.01);
        EXPECT_NEAR (r.gainDb.back(), c.expectDb, 0.05);
        EXPECT_EQ (gm->countedBlocks(), c.expectBlocks);
    }

    // Half-second stretches, loud (the output at half the level) and 25 dB quieter (the output at
    // the input's level): the relative gate leaves the quiet blocks out of the measure.
    {
        auto a = noise (3, 0.1f), b = noise (4, 0.1f);
        std::vector<float> outA (n, 0.0f), outB (n, 0.0f);
        const size_t half = (size_t) (rate / 2);
        for (size_t i = 0; i < n; ++i)
        {
            const bool quiet = (i / half) % 2 == 1;
            const float level = quiet ? 0.056f : 1.0f;
            a[i] *= level;
            b[i] *= level;
            outA[i] = a[i] * (quiet ? 1.0f : 0.5f);
            outB[i] = b[i] * (quiet ? 1.0f : 0.5f);
        }
        GainMatch gm;
        gm.prepare (rate, 0);
        gm.restart (0);
        for (size_t pos = 0; pos < n; pos += 480) // blocks lined up with the meter's
            gm.process (a.data() + pos, b.data() + pos, outA.data() + pos, outB.data() + pos, 480, true, true);
        EXPECT_NEAR (gm.targetGainDb(), kSixDb, 0.01);
    }
}

TEST (GainMatch, HoldsThroughSilenceAndBypassThenGlidesBackWhenSwitchedOff)
{
    const double rate = 48000.0;
    Drive d;
    auto gm = prepared (d);

    // Ten seconds of music-like noise, then five of silence.
    auto inA = burstyNoise ((size_t) (10 * rate), rate, 5), inB = burstyNoise ((size_t) (10 * rate), rate, 6);
    inA.resize ((size_t) (15 * rate), 0.0f);
    inB.resize ((size_t) (15 * rate), 0.0f);
    auto r = drive (*gm, inA, inB, d);
    const float settled = r.gainDb[(size_t) (10 * rate) / 512];
    ASSERT_NEAR (settled, kSixDb, 0.02);
    EXPECT_NEAR (r.gainDb.back(), settled, 1.0e-3);
    EXPECT_EQ (r.gainDb.back(), r.gainDb[(size_t) (11 * rate) / 512]) << "still while nothing counts";

    // Five seconds of bypass, with the output at a quarter of the level: the gain holds, and the
    // audio is left as it is.
    Drive quarter = d;
    quarter.scale = 0.25f;
    const auto held = gm->appliedGainDb();
    r = drive (*gm, std::vector<float> (inA.begin(), inA.begin() + (long) (5 * rate)),
               std::vector<float> (inB.begin(), inB.begin() + (long) (5 * rate)), quarter, true, false);
    EXPECT_EQ (gm->appliedGainDb(), held);
    for (size_t i = (size_t) d.delay; i < r.a.size(); ++i)
        ASSERT_EQ (r.a[i], inA[i - (size_t) d.delay] * 0.25f) << i;

    // Switched off, it glides back to 0 dB in small steps, then leaves the audio alone.
    std::vector<float> ones ((size_t) (15 * rate), 0.25f);
    std::vector<float> outA = ones, outB = ones;
    for (size_t pos = 0; pos < ones.size(); pos += 512)
        gm->process (ones.data() + pos, ones.data() + pos, outA.data() + pos, outB.data() + pos,
                     (int) std::min<size_t> (512, ones.size() - pos), false, true);
    EXPECT_EQ (gm->appliedGainDb(), 0.0f);
    EXPECT_FALSE (gm->busy (false));
    double largestStep = 0.0;
    for (size_t i = 1; i < outA.size(); ++i)
        largestStep = std::max (largestStep, (double) std::fabs (outA[i] - outA[i - 1]) / 0.25);
    EXPECT_LT (largestStep, 1.0e-4) << "a click where the gain steps";
    EXPECT_GT (outA.front(), 0.25f * 1.9f);
    EXPECT_EQ (outA.back(), 0.25f);
}

TEST (GainMatch, NonFiniteSamplesMakeTheMeterStartOver)
{
    const double rate = 48000.0;
    Drive d;
    auto gm = prepared (d);
    auto inA = burstyNoise ((size_t) (8 * rate), rate, 7), inB = burstyNoise ((size_t) (8 * rate), rate, 8);
    inA[(size_t) (2 * rate)] = std::numeric_limits<float>::quiet_NaN();
    inB[(size_t) (3 * rate)] = std::numeric_limits<float>::infinity();
    const auto r = drive (*gm, inA, inB, d);
    for (float g : r.gainDb)
        ASSERT_TRUE (std::isfinite (g));
    EXPECT_NEAR (gm->targetGainDb(), kSixDb, 0.01);
}

//==============================================================================
// The core around it.
TEST (CoreGainMatch, BypassAndNullStayExactAndOffLeavesNoTrace)
{
    const auto signal = pinkStereo (24.0, 11);
    for (bool linear : { true, false })
    {
        SCOPED_TRACE (linear ? "linear phase" : "minimum phase");

        // Bypassed with Gain Match on: the input delayed by the latency, bit for bit.
        {
            PreparedCore p { linear };
            p.set ("gain_match", 1.0f);
            p.set ("bypass", 1.0f);
            const auto out = p.run (signal, 512);
            const int latency = p.core.latencySamples();
            for (size_t i = (size_t) latency; i < out.a.size(); i += 97)
                ASSERT_EQ (out.a[i], signal.a[i - (size_t) latency]) << i;
        }

        // Null with Gain Match on equals null without it.
        {
            PreparedCore on { linear }, off { linear };
            on.set ("gain_match", 1.0f);
            for (auto* p : { &on, &off })
            {
                p->set ("null", 1.0f);
                p->set ("threshold", -50.0f);
            }
            EXPECT_EQ (on.run (signal, 512).a, off.run (signal, 512).a);
        }

        // On for four seconds with a strong setting, then off: once the gain is back at 0 dB
        // the output is exactly what it would have been had it never been on.
        {
            PreparedCore once { linear }, never { linear };
            for (auto* p : { &once, &never })
            {
                p->set ("threshold", -60.0f);
                p->set ("ls_gain", 6.0f);
            }
            once.set ("gain_match", 1.0f);
            const size_t split = 48000 * 4;
            Signal first { { signal.a.begin(), signal.a.begin() + (long) split }, { signal.b.begin(), signal.b.begin() + (long) split } };
            Signal rest { { signal.a.begin() + (long) split, signal.a.end() }, { signal.b.begin() + (long) split, signal.b.end() } };
            once.run (first, 512);
            never.run (first, 512);
            EXPECT_GT (std::fabs (once.core.gainMatchDb()), 0.3f) << "the setting moves the loudness";
            once.set ("gain_match", 0.0f);
            const auto a = once.run (rest, 512), b = never.run (rest, 512);
            EXPECT_EQ (once.core.gainMatchDb(), 0.0f);
            const size_t tail = 48000 * 3;
            EXPECT_TRUE (std::equal (a.a.end() - (long) tail, a.a.end(), b.a.end() - (long) tail));
            EXPECT_TRUE (std::equal (a.b.end() - (long) tail, a.b.end(), b.b.end() - (long) tail));
        }
    }
}

TEST (CoreGainMatch, ANewConfigurationCausesNoExcursion)
{
    const auto in = pinkStereo (16.0, 12);
    for (bool linear : { true, false })
    {
        SCOPED_TRACE (linear ? "linear phase" : "minimum phase");
        PreparedCore p { linear };
        p.set ("gain_match", 1.0f);
        p.set ("threshold", -60.0f);
        p.set ("tilt", 0.5f);
        p.set ("ls_gain", 6.0f);
        std::vector<float> a ((size_t) 512), b ((size_t) 512);
        float* channels[2] = { a.data(), b.data() };
        float before = 0.0f, low = 100.0f, high = -100.0f;
        for (size_t pos = 0; pos + 512 <= in.a.size(); pos += 512)
        {
            if (pos == 48000 * 8)
            {
                before = p.core.gainMatchDb();
                p.set ("bands", 64.0f);
                if (linear)
                    p.set ("fftsize", 1.0f);
            }
            std::copy (in.a.begin() + (long) pos, in.a.begin() + (long) pos + 512, a.begin());
            std::copy (in.b.begin() + (long) pos, in.b.begin() + (long) pos + 512, b.begin());
            p.core.process (channels, 2, 512, p.params);
            if (pos >= 48000 * 8)
            {
                low = std::min (low, p.core.gainMatchDb());
                high = std::max (high, p.core.gainMatchDb());
            }
        }
        EXPECT_GT (std::fabs (before), 0.3f);
        EXPECT_GT (low, before - 1.0f);
        EXPECT_LT (high, before + 1.0f);
    }
}
