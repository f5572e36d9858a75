// Gain Match on real music (the shared corpus): with a setting that makes a track louder, the
// output stays at the input's loudness, over the whole excerpt and window by window, without
// making any band less steady; bypass switched while it plays changes the loudness little;
// the gain holds through a silence.

#include "assistant/GainMatchCheck.h"
#include "dsp/Balancer.h"

#include "CorpusExcerpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using orbane::Audio;
namespace as = orbane::assistant;

namespace
{
constexpr int kBlock = 512;

/** The strong setting: threshold -60 dB, tilt 0.5, low shelf +6 dB. */
orbane::ParameterValues strongSetting (bool gainMatch)
{
    orbane::ParameterValues v;
    v.set ("threshold", -60.0f);
    v.set ("tilt", 0.5f);
    v.set ("ls_gain", 6.0f);
    v.set ("gain_match", gainMatch ? 1.0f : 0.0f);
    return v;
}

const Audio& music()
{
    static const Audio a = orbane::test::corpusExcerpt ("Coherence.ogg", 60.0, 30.0);
    return a;
}

const as::GainMatchFigures& figures()
{
    static const auto f = as::checkGainMatch (music(), strongSetting (false));
    return f;
}
} // namespace

TEST (GainMatchOnRealMusic, KeepsTheOutputAtTheInputsLoudness)
{
    const auto& f = figures();
    EXPECT_GT (f.integratedOffLu, 1.5) << "the setting makes the track louder";
    EXPECT_NEAR (f.integratedOnLu, 0.0, 0.5);

    // Window by window, after the first 3 s.
    EXPECT_GE (f.shortTermWithinShare, 0.95);

    // Hardly a band less steady than without the match: the gain moves slowly (0.33 dB at most
    // here, in one band).
    EXPECT_LE (f.spreadRiseDb, 0.4);
}

TEST (GainMatchOnRealMusic, BypassSwitchedEveryTwoSecondsKeepsItsLoudness)
{
    // At each switch after the first 3 s, the jump a listener hears beyond the music's own
    // change: the output's loudness against the input's (aligned), over 400 ms just after the
    // switch, less the same just before it, signed processed minus bypassed. Without the match
    // the processed side is 2.3 LU louder; with it the jumps average out near 0 (-0.2 LU here,
    // 1.15 LU in size). The correction itself moves the loudness from one 400 ms to the next
    // (here by up to 2.7 LU), which a gain that changes over seconds cannot follow: single jumps
    // stay that large.
    const auto& f = figures();
    ASSERT_GE (f.jumps, 10u);
    EXPECT_GT (f.jumpMeanOff, 2.0) << "the setting is louder than the input";
    EXPECT_NEAR (f.jumpMeanOn, 0.0, 0.5);
    EXPECT_LE (f.jumpMeanMagnitudeOn, 1.5); // 2.33 without the match
}


namespace
{
/** The gain the core reports after each block of 512, rendering `in` with the strong setting. */
std::vector<float> appliedGainDb (const Audio& in)
{
    auto values = strongSetting (true);
    auto core = std::make_unique<orbane::Balancer>();
    core->setPublishDisplay (false);
    const auto params = values.view();
    core->prepare (in.sampleRate, kBlock, params);
    Audio out = in;
    std::vector<float> gainDb;
    for (size_t pos = 0; pos < in.frames(); pos += kBlock)
    {
        const int len = (int) std::min<size_t> (kBlock, in.frames() - pos);
        float* channels[2] = { out.ch[0].data() + pos, out.ch[1].data() + pos };
        core->process (channels, 2, len, params);
        gainDb.push_back (core->gainMatchDb());
    }
    return gainDb;
}
} // namespace

TEST (GainMatchOnRealMusic, TheGainHoldsThroughASilence)
{
    const auto& music30 = music();
    // 12 s of music, 5 s of silence, 8 s of music.
    Audio in = music30;
    const size_t rate = (size_t) in.sampleRate;
    for (int c = 0; c < 2; ++c)
    {
        auto& ch = in.ch[c];
        ch.resize (25 * rate);
        std::fill (ch.begin() + (long) (12 * rate), ch.begin() + (long) (17 * rate), 0.0f);
        std::copy (music30.ch[c].begin() + (long) (12 * rate), music30.ch[c].begin() + (long) (20 * rate),
                   ch.begin() + (long) (17 * rate));
    }
    const auto gainDb = appliedGainDb (in);
    const float before = gainDb[12 * rate / kBlock - 1];
    const float after = gainDb[17 * rate / kBlock + 1];
    EXPECT_GT (std::fabs (before), 1.0f);
    EXPECT_NEAR (after, before, 0.1);
}
