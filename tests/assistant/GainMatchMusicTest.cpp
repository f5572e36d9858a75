// Gain Match on real music (the shared corpus): with a setting that makes a track louder, the
// output stays at the input's loudness, over the whole excerpt and window by window, without
// making any band less steady; bypass switched while it plays changes the loudness little;
// the gain holds through a silence.

#include "assistant/AudioFile.h"
#include "assistant/Measure.h"
#include "dsp/Balancer.h"

#include "CorpusExcerpt.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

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

struct Rendered
{
    Audio out;
    Audio alignedInput; // the input delayed by the latency, as the output lines up with it
    std::vector<float> gainDb; // the gain the core reports after each block
};

/** Renders through the core in blocks of 512; `between` may change the settings before the
    block that starts at a sample. */
Rendered render (const Audio& in, orbane::ParameterValues values,
                 const std::function<void (size_t, orbane::ParameterValues&)>& between = {})
{
    auto core = std::make_unique<orbane::Balancer>();
    core->setPublishDisplay (false);
    const auto params = values.view();
    core->prepare (in.sampleRate, kBlock, params);
    const int latency = core->latencySamples();

    Rendered r;
    r.out = in;
    r.alignedInput = in;
    for (int c = 0; c < 2; ++c)
    {
        auto& d = r.alignedInput.ch[c];
        d.insert (d.begin(), (size_t) latency, 0.0f);
        d.resize (in.frames());
    }
    for (size_t pos = 0; pos < in.frames(); pos += kBlock)
    {
        if (between)
            between (pos, values);
        const int len = (int) std::min<size_t> (kBlock, in.frames() - pos);
        float* channels[2] = { r.out.ch[0].data() + pos, r.out.ch[1].data() + pos };
        core->process (channels, 2, len, params);
        r.gainDb.push_back (core->gainMatchDb());
    }
    return r;
}

std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> meter (const Audio& a, int mode)
{
    return { ebur128_init (2, (unsigned long) std::lround (a.sampleRate), mode), [] (ebur128_state* s) { ebur128_destroy (&s); } };
}

void feed (ebur128_state* st, const Audio& a, size_t from, size_t to)
{
    std::vector<float> frames;
    frames.reserve ((to - from) * 2);
    for (size_t i = from; i < to; ++i)
    {
        frames.push_back (a.ch[0][i]);
        frames.push_back (a.ch[1][i]);
    }
    ebur128_add_frames_float (st, frames.data(), to - from);
}

/** Short-term loudness (3 s) every 100 ms. */
std::vector<double> shortTermSeries (const Audio& a)
{
    auto st = meter (a, EBUR128_MODE_S);
    const size_t step = (size_t) std::lround (a.sampleRate / 10.0);
    std::vector<double> series;
    for (size_t pos = 0; pos + step <= a.frames(); pos += step)
    {
        feed (st.get(), a, pos, pos + step);
        double v = -HUGE_VAL;
        ebur128_loudness_shortterm (st.get(), &v);
        series.push_back (v);
    }
    return series;
}

/** Momentary loudness (400 ms) of samples [from, from + 400 ms). */
double momentary (const Audio& a, size_t from)
{
    auto st = meter (a, EBUR128_MODE_M);
    feed (st.get(), a, from, from + (size_t) std::lround (0.4 * a.sampleRate));
    double v = -HUGE_VAL;
    ebur128_loudness_momentary (st.get(), &v);
    return v;
}

double integrated (const Audio& a)
{
    return as::measure (a, { { 0, a.frames() } }).integratedLufs;
}

const Audio& music()
{
    static const Audio a = orbane::test::corpusExcerpt ("Coherence.ogg", 60.0, 30.0);
    return a;
}
} // namespace

TEST (GainMatchOnRealMusic, KeepsTheOutputAtTheInputsLoudness)
{
    const auto& in = music();
    const auto off = render (in, strongSetting (false));
    const auto on = render (in, strongSetting (true));

    const double input = integrated (in);
    EXPECT_GT (integrated (off.out) - input, 1.5) << "the setting makes the track louder";
    EXPECT_NEAR (integrated (on.out), input, 0.5);

    // Window by window, after the first 3 s.
    const auto outSeries = shortTermSeries (on.out), inSeries = shortTermSeries (on.alignedInput);
    size_t windows = 0, within = 0;
    for (size_t i = 30; i < outSeries.size(); ++i)
    {
        ++windows;
        within += std::fabs (outSeries[i] - inSeries[i]) <= 1.0 ? 1 : 0;
    }
    EXPECT_GE ((double) within, 0.95 * (double) windows) << within << " of " << windows << " windows within 1 LU";

    // Hardly a band less steady than without the match: the gain moves slowly (0.33 dB at most
    // here, in one band).
    const std::vector<as::Stretch> all { { (size_t) (3 * in.sampleRate), in.frames() } };
    const auto withoutMatch = as::measure (off.out, all), withMatch = as::measure (on.out, all);
    const auto use = as::bandsInUse (withoutMatch.bandDb);
    EXPECT_LE (as::largestSpreadRise (withoutMatch, withMatch, use), 0.4);
}

TEST (GainMatchOnRealMusic, BypassSwitchedEveryTwoSecondsKeepsItsLoudness)
{
    // At each switch after the first 3 s, the jump a listener hears beyond the music's own
    // change: the output's loudness against the input's (aligned), over 400 ms just before the
    // switch, less the same just after it. Without the match the processed side is 2.3 LU
    // louder; with it the jumps average out near 0. The correction itself moves the loudness
    // from one 400 ms to the next (here by up to 2.7 LU), which a gain that changes over seconds
    // cannot follow: single jumps stay that large.
    const auto& in = music();
    const size_t every = (size_t) (2 * in.sampleRate) / kBlock * kBlock;
    const size_t window = (size_t) std::lround (0.4 * in.sampleRate);
    auto jumps = [&] (bool gainMatch) {
        const auto r = render (in, strongSetting (gainMatch), [every] (size_t pos, orbane::ParameterValues& v) {
            v.set ("bypass", (pos / every) % 2 == 1 ? 1.0f : 0.0f);
        });
        std::vector<double> out;
        for (size_t at = every; at + window <= in.frames(); at += every)
        {
            if ((double) at < 3.0 * in.sampleRate)
                continue;
            const double before = momentary (r.out, at - window) - momentary (r.alignedInput, at - window);
            const double after = momentary (r.out, at) - momentary (r.alignedInput, at);
            // Signed as processed minus bypassed, whichever way the switch went.
            const bool toBypass = (at / every) % 2 == 1;
            out.push_back (toBypass ? before - after : after - before);
        }
        return out;
    };
    auto mean = [] (const std::vector<double>& v, bool magnitude) {
        double sum = 0.0;
        for (double x : v)
            sum += magnitude ? std::fabs (x) : x;
        return sum / (double) v.size();
    };

    const auto off = jumps (false), on = jumps (true);
    ASSERT_GE (on.size(), 10u);
    EXPECT_GT (mean (off, false), 2.0) << "the setting is louder than the input";
    EXPECT_NEAR (mean (on, false), 0.0, 0.5); // -0.2 LU here
    EXPECT_LE (mean (on, true), 1.5);         // 1.15 LU here, 2.33 without the match
}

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
    const auto r = render (in, strongSetting (true));
    const float before = r.gainDb[12 * rate / kBlock - 1];
    const float after = r.gainDb[17 * rate / kBlock + 1];
    EXPECT_GT (std::fabs (before), 1.0f);
    EXPECT_NEAR (after, before, 0.1);
}
