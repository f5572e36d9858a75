// Learn's Apply and Undo as a CLAP host sees them: the plug-in records what the host plays
// through process(), learns from it, and Apply reaches the host as one gesture begin / value /
// gesture end per changed parameter and nothing else; Undo the same way back. The saved state
// after Apply is the state the host gets by setting those values itself (and handing the plug-in
// the chosen balance curve through its state, the curve being no parameter). The curve Apply sets
// is in the saved state, the host is told that the project changed, and Undo takes it back. The
// loudness change Learn states for a result is the one the applied state plays at with Gain Match
// off, and past half a loudness unit Apply switches Gain Match on with the values.

#include "ClapTestLearn.h"
#include "GestureCheck.h"
#include "StateBlob.h"
#include "TestHost.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

using namespace orbane::test;

namespace
{
/** Noise with a low-mid bump and a presence dip, at about -20 dBFS, one block at a time. */
struct BumpyNoise
{
    std::mt19937 rng { 5 };
    std::normal_distribution<float> white { 0.0f, 1.0f };
    float low[2] {}, lowSlow[2] {};
    float lowGain = 0.6f; // of the bump

    void fill (float* left, float* right, uint32_t frames)
    {
        float* out[2] = { left, right };
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i)
            {
                const float w = white (rng);
                low[c] += 0.02f * (w - low[c]);          // below ~150 Hz
                lowSlow[c] += 0.002f * (w - lowSlow[c]);  // below ~15 Hz: taken out again
                out[c][i] = 0.05f * w + lowGain * (low[c] - lowSlow[c]);
            }
    }
};

/** Plays audio through the plug-in and keeps every event it sends the host. */
void play (Host& host, BumpyNoise& noise, double seconds, OutputEvents& out)
{
    std::vector<float> l (512), r (512);
    for (int b = 0; b < (int) (seconds * 48000.0 / 512.0); ++b)
    {
        noise.fill (l.data(), r.data(), 512);
        host.process (l.data(), r.data(), 512, nullptr, &out);
    }
}
} // namespace

TEST (ClapLearn, ApplyAndUndoReachTheHostAsOneGesturePerChangedParameter)
{
    Host host;
    ASSERT_TRUE (host.initOk);
    const auto* learn = host.ext<orbane_clap_test_learn> (kOrbaneTestLearnExtension);
    if (learn == nullptr)
        GTEST_SKIP() << "built without the test hooks";
    ASSERT_TRUE (host.activate (48000.0, 512));

    BumpyNoise noise;
    OutputEvents events;
    play (host, noise, 0.5, events);
    const auto before = host.save();
    std::map<clap_id, double> valuesBefore;
    for (uint32_t i = 0; i < host.params->count (host.plugin); ++i)
    {
        clap_param_info info {};
        host.params->get_info (host.plugin, i, &info);
        valuesBefore[info.id] = host.value (info.id);
    }

    // Recording and searching send the host nothing.
    ASSERT_TRUE (learn->start (host.plugin));
    play (host, noise, 8.0, events);
    const int32_t chosen = learn->finish (host.plugin);
    ASSERT_GT (chosen, 0) << "the learn found nothing to change";
    play (host, noise, 0.1, events);
    EXPECT_TRUE (events.events.empty());
    EXPECT_EQ (host.save(), before);

    // Apply: begin, value, end for each changed parameter, in that order, each parameter once.
    const bool gainMatch = learn->gain_match_on_apply (host.plugin);
    const size_t gestures = (size_t) chosen + (gainMatch ? 1 : 0);
    ASSERT_TRUE (learn->apply (host.plugin));
    play (host, noise, 0.1, events);
    ASSERT_EQ (events.events.size(), 3u * gestures);
    const auto applied = gestureValues (events.events);
    for (const auto& [id, value] : applied)
    {
        EXPECT_NE (value, valuesBefore[id]) << "parameter " << id << " did not change";
        EXPECT_EQ (host.value (id), value);
    }
    const auto after = host.save();
    EXPECT_NE (after, before);

    // The host setting those values itself gets the same state, byte for byte (with the learned
    // curve, should there be one, handed over in the state).
    {
        Host byHand;
        ASSERT_TRUE (byHand.activate (48000.0, 512));
        InputEvents in;
        for (const auto& [id, value] : applied)
            in.add (0, id, value);
        byHand.flush (in);
        const auto curve = curvePointsOf (after);
        ASSERT_EQ (curve.size(), 61u);
        if (std::any_of (curve.begin(), curve.end(), [] (double g) { return g != 0.0; }))
        {
            ASSERT_TRUE (byHand.load (withCurvePoints (byHand.save(), curve)));
        }
        EXPECT_EQ (byHand.save(), after);
    }

    // Undo: the same gestures back to the values from before.
    events.events.clear();
    ASSERT_TRUE (learn->undo (host.plugin));
    play (host, noise, 0.1, events);
    ASSERT_EQ (events.events.size(), 3u * gestures);
    for (const auto& [id, value] : gestureValues (events.events))
        EXPECT_EQ (value, valuesBefore[id]);
    EXPECT_EQ (host.save(), before);
    EXPECT_FALSE (learn->undo (host.plugin)); // once
}

TEST (ClapLearn, TheChosenCurveIsInTheSavedStateAfterApplyAndUndoTakesItBack)
{
    // A curve with boosts and cuts across the range (one value per point of the curve).
    std::vector<float> curve (61);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = (float) std::round (16.0 * std::sin (0.15 * (double) i)) / 2.0f;

    struct Case
    {
        const char* name;
        bool curveOnly; // the result changes the curve alone
    };
    for (const Case c : { Case { "values and curve", false }, Case { "curve only", true } })
    {
        SCOPED_TRACE (c.name);
        Host host;
        ASSERT_TRUE (host.initOk);
        const auto* learn = host.ext<orbane_clap_test_learn> (kOrbaneTestLearnExtension);
        if (learn == nullptr)
            GTEST_SKIP() << "built without the test hooks";
        ASSERT_TRUE (host.activate (48000.0, 512));

        BumpyNoise noise;
        OutputEvents events;
        play (host, noise, 0.5, events);
        const auto before = host.save();
        EXPECT_EQ (curvePointsOf (before), std::vector<double> (61, 0.0)); // flat to begin with

        ASSERT_TRUE (learn->start (host.plugin));
        play (host, noise, 8.0, events);
        const int32_t chosen = learn->finish_with_curve (host.plugin, curve.data(), c.curveOnly);
        if (c.curveOnly)
        {
            ASSERT_EQ (chosen, 0);
        }
        else
        {
            ASSERT_GT (chosen, 0) << "the learn found nothing to change";
        }
        events.events.clear();
        const int marksBefore = host.dirtyMarks;

        // Apply: the values as gestures, the curve in the state, the project marked changed.
        ASSERT_TRUE (learn->apply (host.plugin));
        play (host, noise, 0.1, events);
        host.runMainThread();
        ASSERT_EQ (events.events.size(), 3u * (size_t) chosen);
        for (size_t i = 0; i < events.events.size(); ++i)
            EXPECT_EQ (events.events[i].type, (i % 3 == 0   ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                               : i % 3 == 1 ? CLAP_EVENT_PARAM_VALUE
                                                            : CLAP_EVENT_PARAM_GESTURE_END));
        EXPECT_GT (host.dirtyMarks, marksBefore);
        const auto after = host.save();
        const auto saved = curvePointsOf (after);
        ASSERT_EQ (saved.size(), curve.size());
        for (size_t i = 0; i < curve.size(); ++i)
            EXPECT_EQ ((float) saved[i], curve[i]) << "point " << i;
        if (c.curveOnly)
        {
            // The state with the curve flat again, as a new instance loads and saves it (which
            // writes the slot in play, a copy of the curve too, from what it loaded).
            Host flattened;
            ASSERT_TRUE (flattened.activate (48000.0, 512));
            ASSERT_TRUE (flattened.load (withCurvePoints (after, std::vector<double> (61, 0.0))));
            EXPECT_EQ (flattened.save(), before) << "a curve-only result changed more than the curve";
        }

        // Undo: the values back as gestures, the curve flat again; the state is the one from before.
        events.events.clear();
        ASSERT_TRUE (learn->undo (host.plugin));
        play (host, noise, 0.1, events);
        EXPECT_EQ (events.events.size(), 3u * (size_t) chosen);
        EXPECT_EQ (curvePointsOf (host.save()), std::vector<double> (61, 0.0));
        EXPECT_EQ (host.save(), before);
        EXPECT_FALSE (learn->undo (host.plugin));
    }
}

TEST (ClapLearn, DestroyingThePluginWhileItRecordsOrAfterATooShortRecordingIsSafe)
{
    for (const bool stopped : { false, true })
    {
        Host host;
        const auto* learn = host.ext<orbane_clap_test_learn> (kOrbaneTestLearnExtension);
        if (learn == nullptr)
            GTEST_SKIP() << "built without the test hooks";
        ASSERT_TRUE (host.activate (48000.0, 512));
        BumpyNoise noise;
        OutputEvents events;
        ASSERT_TRUE (learn->start (host.plugin));
        play (host, noise, 1.0, events);
        if (stopped)
        {
            EXPECT_EQ (learn->finish (host.plugin), -1); // under 5 s: nothing to learn from
        }
        // ~Host deactivates and destroys the plug-in with the session in whatever state it is.
    }
}

namespace
{
/** Integrated loudness (LUFS) of a stereo signal from frame `from` on. */
double integratedLufs (const std::vector<float>& left, const std::vector<float>& right, size_t from)
{
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (ebur128_init (2, 48000, EBUR128_MODE_I),
                                                                  [] (ebur128_state* p) { ebur128_destroy (&p); });
    std::vector<float> interleaved;
    for (size_t i = from; i < left.size(); ++i)
    {
        interleaved.push_back (left[i]);
        interleaved.push_back (right[i]);
    }
    EXPECT_EQ (ebur128_add_frames_float (st.get(), interleaved.data(), interleaved.size() / 2), EBUR128_SUCCESS);
    double lufs = 0.0;
    EXPECT_EQ (ebur128_loudness_global (st.get(), &lufs), EBUR128_SUCCESS);
    return lufs;
}
} // namespace

TEST (ClapLearn, TheStatedLevelIsWhatTheAppliedStatePlaysAtWithGainMatchOffAndPastHalfALoudnessUnitApplySwitchesGainMatchOn)
{
    struct Case
    {
        const char* name;
        float lowGain;        // of the material's bump
        bool switchesOn;      // the learned level moves by more than 0.5 LU
    };
    for (const Case c : { Case { "a small bump: the level moves", 0.2f, true }, Case { "a large bump: it stays", 3.0f, false } })
    {
        SCOPED_TRACE (c.name);
        Host host;
        ASSERT_TRUE (host.initOk);
        const auto* learn = host.ext<orbane_clap_test_learn> (kOrbaneTestLearnExtension);
        if (learn == nullptr)
            GTEST_SKIP() << "built without the test hooks";
        ASSERT_TRUE (host.activate (48000.0, 512));
        const clap_id gainMatch = idOf ("gain_match");
        ASSERT_EQ (host.value (gainMatch), 0.0);

        // 24 s recorded as the host plays them, kept to be played again.
        BumpyNoise noise;
        noise.lowGain = c.lowGain;
        OutputEvents events;
        std::vector<float> inLeft, inRight, l (512), r (512);
        ASSERT_TRUE (learn->start (host.plugin));
        for (int b = 0; b < (int) (24.0 * 48000.0 / 512.0); ++b)
        {
            noise.fill (l.data(), r.data(), 512);
            inLeft.insert (inLeft.end(), l.begin(), l.end());
            inRight.insert (inRight.end(), r.begin(), r.end());
            host.process (l.data(), r.data(), 512, nullptr, &events);
        }
        const int32_t chosen = learn->finish (host.plugin);
        ASSERT_GT (chosen, 0) << "the learn found nothing to change";
        const double stated = learn->level_change (host.plugin);
        ASSERT_TRUE (std::isfinite (stated));
        const bool switches = learn->gain_match_on_apply (host.plugin);
        EXPECT_EQ (switches, std::abs (stated) > 0.5) << stated << " LU";
        EXPECT_EQ (switches, c.switchesOn) << stated << " LU";
        const auto before = host.save();

        // Apply: Gain Match in the same set of gestures as the learned values.
        events.events.clear();
        ASSERT_TRUE (learn->apply (host.plugin));
        host.process (l.data(), r.data(), 512, nullptr, &events);
        const auto applied = gestureValues (events.events);
        EXPECT_EQ (applied.size(), (size_t) chosen + (switches ? 1 : 0));
        EXPECT_EQ (applied.count (gainMatch), switches ? 1u : 0u);
        EXPECT_EQ (host.value (gainMatch), switches ? 1.0 : 0.0);

        // The applied state, Gain Match off, played from rest over the same recording: its loudness
        // change over all but the first 5 s is the one stated.
        {
            Host render;
            ASSERT_TRUE (render.activate (48000.0, 512));
            ASSERT_TRUE (render.load (host.save()));
            render.set (gainMatch, 0.0);
            std::vector<float> outLeft, outRight;
            for (size_t pos = 0; pos < inLeft.size(); pos += 512)
            {
                std::copy (inLeft.begin() + (long) pos, inLeft.begin() + (long) pos + 512, l.begin());
                std::copy (inRight.begin() + (long) pos, inRight.begin() + (long) pos + 512, r.begin());
                render.process (l.data(), r.data(), 512);
                outLeft.insert (outLeft.end(), l.begin(), l.end());
                outRight.insert (outRight.end(), r.begin(), r.end());
            }
            const size_t latency = render.latency->get (render.plugin);
            const size_t skip = 5 * 48000;
            inLeft.resize (inLeft.size() - latency);
            inRight.resize (inRight.size() - latency);
            const double played = integratedLufs (outLeft, outRight, skip + latency) - integratedLufs (inLeft, inRight, skip);
            EXPECT_NEAR (played, stated, 0.2) << "stated " << stated << " LU, played " << played << " LU";
            std::printf ("%s: stated %+.3f LU, played %+.3f LU (difference %+.3f LU)\n", c.name, stated, played, played - stated);
        }

        // Undo: the values and Gain Match back together; the state is the one from before.
        events.events.clear();
        ASSERT_TRUE (learn->undo (host.plugin));
        host.process (l.data(), r.data(), 512, nullptr, &events);
        const auto undone = gestureValues (events.events);
        EXPECT_EQ (undone.size(), applied.size());
        if (switches)
        {
            ASSERT_EQ (undone.count (gainMatch), 1u);
            EXPECT_EQ (undone.at (gainMatch), 0.0);
        }
        EXPECT_EQ (host.value (gainMatch), 0.0);
        EXPECT_EQ (host.save(), before);
    }
}
