// Both engines driven through the core: bypass and unity paths bit for bit, null mode, the
// balance they reach on noise, non-finite input, mono analysis and each engine's band layout.

#include "BandLevels.h"
#include "CoreHarness.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace orbane::test;
using orbane::tools::whiteNoise;

namespace
{
Signal noise (int n, bool stereo, float amplitude = 0.5f, unsigned seed = 1)
{
    Signal s;
    s.a = whiteNoise (n, amplitude, seed);
    if (stereo)
        s.b = whiteNoise (n, amplitude, seed + 100);
    return s;
}

/** Largest |out[i] - in[i - delay]| over the whole signal (input before 0 counts as silence). */
float maxDelayedError (const std::vector<float>& out, const std::vector<float>& in, int delay)
{
    float err = 0.0f;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = (int) i >= delay ? in[i - (size_t) delay] : 0.0f;
        err = std::max (err, std::abs (out[i] - expected));
    }
    return err;
}

bool equalsDelayedExactly (const std::vector<float>& out, const std::vector<float>& in, int delay)
{
    for (size_t i = 0; i < out.size(); ++i)
    {
        const float expected = (int) i >= delay ? in[i - (size_t) delay] : 0.0f;
        if (std::memcmp (&out[i], &expected, sizeof (float)) != 0)
            return false;
    }
    return true;
}

float maxAbs (const std::vector<float>& x, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

struct BandBalance
{
    std::vector<double> before, after;
    int first, last;
    double spreadBefore() const { return orbane::tools::bandSpreadDb (before, first, last); }
    double spreadAfter() const { return orbane::tools::bandSpreadDb (after, first, last); }
};

/** Band powers of the input and of the output over the second half, aligned for the latency. */
BandBalance measureBalance (const orbane::Balancer& core, const Signal& in, const Signal& out, double sr)
{
    const int n = (int) in.a.size();
    const int latency = core.latencySamples();
    const int bands = core.bandCount();
    return { orbane::tools::measureBandPowers (in.a.data(), n / 2 - latency, n - latency, sr, bands),
             orbane::tools::measureBandPowers (out.a.data(), n / 2, n, sr, bands),
             bands / 8, // bands the measurement resolves well
             bands - 1 };
}

/** Makes the core correct hard: every band above the gate, fast smoothing. */
void correctEverything (PreparedCore& p)
{
    p.set ("threshold", -60.0f);
    p.set ("coeff_smooth", 50.0f);
    p.set ("transient", 0.0f);
}
} // namespace

TEST (Engines, BypassGivesTheInputDelayedByTheLatencyBitForBit)
{
    struct Case { bool linear; double rate; int block; bool stereo; int fftIndex; };
    const Case cases[] = {
        { true, 48000.0, 512, true, 0 },   { true, 44100.0, 1, true, 0 },     { true, 8000.0, 20000, false, 0 },
        { true, 192000.0, 333, true, 2 },  { true, 48000.0, 4096, false, 1 }, { false, 48000.0, 512, true, 0 },
        { false, 44100.0, 1, false, 0 },   { false, 8000.0, 20000, true, 0 }, { false, 192000.0, 77, true, 0 },
    };

    for (const auto& c : cases)
    {
        PreparedCore p { c.linear, c.rate, c.block };
        correctEverything (p);
        p.set ("fftsize", (float) c.fftIndex);
        p.set ("bypass", 1.0f);
        p.set ("null", 1.0f); // bypass forces null off
        p.set ("mix", 0.5f);
        p.set ("tilt", 1.0f);

        const int latency = c.linear ? 4096 << c.fftIndex : 128;
        const auto in = noise (latency + 3 * std::max (c.block, 4096), c.stereo);
        const auto out = p.run (in, c.block);

        const auto what = ::testing::Message() << (c.linear ? "linear" : "minimum") << " @" << c.rate << " block " << c.block;
        EXPECT_EQ (p.core.latencySamples(), latency) << what;
        EXPECT_TRUE (equalsDelayedExactly (out.a, in.a, latency)) << what;
        if (c.stereo)
        {
            EXPECT_TRUE (equalsDelayedExactly (out.b, in.b, latency)) << what;
        }
    }
}

TEST (Engines, UnityGainsPassTheSignalAndNullToSilence)
{
    for (bool linear : { true, false })
    {
        const int latency = linear ? 4096 : 128;
        const auto in = noise (latency + 20000, true);

        // Range 0 makes every applied gain exactly 1: no correction at all.
        for (bool nullMode : { false, true })
        {
            PreparedCore p { linear };
            correctEverything (p);
            p.set ("range", 0.0f);
            p.set ("null", nullMode ? 1.0f : 0.0f);
            const auto out = p.run (in, 512);

            if (nullMode)
            {
                if (linear)
                    EXPECT_LT (maxAbs (out.a), 1e-5f);
                else
                    EXPECT_EQ (maxAbs (out.a), 0.0f);
            }
            else if (linear)
                EXPECT_LT (maxDelayedError (out.a, in.a, latency), 1e-5f);
            else
                EXPECT_TRUE (equalsDelayedExactly (out.a, in.a, latency));
        }

        // Mix 0: the delayed input, or silence in null mode, whatever the correction.
        for (bool nullMode : { false, true })
        {
            PreparedCore p { linear };
            correctEverything (p);
            p.set ("mix", 0.0f);
            p.set ("null", nullMode ? 1.0f : 0.0f);
            const auto out = p.run (in, 512);
            if (nullMode)
                EXPECT_EQ (maxAbs (out.b), 0.0f) << linear;
            else
                EXPECT_TRUE (equalsDelayedExactly (out.b, in.b, latency)) << linear;
        }
    }
}

TEST (Engines, NullModeOutputsWhatTheCorrectionAdds)
{
    for (bool linear : { true, false })
    {
        const auto in = noise (48000, true);
        PreparedCore wet { linear }, diff { linear };
        for (auto* c : { &wet, &diff })
        {
            correctEverything (*c);
            c->set ("mix", 0.7f);
        }
        diff.set ("null", 1.0f);

        const auto outWet = wet.run (in, 256);
        const auto outDiff = diff.run (in, 256);
        const int latency = wet.core.latencySamples();

        // null = processed − delayed dry, sample for sample.
        float err = 0.0f;
        for (size_t i = (size_t) latency; i < in.a.size(); ++i)
            err = std::max (err, std::abs (outDiff.a[i] - (outWet.a[i] - in.a[i - (size_t) latency])));
        EXPECT_LT (err, 1e-6f) << linear;
        EXPECT_GT (maxAbs (outDiff.a, (size_t) latency), 0.01f) << linear; // the correction is real
    }
}

TEST (Engines, WhiteNoiseIsBalancedTowardEqualPowerPerBand)
{
    const double sr = 48000.0;
    const int n = (int) sr * 8;
    const auto in = noise (n, true, 0.5f, 7);

    for (bool linear : { true, false })
    {
        PreparedCore p { linear, sr };
        correctEverything (p);
        const auto balance = measureBalance (p.core, in, p.run (in, 512), sr);
        const double spreadIn = balance.spreadBefore();
        const double spreadOut = balance.spreadAfter();

        // White noise rises 3 dB per octave across log bands: about 8.6 dB spread here.
        EXPECT_GT (spreadIn, 7.0) << linear;
        EXPECT_LT (spreadOut, 2.5) << linear;
        EXPECT_LT (spreadOut, spreadIn * 0.3) << linear;
    }
}

TEST (Engines, PinkNoiseStaysPink)
{
    const double sr = 48000.0;
    const int n = (int) sr * 8;
    Signal in;
    in.a = orbane::tools::pinkNoise (n, 0.5f, 3);
    in.b = orbane::tools::pinkNoise (n, 0.5f, 4);

    for (bool linear : { true, false })
    {
        PreparedCore p { linear, sr };
        correctEverything (p);
        const auto balance = measureBalance (p.core, in, p.run (in, 512), sr);
        const auto& before = balance.before;
        const auto& after = balance.after;
        const int first = balance.first, N = balance.last + 1;

        EXPECT_LT (balance.spreadBefore(), 1.5) << linear;
        EXPECT_LT (balance.spreadAfter(), 1.5) << linear;

        // Each band's level changes by about the same amount (the overall level may shift).
        double meanChange = 0.0;
        for (int b = first; b < N; ++b)
            meanChange += orbane::tools::toDb (after[(size_t) b]) - orbane::tools::toDb (before[(size_t) b]);
        meanChange /= (N - first);
        // The band-pass bank narrows toward Nyquist, so the minimum-phase engine's top bands
        // read a little low and get lifted by up to about 2.5 dB; below 10 kHz both engines
        // keep every band within 1.5 dB of the common change.
        for (int b = first; b < N; ++b)
        {
            const double tolerance = orbane::bandCentreHz (b, N) < 10000.0f ? 1.5 : 3.0;
            EXPECT_NEAR (orbane::tools::toDb (after[(size_t) b]) - orbane::tools::toDb (before[(size_t) b]), meanChange, tolerance)
                << (linear ? "linear" : "minimum") << " band " << b;
        }
    }
}

TEST (Engines, NonFiniteInputNeverReachesTheOutputAndAudioComesBack)
{
    for (bool linear : { true, false })
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            PreparedCore p { linear };
            correctEverything (p);
            const int latency = p.core.latencySamples();
            const int n = 48000 * 2;
            auto in = noise (n, true, 0.3f, 11);
            const int hit = 20000;
            in.a[(size_t) hit] = bad;
            in.b[(size_t) hit + 5] = -bad;

            const auto out = p.run (in, 256);

            for (size_t i = 0; i < out.a.size(); ++i)
                ASSERT_TRUE (std::isfinite (out.a[i]) && std::isfinite (out.b[i])) << i;

            // Within one latency after the block that carried the bad samples, output is normal
            // audio again: the delayed input with its correction, not silence.
            const int blockEnd = (hit / 256 + 1) * 256;
            const int from = blockEnd + latency;
            double rmsOut = 0.0, rmsIn = 0.0;
            for (int i = from; i < n; ++i)
            {
                rmsOut += (double) out.a[(size_t) i] * out.a[(size_t) i];
                rmsIn += (double) in.a[(size_t) (i - latency)] * in.a[(size_t) (i - latency)];
            }
            EXPECT_GT (rmsOut, 0.1 * rmsIn) << linear;
            for (float v : p.core.detectorState().channels[0].bandPower)
                EXPECT_TRUE (std::isfinite (v));
            for (float v : p.core.detectorState().channels[1].smoothGain)
                EXPECT_TRUE (std::isfinite (v));
        }
}

// One bad sample costs that sample and nothing more: the output is, bit for bit, the output of
// the same input with a 0 in its place, in both engines, whichever channel and block size, with
// a balance curve and Gain Match running too (nothing may be reset or skipped for it).
TEST (Engines, OneNonFiniteInputSampleActsAsAZero)
{
    struct Case
    {
        bool linear;
        bool stereo;
        int channel;
        int block;
        float bad;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        { false, true, 0, 64, nan },  { false, true, 1, 64, -inf }, { false, true, 1, 65536, nan },
        { false, false, 0, 512, inf }, { true, true, 0, 64, nan },   { true, true, 1, 4096, inf },
        { true, true, 0, 65536, -nan }, { true, false, 0, 333, nan },
    };
    orbane::BalanceCurve curve;
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        curve.gainsDb[(size_t) i] = 3.0f * std::sin (0.5f * (float) i);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.linear ? "linear" : "minimum") << (c.stereo ? " stereo" : " mono") << " channel "
                                         << c.channel << " block " << c.block << " value " << c.bad);
        const int n = 48000 * 3;
        const int hit = 70001;
        auto clean = noise (n, c.stereo, 0.3f, 21);
        (c.channel == 0 ? clean.a : clean.b)[(size_t) hit] = 0.0f;
        auto poisoned = clean;
        (c.channel == 0 ? poisoned.a : poisoned.b)[(size_t) hit] = c.bad;

        auto render = [&] (const Signal& in) {
            PreparedCore p { c.linear, 48000.0, 65536 };
            correctEverything (p);
            p.set ("gain_match", 1.0f);
            p.core.setCurve (curve);
            return p.run (in, c.block);
        };
        const auto expected = render (clean);
        const auto out = render (poisoned);
        ASSERT_EQ (out.a.size(), expected.a.size());
        EXPECT_EQ (0, std::memcmp (out.a.data(), expected.a.data(), out.a.size() * sizeof (float)));
        ASSERT_EQ (out.b.size(), expected.b.size());
        if (! out.b.empty())
        {
            EXPECT_EQ (0, std::memcmp (out.b.data(), expected.b.data(), out.b.size() * sizeof (float)));
        }
        EXPECT_GT (maxAbs (out.a), 0.01f);
    }
}

TEST (Engines, MonoAnalysesChannelAForBothChannels)
{
    for (bool linear : { true, false })
    {
        PreparedCore p { linear, 48000.0, 512 };
        correctEverything (p);
        const auto out = p.run (noise (30000, false), 512);
        for (int j = 0; j < p.core.bandCount(); ++j)
            EXPECT_EQ (p.core.detectorState().channels[0].bandPower[(size_t) j], p.core.detectorState().channels[1].bandPower[(size_t) j]) << j;
        EXPECT_GT (maxAbs (out.a), 0.0f);
    }
}

// A mono block is analysed as if channel B carried channel A: its output equals channel A of
// the same block given as two equal channels, bit for bit, in both engines, whatever the block
// sizes, with the stereo controls and a structure change in play.
TEST (Engines, MonoEqualsTwoEqualChannels)
{
    const auto mono = noise (40000, false, 0.4f, 21);
    Signal twin;
    twin.a = mono.a;
    twin.b = mono.a;

    for (bool linear : { true, false })
        for (int block : { 1, 64, 512, 3000 })
        {
            SCOPED_TRACE (::testing::Message() << (linear ? "linear" : "minimum") << ", block " << block);
            PreparedCore single { linear, 48000.0, 3000 }, pair { linear, 48000.0, 3000 };
            for (auto* c : { &single, &pair })
            {
                correctEverything (*c);
                c->set ("stereo_link", 0.5f);
                c->set ("mix", 0.8f);
                c->set ("tilt", 0.4f);
            }

            Signal firstHalf, secondHalf;
            firstHalf.a.assign (mono.a.begin(), mono.a.begin() + 20000);
            secondHalf.a.assign (mono.a.begin() + 20000, mono.a.end());
            Signal twinFirst { firstHalf.a, firstHalf.a }, twinSecond { secondHalf.a, secondHalf.a };

            auto outMono = single.run (firstHalf, block).a;
            auto outPair = pair.run (twinFirst, block);
            // Half way, the band count changes: both rebuild alike.
            single.set ("bands", 48.0f);
            pair.set ("bands", 48.0f);
            const auto restMono = single.run (secondHalf, block).a;
            const auto restPair = pair.run (twinSecond, block);
            outMono.insert (outMono.end(), restMono.begin(), restMono.end());
            outPair.a.insert (outPair.a.end(), restPair.a.begin(), restPair.a.end());
            outPair.b.insert (outPair.b.end(), restPair.b.begin(), restPair.b.end());

            ASSERT_EQ (outMono.size(), outPair.a.size());
            EXPECT_EQ (std::memcmp (outMono.data(), outPair.a.data(), outMono.size() * sizeof (float)), 0);
            EXPECT_EQ (std::memcmp (outPair.a.data(), outPair.b.data(), outMono.size() * sizeof (float)), 0);
            EXPECT_GT (maxAbs (outMono, 30000), 0.01f);

            const auto& dm = single.core.detectorState();
            const auto& dp = pair.core.detectorState();
            for (size_t ch = 0; ch < 2; ++ch)
                for (int j = 0; j < 48; ++j)
                {
                    EXPECT_EQ (dm.channels[ch].bandPower[(size_t) j], dp.channels[ch].bandPower[(size_t) j]) << ch << " " << j;
                    EXPECT_EQ (dm.channels[ch].smoothGain[(size_t) j], dp.channels[ch].smoothGain[(size_t) j]) << ch << " " << j;
                }
        }
}

// The display values are published for the editor only: a core that does not publish them
// (the assistant's renders) gives the same output bit for bit and leaves them untouched.
TEST (Engines, PublishingTheDisplayLeavesTheOutputAlone)
{
    const auto in = noise (30000, true, 0.4f, 23);
    for (bool linear : { true, false })
    {
        PreparedCore shown { linear }, hidden { linear };
        hidden.core.setPublishDisplay (false);
        for (auto* c : { &shown, &hidden })
            correctEverything (*c);

        const auto a = shown.run (in, 512);
        const auto b = hidden.run (in, 512);
        EXPECT_EQ (std::memcmp (a.a.data(), b.a.data(), a.a.size() * sizeof (float)), 0) << linear;
        EXPECT_EQ (std::memcmp (a.b.data(), b.b.data(), a.b.size() * sizeof (float)), 0) << linear;

        EXPECT_GT (shown.core.display.inputDbA[10].load(), -60.0f) << linear;
        for (int j = 0; j < 32; ++j)
        {
            EXPECT_EQ (hidden.core.display.inputDbA[(size_t) j].load(), -96.0f) << j;
            EXPECT_EQ (hidden.core.display.correctionDb[(size_t) j].load(), 0.0f) << j;
        }
    }
}

TEST (Engines, MinimumPhaseBandPassesStayBelowNyquist)
{
    PreparedCore p { false, 8000.0 };
    auto& core = p.core;
    const int n = core.bandCount();
    const float q = orbane::bandPassQ (n);

    for (int j = 0; j < n; ++j)
    {
        const float f = std::min (orbane::bandCentreHz (j, n), 3992.0f);
        const auto expected = juce::dsp::IIR::Coefficients<float>::makeBandPass (8000.0, f, q);
        // Both channels run the same coefficients: b0, b1, b2, a1, a2 as the library stores them.
        ASSERT_EQ (expected->coefficients.size(), 5);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (core.minimumPhaseEngine().coefficient (j, k), expected->coefficients[k]) << "band " << j;
    }
}

TEST (Engines, LinearPhaseBinsMapToBandsAndEmptyBandsUseTheirCentreBin)
{
    PreparedCore p { true, 48000.0 };
    const auto& core = p.core;
    ASSERT_EQ (core.frameSize(), 4096);
    ASSERT_EQ (core.bandCount(), 32);

    EXPECT_EQ (core.linearEngine().binToBand (0), -1);    // DC
    EXPECT_EQ (core.linearEngine().binToBand (1), -1);    // 11.7 Hz
    EXPECT_EQ (core.linearEngine().binToBand (2), 0);     // 23.4 Hz
    EXPECT_EQ (core.linearEngine().binToBand (2048), -1); // Nyquist
    EXPECT_EQ (core.linearEngine().binToBand (1707), -1); // 20004 Hz

    // Band 1 (24.8 ... 30.8 Hz) holds no bin; it is measured at bin 2.
    for (int k = 0; k <= 2048; ++k)
        EXPECT_NE (core.linearEngine().binToBand (k), 1);
    EXPECT_EQ (core.linearEngine().bandCentreBin (1), 2);

    for (int k = 3; k < 1700; ++k)
    {
        const double f = k * 48000.0 / 4096.0;
        EXPECT_EQ (core.linearEngine().binToBand (k), (int) (32.0 * std::log (f / 20.0) / std::log (1000.0))) << k;
    }
}
