// The assistant's measure, its analysis excerpt, rendering through the core and the closed-loop
// search, driven directly (no plug-in, no files).

#include "assistant/ClosedLoop.h"
#include "assistant/CurveFit.h"
#include "assistant/Measure.h"
#include "assistant/Render.h"

#include "ShapedNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <utility>

using orbane::Audio;
namespace as = orbane::assistant;

namespace
{
constexpr double kRate = 48000.0;

using orbane::test::bumpDb;
using orbane::test::shapedNoise;
} // namespace

//==============================================================================
TEST (AssistantMeasure, BumpinessDistanceAndSlopeFollowTheirDefinitions)
{
    const auto& fc = as::thirdOctaveCentresHz();
    ASSERT_EQ (fc.size(), 29u);
    EXPECT_NEAR (fc.front(), 24.8, 0.1);
    EXPECT_NEAR (fc.back(), 16000.0, 1.0);

    std::vector<bool> all (fc.size(), true);
    // A straight line over log-frequency has no bumps, whatever its slope and level.
    std::vector<double> line (fc.size()), bumped (fc.size());
    for (size_t b = 0; b < fc.size(); ++b)
        line[b] = -30.0 - 3.0 * std::log2 (fc[b] / 1000.0);
    EXPECT_NEAR (as::bumpiness (line, all), 0.0, 1e-9);
    EXPECT_NEAR (as::slopeDbPerOctave (line, all), -3.0, 1e-9);

    // Alternating +-2 dB around it: RMS 2 dB (the line through it barely moves).
    for (size_t b = 0; b < fc.size(); ++b)
        bumped[b] = line[b] + (b % 2 == 0 ? 2.0 : -2.0);
    EXPECT_NEAR (as::bumpiness (bumped, all), 2.0, 0.05);

    // Distance ignores a level offset, and counts only the bands in use.
    auto shifted = bumped;
    for (auto& v : shifted)
        v += 7.5;
    EXPECT_NEAR (as::distance (shifted, bumped, all), 0.0, 1e-9);
    EXPECT_NEAR (as::distance (bumped, line, all), 2.0, 0.05);
    auto some = all;
    for (size_t b = 0; b < some.size(); ++b)
        some[b] = b % 2 == 0;
    EXPECT_NEAR (as::distance (bumped, line, some), 0.0, 1e-9);

    // Bands in use: within 40 dB of the loudest.
    std::vector<double> levels { -10.0, -49.9, -50.1, -300.0 };
    EXPECT_EQ (as::bandsInUse (levels), (std::vector<bool> { true, true, false, false }));

    // Bumpiness counts the bands from 40 Hz to 12.5 kHz (39.4 Hz and 12.7 kHz in the base-two
    // series) that are in use: a bump in the outermost bands does not count.
    std::vector<double> flat (fc.size(), -30.0);
    flat[3] = -90.0; // 50 Hz: not in use
    const auto counted = as::bumpinessBands (flat);
    for (size_t b = 0; b < fc.size(); ++b)
        EXPECT_EQ (counted[b], b >= 2 && b <= 27 && b != 3) << fc[b];
    auto outer = flat;
    outer[3] = -30.0;
    outer[0] += 6.0;
    outer[1] -= 6.0;
    outer[28] += 6.0;
    EXPECT_NEAR (as::bumpiness (outer, as::bumpinessBands (outer)), 0.0, 1e-9);
    outer[2] += 6.0;
    EXPECT_GT (as::bumpiness (outer, as::bumpinessBands (outer)), 1.0);
}

TEST (AssistantMeasure, MeasuresTheSpectrumLoudnessAndSteadinessOfAudio)
{
    // Pink-ish noise with a +6 dB bump at 1 kHz: the bump shows in the 1 kHz band.
    const auto flat = shapedNoise (8.0, 1, [] (double) { return 0.0; });
    const auto bumped = shapedNoise (8.0, 1, [] (double f) { return bumpDb (f, 1000.0, 6.0, 0.2); });
    const auto mf = as::measure (flat, { { 0, flat.frames() } });
    const auto mb = as::measure (bumped, { { 0, bumped.frames() } });
    const auto use = as::bandsInUse (mf.bandDb);
    EXPECT_LT (as::bumpiness (mf.bandDb, use), 0.6);
    EXPECT_GT (as::bumpiness (mb.bandDb, use), 1.0);
    const size_t k1000 = 16; // 1 kHz
    EXPECT_NEAR (as::thirdOctaveCentresHz()[k1000], 1000.0, 1e-6);
    EXPECT_GT (mb.bandDb[k1000] - mb.bandDb[k1000 - 4], 3.0);

    // Steady noise: small spreads; the same noise switched on and off every 1.6 s: large ones.
    auto gated = flat;
    for (auto& c : gated.ch)
        for (size_t i = 0; i < c.size(); ++i)
            if ((i / (size_t) (1.6 * kRate)) % 2 == 1)
                c[i] *= 0.1f;
    const auto mg = as::measure (gated, { { 0, gated.frames() } });
    EXPECT_LT (mf.bandSpreadDb[k1000], 1.0);
    EXPECT_GT (as::largestSpreadRise (mf, mg, use), 5.0);

    // Loudness: two channels at -20 dBFS RMS sum to about -17 LUFS (K-weighting lifts the highs
    // a little); the sample peak is what the samples hold.
    EXPECT_NEAR (mf.integratedLufs, -17.0, 2.0);
    float peak = 0.0f;
    for (const auto& c : flat.ch)
        for (float v : c)
            peak = std::max (peak, std::abs (v));
    EXPECT_NEAR (mf.samplePeakDb, 20.0 * std::log10 (peak), 1e-6);

    // Stretches are measured on their own and pooled: the same audio twice over two stretches
    // measures like once; silence measures as silence; stretches past the end are cut.
    Audio twice = flat;
    for (int c = 0; c < 2; ++c)
        twice.ch[c].insert (twice.ch[c].end(), flat.ch[c].begin(), flat.ch[c].end());
    const auto m2 = as::measure (twice, { { 0, flat.frames() }, { flat.frames(), 99 * flat.frames() } });
    for (size_t b = 0; b < mf.bandDb.size(); ++b)
        EXPECT_NEAR (m2.bandDb[b], mf.bandDb[b], 1e-6);
    Audio silent = flat;
    for (auto& c : silent.ch)
        std::fill (c.begin(), c.end(), 0.0f);
    const auto ms = as::measure (silent, { { 0, silent.frames() } });
    EXPECT_LT (ms.integratedLufs, -200.0);
    EXPECT_LT (ms.samplePeakDb, -200.0);
    const auto silentUse = as::bandsInUse (ms.bandDb);
    EXPECT_TRUE (std::none_of (silentUse.begin(), silentUse.end(), [] (bool b) { return b; }));
}

TEST (AssistantMeasure, AMeasurementOfAudioHandedOverBlockByBlockIsTheMeasurementOfAllOfIt)
{
    // Bumpy noise with a loud and a quiet half: spectrum, spread, loudness, range and peak all
    // depend on every sample. Handed over in blocks of any size, with the start left out of all
    // but the peak, it measures as the stored audio does.
    auto a = shapedNoise (12.0, 7, [] (double f) { return bumpDb (f, 300.0, 6.0, 0.3); });
    for (auto& c : a.ch)
        for (size_t i = c.size() / 2; i < c.size(); ++i)
            c[i] *= 0.2f;
    a.ch[1][100] = 0.99f; // the peak lies in the part left out
    struct Case
    {
        size_t skip, block;
    };
    for (const auto& c : { Case { 0, 512 }, Case { 48000, 512 }, Case { 48000, 333 }, Case { 5000, 8192 * 3 + 7 } })
    {
        SCOPED_TRACE (testing::Message() << "skip " << c.skip << ", blocks of " << c.block);
        as::MeasureStream stream (a.sampleRate, a.channels, c.skip);
        for (size_t pos = 0; pos < a.frames(); pos += c.block)
        {
            const size_t n = std::min (c.block, a.frames() - pos);
            stream.add (a.ch[0].data() + pos, a.ch[1].data() + pos, n);
        }
        const auto streamed = stream.finish();
        const auto stored = as::measure (a, { { c.skip, a.frames() } });
        EXPECT_EQ (streamed.bandDb, stored.bandDb);
        EXPECT_EQ (streamed.bandSpreadDb, stored.bandSpreadDb);
        EXPECT_EQ (streamed.integratedLufs, stored.integratedLufs);
        EXPECT_EQ (streamed.rangeLu, stored.rangeLu);
        EXPECT_EQ (streamed.samplePeakDb, as::samplePeakDb (a, { { 0, a.frames() } }));
        EXPECT_NEAR (streamed.samplePeakDb, 20.0 * std::log10 (0.99), 1e-6);
    }
}

TEST (AssistantExcerpt, ChoosesTheLoudestStretchesThatDoNotOverlap)
{
    // 90 s, quiet, with loud passages at 20-32 s and 60-75 s.
    Audio a;
    a.sampleRate = kRate;
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (auto& c : a.ch)
    {
        c.resize ((size_t) (90 * kRate));
        for (size_t i = 0; i < c.size(); ++i)
        {
            const double t = (double) i / kRate;
            const bool loud = (t >= 20.0 && t < 32.0) || (t >= 60.0 && t < 75.0);
            c[i] = u (rng) * (loud ? 0.5f : 0.01f);
        }
    }
    const auto ex = as::chooseExcerpt (a);
    ASSERT_EQ (ex.size(), 3u);
    double total = 0.0;
    for (size_t i = 0; i < ex.size(); ++i)
    {
        total += (double) (ex[i].end - ex[i].start) / kRate;
        if (i > 0)
        {
            EXPECT_GE (ex[i].start, ex[i - 1].end); // in order, no overlap
        }
        EXPECT_GE (ex[i].start, (size_t) (as::kWarmUpSeconds * kRate)); // room for the warm-up
    }
    EXPECT_NEAR (total, 30.0, 1e-9);
    // At least two of them lie mostly in the loud passages.
    int loud = 0;
    for (const auto& s : ex)
    {
        const double mid = 0.5 * (double) (s.start + s.end) / kRate;
        loud += (mid > 20.0 && mid < 32.0) || (mid > 60.0 && mid < 75.0);
    }
    EXPECT_GE (loud, 2);

    // Shorter than three stretches with their warm-up: nearly all of it, after a lead-in.
    Audio shortOne = a;
    for (auto& c : shortOne.ch)
        c.resize ((size_t) (20 * kRate));
    const auto one = as::chooseExcerpt (shortOne);
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one[0].end, shortOne.frames());
    EXPECT_EQ (one[0].start, (size_t) (as::kWarmUpSeconds * kRate));
    Audio tiny = a;
    for (auto& c : tiny.ch)
        c.resize (1000);
    const auto t = as::chooseExcerpt (tiny);
    ASSERT_EQ (t.size(), 1u);
    EXPECT_EQ (t[0].end, 1000u);
    EXPECT_LT (t[0].start, t[0].end);
}

TEST (AssistantRender, BypassedRenderIsTheInputAndStretchesRenderAsPiecesFromSilence)
{
    const auto in = shapedNoise (3.0, 5, [] (double) { return 0.0; });
    for (const float linear : { 1.0f, 0.0f })
    {
        orbane::ParameterValues p;
        p.set ("linphase", linear);
        p.set ("bypass", 1.0f);
        const auto out = as::render (in, p);
        ASSERT_EQ (out.frames(), in.frames());
        EXPECT_TRUE (out.ch[0] == in.ch[0] && out.ch[1] == in.ch[1]) << "linphase " << linear; // latency removed, bit for bit
    }

    // A stretch rendered with its warm-up equals rendering that piece of the input on its own.
    orbane::ParameterValues p;
    p.set ("threshold", -60.0f);
    std::vector<as::Stretch> where;
    const std::vector<as::Stretch> stretches { { 48000, 96000 }, { 110000, 140000 } };
    const auto pieces = as::renderStretches (in, stretches, 0.5, p, where);
    ASSERT_EQ (where.size(), 2u);
    EXPECT_EQ (where[0].start, 24000u);
    EXPECT_EQ (where[0].end, 72000u);
    EXPECT_EQ (where[1].start, 72000u + 24000u);
    Audio second;
    second.sampleRate = kRate;
    for (int c = 0; c < 2; ++c)
        second.ch[c].assign (in.ch[c].begin() + 86000, in.ch[c].begin() + 140000);
    const auto alone = as::render (second, p);
    for (size_t i = 0; i < alone.frames(); ++i)
        ASSERT_EQ (pieces.ch[0][72000 + i], alone.ch[0][i]) << i;
}

//==============================================================================
namespace
{
/** 12 s of noise on a -2 dB/octave slope with a +6 dB bump at 150 Hz and -6 dB at 2.5 kHz
    (short enough that the excerpt is one stretch: the search stays quick). */
const Audio& bumpyMaterial()
{
    static const Audio a = shapedNoise (12.0, 11, [] (double f) {
        return -2.0 * std::log2 (f / 1000.0) + bumpDb (f, 150.0, 6.0, 0.3) + bumpDb (f, 2500.0, -6.0, 0.3);
    });
    return a;
}

/** Learn on the bumpy material with two threads, searched once for the tests that read it. */
const as::SearchResult& learnedOnBumpyMaterial()
{
    static const as::SearchResult r = [] {
        as::SearchOptions o;
        o.threads = 2;
        return as::search (bumpyMaterial(), o);
    }();
    return r;
}

void expectSameSettings (const orbane::ParameterValues& actual, const orbane::ParameterValues& expected)
{
    for (int i = 0; i < orbane::kNumParameters; ++i)
        EXPECT_EQ (actual.get (i), expected.get (i)) << orbane::kParameters[(size_t) i].id;
}
} // namespace

TEST (AssistantSearch, LearnEvensOutBumpsWithinItsConstraintsTheSameWayEveryTime)
{
    const auto& in = bumpyMaterial();
    as::SearchOptions o;
    const auto& r = learnedOnBumpyMaterial();
    ASSERT_TRUE (r.found);
    EXPECT_LT (r.result.bumpinessDb, 0.6 * r.input.bumpinessDb);
    EXPECT_TRUE (r.result.meetsConstraints);
    EXPECT_LE (r.result.peakRiseDb, 2.0);
    EXPECT_LE (std::fabs (r.result.rangeChangeLu), 1.0);
    EXPECT_LE (r.result.spreadRiseDb, 1.5);
    EXPECT_LE (std::fabs (r.result.slopeChangeDbPerOctave), 0.5);
    EXPECT_GT (r.candidates, 50);

    // The chosen list is exactly what differs from the start; engine and FFT size never move.
    orbane::ParameterValues start;
    for (const auto& c : r.chosen)
    {
        const int i = orbane::parameterIndex (c.id);
        ASSERT_GE (i, 0) << c.id;
        EXPECT_NE (r.settings.get (i), start.get (i)) << c.id;
        EXPECT_NE (c.id, "linphase");
        EXPECT_NE (c.id, "fftsize");
        EXPECT_NE (c.id, "bypass");
    }

    // Rendering the chosen settings measures what the search reported.
    const auto again = as::evaluateOnExcerpt (in, r.settings, r.curve);
    EXPECT_EQ (again.bumpinessDb, r.result.bumpinessDb);

    // The curve evens out what the moving correction leaves, inside 40 Hz to 12.5 kHz and the
    // window, and never by more than the curve's limit.
    ASSERT_FALSE (r.curve.isFlat());
    const double low = std::max (40.0, (double) r.settings.get ("hpf_freq"));
    const double high = std::min (12500.0, (double) r.settings.get ("lpf_freq"));
    for (double f = 20.0; f <= 20000.0; f *= 1.02)
        if (f <= low || f >= high)
        {
            EXPECT_EQ (r.curve.gainDbAt ((float) f), 0.0f) << f;
        }
    EXPECT_LE (r.curve.largestBoostDb(), orbane::BalanceCurve::kLimitDb);
    EXPECT_GE (r.curve.largestCutDb(), -orbane::BalanceCurve::kLimitDb);
    const auto flat = as::evaluateOnExcerpt (in, r.settings);
    EXPECT_LT (r.result.bumpinessDb, flat.bumpinessDb - 0.05) << "the curve should even out what the settings leave";

    // Same input, one thread instead of two: the same settings and curve, bit for bit.
    o.threads = 1;
    const auto one = as::search (in, o);
    expectSameSettings (one.settings, r.settings);
    EXPECT_EQ (one.curve, r.curve);
    EXPECT_EQ (one.candidates, r.candidates);
}

TEST (AssistantSearch, TheCheckOverTheWholeInputCanBeLeftToTheCallerAndTurnsDownWhatDoesNotHoldUp)
{
    const auto& in = bumpyMaterial();
    as::SearchOptions o;
    o.threads = 2;
    const auto& checked = learnedOnBumpyMaterial();
    ASSERT_TRUE (checked.found);
    EXPECT_FALSE (checked.wholeCheck.due);

    // Left to the caller: the excerpt's best, then the same check gives the same outcome.
    o.checkOnWhole = false;
    auto deferred = as::search (in, o);
    ASSERT_TRUE (deferred.wholeCheck.due);
    ASSERT_TRUE (deferred.found);
    auto bad = deferred;
    as::checkOnWhole (in, o, deferred);
    EXPECT_FALSE (deferred.wholeCheck.due);
    EXPECT_EQ (deferred.found, checked.found);
    EXPECT_EQ (deferred.failedOnWhole, checked.failedOnWhole);
    EXPECT_EQ (deferred.whole.bumpinessDb, checked.whole.bumpinessDb);
    EXPECT_EQ (deferred.chosen.size(), checked.chosen.size());
    expectSameSettings (deferred.settings, checked.settings);
    EXPECT_EQ (deferred.curve, checked.curve);

    // Settings that make the whole input bumpier (a narrow 12 dB bell in the target, at the range
    // the user set) are turned down: the start comes back, with nothing chosen. A second call has
    // nothing left to check.
    bad.settings = o.start;
    bad.curve = {};
    bad.settings.set ("threshold", -60.0f);
    bad.settings.set ("range", 1.0f);
    bad.settings.set ("lm_freq", 1000.0f);
    bad.settings.set ("lm_gain", 12.0f);
    bad.settings.set ("lm_q", 4.0f);
    o.fixedIds = { "range" };
    as::checkOnWhole (in, o, bad);
    EXPECT_TRUE (bad.failedOnWhole);
    EXPECT_FALSE (bad.found);
    EXPECT_TRUE (bad.chosen.empty());
    EXPECT_TRUE (bad.curve.isFlat());
    EXPECT_GT (bad.whole.bumpinessDb, checked.whole.bumpinessDb);
    expectSameSettings (bad.settings, o.start);
    const auto whole = bad.whole.bumpinessDb;
    as::checkOnWhole (in, o, bad);
    EXPECT_EQ (bad.whole.bumpinessDb, whole);
}

namespace
{
/** The result learned on the bumpy material with other settings and curve, checked over the whole of it. */
as::SearchResult learnedCheckedOnWhole (const orbane::ParameterValues& settings, const orbane::BalanceCurve& curve,
                                        const as::SearchOptions& o)
{
    auto r = learnedOnBumpyMaterial();
    r.settings = settings;
    r.curve = curve;
    r.wholeCheck.due = true;
    as::checkOnWhole (bumpyMaterial(), o, r);
    return r;
}
} // namespace

TEST (AssistantSearch, WhatGoesTooFarOverTheWholeInputIsTakenWithLessRangeAndCurveWhenThatHoldsUp)
{
    const auto& learned = learnedOnBumpyMaterial();
    ASSERT_TRUE (learned.found);
    ASSERT_FALSE (learned.curve.isFlat());
    const int range = orbane::parameterIndex ("range");

    // The whole-input figures of the chosen settings and curve, and of 2/3 of their range and curve.
    const auto checkedWith = learnedCheckedOnWhole;
    const as::SearchOptions plain;
    auto twoThirds = learned.settings;
    twoThirds.set (range, (float) std::floor (learned.settings.get (range) * (2.0 / 3.0) / 0.001 + 0.5) * 0.001f);
    const auto twoThirdsCurve = as::partWay ({}, learned.curve, 2.0 / 3.0);
    const auto full = checkedWith (learned.settings, learned.curve, plain);
    const auto less = checkedWith (twoThirds, twoThirdsCurve, plain);
    ASSERT_FALSE (full.failedOnWhole);
    ASSERT_FALSE (less.failedOnWhole);

    // A limit between the two on a figure the milder version moves less: the full settings go
    // past it, 2/3 of them do not.
    struct Limit
    {
        const char* what;
        double as::Figures::*figure;
        double as::Constraints::*constraint;
    };
    const Limit limits[] = {
        { "slope", &as::Figures::slopeChangeDbPerOctave, &as::Constraints::slopeChangeDbPerOctave },
        { "peak", &as::Figures::peakRiseDb, &as::Constraints::peakRiseDb },
        { "spread", &as::Figures::spreadRiseDb, &as::Constraints::spreadRiseDb },
    };
    const auto separating = std::find_if (std::begin (limits), std::end (limits), [&] (const Limit& l) {
        return std::fabs (less.whole.*l.figure) < std::fabs (full.whole.*l.figure) - 0.01;
    });
    ASSERT_NE (separating, std::end (limits)) << "less range and curve should move some figure less";
    SCOPED_TRACE (separating->what);
    as::SearchOptions strict;
    strict.constraints.*separating->constraint = 0.5 * (std::fabs (full.whole.*separating->figure) + std::fabs (less.whole.*separating->figure));
    const auto milder = checkedWith (learned.settings, learned.curve, strict);
    EXPECT_TRUE (milder.found);
    EXPECT_TRUE (milder.milder);
    EXPECT_FALSE (milder.failedOnWhole);
    EXPECT_TRUE (milder.whole.meetsConstraints);
    EXPECT_LT (milder.whole.bumpinessDb, milder.wholeInput.bumpinessDb);
    EXPECT_EQ (milder.result.bumpinessDb, milder.whole.bumpinessDb);
    // Only the range differs, at a share of what the search chose (on the parameter's grid) that
    // keeps more than the 2/3 that held up (it is aimed just inside the limit), the curve is the
    // same share of the way from the start's, and the figures are theirs over the whole input.
    for (int i = 0; i < orbane::kNumParameters; ++i)
    {
        if (i == range)
            continue;
        EXPECT_EQ (milder.settings.get (i), learned.settings.get (i)) << orbane::kParameters[(size_t) i].id;
    }
    const double share = milder.settings.get (range) / learned.settings.get (range);
    EXPECT_GT (share, 2.0 / 3.0 - 0.01);
    EXPECT_LT (share, 1.0);
    const auto expected = as::partWay ({}, learned.curve, share);
    for (size_t i = 0; i < expected.gainsDb.size(); ++i)
        EXPECT_NEAR (milder.curve.gainsDb[i], expected.gainsDb[i], 0.02) << i;
    EXPECT_LE (std::fabs (milder.whole.*separating->figure), strict.constraints.*separating->constraint);
    EXPECT_EQ (milder.whole.bumpinessDb, checkedWith (milder.settings, milder.curve, plain).whole.bumpinessDb);
    const auto listed = std::find_if (milder.chosen.begin(), milder.chosen.end(), [] (const auto& c) { return c.id == "range"; });
    ASSERT_NE (listed, milder.chosen.end());
    EXPECT_EQ ((float) listed->value, milder.settings.get (range));
}

TEST (AssistantSearch, WhenTheMovingCorrectionDoesNotHoldUpOverTheWholeInputTheCurveAloneCanBeKept)
{
    const auto& learned = learnedOnBumpyMaterial();
    ASSERT_TRUE (learned.found);
    ASSERT_FALSE (learned.curve.isFlat());
    const int range = orbane::parameterIndex ("range");

    auto checkedWith = [&] (const orbane::ParameterValues& settings, const as::SearchOptions& o) {
        return learnedCheckedOnWhole (settings, learned.curve, o);
    };
    // The learned curve beside moving settings that tilt the whole balance (the steepest target,
    // both shelves at their limits, at full range): even a small share of them moves the
    // material's own slope further than learn may, while the curve alone keeps it.
    auto pair = learned.settings;
    pair.set ("threshold", -60.0f);
    pair.set (range, 1.0f);
    pair.set ("tilt", 1.0f);
    pair.set ("ls_gain", 12.0f);
    pair.set ("hs_gain", -12.0f);
    auto still = pair;
    still.set (range, 0.0f);
    const as::SearchOptions plain;
    const auto alone = checkedWith (still, plain);
    ASSERT_FALSE (alone.failedOnWhole);
    ASSERT_TRUE (alone.whole.meetsConstraints);

    const auto r = checkedWith (pair, plain);
    ASSERT_TRUE (r.found);
    EXPECT_TRUE (r.milder);
    EXPECT_FALSE (r.failedOnWhole);
    EXPECT_EQ (r.settings.get (range), 0.0f);
    for (int i = 0; i < orbane::kNumParameters; ++i)
        if (i != range)
        {
            EXPECT_EQ (r.settings.get (i), pair.get (i)) << orbane::kParameters[(size_t) i].id;
        }
    EXPECT_EQ (r.curve, learned.curve);
    EXPECT_EQ (r.whole.bumpinessDb, alone.whole.bumpinessDb);
    EXPECT_LT (r.whole.bumpinessDb, r.wholeInput.bumpinessDb);
    const auto listed = std::find_if (r.chosen.begin(), r.chosen.end(), [] (const auto& c) { return c.id == "range"; });
    ASSERT_NE (listed, r.chosen.end());
    EXPECT_EQ (listed->value, 0.0);

    // With the range the user's own, there is no curve alone to fall back on.
    as::SearchOptions keepRange;
    keepRange.fixedIds = { "range" };
    EXPECT_EQ (checkedWith (pair, keepRange).settings.get (range), 1.0f);
}

TEST (AssistantSearch, KeepsWhatTheUserSetAndStopsWhenAsked)
{
    const auto& in = bumpyMaterial();
    as::SearchOptions o;
    o.start.set ("threshold", -40.0f);
    o.start.set ("range", 0.5f);
    o.start.set ("linphase", 0.0f); // the minimum-phase engine, as the user chose
    o.fixedIds = { "threshold", "range" };
    int calls = 0;
    std::atomic<bool> cancel { false };
    o.cancel = &cancel;
    o.progress = [&] (int done, int planned) {
        ++calls;
        EXPECT_LE (done, planned);
        if (done >= 20)
            cancel = true; // as an editor closing its window would
    };
    const auto r = as::search (in, o);
    EXPECT_TRUE (r.cancelled);
    EXPECT_LT (r.candidates, 40);
    EXPECT_GT (calls, 0);
    EXPECT_EQ (r.settings.get ("threshold"), -40.0f);
    EXPECT_EQ (r.settings.get ("range"), 0.5f);
    EXPECT_EQ (r.settings.get ("linphase"), 0.0f);
}

TEST (AssistantSearch, MatchMovesTowardTheReference)
{
    const auto& in = bumpyMaterial();
    const auto reference = shapedNoise (12.0, 12, [] (double f) { return 1.0 * std::log2 (f / 1000.0); });
    as::SearchOptions o;
    o.goal = as::Goal::match;
    o.reference = &reference;
    const auto r = as::search (in, o);
    ASSERT_TRUE (r.found);
    EXPECT_GT (r.input.distanceDb, 3.0);
    EXPECT_LT (r.result.distanceDb, 0.5 * r.input.distanceDb);
    EXPECT_TRUE (r.result.meetsConstraints);
}

//==============================================================================
namespace
{
/** 14 s: 2 s of faint rumble, then a loud broadband hit at the start of the bumpy material. The
    hit falls in the warm-up the excerpt leaves out. */
const Audio& hitAfterQuiet()
{
    static const Audio a = [] {
        auto start = shapedNoise (2.0, 31, [] (double f) { return f < 200.0 ? 0.0 : -40.0; }, -55.0);
        auto body = bumpyMaterial();
        std::mt19937 rng (5);
        std::uniform_real_distribution<float> u (-1.0f, 1.0f);
        for (int c = 0; c < 2; ++c)
        {
            for (size_t i = 0; i < (size_t) (0.2 * kRate); ++i)
                body.ch[c][i] += 0.5f * u (rng) * std::exp (-(float) i / (float) (0.03 * kRate));
            start.ch[c].insert (start.ch[c].end(), body.ch[c].begin(), body.ch[c].end());
        }
        return start;
    }();
    return a;
}

/** The peak rise after loudness matching of these settings rendered over the whole input from the
    balancer's rest state, and after 2 s of silence, over the input's peak (its start included). */
std::pair<double, double> startPeakRises (const Audio& in, const orbane::ParameterValues& settings, const orbane::BalanceCurve& curve)
{
    const std::vector<as::Stretch> all { { 0, in.frames() } };
    const std::vector<as::Stretch> settled { { std::min ((size_t) (5.0 * kRate), in.frames() / 4), in.frames() } };
    const auto cold = as::render (in, settings, curve);
    const auto gain = as::compare (as::measure (in, settled), as::measure (cold, settled), nullptr).matchGainDb;
    const double inPeak = as::samplePeakDb (in, all);
    return { as::samplePeakDb (cold, all) + gain - inPeak,
             as::samplePeakDb (as::renderAfterSilence (in, as::kOnsetSilenceSeconds, settings, curve), all) + gain - inPeak };
}
} // namespace

TEST (AssistantSearch, AMovingCorrectionThatWinsOnTheExcerptButLosesOverTheWholeInputLeavesTheCurveAlone)
{
    // Loud and bright for 40 s (the excerpt is taken there), then 3 dB quieter and dark for a minute;
    // the reference is plain pink noise. Match's curve, from the whole input, leaves the loud part
    // a little bright and the quiet part a little dark. Moving settings that darken everything
    // (a dark target at full range) then come closer to the reference on the excerpt, and go
    // further from it over the whole input: the curve alone is kept.
    const auto loud = shapedNoise (40.0, 21, [] (double f) { return 2.0 * std::log2 (f / 1000.0); }, -14.0);
    const auto quiet = shapedNoise (60.0, 22, [] (double f) { return -2.0 * std::log2 (f / 1000.0); }, -17.0);
    Audio in = loud;
    for (int c = 0; c < 2; ++c)
        in.ch[c].insert (in.ch[c].end(), quiet.ch[c].begin(), quiet.ch[c].end());
    const auto reference = shapedNoise (20.0, 23, [] (double) { return 0.0; });
    as::SearchOptions o;
    o.goal = as::Goal::match;
    o.reference = &reference;
    o.threads = 2;
    o.checkOnWhole = false;
    auto r = as::search (in, o);
    ASSERT_TRUE (r.found);
    ASSERT_TRUE (r.wholeCheck.due);
    ASSERT_FALSE (r.curve.isFlat());
    for (const auto& c : r.excerpt)
        ASSERT_LE (c.end, loud.frames());

    // The first of a few darker targets that wins on the excerpt.
    auto base = r.settings;
    base.set ("threshold", -60.0f);
    base.set ("range", 1.0f);
    auto alone = base;
    alone.set ("range", 0.0f);
    const auto aloneOnExcerpt = as::evaluateOnExcerpt (in, alone, r.curve, &reference);
    struct Variant
    {
        const char* id;
        float value;
    };
    auto pair = base;
    as::Figures onExcerpt;
    bool wins = false;
    std::string tried;
    for (const auto& v : { Variant { "hs_gain", -2.0f }, Variant { "hs_gain", -4.0f }, Variant { "ls_gain", 2.0f }, Variant { "ls_gain", 4.0f },
                           Variant { "hs_gain", -8.0f } })
    {
        pair = base;
        pair.set (v.id, v.value);
        onExcerpt = as::evaluateOnExcerpt (in, pair, r.curve, &reference);
        tried += std::string (" ") + v.id + "=" + std::to_string (v.value) + ": " + std::to_string (onExcerpt.distanceDb);
        if ((wins = onExcerpt.distanceDb < aloneOnExcerpt.distanceDb - 0.1))
            break;
    }
    ASSERT_TRUE (wins) << "a moving correction should win on the excerpt against " << aloneOnExcerpt.distanceDb << " dB;" << tried;

    r.settings = pair;
    r.result = onExcerpt;
    as::checkOnWhole (in, o, r);
    ASSERT_FALSE (r.failedOnWhole);
    ASSERT_FALSE (r.ranked.empty());
    const auto asChosen = *std::find_if (r.ranked.begin(), r.ranked.end(), [] (const auto& f) {
        return f.kind == as::SearchResult::Finalist::excerptBest;
    });
    EXPECT_GT (asChosen.whole.distanceDb, r.whole.distanceDb + 0.1) << "it should lose over the whole input";
    EXPECT_TRUE (r.found);
    EXPECT_TRUE (r.curveAlone);
    EXPECT_EQ (r.finalist, as::SearchResult::Finalist::curveAlone);
    EXPECT_TRUE (r.milder);
    EXPECT_EQ (r.settings.get ("range"), 0.0f);
    for (int i = 0; i < orbane::kNumParameters; ++i)
        if (i != orbane::parameterIndex ("range"))
        {
            EXPECT_EQ (r.settings.get (i), pair.get (i)) << orbane::kParameters[(size_t) i].id;
        }
    EXPECT_LT (r.whole.distanceDb, 0.5 * r.wholeInput.distanceDb);
    // The excerpt's figure stays reported beside the whole input's.
    EXPECT_EQ (r.excerptBest.distanceDb, onExcerpt.distanceDb);
}

TEST (AssistantOnsets, APeakAtTheStartCountsAndLearnedSettingsDoNotBurstThere)
{
    const auto& in = hitAfterQuiet();

    // Fast, unsmoothed correction in minimum phase at a low threshold: on the excerpt (the warm-up
    // left out) the peak stays low, but the hit at the start bursts far past the limit.
    orbane::ParameterValues bursting;
    bursting.set ("linphase", 0.0f);
    bursting.set ("transient", 0.0f);
    bursting.set ("threshold", -60.0f);
    bursting.set ("attack", 0.5f);
    bursting.set ("coeff_smooth", 0.0f);
    EXPECT_LT (as::evaluateOnExcerpt (in, bursting).peakRiseDb, 2.0);
    const auto [cold, afterSilence] = startPeakRises (in, bursting, {});
    EXPECT_GT (cold, 6.0);
    EXPECT_GT (afterSilence, 6.0);

    // The check over the whole input counts the start: it turns them down (or takes a milder
    // version that keeps the start's peak within the limit).
    as::SearchOptions o;
    o.threads = 2;
    o.start = bursting;
    as::SearchResult r;
    r.found = true;
    r.settings = bursting;
    r.wholeCheck.due = true;
    r.wholeCheck.objectiveBands = as::bandsInside (20.0, 20000.0);
    as::checkOnWhole (in, o, r);
    if (r.found)
    {
        // A milder version holds (one is sought only when the settings fail on the whole input);
        // its figures replace the whole input's.
        EXPECT_TRUE (r.milder);
        EXPECT_LE (r.result.peakRiseDb, 2.0);
    }
    else
    {
        EXPECT_GT (r.whole.peakRiseDb, 2.0);
        EXPECT_GT (r.whole.startPeakRiseDb, 2.0);
    }

    // Learned with the minimum-phase engine, no transient bypass, a fast attack and no coefficient
    // smoothing as the user chose: what the search proposes keeps the start's peak within the
    // limit, from rest and after silence.
    o.start = {};
    for (const char* id : { "linphase", "transient", "attack", "coeff_smooth" })
    {
        o.start.set (id, bursting.get (id));
        o.fixedIds.push_back (id);
    }
    const auto learned = as::search (in, o);
    ASSERT_TRUE (learned.found);
    EXPECT_LE (learned.result.peakRiseDb, 2.0);
    EXPECT_LE (learned.whole.peakRiseDb, 2.0);
    const auto [learnedCold, learnedAfterSilence] = startPeakRises (in, learned.settings, learned.curve);
    EXPECT_LE (learnedCold, 2.05);
    EXPECT_LE (learnedAfterSilence, 2.05);
    EXPECT_LT (learned.whole.bumpinessDb, 0.8 * learned.wholeInput.bumpinessDb);
}
