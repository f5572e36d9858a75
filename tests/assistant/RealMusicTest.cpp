// The assistant on real music: two 20 s excerpts of the shared corpus (the Debian package
// singularity-music, fetched by scripts/setup.sh), learned and matched through the core and
// measured on what the chosen settings and balance curve render. The figures are what the search reaches on these
// excerpts, with a margin: a change that makes it choose worse settings on real recordings fails
// here, where the synthesised material (AssistantTest.cpp) would not notice.

#include "assistant/AudioFile.h"
#include "assistant/ClosedLoop.h"
#include "assistant/KnownEq.h"
#include "assistant/Measure.h"
#include "assistant/Render.h"

#include "CorpusExcerpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using orbane::Audio;
namespace as = orbane::assistant;

namespace
{
const Audio& coherence()
{
    static const Audio a = orbane::test::corpusExcerpt ("Coherence.ogg", 60.0, 20.0);
    return a;
}

const Audio& inevitable()
{
    static const Audio a = orbane::test::corpusExcerpt ("Inevitable.ogg", 60.0, 20.0);
    return a;
}

/** Match toward the reference, with two threads. */
as::SearchResult matchToward (const Audio& in, const Audio& reference)
{
    as::SearchOptions o;
    o.goal = as::Goal::match;
    o.reference = &reference;
    o.threads = 2;
    return as::search (in, o);
}

/** The chosen settings and curve, rendered over the whole excerpt: within the constraints there
    too, the peak over all of the output (its start included, and after silence). */
void expectRenderedWithinConstraints (const as::SearchResult& r)
{
    ASSERT_TRUE (r.found);
    EXPECT_FALSE (r.failedOnWhole);
    EXPECT_FALSE (r.curve.isFlat());
    const auto& w = r.whole;
    EXPECT_TRUE (w.meetsConstraints);
    EXPECT_LE (std::fabs (w.loudnessLu), 0.3);
    // Match: the moving correction lifts the peaks by 2 dB at most on top of what its curve alone
    // does, and that by 6 dB at most (learn: 2 dB in all).
    EXPECT_LE (r.curvePeakRiseDb, 6.0);
    const double peakLimit = 2.0 + std::max (0.0, r.curvePeakRiseDb);
    EXPECT_LE (w.peakRiseDb, peakLimit);
    EXPECT_LE (w.startPeakRiseDb, peakLimit);
    // The loudness range likewise: 1 LU further than the curve alone moves it, and that 3 LU at most.
    EXPECT_LE (std::fabs (r.curveRangeChangeLu), 3.0);
    EXPECT_LE (std::fabs (w.rangeChangeLu), 1.0 + std::fabs (r.curveRangeChangeLu));
    EXPECT_LE (w.spreadRiseDb, 1.5);
}
} // namespace

TEST (AssistantOnRealMusic, LearnEvensOutARecordingWithinTheConstraints)
{
    const auto& in = coherence();
    as::SearchOptions o;
    o.threads = 2;
    const auto r = as::search (in, o);
    expectRenderedWithinConstraints (r);
    EXPECT_LE (std::fabs (r.whole.slopeChangeDbPerOctave), 0.5);
    // 3.66 dB -> 2.18 dB here (-40 %).
    EXPECT_LT (r.whole.bumpinessDb, 0.7 * r.wholeInput.bumpinessDb)
        << r.wholeInput.bumpinessDb << " dB -> " << r.whole.bumpinessDb << " dB";

    // Measured independently of the search, as the evaluation script measures a rendered file:
    // the whole output, its first 5 s left out (the peak over all of it).
    const auto out = as::render (in, r.settings, r.curve);
    auto before = as::measureSkipping (in, 5.0);
    auto after = as::measureSkipping (out, 5.0);
    before.samplePeakDb = as::samplePeakDb (in, { { 0, in.frames() } });
    after.samplePeakDb = as::samplePeakDb (out, { { 0, out.frames() } });
    const auto f = as::compare (before, after, nullptr);
    const double bumpinessBefore = as::bumpiness (before.bandDb, as::bumpinessBands (before.bandDb));
    EXPECT_LT (f.bumpinessDb, 0.7 * bumpinessBefore) << bumpinessBefore << " dB -> " << f.bumpinessDb << " dB";
    EXPECT_LE (f.peakRiseDb, 2.0);
    EXPECT_LE (std::fabs (f.rangeChangeLu), 1.0);

    // The curve an engineer would draw: no step over 1.5 dB between neighbouring points.
    for (size_t i = 0; i + 1 < r.curve.gainsDb.size(); ++i)
        EXPECT_LE (std::fabs (r.curve.gainsDb[i + 1] - r.curve.gainsDb[i]), 1.5f + 1e-4f) << i;
}

TEST (AssistantOnRealMusic, MatchTakesAKnownEqErrorBackOutOfARecording)
{
    // Boxy and harsh: +5 dB bells at 300 Hz and 3 kHz (Q 1.4). Matched back toward its own
    // original, the answer is known: the inverse of that static EQ.
    // Half a minute, so that input, reference and output are all measured past their first 5 s.
    static const Audio original = orbane::test::corpusExcerpt ("Coherence.ogg", 60.0, 30.0);
    const auto damaged = as::equalised (original, { as::parseEqBand ("bell:300:5:1.4"), as::parseEqBand ("bell:3000:5:1.4") });
    const auto r = matchToward (damaged, original);
    ASSERT_TRUE (r.found);
    EXPECT_FALSE (r.failedOnWhole);

    // Over the whole excerpt, measured as the evaluation scripts measure a rendered file.
    const auto out = as::render (damaged, r.settings, r.curve);
    const auto o = as::measureSkipping (original, 5.0), d = as::measureSkipping (damaged, 5.0), m = as::measureSkipping (out, 5.0);
    const double before = as::compare (d, d, &o).distanceDb, after = as::compare (d, m, &o).distanceDb;
    EXPECT_GT (before, 1.0);
    EXPECT_LE (after, 0.1 * before) << before << " dB -> " << after << " dB";
}

TEST (AssistantOnRealMusic, MatchBringsARecordingCloseToAnothersBalance)
{
    const auto r = matchToward (coherence(), inevitable());
    expectRenderedWithinConstraints (r);
    // 4.17 dB -> 1.55 dB here (-63 %).
    EXPECT_LT (r.whole.distanceDb, 0.5 * r.wholeInput.distanceDb)
        << r.wholeInput.distanceDb << " dB -> " << r.whole.distanceDb << " dB";
}

TEST (AssistantOnRealMusic, MatchKeepsACurveWhenTheStrongestCurvesWouldBurstAtOnsets)
{
    // Advanced Simulacra's onsets, with the moving correction at full range, peak about 1 dB above
    // the rest of it: the curves beside that correction that fit on the excerpt burst at onsets,
    // and those beside less range, which do not, must still be measured and taken.
    // A minute of each, as scripts/assistant-eval.sh takes them (on 20 s the excerpt is nearly all
    // of it, and the onsets behave otherwise). 8.8 dB -> 4.4 dB here (-51 %); -17 % without.
    static const Audio in = orbane::test::corpusExcerpt ("Advanced Simulacra.ogg", 30.0, 60.0);
    static const Audio reference = orbane::test::corpusExcerpt ("Awakening.ogg", 30.0, 60.0);
    const auto r = matchToward (in, reference);
    expectRenderedWithinConstraints (r);
    EXPECT_LT (r.whole.distanceDb, 0.65 * r.wholeInput.distanceDb)
        << r.wholeInput.distanceDb << " dB -> " << r.whole.distanceDb << " dB";
}
