/*
 * Feeds noise through both engines and compares the output with the input shifted by the reported
 * latency. Where no correction applies, the tests ask for bit-exact equality, or a small rounding
 * error where the signal has passed through the FFT. Where correction applies, they measure band
 * powers over the second half of the signal, after the smoothing has settled. The last tests look
 * inside the engines, at the filter coefficients and at the mapping from FFT bins to bands.
 */
#include "ProcessorHarness.h"
#include "BandLevels.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orbane::test;
using orbane::tools::whiteNoise;

namespace
{
// For mono, channel b stays empty, so callers must not compare it with the output.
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

// Compares the bytes, which is stricter than ==: a -0.0 in the silent lead-in counts as a
// difference from 0.0. Input before sample 0 counts as silence.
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

// Passing the latency as the start leaves out the lead-in, which holds no delayed input yet.
float maxAbs (const std::vector<float>& x, size_t from = 0)
{
    float m = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        m = std::max (m, std::abs (x[i]));
    return m;
}

// Both vectors are indexed by band, and first and last are both included in the spread. With 32
// bands that is 4 to 31.
struct BandBalance
{
    std::vector<double> before, after;
    int first, last;
    double spreadBefore() const { return orbane::tools::bandSpreadDb (before, first, last); }
    double spreadAfter() const { return orbane::tools::bandSpreadDb (after, first, last); }
};

/** Band powers of the input and of the output over the second half, aligned for the latency. */
BandBalance measureBalance (const OrbaneAudioProcessor& proc, const Signal& in, const Signal& out, double sr)
{
    // Latency and band count are read from the processor here, after the caller's process call has
    // run, so they match the output being measured.
    const int n = (int) in.a.size();
    const int latency = proc.getLatencySamples();
    const int bands = proc.activeBands;
    // Both windows hold the same audio: with n = 384000 and latency 4096, input 187904 to 379904
    // comes out at 192000 to 384000.
    return { orbane::tools::measureBandPowers (in.a.data(), n / 2 - latency, n - latency, sr, bands),
             orbane::tools::measureBandPowers (out.a.data(), n / 2, n, sr, bands),
             bands / 8, // bands the measurement resolves well
             bands - 1 };
}

/** Makes the processor correct hard: every band above the gate, fast smoothing. */
void correctEverything (OrbaneAudioProcessor& proc)
{
    setParam (proc, "threshold", -60.0f);
    setParam (proc, "coeff_smooth", 50.0f);
    setParam (proc, "transient", 0.0f);
}
} // namespace

TEST (Engines, BypassGivesTheInputDelayedByTheLatencyBitForBit)
{
    // Block lengths go from one sample to 20000, longer than a 4096 FFT, and include 333 and 77,
    // which do not divide the hop evenly.
    struct Case { bool linear; double rate; int block; bool stereo; int fftIndex; };
    const Case cases[] = {
        { true, 48000.0, 512, true, 0 },   { true, 44100.0, 1, true, 0 },     { true, 8000.0, 20000, false, 0 },
        { true, 192000.0, 333, true, 2 },  { true, 48000.0, 4096, false, 1 }, { false, 48000.0, 512, true, 0 },
        { false, 44100.0, 1, false, 0 },   { false, 8000.0, 20000, true, 0 }, { false, 192000.0, 77, true, 0 },
    };

    for (const auto& c : cases)
    {
        Prepared p { c.linear, c.rate, c.block, c.stereo ? 2 : 1 };
        auto& proc = p.proc;
        // Correction, mix and tilt are all set away from neutral, so a bypass that let one of them
        // through would fail the comparison.
        correctEverything (proc);
        setParam (proc, "fftsize", (float) c.fftIndex);
        setParam (proc, "bypass", 1.0f);
        setParam (proc, "null", 1.0f); // bypass forces null off
        setParam (proc, "mix", 0.5f);
        setParam (proc, "tilt", 1.0f);

        const int latency = c.linear ? 4096 << c.fftIndex : 128;
        // The signal outlasts the latency by at least three blocks and at least 12288 samples, so
        // plenty of real audio comes out after the silent lead-in.
        const auto in = noise (latency + 3 * std::max (c.block, 4096), c.stereo);
        const auto out = process (proc, in, c.block);

        const auto what = ::testing::Message() << (c.linear ? "linear" : "minimum") << " @" << c.rate << " block " << c.block;
        EXPECT_EQ (proc.getLatencySamples(), latency) << what;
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
            Prepared p { linear };
            correctEverything (p.proc);
            setParam (p.proc, "range", 0.0f);
            setParam (p.proc, "null", nullMode ? 1.0f : 0.0f);
            const auto out = process (p.proc, in, 512);

            if (nullMode)
            {
                // The linear-phase engine rebuilds the signal through the FFT and may leave
                // rounding errors. The minimum-phase engine has to cancel exactly at unity gain.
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
            Prepared p { linear };
            correctEverything (p.proc);
            // At mix 0 even the linear-phase engine is held to exact equality, so the dry signal
            // must not pick up FFT rounding.
            setParam (p.proc, "mix", 0.0f);
            setParam (p.proc, "null", nullMode ? 1.0f : 0.0f);
            const auto out = process (p.proc, in, 512);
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
        // Two processors are needed because each carries its own history. They get the same input
        // and settings and differ only in null mode.
        Prepared wet { linear }, diff { linear };
        for (auto* proc : { &wet.proc, &diff.proc })
        {
            correctEverything (*proc);
            setParam (*proc, "mix", 0.7f);
        }
        setParam (diff.proc, "null", 1.0f);

        const auto outWet = process (wet.proc, in, 256);
        const auto outDiff = process (diff.proc, in, 256);
        const int latency = wet.proc.getLatencySamples();

        // null = processed − delayed dry, sample for sample.
        float err = 0.0f;
        // Starts at the latency because i - latency would be negative before it; the first dry
        // sample used is in.a[0].
        for (size_t i = (size_t) latency; i < in.a.size(); ++i)
            err = std::max (err, std::abs (outDiff.a[i] - (outWet.a[i] - in.a[i - (size_t) latency])));
        EXPECT_LT (err, 1e-6f) << linear;
        EXPECT_GT (maxAbs (outDiff.a, (size_t) latency), 0.01f) << linear; // the correction is real
    }
}

TEST (Engines, WhiteNoiseIsBalancedTowardEqualPowerPerBand)
{
    const double sr = 48000.0;
    // Eight seconds, of which measureBalance uses the last four, leaving the first four for the
    // detectors and gains to settle.
    const int n = (int) sr * 8;
    const auto in = noise (n, true, 0.5f, 7);

    for (bool linear : { true, false })
    {
        Prepared p { linear, sr };
        correctEverything (p.proc);
        const auto balance = measureBalance (p.proc, in, process (p.proc, in, 512), sr);
        const double spreadIn = balance.spreadBefore();
        const double spreadOut = balance.spreadAfter();

        // White noise rises 3 dB per octave across log bands: about 8.6 dB spread here.
        EXPECT_GT (spreadIn, 7.0) << linear;
        // The relative limit below matters too: a spread of 7.5 dB at the input would allow only
        // 2.25 dB at the output.
        EXPECT_LT (spreadOut, 2.5) << linear;
        EXPECT_LT (spreadOut, spreadIn * 0.3) << linear;
    }
}

TEST (Engines, PinkNoiseStaysPink)
{
    const double sr = 48000.0;
    const int n = (int) sr * 8;
    Signal in;
    // Pink noise has equal power per octave, so the logarithmic bands start out level and the
    // correction should find almost nothing to change.
    in.a = orbane::tools::pinkNoise (n, 0.5f, 3);
    in.b = orbane::tools::pinkNoise (n, 0.5f, 4);

    for (bool linear : { true, false })
    {
        Prepared p { linear, sr };
        correctEverything (p.proc);
        const auto balance = measureBalance (p.proc, in, process (p.proc, in, 512), sr);
        const auto& before = balance.before;
        const auto& after = balance.after;
        // One past the last band, which is also the full band count that bandCentreHz needs below.
        const int first = balance.first, N = balance.last + 1;

        EXPECT_LT (balance.spreadBefore(), 1.5) << linear;
        EXPECT_LT (balance.spreadAfter(), 1.5) << linear;

        // Each band's level changes by about the same amount (the overall level may shift).
        double meanChange = 0.0;
        // Averages the change in decibels over the measured bands, so a common level shift is not
        // mistaken for a change of balance.
        for (int b = first; b < N; ++b)
            meanChange += orbane::tools::toDb (after[(size_t) b]) - orbane::tools::toDb (before[(size_t) b]);
        meanChange /= (N - first);
        // The band-pass bank narrows toward Nyquist, so the minimum-phase engine's top bands
        // read a little low and get lifted by up to about 2.5 dB; below 10 kHz both engines
        // keep every band within 1.5 dB of the common change.
        for (int b = first; b < N; ++b)
        {
            // With 32 bands the wider limit starts at band 29, the first one centred above 10 kHz.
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
            Prepared p { linear };
            correctEverything (p.proc);
            const int latency = p.proc.getLatencySamples();
            const int n = 48000 * 2;
            auto in = noise (n, true, 0.3f, 11);
            const int hit = 20000;
            in.a[(size_t) hit] = bad;
            // The negated value covers negative infinity as well. Samples 20000 and 20005 fall in
            // the same 256-sample block, so one recovery point serves both channels.
            in.b[(size_t) hit + 5] = -bad;

            const auto out = process (p.proc, in, 256);

            for (size_t i = 0; i < out.a.size(); ++i)
                ASSERT_TRUE (std::isfinite (out.a[i]) && std::isfinite (out.b[i])) << i;

            // Within one latency after the block that carried the bad samples, output is normal
            // audio again: the delayed input with its correction, not silence.
            const int blockEnd = (hit / 256 + 1) * 256;
            // Sample 20000 lies in block 78, which ends at 20224; adding 4096 gives 24320 for
            // linear phase. Reading the input from i - latency then starts at 20224, past both bad
            // samples, so the reference sum stays finite.
            const int from = blockEnd + latency;
            double rmsOut = 0.0, rmsIn = 0.0;
            for (int i = from; i < n; ++i)
            {
                rmsOut += (double) out.a[(size_t) i] * out.a[(size_t) i];
                rmsIn += (double) in.a[(size_t) (i - latency)] * in.a[(size_t) (i - latency)];
            }
            // Both sums run over the same number of samples, so they compare as energies without
            // dividing. The output may lie up to 10 dB below the input.
            EXPECT_GT (rmsOut, 0.1 * rmsIn) << linear;
            // Smoothing feeds each value into the next, so a single NaN kept in this state would
            // never fade out, even if the output were masked.
            for (float v : p.proc.detectors.channels[0].bandPower)
                EXPECT_TRUE (std::isfinite (v));
            for (float v : p.proc.detectors.channels[1].smoothGain)
                EXPECT_TRUE (std::isfinite (v));
        }
}

TEST (Engines, MonoAnalysesChannelAForBothChannels)
{
    for (bool linear : { true, false })
    {
        Prepared p { linear, 48000.0, 512, 1 };
        correctEverything (p.proc);
        const auto out = process (p.proc, noise (30000, false), 512);
        // The powers must be equal exactly, not just close, since both channels' detectors take
        // their values from channel A.
        for (int j = 0; j < p.proc.activeBands; ++j)
            EXPECT_EQ (p.proc.detectors.channels[0].bandPower[(size_t) j], p.proc.detectors.channels[1].bandPower[(size_t) j]) << j;
        EXPECT_GT (maxAbs (out.a), 0.0f);
    }
}

TEST (Engines, MinimumPhaseBandPassesStayBelowNyquist)
{
    Prepared p { false, 8000.0 };
    auto& proc = p.proc;
    const int n = proc.activeBands;
    const float q = orbane::bandPassQ (n);

    for (int j = 0; j < n; ++j)
    {
        // At 8 kHz the upper band centres lie beyond the 4 kHz Nyquist limit, where a band-pass
        // cannot be designed. They are held at 3992 Hz; with 32 bands this applies to bands 25 to
        // 31.
        const float f = std::min (orbane::bandCentreHz (j, n), 3992.0f);
        const auto expected = juce::dsp::IIR::Coefficients<float>::makeBandPass (8000.0, f, q);
        // Both channels run the same coefficients: b0, b1, b2, a1, a2 as the library stores them.
        ASSERT_EQ (expected->coefficients.size(), 5);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (proc.minimumPhase.coefficient (j, k), expected->coefficients[k]) << "band " << j;
    }
}

TEST (Engines, LinearPhaseBinsMapToBandsAndEmptyBandsUseTheirCentreBin)
{
    Prepared p { true, 48000.0 };
    auto& proc = p.proc;
    // The bin numbers below hold only for this FFT size and band count, with bins 48000 / 4096,
    // about 11.7 Hz, apart.
    ASSERT_EQ (proc.fftSize, 4096);
    ASSERT_EQ (proc.activeBands, 32);

    EXPECT_EQ (proc.linearPhase.binToBand (0), -1);    // DC
    EXPECT_EQ (proc.linearPhase.binToBand (1), -1);    // 11.7 Hz
    EXPECT_EQ (proc.linearPhase.binToBand (2), 0);     // 23.4 Hz
    EXPECT_EQ (proc.linearPhase.binToBand (2048), -1); // Nyquist
    EXPECT_EQ (proc.linearPhase.binToBand (1707), -1); // 20004 Hz

    // Band 1 (24.8 ... 30.8 Hz) holds no bin; it is measured at bin 2.
    for (int k = 0; k <= 2048; ++k)
        EXPECT_NE (proc.linearPhase.binToBand (k), 1);
    // The centre, about 27.7 Hz, divided by 11.7 Hz gives 2.36, so the nearest bin is 2, although
    // that bin itself belongs to band 0.
    EXPECT_EQ (proc.linearPhase.bandCentreBin (1), 2);

    // Stays clear of the edges tested above: bin 3 is 35.2 Hz, in band 2, and bin 1699 is about
    // 19.9 kHz, in band 31. The cast rounds down because f is above 20 Hz throughout.
    for (int k = 3; k < 1700; ++k)
    {
        const double f = k * 48000.0 / 4096.0;
        EXPECT_EQ (proc.linearPhase.binToBand (k), (int) (32.0 * std::log (f / 20.0) / std::log (1000.0))) << k;
    }
}
