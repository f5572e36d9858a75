// The balance curve the assistant derives from rendered output (CurveFit.h), renders that carry a
// curve, and the peaks at onsets, driven directly (no plug-in, no files).

#include "assistant/ClosedLoop.h"
#include "assistant/CurveFit.h"
#include "assistant/Measure.h"
#include "assistant/Render.h"

#include "ShapedNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using orbane::Audio;
using orbane::BalanceCurve;
namespace as = orbane::assistant;

namespace
{
constexpr double kRate = 48000.0;

using orbane::test::bumpDb;
using orbane::test::shapedNoise;

/** Log-spaced frequencies from 20 Hz to 20 kHz, 48 per octave. */
std::vector<double> fineGrid()
{
    std::vector<double> f;
    for (double hz = 20.0; hz <= 20000.0; hz *= std::pow (2.0, 1.0 / 48.0))
        f.push_back (hz);
    return f;
}

/** The band levels with the curve's gain at each band centre added. */
std::vector<double> withCurve (const std::vector<double>& levels, const BalanceCurve& curve)
{
    auto out = levels;
    for (size_t b = 0; b < out.size(); ++b)
        out[b] += curve.gainDbAt ((float) as::thirdOctaveCentresHz()[b]);
    return out;
}
} // namespace

//==============================================================================
TEST (AssistantCurve, LearnsCurveIsSmoothStaysInsideItsRegionAndNeverLiftsARollOff)
{
    const auto& fc = as::thirdOctaveCentresHz();
    struct Case
    {
        const char* what;
        double hpf, lpf;
    };
    const Case cases[] = {
        { "window open", 20.0, 20000.0 },
        { "window inside the range", 90.0, 7000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A -3 dB/octave balance with a bass bump, a mid bump, a presence dip and fine ripple, rolling off
        // steeply outside the window.
        std::vector<double> levels (fc.size());
        for (size_t b = 0; b < fc.size(); ++b)
        {
            const double f = fc[b];
            levels[b] = -20.0 - 3.0 * std::log2 (f / 1000.0) + bumpDb (f, 160.0, 5.0, 0.4) + bumpDb (f, 3000.0, -4.0, 0.3)
                      + bumpDb (f, 800.0, 4.0, 0.3) + (b % 2 == 0 ? 0.7 : -0.7);
            if (f < c.hpf)
                levels[b] -= 18.0 * std::log2 (c.hpf / f);
            if (f > c.lpf)
                levels[b] -= 18.0 * std::log2 (f / c.lpf);
        }
        auto use = as::bumpinessBands (levels);
        const auto window = as::bandsInside (c.hpf, c.lpf);
        for (size_t b = 0; b < use.size(); ++b)
            use[b] = use[b] && window[b];
        const auto region = as::learnRegion (c.hpf, c.lpf);
        const double low = std::max (40.0, c.hpf), high = std::min (12500.0, c.lpf);
        EXPECT_EQ (region.lowHz, low);
        EXPECT_EQ (region.highHz, high);

        const auto change = as::evenOutChange (levels, use);
        const auto curve = as::shapedCurve ({}, change, 1.0, 1.0, region);
        ASSERT_FALSE (curve.isFlat());

        // Near an edge it only cuts: over 1/3 octave, or an octave where the edge is the HPF's or
        // the LPF's, where the material's own roll-off begins. Inside that (and one point of the
        // curve further) it acts fully.
        const double taper = std::pow (2.0, 1.0 / 3.0);
        const double lowCuts = c.hpf > 40.0 ? 2.0 : taper, highCuts = c.lpf < 12500.0 ? 2.0 : taper;
        const double fullFrom = low * lowCuts * std::pow (2.0, 1.0 / 6.0), fullTo = high / highCuts / std::pow (2.0, 1.0 / 6.0);
        bool boosts = false;
        for (const double f : fineGrid())
        {
            const float g = curve.gainDbAt ((float) f);
            if (f <= low || f >= high)
            {
                EXPECT_EQ (g, 0.0f) << f << " Hz: outside the region";
            }
            else if (f < low * lowCuts || f > high / highCuts)
            {
                EXPECT_LE (g, 0.0f) << f << " Hz: near an edge it only cuts";
            }
            boosts = boosts || g > 0.5f;
        }
        EXPECT_TRUE (boosts) << "inside, it fills the dips too";

        // No detail finer than 1/3 octave: between two neighbouring band centres where it acts
        // fully, the curve runs from one value to the other without turning.
        for (size_t b = 0; b + 1 < fc.size(); ++b)
        {
            if (fc[b] < fullFrom || fc[b + 1] > fullTo)
                continue;
            const float a = curve.gainDbAt ((float) fc[b]), z = curve.gainDbAt ((float) fc[b + 1]);
            for (int k = 1; k < 8; ++k)
            {
                const float g = curve.gainDbAt ((float) (fc[b] * std::pow (2.0, k / 24.0)));
                EXPECT_GE (g, std::min (a, z) - 0.02f) << fc[b];
                EXPECT_LE (g, std::max (a, z) + 0.02f) << fc[b];
            }
        }

        // Applied to the levels it was derived from, it takes out the bumps where it acts fully
        // (nearly all: its steps from one point to the next are held to 1.5 dB, which rounds off
        // the steepest flanks a little).
        std::vector<bool> full (fc.size());
        for (size_t b = 0; b < fc.size(); ++b)
            full[b] = use[b] && fc[b] > fullFrom && fc[b] < fullTo;
        const double before = as::bumpiness (levels, full);
        EXPECT_GT (before, 0.5);
        EXPECT_LT (as::bumpiness (withCurve (levels, curve), full), 0.12 * before);

        // At a smaller share for the boosts, the cuts stay as they were and the boosts shrink,
        // up to the level both curves are centred at: over the bands they even out, each averages
        // 0 dB, so that what lies outside keeps its level against what lies inside.
        const auto held = as::shapedCurve ({}, change, 1.0, 0.5, region);
        auto meanOver = [&] (const BalanceCurve& k) {
            double sum = 0.0, n = 0.0;
            for (size_t b = 0; b < fc.size(); ++b)
                if (use[b])
                {
                    sum += k.gainDbAt ((float) fc[b]);
                    n += 1.0;
                }
            return sum / n;
        };
        EXPECT_NEAR (meanOver (curve), 0.0, 0.15);
        EXPECT_NEAR (meanOver (held), 0.0, 0.15);
        auto steady = [&] (size_t b, double sign) { // the change keeps its sign around band b
            return full[b] && b > 0 && b + 1 < fc.size() && change[b] * sign > 0.5 && change[b - 1] * sign > 0.0
                && change[b + 1] * sign > 0.0;
        };
        double shift = 0.0;
        for (size_t b = 0; b < fc.size(); ++b)
            if (steady (b, -1.0))
                shift = held.gainDbAt ((float) fc[b]) - curve.gainDbAt ((float) fc[b]);
        int cuts = 0, boosted = 0;
        for (size_t b = 0; b < fc.size(); ++b)
        {
            const double g = curve.gainDbAt ((float) fc[b]), h = held.gainDbAt ((float) fc[b]);
            if (steady (b, -1.0))
            {
                EXPECT_NEAR (h, g + shift, 1e-3) << fc[b];
                ++cuts;
            }
            if (steady (b, 1.0))
            {
                EXPECT_LT (h - shift, g - 0.2) << fc[b];
                ++boosted;
            }
        }
        EXPECT_GT (cuts, 0);
        EXPECT_GT (boosted, 0);
    }
}

TEST (AssistantCurve, MatchTakesOutAKnownTiltAndBumpButNotALevel)
{
    const auto& fc = as::thirdOctaveCentresHz();
    std::vector<double> reference (fc.size()), output (fc.size());
    for (size_t b = 0; b < fc.size(); ++b)
    {
        const double f = fc[b];
        reference[b] = -25.0 - 2.5 * std::log2 (f / 1000.0) + bumpDb (f, 2000.0, 3.0, 0.5);
        output[b] = reference[b] + 7.0 + 1.5 * std::log2 (f / 1000.0) + bumpDb (f, 400.0, -5.0, 0.6);
    }
    std::vector<bool> all (fc.size(), true);
    const double before = as::distance (output, reference, all);
    ASSERT_GT (before, 3.0);

    const auto change = as::matchChange (output, reference, all);
    const auto curve = as::shapedCurve ({}, change, 1.0, 1.0, as::CurveRegion {});
    EXPECT_LT (as::distance (withCurve (output, curve), reference, all), 0.1 * before);
    // The curve follows the difference's shape, not its level: its mean over the bands is 0.
    double mean = 0.0;
    for (const float g : curve.gainsDb)
        mean += g;
    EXPECT_LT (std::fabs (mean / BalanceCurve::kPoints), 1.0);

    // At 70 %, 70 % of the difference goes.
    const auto part = as::shapedCurve ({}, change, 0.7, 1.0, as::CurveRegion {});
    EXPECT_NEAR (as::distance (withCurve (output, part), reference, all), 0.3 * before, 0.1 * before);

    // A level alone is no difference; bands that do not count are left alone.
    auto louder = reference;
    for (auto& v : louder)
        v += 9.0;
    for (const double c : as::matchChange (louder, reference, all))
        EXPECT_NEAR (c, 0.0, 1e-9);
    auto some = all;
    some[3] = some[4] = false;
    const auto partial = as::matchChange (output, reference, some);
    EXPECT_EQ (partial[3], 0.0);
    EXPECT_EQ (partial[4], 0.0);
}

TEST (AssistantCurve, MilderVersionsMoveTheCurvePartWay)
{
    BalanceCurve from, to;
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
    {
        from.gainsDb[(size_t) i] = (float) (i % 5) - 2.0f;
        to.gainsDb[(size_t) i] = 3.0f * std::sin ((float) i * 0.3f);
    }
    EXPECT_EQ (as::partWay (from, to, 1.0), to);
    EXPECT_EQ (as::partWay (from, to, 0.0), from);
    const auto third = as::partWay (from, to, 1.0 / 3.0);
    for (size_t i = 0; i < third.gainsDb.size(); ++i)
        EXPECT_NEAR (third.gainsDb[i], from.gainsDb[i] + (to.gainsDb[i] - from.gainsDb[i]) / 3.0f, 1e-5);
    EXPECT_TRUE (as::scaledBy (to, 0.0).isFlat());
}

//==============================================================================
TEST (AssistantRender, RendersCarryTheCurveAndAFlatOneChangesNothing)
{
    const auto in = shapedNoise (4.0, 21, [] (double f) { return bumpDb (f, 300.0, 4.0, 0.5); });
    BalanceCurve bright; // +6 dB from 2 kHz up
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
        if (BalanceCurve::pointHz (i) >= 2000.0f)
            bright.gainsDb[(size_t) i] = 6.0f;
    const std::vector<as::Stretch> settled { { (size_t) kRate, in.frames() } };
    const auto& fc = as::thirdOctaveCentresHz();
    const auto before = as::measureSpectrum (in, settled);

    for (const float linear : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (linear > 0.5f ? "linear phase" : "minimum phase");
        orbane::ParameterValues p;
        p.set ("linphase", linear);
        p.set ("threshold", -60.0f);

        // A flat curve, or a curve at a Curve amount of 0, renders what no curve renders.
        const auto plain = as::render (in, p);
        const auto flat = as::render (in, p, BalanceCurve {});
        EXPECT_TRUE (flat.ch[0] == plain.ch[0] && flat.ch[1] == plain.ch[1]);
        auto off = p;
        off.set ("curve_amount", 0.0f);
        const auto curvedOff = as::render (in, off, bright);
        EXPECT_TRUE (curvedOff.ch[0] == plain.ch[0] && curvedOff.ch[1] == plain.ch[1]);

        // A core that rendered a curve renders the next piece as a fresh core does.
        orbane::Balancer core;
        const as::StretchLayout::Piece all { 0, in.frames(), 0, 0 };
        auto first = as::silenceLike (in, in.frames()), second = first;
        as::renderStretchPiece (core, in, all, p, bright, first);
        as::renderStretchPiece (core, in, all, p, BalanceCurve {}, second);
        EXPECT_TRUE (second.ch[0] == plain.ch[0] && second.ch[1] == plain.ch[1]);
        EXPECT_TRUE (first.ch[0] == as::render (in, p, bright).ch[0]);

        // With the moving correction out of the way, the curve is what changes the balance.
        auto still = p;
        still.set ("range", 0.0f);
        const auto after = as::measureSpectrum (as::render (in, still, bright), settled);
        for (size_t b = 0; b < fc.size(); ++b)
        {
            const double change = after.bandDb[b] - before.bandDb[b];
            if (fc[b] >= 3000.0 && fc[b] <= 12000.0)
            {
                EXPECT_NEAR (change, 6.0, 0.5) << fc[b];
            }
            if (fc[b] >= 50.0 && fc[b] <= 1000.0)
            {
                EXPECT_NEAR (change, 0.0, 0.5) << fc[b];
            }
        }

        // After silence: the same input, lined up with it; no silence is a plain render.
        EXPECT_TRUE (as::renderAfterSilence (in, 0.0, p, bright).ch[1] == first.ch[1]);
        const auto late = as::renderAfterSilence (in, 2.0, still, bright);
        ASSERT_EQ (late.frames(), in.frames());
        const auto lateSpectrum = as::measureSpectrum (late, settled);
        for (size_t b = 0; b < fc.size(); ++b)
            if (fc[b] >= 50.0)
            {
                EXPECT_NEAR (lateSpectrum.bandDb[b], after.bandDb[b], 0.1) << fc[b];
            }
    }
}

TEST (AssistantCurve, LearnsChangeEvensOutTheJudgedBandsFromInsideTheWindowWithoutTiltingThem)
{
    // A -3 dB/octave balance with a bass bump, a presence dip and a top octave that falls away
    // (outside the window, where the curve may not act): bumpiness counts that top too.
    const auto& fc = as::thirdOctaveCentresHz();
    const double hpf = 60.0, lpf = 7000.0;
    std::vector<double> levels (fc.size());
    for (size_t b = 0; b < fc.size(); ++b)
    {
        const double f = fc[b];
        levels[b] = -20.0 - 3.0 * std::log2 (f / 1000.0) + bumpDb (f, 150.0, 5.0, 0.5) + bumpDb (f, 2500.0, -4.0, 0.4);
        if (f > lpf)
            levels[b] -= 9.0 * std::log2 (f / lpf);
    }
    const auto judged = as::bumpinessBands (levels);
    const auto slopeBands = as::bandsInUse (levels);
    const auto region = as::learnRegion (hpf, lpf);
    const double slopeLimit = 0.4;
    const auto change = as::evenOutChange (levels, judged, region, slopeBands, -slopeLimit, slopeLimit);

    double sum = 0.0, n = 0.0;
    for (size_t b = 0; b < fc.size(); ++b)
    {
        if (fc[b] <= region.lowHz || fc[b] >= region.highHz)
        {
            EXPECT_EQ (change[b], 0.0) << fc[b] << " Hz: outside the region";
        }
        else if (fc[b] > region.highHz / 2.0 || fc[b] < region.lowHz * 2.0)
        {
            EXPECT_LE (change[b], 1e-9) << fc[b] << " Hz: near a roll-off it only cuts";
        }
        if (change[b] != 0.0)
        {
            sum += change[b];
            n += 1.0;
        }
    }
    ASSERT_GT (n, 10.0);
    EXPECT_NEAR (sum / n, 0.0, 0.05) << "what lies outside keeps its level against the inside";

    // Shaped into a curve and applied, it evens out the judged bands (the top octave included)
    // and keeps the overall slope within the bound.
    const auto curve = as::shapedCurve ({}, change, 1.0, 1.0, region);
    const auto after = withCurve (levels, curve);
    const double before = as::bumpiness (levels, judged);
    ASSERT_GT (before, 1.5);
    EXPECT_LT (as::bumpiness (after, judged), 0.85 * before) << before;
    EXPECT_LE (std::fabs (as::slopeDbPerOctave (after, slopeBands) - as::slopeDbPerOctave (levels, slopeBands)), slopeLimit + 0.05);
}

TEST (AssistantCurve, LearnsCurveStepsGentlyDownToZeroAtItsEdgesAndLeavesANarrowDipAlone)
{
    const auto& fc = as::thirdOctaveCentresHz();
    const size_t k1000 = 16;
    ASSERT_NEAR (fc[k1000], 1000.0, 1e-6);
    struct Case
    {
        const char* what;
        double hpf, lpf;
        double (*shape) (size_t band, double hz); // dB around -3 dB/octave
        bool acts;                                // a curve is expected at all
    };
    const Case cases[] = {
        { "one band 8 dB under both neighbours", 20.0, 20000.0, [] (size_t b, double) { return b == 16 ? -8.0 : 0.0; }, false },
        { "deep bass bump and a wide presence dip", 20.0, 20000.0,
          [] (size_t, double f) { return bumpDb (f, 63.0, 10.0, 0.3) + bumpDb (f, 2500.0, -10.0, 0.5); }, true },
        { "bumps beside an HPF/LPF window", 90.0, 7000.0,
          [] (size_t, double f) { return bumpDb (f, 125.0, 8.0, 0.3) + bumpDb (f, 5000.0, 8.0, 0.3) + bumpDb (f, 600.0, -6.0, 0.4); },
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<double> levels (fc.size());
        for (size_t b = 0; b < fc.size(); ++b)
        {
            levels[b] = -20.0 - 3.0 * std::log2 (fc[b] / 1000.0) + c.shape (b, fc[b]);
            if (fc[b] < c.hpf)
                levels[b] -= 18.0 * std::log2 (c.hpf / fc[b]);
            if (fc[b] > c.lpf)
                levels[b] -= 18.0 * std::log2 (fc[b] / c.lpf);
        }
        auto use = as::bumpinessBands (levels);
        const auto window = as::bandsInside (c.hpf, c.lpf);
        for (size_t b = 0; b < use.size(); ++b)
            use[b] = use[b] && window[b];
        const auto region = as::learnRegion (c.hpf, c.lpf);
        const auto change = as::learnChange (levels, use, region, as::bandsInUse (levels), -0.4, 0.4, as::kDefaultSmoothingOctaves);
        const auto curve = as::shapedCurve ({}, change, 1.0, 1.0, region);
        if (c.acts)
        {
            EXPECT_FALSE (curve.isFlat());
        }

        // Neighbouring points (1/6 octave apart) differ by 1.5 dB at most, and outside the
        // region, at both ends, the curve is 0 dB: it gets there in such steps.
        for (int i = 0; i + 1 < BalanceCurve::kPoints; ++i)
            EXPECT_LE (std::fabs (curve.gainsDb[(size_t) i + 1] - curve.gainsDb[(size_t) i]), 1.5f + 1e-4f) << BalanceCurve::pointHz (i);
        for (int i = 0; i < BalanceCurve::kPoints; ++i)
            if (BalanceCurve::pointHz (i) <= region.lowHz || BalanceCurve::pointHz (i) >= region.highHz)
            {
                EXPECT_EQ (curve.gainsDb[(size_t) i], 0.0f) << BalanceCurve::pointHz (i);
            }

        // The dip between notes is not filled: no boost at the band that lies under both
        // neighbours, and none around it.
        if (! c.acts)
        {
            for (const double f : fineGrid())
                EXPECT_LE (curve.gainDbAt ((float) f), 0.05f) << f;
        }

        // Where it acts, it evens out: the curved levels are less bumpy.
        if (c.acts)
        {
            EXPECT_LT (as::bumpiness (withCurve (levels, curve), use), 0.7 * as::bumpiness (levels, use));
        }
    }
}
