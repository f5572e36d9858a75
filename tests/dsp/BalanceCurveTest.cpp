// The balance curve: its points and hand-over between threads, the response both engines give
// it on noise, that nothing but mix, null and bypass acts on it, its ramps, and that a flat curve
// (or Curve at 0) leaves the output exactly as without one.

#include "BandLevels.h"
#include "CoreHarness.h"
#include "dsp/BalanceCurve.h"
#include "dsp/MinimumPhaseBank.h"
#include "dsp/MinimumPhaseCurveFit.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

using namespace orbane::test;
using orbane::BalanceCurve;
using orbane::tools::whiteNoise;

namespace
{
/** A smooth curve of the kind learn and match make: two slow waves over log-frequency, up to
    about +-8 dB. */
BalanceCurve wavyCurve (float scale = 1.0f)
{
    BalanceCurve c;
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
    {
        const float octaves = std::log2 (BalanceCurve::pointHz (i) / 20.0f);
        c.gainsDb[(size_t) i] = scale * (5.0f * std::sin (octaves * 3.14159265f / 1.5f) + 3.0f * std::cos (octaves * 3.14159265f / 2.6f));
    }
    return c;
}

/** The wave at 3/4 (up to about +-6 dB) where learn puts its curves, 40 Hz...12.5 kHz, eased
    in and out over half an octave at both ends and flat beyond them. */
BalanceCurve learnLikeCurve()
{
    auto c = wavyCurve (0.75f);
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
    {
        const float hz = BalanceCurve::pointHz (i);
        const float inside = std::min (std::log2 (hz / 40.0f), std::log2 (12500.0f / hz)); // octaves from the nearer edge
        const float ease = inside <= 0.0f ? 0.0f : inside >= 0.5f ? 1.0f : 0.5f - 0.5f * std::cos (2.0f * 3.14159265f * inside);
        c.gainsDb[(size_t) i] *= ease;
    }
    return c;
}

Signal stereoNoise (int n, unsigned seed = 3)
{
    Signal s;
    s.a = whiteNoise (n, 0.25f, seed);
    s.b = whiteNoise (n, 0.25f, seed + 1);
    return s;
}

/** Leaves the moving correction out: no band reaches a threshold of 0 dB. */
void noMovingCorrection (PreparedCore& p) { p.set ("threshold", 0.0f); }

/** Long-term power spectrum (Hann frames of 2^order, half overlap) of x[from, to). */
std::vector<double> powerSpectrum (const std::vector<float>& x, size_t from, size_t to, int order = 14)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> window ((size_t) size), frame ((size_t) (2 * size));
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = 0.5f - 0.5f * std::cos (2.0f * 3.14159265f * (float) i / (float) size);

    std::vector<double> power ((size_t) (size / 2 + 1), 0.0);
    for (size_t start = from; start + (size_t) size <= to; start += (size_t) size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            frame[(size_t) i] = x[start + (size_t) i] * window[(size_t) i];
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (int k = 0; k <= size / 2; ++k)
            power[(size_t) k] += (double) frame[(size_t) k] * frame[(size_t) k];
    }
    return power;
}

/** The response out / in in dB around a frequency (bins within 1/24 octave, at least one). */
double responseDbAt (const std::vector<double>& in, const std::vector<double>& out, double hz, double sr)
{
    const double binHz = sr / (double) (2 * (in.size() - 1));
    const int lo = std::max (1, (int) std::floor (hz * std::pow (2.0, -1.0 / 24.0) / binHz));
    const int hi = std::max (lo, (int) std::ceil (hz * std::pow (2.0, 1.0 / 24.0) / binHz));
    double a = 0.0, b = 0.0;
    for (int k = lo; k <= hi && k < (int) in.size(); ++k)
    {
        a += in[(size_t) k];
        b += out[(size_t) k];
    }
    return 10.0 * std::log10 (b / a);
}

struct Response
{
    std::vector<double> in, out;
    double sr;
    double dbAt (double hz) const { return responseDbAt (in, out, hz, sr); }
};

/** Streams seconds of stereo noise through the core and measures channel A's response, latency
    aligned, after the first second. */
Response measureResponse (PreparedCore& p, double seconds, double sr = 48000.0)
{
    const int n = (int) (seconds * sr);
    const auto in = stereoNoise (n);
    const auto out = p.run (in, 512);
    const int latency = p.core.latencySamples();
    Response r;
    r.sr = sr;
    r.in = powerSpectrum (in.a, (size_t) sr, (size_t) (n - latency));
    std::vector<float> aligned (out.a.begin() + latency, out.a.end());
    r.out = powerSpectrum (aligned, (size_t) sr, aligned.size());
    return r;
}

bool sameBits (const std::vector<float>& x, const std::vector<float>& y)
{
    return x.size() == y.size() && std::memcmp (x.data(), y.data(), x.size() * sizeof (float)) == 0;
}

float maxDifference (const std::vector<float>& x, const std::vector<float>& y, size_t from = 0, size_t to = SIZE_MAX)
{
    float d = 0.0f;
    for (size_t i = from; i < std::min ({ x.size(), y.size(), to }); ++i)
        d = std::max (d, std::abs (x[i] - y[i]));
    return d;
}
} // namespace

//==============================================================================
TEST (BalanceCurve, PointsInterpolationEndsAndLimits)
{
    EXPECT_NEAR (BalanceCurve::pointHz (0), 20.0f, 1e-4f);
    EXPECT_NEAR (BalanceCurve::pointHz (BalanceCurve::kPoints - 1), 20000.0f, 0.05f);
    // At least six points an octave.
    EXPECT_LE (std::log2 (BalanceCurve::pointHz (1) / BalanceCurve::pointHz (0)), 1.0f / 6.0f);

    BalanceCurve c;
    EXPECT_TRUE (c.isFlat());
    c.gainsDb[0] = 4.0f;
    c.gainsDb[30] = 2.0f;
    c.gainsDb[31] = -2.0f;
    c.gainsDb[60] = -6.0f;
    EXPECT_FALSE (c.isFlat());

    struct Case
    {
        float hz, db;
    };
    const Case cases[] = {
        { 20.0f, 4.0f }, { 5.0f, 4.0f }, { 0.0f, 4.0f }, { -3.0f, 4.0f }, { std::nanf (""), 4.0f }, // the low end holds
        { 20000.0f, -6.0f }, { 23000.0f, -6.0f }, { INFINITY, -6.0f },                             // so does the high one
        { BalanceCurve::pointHz (30), 2.0f },
        { std::sqrt (BalanceCurve::pointHz (30) * BalanceCurve::pointHz (31)), 0.0f },             // halfway in log f
        { BalanceCurve::pointHz (45), 0.0f },
    };
    for (const auto& k : cases)
        EXPECT_NEAR (c.gainDbAt (k.hz), k.db, 1e-3f) << k.hz << " Hz";

    EXPECT_EQ (c.largestBoostDb(), 4.0f);
    EXPECT_EQ (c.largestCutDb(), -6.0f);

    BalanceCurve wild;
    const float values[] = { 12.5f, -13.0f, NAN, INFINITY, -INFINITY, 11.99f, -0.0f };
    for (size_t i = 0; i < std::size (values); ++i)
        wild.gainsDb[i] = values[i];
    wild.limit();
    const float limited[] = { 12.0f, -12.0f, 0.0f, 0.0f, 0.0f, 11.99f, 0.0f };
    for (size_t i = 0; i < std::size (limited); ++i)
        EXPECT_EQ (wild.gainsDb[i], limited[i]) << i;
}

TEST (SharedBalanceCurve, HandsOverEachNewCurveOnceWithItsSnapFlag)
{
    orbane::SharedBalanceCurve shared;
    std::uint32_t seen = 0;
    BalanceCurve taken;
    bool snap = true;
    EXPECT_FALSE (shared.takeIfNew (seen, taken, snap)); // nothing published yet

    shared.publish (wavyCurve(), false);
    ASSERT_TRUE (shared.takeIfNew (seen, taken, snap));
    EXPECT_TRUE (taken == wavyCurve());
    EXPECT_FALSE (snap);
    EXPECT_FALSE (shared.takeIfNew (seen, taken, snap)); // taken already

    BalanceCurve loud;
    loud.gainsDb.fill (20.0f);
    shared.publish (loud, true);
    ASSERT_TRUE (shared.takeIfNew (seen, taken, snap));
    EXPECT_TRUE (snap);
    EXPECT_EQ (taken.gainsDb[7], 12.0f); // limited on the way
    EXPECT_TRUE (shared.current() == taken);
}

// A reader never takes a curve half written: every curve published has all points equal.
TEST (SharedBalanceCurve, ConcurrentReaderNeverSeesATornCurve)
{
    orbane::SharedBalanceCurve shared;
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 }, takes { 0 };

    std::thread reader ([&] {
        std::uint32_t seen = 0;
        BalanceCurve c;
        bool snap = false;
        while (! stop.load())
        {
            if (! shared.takeIfNew (seen, c, snap))
                continue;
            takes.fetch_add (1);
            for (float g : c.gainsDb)
                if (g != c.gainsDb[0])
                    torn.fetch_add (1);
        }
    });

    for (int k = 0; k < 20000; ++k)
    {
        BalanceCurve c;
        c.gainsDb.fill ((float) (k % 23) * 0.5f - 5.0f);
        shared.publish (c, (k % 3) == 0);
    }
    // Let the reader see the last one.
    while (takes.load() == 0)
        std::this_thread::yield();
    stop.store (true);
    reader.join();
    EXPECT_EQ (torn.load(), 0);
}

//==============================================================================
// The curve's long-term response on noise: linear phase within 0.5 dB of every point above
// 150 Hz at FFT 4096 and of every point at 16384; minimum phase within 1 dB between its first
// and last band centre.
TEST (BalanceCurveResponse, LinearPhaseFollowsTheCurveOnNoise)
{
    const auto curve = learnLikeCurve();
    for (float fftChoice : { 0.0f, 2.0f })
    {
        SCOPED_TRACE (fftChoice == 0.0f ? "FFT 4096" : "FFT 16384");
        PreparedCore p { true };
        noMovingCorrection (p);
        p.set ("fftsize", fftChoice);
        p.core.setCurve (curve);
        const auto r = measureResponse (p, 12.0);
        const float fromHz = fftChoice == 0.0f ? 150.0f : 0.0f;
        double worst = 0.0;
        for (int i = 0; i < BalanceCurve::kPoints; ++i)
        {
            const float hz = BalanceCurve::pointHz (i);
            if (hz < fromHz || hz > 20000.0f)
                continue;
            const double error = r.dbAt (hz) - curve.gainsDb[(size_t) i];
            worst = std::max (worst, std::abs (error));
            EXPECT_LT (std::abs (error), 0.5) << hz << " Hz: " << r.dbAt (hz) << " dB for " << curve.gainsDb[(size_t) i];
        }
        RecordProperty (fftChoice == 0.0f ? "worst_4096" : "worst_16384", std::to_string (worst));
    }
}

TEST (BalanceCurveResponse, MinimumPhaseFollowsTheCurveOnNoise)
{
    const auto curve = learnLikeCurve();
    for (float bands : { 32.0f, 64.0f, 128.0f })
    {
        SCOPED_TRACE (std::to_string ((int) bands) + " bands");
        PreparedCore p { false };
        noMovingCorrection (p);
        p.set ("bands", bands);
        p.core.setCurve (curve);
        const auto r = measureResponse (p, 12.0);
        const float low = orbane::bandCentreHz (0, (int) bands), high = orbane::bandCentreHz ((int) bands - 1, (int) bands);
        double worst = 0.0;
        for (int i = 0; i < BalanceCurve::kPoints; ++i)
        {
            const float hz = BalanceCurve::pointHz (i);
            if (hz < low || hz > high)
                continue;
            const double error = r.dbAt (hz) - curve.gainsDb[(size_t) i];
            worst = std::max (worst, std::abs (error));
            EXPECT_LT (std::abs (error), 1.0) << hz << " Hz: " << r.dbAt (hz) << " dB for " << curve.gainsDb[(size_t) i];
        }
        RecordProperty ("worst_" + std::to_string ((int) bands), std::to_string (worst));
    }
}

//==============================================================================
// A flat curve, or any curve at Curve 0, gives exactly the output without one; so does a curve
// set back to flat, once it has left the engine.
TEST (BalanceCurveEngines, FlatOrZeroAmountIsBitIdenticalAndACurveLeavesNoTrace)
{
    const auto in = stereoNoise (48000 * 2);
    for (bool linear : { true, false })
    {
        SCOPED_TRACE (linear ? "linear" : "minimum");
        auto setUp = [&] (PreparedCore& p) {
            p.set ("threshold", -40.0f); // the moving correction at work too
            p.set ("tilt", 0.5f);
        };
        PreparedCore plain { linear };
        setUp (plain);
        const auto reference = plain.run (in, 512);

        PreparedCore flat { linear };
        setUp (flat);
        flat.core.setCurve (BalanceCurve {});
        EXPECT_TRUE (sameBits (flat.run (in, 512).a, reference.a));

        PreparedCore zero { linear };
        setUp (zero);
        zero.set ("curve_amount", 0.0f);
        zero.core.setCurve (wavyCurve());
        const auto zeroOut = zero.run (in, 512);
        EXPECT_TRUE (sameBits (zeroOut.a, reference.a));
        EXPECT_TRUE (sameBits (zeroOut.b, reference.b));

        // A curve for the first half second, then flat again: after one frame (or the ramp) and
        // the latency, the output is the plain one bit for bit.
        PreparedCore back { linear };
        setUp (back);
        back.core.setCurve (wavyCurve());
        const int half = 47 * 512; // on a block boundary: minimum phase updates once a block
        Signal first, second;
        first.a.assign (in.a.begin(), in.a.begin() + half);
        first.b.assign (in.b.begin(), in.b.begin() + half);
        second.a.assign (in.a.begin() + half, in.a.end());
        second.b.assign (in.b.begin() + half, in.b.end());
        const auto outFirst = back.run (first, 512);
        EXPECT_GT (maxDifference (outFirst.a, std::vector<float> (reference.a.begin(), reference.a.begin() + half)), 0.01f);
        back.core.setCurve (BalanceCurve {});
        const auto outSecond = back.run (second, 512);
        const size_t settle = (size_t) (2 * back.core.latencySamples() + 8192);
        std::vector<float> tail (outSecond.a.begin() + (long) settle, outSecond.a.end());
        std::vector<float> expected (reference.a.begin() + half + (long) settle, reference.a.end());
        size_t firstDiff = 0;
        while (firstDiff < tail.size() && std::memcmp (&tail[firstDiff], &expected[firstDiff], sizeof (float)) == 0)
            ++firstDiff;
        EXPECT_EQ (firstDiff, tail.size()) << "first difference " << (firstDiff < tail.size() ? tail[firstDiff] - expected[firstDiff] : 0.0f);
    }
}

// Threshold, knee, range and the transient bypass do not reach the curve: with the moving
// correction idle, a transient bypass at full strength on a signal full of onsets gives what no
// transient bypass gives. Mix scales the curve with the rest; null leaves what it adds; bypass
// is the input delayed, bit for bit.
TEST (BalanceCurveEngines, OnlyMixNullAndBypassActOnTheCurve)
{
    const int n = 48000 * 2;
    Signal in = stereoNoise (n, 9);
    for (int i = 0; i < n; i += 6000) // clicks over quiet noise
        for (int k = 0; k < 40; ++k)
        {
            in.a[(size_t) (i + k)] += 0.9f * std::exp (-0.1f * (float) k);
            in.b[(size_t) (i + k)] -= 0.8f * std::exp (-0.1f * (float) k);
        }
    for (auto& x : in.a)
        x *= 0.5f;

    for (bool linear : { true, false })
    {
        SCOPED_TRACE (linear ? "linear" : "minimum");
        auto render = [&] (std::initializer_list<std::pair<const char*, float>> settings, const BalanceCurve& curve) {
            PreparedCore p { linear };
            noMovingCorrection (p);
            for (const auto& [id, v] : settings)
                p.set (id, v);
            p.core.setCurve (curve);
            auto out = p.run (in, 256);
            return std::make_pair (out, p.core.latencySamples());
        };

        // In linear phase the dry signal the fade returns to takes the curve through every other
        // frame (50 % overlap) while the wet one takes it through every frame: the two filter the
        // same curve and agree to about -65 dB of the signal's peak here, not to the last bit.
        const float tolerance = linear ? 1e-3f : 1e-4f;

        const auto [curved, latency] = render ({ { "transient", 0.0f } }, wavyCurve());
        const auto withTransient = render ({ { "transient", 1.0f }, { "range", 0.2f }, { "knee", 12.0f } }, wavyCurve()).first;
        const auto plain = render ({ { "transient", 0.0f } }, BalanceCurve {}).first;
        EXPECT_GT (maxDifference (curved.a, plain.a), 0.05f); // the curve is heard
        EXPECT_LT (maxDifference (withTransient.a, curved.a), tolerance);
        EXPECT_LT (maxDifference (withTransient.b, curved.b), tolerance);

        // Mix 0.5: halfway between the delayed input and the curved output.
        const auto half = render ({ { "transient", 1.0f }, { "mix", 0.5f } }, wavyCurve()).first;
        float mixError = 0.0f;
        for (int i = latency; i < n; ++i)
            mixError = std::max (mixError, std::abs (half.a[(size_t) i] - 0.5f * (curved.a[(size_t) i] + in.a[(size_t) (i - latency)])));
        EXPECT_LT (mixError, tolerance);

        // Null: what the curve adds.
        const auto nulled = render ({ { "transient", 1.0f }, { "null", 1.0f } }, wavyCurve()).first;
        float nullError = 0.0f;
        for (int i = latency; i < n; ++i)
            nullError = std::max (nullError, std::abs (nulled.a[(size_t) i] - (curved.a[(size_t) i] - in.a[(size_t) (i - latency)])));
        EXPECT_LT (nullError, tolerance);

        // Bypass: the input delayed, exactly.
        const auto bypassed = render ({ { "bypass", 1.0f } }, wavyCurve()).first;
        bool exact = true;
        for (int i = 0; i < n; ++i)
        {
            const float expected = i >= latency ? in.b[(size_t) (i - latency)] : 0.0f;
            exact = exact && std::memcmp (&bypassed.b[(size_t) i], &expected, sizeof (float)) == 0;
        }
        EXPECT_TRUE (exact);
    }
}

// Curve at 50 % is the curve with every point halved.
TEST (BalanceCurveEngines, CurveAmountScalesThePointsInDb)
{
    const auto in = stereoNoise (48000);
    for (bool linear : { true, false })
    {
        SCOPED_TRACE (linear ? "linear" : "minimum");
        PreparedCore scaled { linear }, halved { linear };
        scaled.set ("curve_amount", 50.0f);
        scaled.core.setCurve (wavyCurve());
        halved.core.setCurve (wavyCurve (0.5f));
        EXPECT_LT (maxDifference (scaled.run (in, 512).a, halved.run (in, 512).a), 1e-5f);
    }
}

// In minimum phase a change of curve ramps over about 20 ms: the output moves from the old
// curve's to the new one's in even steps, and at once when the change is a snap (a state load).
TEST (BalanceCurveEngines, MinimumPhaseRampsAChangeOverTwentyMillisecondsAndSnapsAStateLoad)
{
    const double sr = 48000.0;
    const int n = 48000;
    const int change = 24000; // a multiple of 64 and of the block
    const auto in = stereoNoise (n, 21);
    Signal head, rest;
    head.a.assign (in.a.begin(), in.a.begin() + change);
    head.b.assign (in.b.begin(), in.b.begin() + change);
    rest.a.assign (in.a.begin() + change, in.a.end());
    rest.b.assign (in.b.begin() + change, in.b.end());

    auto steady = [&] (const BalanceCurve& c) {
        PreparedCore p { false, sr };
        p.core.setCurve (c);
        return p.run (in, 64).a;
    };
    const auto outB = steady (wavyCurve (-0.5f));

    // From one curve to another, and from none: a curve coming on first runs one chunk at zero
    // (the older tap needs the band samples of the step before), then ramps the same way.
    struct Case
    {
        bool fromFlat, snap;
    };
    for (const auto& k : { Case { false, false }, Case { false, true }, Case { true, false }, Case { true, true } })
    {
        const bool snap = k.snap;
        SCOPED_TRACE (std::string (k.fromFlat ? "from flat, " : "") + (snap ? "snap" : "ramp"));
        const auto outA = steady (k.fromFlat ? BalanceCurve {} : wavyCurve());
        PreparedCore p { false, sr };
        p.core.setCurve (k.fromFlat ? BalanceCurve {} : wavyCurve());
        const auto first = p.run (head, 64).a;
        EXPECT_TRUE (sameBits (first, std::vector<float> (outA.begin(), outA.begin() + change)));
        p.core.setCurve (wavyCurve (-0.5f), snap);
        const auto second = p.run (rest, 64).a;

        // The output is outA + t (outB - outA) with t fixed within each 64-sample chunk;
        // estimate t per chunk.
        std::vector<double> t;
        for (int c = 0; c < 40; ++c)
        {
            double num = 0.0, den = 0.0;
            for (int i = c * 64; i < (c + 1) * 64; ++i)
            {
                const double d = outB[(size_t) (change + i)] - outA[(size_t) (change + i)];
                num += (second[(size_t) i] - outA[(size_t) (change + i)]) * d;
                den += d * d;
            }
            t.push_back (num / den);
        }
        const int warmUp = k.fromFlat ? 1 : 0;
        for (size_t c = 0; c < t.size(); ++c)
        {
            // 20 ms at 48 kHz is 15 chunks: t climbs 1/15 a chunk, then stays at 1.
            const int step = (int) c + 1 - warmUp;
            const double expected = step <= 0 ? 0.0 : snap ? 1.0 : std::min (1.0, step / 15.0);
            EXPECT_NEAR (t[c], expected, 0.02) << "chunk " << c;
        }
        EXPECT_LT (maxDifference (std::vector<float> (second.begin() + 4000, second.end()),
                                  std::vector<float> (outB.begin() + change + 4000, outB.end())),
                   1e-5f);
    }
}

// In linear phase a change reaches the frames from the next hop on, so the output moves to the
// new curve's over one frame, and from then on it is the new curve's, bit for bit.
TEST (BalanceCurveEngines, LinearPhaseMovesToANewCurveWithinOneFrame)
{
    const int n = 48000 * 2;
    const int change = 40960; // a multiple of the 1024-sample hop
    const auto in = stereoNoise (n, 33);
    auto run = [&] (bool switches) {
        PreparedCore p { true };
        p.core.setCurve (switches ? wavyCurve() : wavyCurve (-0.5f));
        Signal head, rest;
        head.a.assign (in.a.begin(), in.a.begin() + change);
        head.b.assign (in.b.begin(), in.b.begin() + change);
        rest.a.assign (in.a.begin() + change, in.a.end());
        rest.b.assign (in.b.begin() + change, in.b.end());
        auto out = p.run (head, 512).a;
        if (switches)
            p.core.setCurve (wavyCurve (-0.5f));
        const auto tail = p.run (rest, 512).a;
        out.insert (out.end(), tail.begin(), tail.end());
        return out;
    };
    const auto switched = run (true);
    const auto steadyB = run (false);
    const size_t settled = (size_t) (change + 4096 + 1024);
    EXPECT_GT (maxDifference (switched, steadyB, (size_t) change - 1024, (size_t) change), 0.01f);
    EXPECT_TRUE (sameBits (std::vector<float> (switched.begin() + (long) settled, switched.end()),
                           std::vector<float> (steadyB.begin() + (long) settled, steadyB.end())));

    // No step at the change: the largest sample-to-sample move stays that of the material.
    float largestStep = 0.0f, largestStepBefore = 0.0f;
    for (size_t i = 1; i < switched.size(); ++i)
    {
        const float step = std::abs (switched[i] - switched[i - 1]);
        if (i >= (size_t) change && i < settled)
            largestStep = std::max (largestStep, step);
        else if (i > 8192)
            largestStepBefore = std::max (largestStepBefore, step);
    }
    EXPECT_LT (largestStep, 1.2f * largestStepBefore);
}

// The fit itself: the response its values give, computed from the band-pass coefficients,
// follows the curve between the first and the last band centre.
TEST (MinimumPhaseCurveFit, ModelResponseFollowsTheCurve)
{
    const auto curve = learnLikeCurve();
    for (int bands : { 16, 32, 64, 128 })
    {
        SCOPED_TRACE (std::to_string (bands) + " bands");
        auto bank = std::make_unique<orbane::MinimumPhaseBank>();
        bank->design (48000.0, bands);
        orbane::MinimumPhaseCurveFit fit;
        fit.prepare();
        fit.bind (*bank, bands, 48000.0);
        std::array<float, orbane::kMaxBands> now {}, older {};
        fit.solve (curve, 1.0f, now.data(), older.data());
        double worst = 0.0;
        for (int i = 0; i < BalanceCurve::kPoints; ++i)
        {
            const float hz = BalanceCurve::pointHz (i);
            if (hz < orbane::bandCentreHz (0, bands) || hz > orbane::bandCentreHz (bands - 1, bands))
                continue;
            const double db = 20.0 * std::log10 (std::abs (fit.response (*bank, now.data(), older.data(), hz)));
            worst = std::max (worst, std::abs (db - curve.gainsDb[(size_t) i]));
        }
        RecordProperty ("worst_db_" + std::to_string (bands), std::to_string (worst));
        EXPECT_LT (worst, 1.0);
    }
}
