// Learn's Apply and Undo as a CLAP host sees them: the plug-in records what the host plays
// through process(), learns from it, and Apply reaches the host as one gesture begin / value /
// gesture end per changed parameter and nothing else; Undo the same way back. The saved state
// after Apply is the state the host gets by setting those values itself (and handing the plug-in
// the chosen balance curve through its state, the curve being no parameter). The curve Apply sets
// is in the saved state, the host is told that the project changed, and Undo takes it back.

#include "ClapTestLearn.h"
#include "GestureCheck.h"
#include "StateBlob.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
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

    void fill (float* left, float* right, uint32_t frames)
    {
        float* out[2] = { left, right };
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < frames; ++i)
            {
                const float w = white (rng);
                low[c] += 0.02f * (w - low[c]);          // below ~150 Hz
                lowSlow[c] += 0.002f * (w - lowSlow[c]);  // below ~15 Hz: taken out again
                out[c][i] = 0.05f * w + 0.6f * (low[c] - lowSlow[c]);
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
    ASSERT_TRUE (learn->apply (host.plugin));
    play (host, noise, 0.1, events);
    ASSERT_EQ (events.events.size(), 3u * (size_t) chosen);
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
    ASSERT_EQ (events.events.size(), 3u * (size_t) chosen);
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
