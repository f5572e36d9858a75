// The assistant on real music: two 20 s excerpts of the shared corpus (the Debian package
// singularity-music, fetched by scripts/setup.sh), learned and matched through the core and
// measured on what the chosen settings render. The figures are what the search reaches on these
// excerpts, with a margin: a change that makes it choose worse settings on real recordings fails
// here, where the synthesised material (AssistantTest.cpp) would not notice.

#include "assistant/AudioFile.h"
#include "assistant/ClosedLoop.h"
#include "assistant/Measure.h"
#include "assistant/Render.h"

#include "EnvironmentPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using orbane::Audio;
namespace as = orbane::assistant;

namespace
{
/** `seconds` of a corpus track from `from` seconds in. */
Audio excerptOf (const std::string& track, double from, double seconds)
{
    const auto path = orbane::test::environmentPath ("ORBANE_CORPUS_MUSIC") + "/" + track;
    const auto whole = orbane::readAudioFile (path);
    const auto start = (size_t) (from * whole.sampleRate);
    const auto length = (size_t) (seconds * whole.sampleRate);
    EXPECT_GE (whole.frames(), start + length) << path;
    Audio a;
    a.sampleRate = whole.sampleRate;
    a.channels = whole.channels;
    for (int c = 0; c < 2; ++c)
        a.ch[c].assign (whole.ch[c].begin() + (long) start, whole.ch[c].begin() + (long) (start + length));
    return a;
}

const Audio& coherence()
{
    static const Audio a = excerptOf ("Coherence.ogg", 60.0, 20.0);
    return a;
}

const Audio& inevitable()
{
    static const Audio a = excerptOf ("Inevitable.ogg", 60.0, 20.0);
    return a;
}

/** The chosen settings, rendered over the whole excerpt: within the constraints there too. */
void expectRenderedWithinConstraints (const as::SearchResult& r)
{
    ASSERT_TRUE (r.found);
    EXPECT_FALSE (r.failedOnWhole);
    const auto& w = r.whole;
    EXPECT_TRUE (w.meetsConstraints);
    EXPECT_LE (std::fabs (w.loudnessLu), 0.3);
    EXPECT_LE (w.peakRiseDb, 2.0);
    EXPECT_LE (std::fabs (w.rangeChangeLu), 1.0);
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
    // 4.3 dB -> 2.5 dB here (-42 %).
    EXPECT_LT (r.whole.bumpinessDb, 0.7 * r.wholeInput.bumpinessDb)
        << r.wholeInput.bumpinessDb << " dB -> " << r.whole.bumpinessDb << " dB";

    // Measured independently of the search, as the evaluation script measures a rendered file:
    // the whole output, its first 5 s left out.
    const auto before = as::measureSkipping (in, 5.0);
    const auto after = as::measureSkipping (as::render (in, r.settings), 5.0);
    const auto use = as::bandsInUse (before.bandDb);
    EXPECT_LT (as::bumpiness (after.bandDb, use), 0.75 * as::bumpiness (before.bandDb, use));
}

TEST (AssistantOnRealMusic, MatchBringsARecordingCloseToAnothersBalance)
{
    const auto& in = coherence();
    const auto& reference = inevitable();
    as::SearchOptions o;
    o.goal = as::Goal::match;
    o.reference = &reference;
    o.threads = 2;
    const auto r = as::search (in, o);
    expectRenderedWithinConstraints (r);
    // 4.2 dB -> 1.7 dB here (-59 %).
    EXPECT_LT (r.whole.distanceDb, 0.55 * r.wholeInput.distanceDb)
        << r.wholeInput.distanceDb << " dB -> " << r.whole.distanceDb << " dB";
}
