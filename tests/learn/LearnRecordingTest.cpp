// Learn through the processor: what the audio thread records, that recording costs the audio
// thread no allocation and changes nothing it outputs, that the session learns from a recording
// exactly what the assistant learns from the same samples (from the same values and balance
// curve), and that Apply and Undo go through the host's parameter system as a user's moves would,
// with the chosen curve set beside the values and taken back with them.

#include "AllocationCounter.h"
#include "learn/LearnSession.h"
#include "LearnSignal.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <thread>

using orbane::LearnSession;
namespace as = orbane::assistant;

namespace
{
// Tests turn seconds into frames with this rate, so the 30 s recording limit, for example, is 30 *
// 48000 = 1,440,000 frames.
constexpr double kRate = 48000.0;
// The block size promised to prepareToPlay. The sizes in stream() reach it but must not exceed it,
// and AudioThread stays below it with 64.
constexpr int kMaxBlock = 512;

// Each instance owns its own processor, so a test can run two side by side with the same history
// and compare their output or saved state.
struct Prepared
{
    OrbaneAudioProcessor proc;

    explicit Prepared (int channels = 2, double rate = kRate)
    {
        // prepareToPlay carries only the rate and block size, so the channel layout has to be set
        // before it.
        proc.setPlayConfigDetails (channels, channels, rate, kMaxBlock);
        proc.prepareToPlay (rate, kMaxBlock);
    }
};

// Takes the value in the parameter's own units and converts it to the 0 to 1 range that
// setValueNotifyingHost expects. An unknown id fails the test, but ASSERT_NE returns only from
// this helper, so the calling test carries on with the parameter unset.
void setParam (OrbaneAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Streams the audio through processBlock in blocks of changing size; returns the output. Each
    block's allocations are added to `allocations` when given. */
orbane::Audio stream (OrbaneAudioProcessor& p, const orbane::Audio& in, size_t* allocations = nullptr)
{
    // One round of six sizes is 1518 frames. It mixes full blocks with odd ones and a single-frame
    // block, so block borders fall at changing places in the signal.
    static constexpr int kSizes[] = { 512, 129, 1, 300, 512, 64 };
    const int channels = in.channels;
    // Starting from a copy of the input gives the output the same channel count and length. The
    // loop then overwrites every frame of the channels in use.
    orbane::Audio out = in;
    juce::AudioBuffer<float> block (channels, kMaxBlock);
    juce::MidiBuffer midi;
    size_t pos = 0;
    for (int k = 0; pos < in.frames(); ++k)
    {
        // The last block shrinks to what is left. With 4800 frames, three rounds cover 4554 and
        // the next block is 246 frames instead of 512.
        const int len = (int) std::min ((size_t) kSizes[k % 6], in.frames() - pos);
        // The last argument avoids reallocating, so the storage reserved for kMaxBlock frames is
        // reused. Old contents need not be kept, because the copy below fills the whole block.
        block.setSize (channels, len, false, false, true);
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, in.ch[c].data() + pos, len);
        {
            // The counter lives only around processBlock, so the copying and resizing done by this
            // helper is not charged to the audio thread. It has to be read before the scope
            // closes.
            orbane::test::ScopedAllocationCounter counter;
            p.processBlock (block, midi);
            if (allocations != nullptr)
                *allocations += counter.count();
        }
        // processBlock works in place. Its output goes back to the position its input came from,
        // so the plug-in's latency is not compensated in what is returned.
        for (int c = 0; c < channels; ++c)
            std::copy (block.getReadPointer (c), block.getReadPointer (c) + len, out.ch[c].begin() + (long) pos);
        pos += (size_t) len;
    }
    return out;
}

// Takes its argument by value, so the caller's stereo signal stays as it is. The second channel
// repeats the first instead of being dropped, because the recorder test compares both channels of
// a take even when the input is mono.
orbane::Audio mono (orbane::Audio a)
{
    a.channels = 1;
    a.ch[1] = a.ch[0];
    return a;
}

// MemoryBlock compares by content, so two equal results mean that the saved state is the same byte
// for byte. The tests use this to prove that nothing, or exactly the expected things, changed.
juce::MemoryBlock stateOf (OrbaneAudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

// Drives the session as a timer would, by calling poll() between short sleeps. It returns on any
// phase other than searching, so callers still have to check that they reached a result.
void waitWhileSearching (LearnSession& s)
{
    while (s.getPhase() == LearnSession::Phase::searching)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        s.poll();
    }
}

/** Every gesture and value change the processor reports to its host, in order. */
struct HostRecord : juce::AudioProcessorListener
{
    struct Event
    {
        char kind; // 'b' begin, 'v' value, 'e' end
        int index;
        // Normalised to 0 to 1, as the host sees it. Begin and end events carry 0 here.
        float value;
    };
    // Entries pile up over Apply and Undo, so tests clear the list before Undo to count only its
    // events.
    std::vector<Event> events;

    int stateChanges = 0; // changes of what is saved besides the parameters (the balance curve)

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { events.push_back ({ 'v', index, v }); }
    // Counts only notifications flagged as a change of non-parameter state. Others, such as a
    // latency change, add nothing.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { stateChanges += d.nonParameterStateChanged ? 1 : 0; }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index, 0.0f }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index, 0.0f }); }
};

// Gives the index that HostRecord stores with its events. The cast of a null pointer is null too,
// so an unknown id gives -1, which matches no real parameter.
int hostIndex (OrbaneAudioProcessor& p, const juce::String& id)
{
    auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*> (p.parameters.getParameter (id));
    return param != nullptr ? param->getParameterIndex() : -1;
}
} // namespace

//==============================================================================
TEST (LearnRecorder, TakesTheInputAsItArrivesWithoutAllocatingAndLeavesTheOutputAlone)
{
    // 1.5 s is 72,000 frames, which is less than the 2 s takes hold and more than the 1 s take
    // holds, so one signal serves both kinds of case.
    const auto stereo = orbane::test::bumpyNoise (1.5);
    struct Case
    {
        const char* name;
        bool monoInput;
        bool bypass;
        double takeSeconds; // shorter than the input: the take fills and recording stops there
        bool badSamples = false; // NaN and infinities in the input, which the take holds as 0
    };
    const Case cases[] = {
        { "stereo", false, false, 2.0 },
        { "stereo, bypassed", false, true, 2.0 },
        { "mono", true, false, 2.0 },
        { "stereo, take full after 1 s", false, false, 1.0 },
        { "stereo with non-finite samples", false, false, 2.0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto input = c.monoInput ? mono (stereo) : stereo;
        // What the take must hold. It starts equal to the input and differs only where a
        // non-finite sample is planted below.
        auto expectedTake = input;
        if (c.badSamples)
        {
            // Frame 1000 is bad in both channels, frame 30000 only in the second. The first
            // channel must keep its sample at 30000, so the replacement has to work per sample and
            // not per frame.
            const struct { int ch; size_t at; float value; } bad[] = {
                { 0, 1000, std::numeric_limits<float>::quiet_NaN() },
                { 1, 1000, std::numeric_limits<float>::infinity() },
                { 1, 30000, -std::numeric_limits<float>::infinity() },
            };
            for (const auto& b : bad)
            {
                input.ch[b.ch][b.at] = b.value;
                expectedTake.ch[b.ch][b.at] = 0.0f;
            }
        }
        // Only the first processor records. The second gets the same settings and audio
        // throughout, so any difference in output comes from recording.
        Prepared recording (input.channels), plain (input.channels);
        for (auto* p : { &recording.proc, &plain.proc })
            setParam (*p, "bypass", c.bypass ? 1.0f : 0.0f);
        stream (recording.proc, orbane::test::bumpyNoise (0.2, kRate, 3)); // warm, then record
        stream (plain.proc, orbane::test::bumpyNoise (0.2, kRate, 3));

        auto& recorder = recording.proc.learnRecorder();
        // The take's memory is allocated here, on the calling thread, and ownership passes to the
        // recorder. That lets the blocks below run without allocating. The capacity is in frames.
        ASSERT_TRUE (recorder.start (std::make_unique<orbane::LearnRecorder::Take> ((size_t) (c.takeSeconds * kRate))));
        EXPECT_FALSE (recorder.start (std::make_unique<orbane::LearnRecorder::Take> (16))); // one at a time

        // Only the recording processor is counted. In the 1 s case the count also covers the block
        // in which the take fills up and those after it.
        size_t allocations = 0;
        const auto out = stream (recording.proc, input, &allocations);
        const auto reference = stream (plain.proc, input);
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (recording.proc.getLatencySamples(), plain.proc.getLatencySamples());
        // The comparison is exact, without tolerance. It also rules out NaN in the output of the
        // non-finite case, since NaN does not equal itself.
        for (int ch = 0; ch < input.channels; ++ch)
            EXPECT_TRUE (out.ch[ch] == reference.ch[ch]) << "channel " << ch << ": recording changed the output";

        // The shorter of input and take decides. With 72,000 input frames, a 2 s take ends at
        // 72,000 and a 1 s take at 48,000.
        const size_t expected = std::min (input.frames(), (size_t) (c.takeSeconds * kRate));
        EXPECT_EQ (recorder.framesRecorded(), expected);
        // stop() gives ownership of the take back to the caller, so its samples can still be read
        // after recording has ended.
        auto take = recorder.stop();
        ASSERT_NE (take, nullptr);
        EXPECT_FALSE (recorder.isRecording());
        EXPECT_EQ (take->frames, expected);
        EXPECT_EQ (take->channels, input.channels);
        // Both channels are checked in the mono case as well, so a mono input has to arrive in
        // both channels of the take. Only the recorded frames are compared, as the take may have
        // room for more.
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (take->ch[ch].begin(), take->ch[ch].begin() + (long) expected, expectedTake.ch[ch].begin()))
                << "channel " << ch << " differs from the input";

        // With the take back, blocks record nothing and still allocate nothing.
        allocations = 0;
        stream (recording.proc, orbane::test::bumpyNoise (0.1, kRate, 5), &allocations);
        EXPECT_EQ (allocations, 0u);
        // The take has already been handed back, so a second stop() has nothing to return.
        EXPECT_EQ (recorder.stop(), nullptr);
    }
}

//==============================================================================
TEST (LearnSession, LearnsFromTheRecordingWhatTheAssistantLearnsFromTheSameSamplesAndAppliesItAsGestures)
{
    Prepared prepared;
    auto& proc = prepared.proc;
    setParam (proc, "threshold", -30.0f); // a user's setting the search starts from
    const auto input = orbane::test::bumpyNoise (8.0);
    // Captured after the threshold is set, so Undo has to return to -30 and not to the default.
    const auto stateBefore = stateOf (proc);
    // Read before learning starts, so that the comparison search further down begins from the same
    // values as the session's own search.
    const auto start = LearnSession::currentValues (proc);

    LearnSession session (proc);
    ASSERT_TRUE (session.startLearning());
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::recording);
    EXPECT_FALSE (session.startLearning());
    stream (proc, input);
    EXPECT_NEAR (session.recordedSeconds(), 8.0, 1e-9);
    // Progress is the share of the 30 s limit, so 8 s gives about 0.267.
    EXPECT_NEAR (session.recordingProgress(), 8.0f / 30.0f, 1e-6f);
    // 8 s is above the minimum length, so stopping leads straight to the search and not back to
    // idle.
    session.stopRecording();
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::searching);
    waitWhileSearching (session);
    ASSERT_EQ (session.getPhase(), LearnSession::Phase::result);
    const auto* learned = session.getResult();
    ASSERT_NE (learned, nullptr);
    EXPECT_GT (session.searchDone(), 0);

    // The same search on the same samples, as orbane-render --learn runs it on a file.
    const auto expected = as::search (input, LearnSession::optionsFor (start, as::Goal::learn, nullptr));
    ASSERT_TRUE (expected.found);
    // These comparisons have no tolerance. They rely on the search giving the same numbers each
    // time it gets the same samples and options.
    EXPECT_EQ (learned->found, expected.found);
    EXPECT_EQ (learned->candidates, expected.candidates);
    for (int i = 0; i < orbane::kNumParameters; ++i)
        EXPECT_EQ (learned->settings.get (i), expected.settings.get (i)) << orbane::kParameters[(size_t) i].id;
    ASSERT_EQ (learned->chosen.size(), expected.chosen.size());
    for (size_t i = 0; i < expected.chosen.size(); ++i)
    {
        EXPECT_EQ (learned->chosen[i].id, expected.chosen[i].id);
        EXPECT_EQ (learned->chosen[i].value, expected.chosen[i].value);
    }
    EXPECT_EQ (learned->result.bumpinessDb, expected.result.bumpinessDb);
    EXPECT_EQ (learned->input.bumpinessDb, expected.input.bumpinessDb);
    EXPECT_TRUE (learned->curve == expected.curve);
    // With no chosen values the per-parameter checks of Apply below would loop over nothing and
    // prove nothing.
    ASSERT_FALSE (expected.chosen.empty());

    // Nothing has changed until Apply.
    EXPECT_EQ (stateOf (proc), stateBefore);

    // Apply: one begin / value / end per changed parameter, nothing else; Gain Match last when the
    // level moves enough for Apply to switch it on.
    const bool gainMatch = session.applySwitchesGainMatch();
    // The level alone decides here only because Gain Match is off at the start. If it were already
    // on, Apply would have nothing to switch.
    EXPECT_EQ (gainMatch, std::abs (LearnSession::levelChangeLu (expected)) > LearnSession::kGainMatchAboveLu);
    // Each gesture makes three events. Three chosen values plus Gain Match would be 4 gestures and
    // 12 events.
    const size_t gestures = expected.chosen.size() + (gainMatch ? 1 : 0);
    HostRecord host;
    // The listener is attached only around the call under test, so the record holds nothing but
    // what Apply itself reports.
    proc.addListener (&host);
    session.apply();
    proc.removeListener (&host);
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::idle);
    EXPECT_TRUE (session.isApplied());
    EXPECT_TRUE (session.canUndo());
    // An assertion and not an expectation, because the checks below index into the events on the
    // strength of this size.
    ASSERT_EQ (host.events.size(), 3 * gestures);
    if (gainMatch)
    {
        // The last gesture fills the final three slots and its value is the middle one. With 4
        // gestures these are slots 9 to 11, with the value at 10.
        EXPECT_EQ (host.events[3 * gestures - 2].index, hostIndex (proc, "gain_match"));
        EXPECT_EQ (host.events[3 * gestures - 2].value, 1.0f);
    }
    // Gestures must come in the order of `chosen`, so entry i owns events 3i to 3i + 2.
    for (size_t i = 0; i < expected.chosen.size(); ++i)
    {
        const auto& c = expected.chosen[i];
        const int index = hostIndex (proc, c.id);
        auto* param = proc.parameters.getParameter (c.id);
        SCOPED_TRACE (c.id);
        EXPECT_EQ (host.events[3 * i].kind, 'b');
        EXPECT_EQ (host.events[3 * i + 1].kind, 'v');
        EXPECT_EQ (host.events[3 * i + 2].kind, 'e');
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ (host.events[3 * i + k].index, index);
        // The result holds plain units and the host sees normalised ones. Both sides go through
        // the same conversion, so they can be compared exactly.
        EXPECT_EQ (host.events[3 * i + 1].value, param->convertTo0to1 ((float) c.value));
    }

    // The saved state is what setting those values (and the chosen curve) by hand gives.
    Prepared byHand;
    // The threshold may not be among the chosen values, so the hand-made instance needs the user's
    // setting too.
    setParam (byHand.proc, "threshold", -30.0f);
    for (const auto& c : expected.chosen)
        setParam (byHand.proc, c.id.c_str(), (float) c.value);
    if (gainMatch)
        setParam (byHand.proc, "gain_match", 1.0f);
    byHand.proc.setBalanceCurve (expected.curve);
    EXPECT_EQ (stateOf (proc), stateOf (byHand.proc));

    // Undo puts back what was there, the same way.
    proc.addListener (&host);
    // Drops the events from Apply, so that the count below is that of Undo alone.
    host.events.clear();
    session.undo();
    proc.removeListener (&host);
    EXPECT_FALSE (session.canUndo());
    EXPECT_EQ (host.events.size(), 3 * gestures);
    EXPECT_EQ (stateOf (proc), stateBefore);
}

//==============================================================================
namespace
{
/** A curve with boosts and cuts across the range, scaled. */
orbane::BalanceCurve wavyCurve (float scale)
{
    orbane::BalanceCurve c;
    // Rounding before halving gives steps of 0.5 dB between -8 and 8 before scaling. Point 10 is
    // 16 * sin(1.5) = 15.96, rounded to 16, so 8 dB, which becomes 4 dB at scale 0.5 and -8 dB at
    // scale -1. The scales used here keep every value exact in float, so curves can be compared
    // with ==.
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
        c.gainsDb[(size_t) i] = scale * (float) std::round (16.0 * std::sin (0.15 * i)) / 2.0f;
    return c;
}
} // namespace

// Results are handed in through offerResult() instead of being searched for, so each combination
// of values and curve can be set up exactly and without waiting.
TEST (LearnSession, ApplySetsTheChosenCurveBesideTheValuesAndUndoPutsBackTheCurveFromBefore)
{
    const auto startCurve = wavyCurve (0.5f), chosenCurve = wavyCurve (-1.0f);
    struct Case
    {
        const char* name;
        bool found;
        std::vector<as::ChosenValue> chosen;
        orbane::BalanceCurve curve;
        bool changes; // Apply changes something and can be undone
    };
    // "values only" offers the curve that is already set, so the curve must not count as a change.
    // "nothing found" offers a different curve, which must be ignored because `found` is false.
    const Case cases[] = {
        { "values and curve", true, { { "threshold", -40.0, 1 } }, chosenCurve, true },
        { "curve only", true, {}, chosenCurve, true },
        { "values only", true, { { "threshold", -40.0, 1 } }, startCurve, true },
        { "nothing new", true, {}, startCurve, false },
        { "nothing found", false, {}, chosenCurve, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Prepared prepared;
        auto& proc = prepared.proc;
        proc.setBalanceCurve (startCurve); // a curve set before: Undo puts it back
        // Taken after the start curve is set, so getting back to this state includes getting that
        // curve back.
        const auto before = stateOf (proc);

        as::SearchResult r;
        r.found = c.found;
        // The settings are left at the current values, so the parameter moves that Apply makes can
        // come only from `chosen`.
        r.settings = LearnSession::currentValues (proc);
        r.chosen = c.chosen;
        r.curve = c.curve;
        LearnSession session (proc);
        session.offerResult (r);
        ASSERT_EQ (session.getPhase(), LearnSession::Phase::result);
        EXPECT_EQ (session.resultChangesSomething(), c.changes);
        EXPECT_EQ (session.getMessage().contains ("nothing to change"), ! c.changes) << session.getMessage();

        HostRecord host;
        proc.addListener (&host);
        session.apply();
        proc.removeListener (&host);
        EXPECT_EQ (session.isApplied(), c.changes);
        EXPECT_EQ (session.canUndo(), c.changes);
        // Three events for the threshold, and none when only the curve changes or nothing was
        // found. The curve is no parameter and makes no gesture.
        EXPECT_EQ (host.events.size(), c.found ? 3 * c.chosen.size() : 0u);
        // Offering a curve equal to the present one neither sets it nor tells the host, so both
        // `found` and a real difference are needed.
        const bool curveSet = c.found && c.curve != startCurve;
        EXPECT_TRUE (proc.balancer().curve() == (curveSet ? c.curve : startCurve));
        EXPECT_EQ (host.stateChanges > 0, curveSet) << "the host hears of a changed curve";
        if (! c.changes)
        {
            EXPECT_EQ (stateOf (proc), before);
            // There is nothing to undo in these cases, so the checks of reloading and Undo are
            // skipped.
            continue;
        }
        // The saved state carries the curve: a new instance loading it has it too.
        {
            Prepared reloaded;
            const auto saved = stateOf (proc);
            reloaded.proc.setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_TRUE (reloaded.proc.balancer().curve() == proc.balancer().curve());
        }

        proc.addListener (&host);
        host.events.clear();
        session.undo();
        proc.removeListener (&host);
        EXPECT_FALSE (session.canUndo());
        // In the curve-only case this is zero: Undo then restores the curve without any parameter
        // event.
        EXPECT_EQ (host.events.size(), 3 * c.chosen.size());
        EXPECT_TRUE (proc.balancer().curve() == startCurve);
        EXPECT_EQ (stateOf (proc), before);
    }
}

// Covers the decision on Gain Match from both sides of the half-unit limit, in both directions,
// and with the switch already on. The results are made by hand, so the level change is known
// exactly.
TEST (LearnSession, ApplySwitchesGainMatchOnWithTheValuesWhenTheLevelMovesMoreThanHalfALoudnessUnitAndUndoSwitchesItBack)
{
    struct Case
    {
        const char* name;
        double matchGainDb; // what loudness matching applied to the result's render
        bool gainMatchBefore;
        bool switches;
    };
    // A negative matching gain means that the render had to be turned down to match, so it is
    // louder: -1.2 stands for 1.2 LU louder. The direction does not matter for switching, only the
    // size.
    const Case cases[] = {
        { "1.2 LU louder", -1.2, false, true },
        { "0.8 LU quieter", 0.8, false, true },
        { "0.4 LU louder", -0.4, false, false },
        { "0.4 LU quieter", 0.4, false, false },
        { "2 LU louder, Gain Match already on", -2.0, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Prepared prepared;
        auto& proc = prepared.proc;
        setParam (proc, "gain_match", c.gainMatchBefore ? 1.0f : 0.0f);
        const auto before = stateOf (proc);

        as::SearchResult r;
        r.found = true;
        r.settings = LearnSession::currentValues (proc);
        // Two values, which is why the message after Undo must say "2 settings". Gain Match is
        // named on its own and not added to that number.
        r.chosen = { { "threshold", -40.0, 1 }, { "knee", 6.0, 1 } };
        r.whole.matchGainDb = c.matchGainDb;
        r.whole.peakRiseDb = 1.0;
        LearnSession session (proc);
        session.offerResult (r);
        // As played with Gain Match off: the inverse of the matching gain, and the peak with it.
        EXPECT_DOUBLE_EQ (LearnSession::levelChangeLu (*session.getResult()), -c.matchGainDb);
        // The peak rise was taken with the matching gain applied, so taking that gain away shifts
        // it. For 1.2 LU louder it is 1.0 + 1.2 = 2.2 dB, for 0.8 LU quieter 1.0 - 0.8 = 0.2 dB.
        EXPECT_DOUBLE_EQ (LearnSession::peakChangeDb (*session.getResult()), 1.0 - c.matchGainDb);
        EXPECT_EQ (session.applySwitchesGainMatch(), c.switches);

        // Apply: Gain Match, when it is switched on, is one more gesture of the same set.
        HostRecord host;
        proc.addListener (&host);
        session.apply();
        proc.removeListener (&host);
        ASSERT_TRUE (session.isApplied());
        EXPECT_EQ (session.appliedGainMatch(), c.switches);
        const size_t gestures = r.chosen.size() + (c.switches ? 1 : 0);
        ASSERT_EQ (host.events.size(), 3 * gestures);
        if (c.switches)
        {
            // With two chosen values these are events 0 to 5, so Gain Match has 6 to 8 and its
            // value is at 7.
            EXPECT_EQ (host.events[3 * r.chosen.size() + 1].index, hostIndex (proc, "gain_match"));
            EXPECT_EQ (host.events[3 * r.chosen.size() + 1].value, 1.0f);
        }
        // On afterwards if it was on before or Apply switched it on. Apply must not turn it off.
        EXPECT_EQ (proc.parameters.getRawParameterValue ("gain_match")->load(), c.gainMatchBefore || c.switches ? 1.0f : 0.0f);

        // Undo: everything back in one go, Gain Match too, and a message that says so.
        proc.addListener (&host);
        host.events.clear();
        session.undo();
        proc.removeListener (&host);
        EXPECT_EQ (host.events.size(), 3 * gestures);
        EXPECT_EQ (stateOf (proc), before);
        EXPECT_TRUE (session.isUndoneMessage());
        EXPECT_TRUE (session.getMessage().contains ("2 settings")) << session.getMessage();
        // Undo may mention Gain Match only when Apply had switched it, so the case where the user
        // already had it on must not name it.
        EXPECT_EQ (session.getMessage().contains ("Gain Match"), c.switches) << session.getMessage();
        session.dismissMessage();
        EXPECT_FALSE (session.isUndoneMessage());
    }
}

// The processor's values and curve are not touched during this test, so one set of start values
// holds for every comparison search, whichever width is being tried.
TEST (LearnSession, SmoothingReachesTheSearchAndAChangeSearchesTheSameRecordingAgain)
{
    Prepared prepared;
    auto& proc = prepared.proc;
    const auto input = orbane::test::bumpyNoise (8.0);
    const auto start = LearnSession::currentValues (proc);
    // Keeps the comparison searches, so the width 2/3, which is checked twice, is searched only
    // once here. The exact double works as a key because every use writes the same expression.
    std::map<double, as::SearchResult> searched; // by smoothing
    auto expectSameAs = [&] (const as::SearchResult& got, double octaves) {
        if (searched.count (octaves) == 0)
            searched[octaves] = as::search (input, LearnSession::optionsFor (start, as::Goal::learn, nullptr, {}, octaves));
        const auto& expected = searched[octaves];
        EXPECT_EQ (got.found, expected.found);
        EXPECT_EQ (got.candidates, expected.candidates);
        for (int i = 0; i < orbane::kNumParameters; ++i)
            EXPECT_EQ (got.settings.get (i), expected.settings.get (i)) << orbane::kParameters[(size_t) i].id;
        EXPECT_TRUE (got.curve == expected.curve);
    };
    EXPECT_EQ (LearnSession::optionsFor (start, as::Goal::learn, nullptr, {}, 2.0 / 3.0).smoothingOctaves, 2.0 / 3.0);

    LearnSession session (proc);
    // Until something is chosen, the session uses the same width as a search with default options.
    EXPECT_EQ (session.getSmoothingOctaves(), as::SearchOptions().smoothingOctaves);
    ASSERT_TRUE (session.startLearning());
    session.setSmoothingOctaves (2.0 / 3.0); // while listening: the search takes it
    stream (proc, input);
    session.stopRecording();
    waitWhileSearching (session);
    ASSERT_EQ (session.getPhase(), LearnSession::Phase::result);
    expectSameAs (*session.getResult(), 2.0 / 3.0);

    // With a result waiting: the same recording is searched again.
    session.setSmoothingOctaves (1.0);
    // The new search has begun by the time the setter returns, with no poll() needed in between.
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::searching);
    waitWhileSearching (session);
    ASSERT_EQ (session.getPhase(), LearnSession::Phase::result);
    expectSameAs (*session.getResult(), 1.0);

    // While the search runs: it starts again with the new width.
    session.setSmoothingOctaves (1.0 / 3.0);
    ASSERT_EQ (session.getPhase(), LearnSession::Phase::searching);
    // The result that arrives must belong to this width. One from the interrupted search at 1/3
    // would fail the comparison below.
    session.setSmoothingOctaves (2.0 / 3.0);
    waitWhileSearching (session);
    ASSERT_EQ (session.getPhase(), LearnSession::Phase::result);
    expectSameAs (*session.getResult(), 2.0 / 3.0);

    // After Discard there is no recording left: the choice is kept for the next learn.
    session.discard();
    session.setSmoothingOctaves (1.0 / 3.0);
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::idle);
    EXPECT_EQ (session.getSmoothingOctaves(), 1.0 / 3.0);
}

// The curve is not one of the parameter values, so it reaches the search by a way of its own. This
// checks that the session passes on the curve set in the processor and does not start from the
// default one.
TEST (LearnSession, SearchesFromTheProcessorsCurve)
{
    Prepared prepared;
    auto& proc = prepared.proc;
    const auto curve = wavyCurve (0.5f);
    proc.setBalanceCurve (curve);
    const auto input = orbane::test::bumpyNoise (6.0, kRate, 13);
    const auto start = LearnSession::currentValues (proc);

    LearnSession session (proc);
    // Hands the samples to the search directly, without recording, so no audio has to be streamed
    // through the processor.
    session.searchRecording (input, as::Goal::learn);
    waitWhileSearching (session);
    ASSERT_EQ (session.getPhase(), LearnSession::Phase::result);
    const auto* learned = session.getResult();
    ASSERT_NE (learned, nullptr);

    const auto expected = as::search (input, LearnSession::optionsFor (start, as::Goal::learn, nullptr, curve));
    EXPECT_EQ (learned->found, expected.found);
    EXPECT_TRUE (learned->curve == expected.curve);
    for (int i = 0; i < orbane::kNumParameters; ++i)
        EXPECT_EQ (learned->settings.get (i), expected.settings.get (i)) << orbane::kParameters[(size_t) i].id;
    EXPECT_EQ (learned->result.bumpinessDb, expected.result.bumpinessDb);
}

//==============================================================================
TEST (LearnSession, TooShortARecordingOrANewSampleRateChangesNothing)
{
    Prepared prepared;
    auto& proc = prepared.proc;
    const auto before = stateOf (proc);
    LearnSession session (proc);
    ASSERT_TRUE (session.startLearning());
    // 4.9 s is 235,200 frames, 4,800 short of the 5 s that a search needs.
    stream (proc, orbane::test::bumpyNoise (4.9));
    session.stopRecording();
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::idle);
    EXPECT_TRUE (session.getMessage().contains ("at least 5 seconds")) << session.getMessage();
    EXPECT_FALSE (proc.learnRecorder().isRecording());
    EXPECT_EQ (session.getResult(), nullptr);
    EXPECT_EQ (stateOf (proc), before);

    // A new sample rate while recording drops the take.
    ASSERT_TRUE (session.startLearning());
    // 6 s would be long enough to search, so only the new rate can be the reason for dropping this
    // take.
    stream (proc, orbane::test::bumpyNoise (6.0));
    proc.setPlayConfigDetails (2, 2, 44100.0, kMaxBlock);
    proc.prepareToPlay (44100.0, kMaxBlock);
    // The session notices the new rate when it is polled. That is where it frees the recorder and
    // sets the message.
    session.poll();
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::idle);
    EXPECT_TRUE (session.getMessage().contains ("sample rate")) << session.getMessage();
    EXPECT_FALSE (proc.learnRecorder().isRecording());
    EXPECT_EQ (stateOf (proc), before);

    // An unprepared plug-in cannot record.
    OrbaneAudioProcessor idle;
    // This processor never had prepareToPlay called, so it has no sample rate to record at. The
    // refusal must still leave a message.
    LearnSession notRunning (idle);
    EXPECT_FALSE (notRunning.startLearning());
    EXPECT_FALSE (notRunning.getMessage().isEmpty());
    EXPECT_FALSE (idle.learnRecorder().isRecording());
}

// The three sessions live in scopes of their own on one processor. Each must be gone before the
// next starts, and each has to leave the recorder free and the saved state untouched.
TEST (LearnSession, AFullRecordingStartsTheSearchAndCancelOrDestructionStopsIt)
{
    Prepared prepared;
    auto& proc = prepared.proc;
    const auto before = stateOf (proc);
    // One second more than the limit, so 48,000 frames arrive after the take is full and must be
    // left out.
    const auto input = orbane::test::bumpyNoise (31.0);
    {
        LearnSession session (proc);
        ASSERT_TRUE (session.startLearning());
        stream (proc, input);
        EXPECT_EQ (proc.learnRecorder().framesRecorded(), (size_t) (30.0 * kRate));
        session.poll(); // the editor's timer finds the take full
        EXPECT_EQ (session.getPhase(), LearnSession::Phase::searching);
        session.cancel();
        EXPECT_EQ (session.getPhase(), LearnSession::Phase::idle);
        EXPECT_EQ (session.getResult(), nullptr);
    }
    {
        // Destroyed mid-search: the search stops, the thread is joined, nothing leaks.
        LearnSession session (proc);
        session.searchRecording (input, as::Goal::learn);
        // Waits until the search has made some progress, so the destructor really meets a running
        // search and not one that is still starting.
        while (session.searchDone() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    {
        // Destroyed while recording: the take comes back and is freed.
        LearnSession session (proc);
        ASSERT_TRUE (session.startLearning());
        stream (proc, orbane::test::bumpyNoise (0.5));
    }
    EXPECT_FALSE (proc.learnRecorder().isRecording());
    EXPECT_EQ (stateOf (proc), before);
}

//==============================================================================
namespace
{
// Returns the file it was given, so a table of cases can create its files in place. A length of 0
// gives a valid WAV with a header and no samples.
juce::File writeWav (const juce::File& f, int rate, sf_count_t frames)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* s = sf_open (f.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // Despite the name, the samples are 0.01, so files with a length are not silent.
    std::vector<float> zeros ((size_t) frames, 0.01f);
    if (frames > 0)
        sf_writef_float (s, zeros.data(), frames);
    // Closing completes the header with the final length, so the file has to be closed before
    // anything reads it.
    sf_close (s);
    return f;
}
} // namespace

TEST (LearnSession, AReferenceThatCannotBeUsedGivesAMessageAndChangesNothing)
{
    Prepared prepared;
    auto& proc = prepared.proc;
    const auto before = stateOf (proc);
    // This only picks an unused path in the temporary folder. The directory itself is made on the
    // next line.
    const auto dir = juce::File::createTempFile ("orbane-learn-refs");
    ASSERT_TRUE (dir.createDirectory());

    // The extension says WAV and the content does not, so the file has to be rejected by reading
    // it.
    dir.getChildFile ("notes.wav").replaceWithText ("not audio");
    struct Case
    {
        juce::File file;
        const char* says;
    };
    // The WAV files are written while this table is being built, so they exist before the first
    // case runs.
    const Case cases[] = {
        { dir.getChildFile ("missing.flac"), "does not exist" },
        { dir.getChildFile ("notes.wav"), "cannot read audio" },
        { writeWav (dir.getChildFile ("empty.wav"), 48000, 0), "holds no audio" },
        // Just over 20 minutes, at a low rate to keep the file small.
        { writeWav (dir.getChildFile ("long.wav"), 100, 20 * 60 * 100 + 1), "longer than 20 minutes" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        LearnSession session (proc);
        EXPECT_FALSE (session.startMatching (c.file));
        EXPECT_TRUE (session.getMessage().contains (c.says)) << session.getMessage();
        EXPECT_TRUE (session.getMessage().contains (c.file.getFileName())) << session.getMessage();
        EXPECT_EQ (session.getPhase(), LearnSession::Phase::idle);
        EXPECT_FALSE (proc.learnRecorder().isRecording());
        EXPECT_EQ (stateOf (proc), before);
    }

    // Exactly 20 minutes is accepted, and recording toward it starts.
    LearnSession session (proc);
    // 20 * 60 * 100 = 120,000 frames at 100 Hz is the limit itself, and it is allowed. The
    // rejected file above is one frame longer.
    EXPECT_TRUE (session.startMatching (writeWav (dir.getChildFile ("twenty.wav"), 100, 20 * 60 * 100)));
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::recording);
    EXPECT_EQ (session.getGoal(), as::Goal::match);
    // Ends the recording that startMatching() began, before the directory is removed.
    session.cancel();
    dir.deleteRecursively();
}

TEST (LearnSession, MatchesTheRecordingToAReferenceAsTheAssistantDoes)
{
    Prepared prepared;
    auto& proc = prepared.proc;
    const auto dir = juce::File::createTempFile ("orbane-learn-match");
    ASSERT_TRUE (dir.createDirectory());
    // The reference: another stretch of similar material, written as a stereo float WAV.
    const auto ref = orbane::test::bumpyNoise (6.0, kRate, 11);
    const auto refFile = dir.getChildFile ("reference.wav");
    {
        SF_INFO info {};
        info.samplerate = (int) kRate;
        info.channels = 2;
        // Float samples come back from the file exactly as they were written, so the comparison
        // search can use `ref` from memory and still expect identical results.
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* s = sf_open (refFile.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        std::vector<float> inter (ref.frames() * 2);
        // libsndfile wants the channels interleaved: frame i goes to 2i for the first channel and
        // 2i + 1 for the second.
        for (size_t i = 0; i < ref.frames(); ++i)
        {
            inter[2 * i] = ref.ch[0][i];
            inter[2 * i + 1] = ref.ch[1][i];
        }
        // The count is in frames, not samples, so it is half the size of the interleaved buffer.
        sf_writef_float (s, inter.data(), (sf_count_t) ref.frames());
        sf_close (s);
    }
    const auto input = orbane::test::bumpyNoise (6.0, kRate, 12);
    const auto start = LearnSession::currentValues (proc);

    LearnSession session (proc);
    ASSERT_TRUE (session.startMatching (refFile)) << session.getMessage();
    stream (proc, input);
    session.stopRecording();
    waitWhileSearching (session);
    ASSERT_EQ (session.getPhase(), LearnSession::Phase::result);

    const auto expected = as::search (input, LearnSession::optionsFor (start, as::Goal::match, &ref));
    for (int i = 0; i < orbane::kNumParameters; ++i)
        EXPECT_EQ (session.getResult()->settings.get (i), expected.settings.get (i)) << orbane::kParameters[(size_t) i].id;
    // Matching is judged by the distance to the reference, where the learn tests compare
    // bumpiness.
    EXPECT_EQ (session.getResult()->result.distanceDb, expected.result.distanceDb);

    // Discard leaves everything as it was.
    const auto before = stateOf (proc);
    session.discard();
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::idle);
    EXPECT_EQ (session.getResult(), nullptr);
    EXPECT_FALSE (session.canUndo());
    EXPECT_EQ (stateOf (proc), before);
    dir.deleteRecursively();
}

//==============================================================================
namespace
{
/** Runs processBlock on a thread of its own, as fast as it can, on a ramp (each frame's sample is
    the previous one plus 1, exact in float up to 2^24), until stopped. */
struct AudioThread
{
    // Held by reference, so the processor has to outlive this object. Tests declare it first, and
    // destruction in reverse order then stops the thread before the processor goes.
    OrbaneAudioProcessor& proc;
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::thread thread;

    explicit AudioThread (OrbaneAudioProcessor& p) : proc (p)
    {
        // Started in the constructor's body, when the flag and the counter that the thread uses
        // already exist.
        thread = std::thread ([this] {
            juce::AudioBuffer<float> block (2, 64);
            juce::MidiBuffer midi;
            // The ramp starts at 1, so a 0 in a take cannot be taken for part of it.
            float next = 1.0f;
            while (! stop.load())
            {
                // Both channels get the same value. The ramp lasts for 16,777,215 frames, about
                // 262,144 blocks. After that `next` can no longer grow by 1 in float, and zeros
                // are sent instead.
                for (int i = 0; i < 64; ++i, next += 1.0f)
                    for (int c = 0; c < 2; ++c)
                        block.setSample (c, i, next < 16777216.0f ? next : 0.0f);
                proc.processBlock (block, midi);
                // Counted once processBlock has returned, so a higher count means a finished
                // block.
                blocks.fetch_add (1);
            }
        });
    }

    ~AudioThread()
    {
        // The flag has to be set before the join, or the loop would never end and the join would
        // not return.
        stop.store (true);
        thread.join();
    }

    // Waits for n more finished blocks. The first of them may have begun before the call: from a
    // count of 10 with n = 2, block 11 may already be running, but block 12 starts afterwards. So
    // n must be at least 2 to be sure of a whole new block.
    void waitBlocks (long n) const
    {
        const long target = blocks.load() + n;
        while (blocks.load() < target)
            std::this_thread::yield();
    }
};
} // namespace

TEST (LearnRecorder, ConcurrentStartAndStopWhileTheAudioThreadRecordsHandOverWholeBlocksInOrder)
{
    Prepared prepared (2, kRate);
    setParam (prepared.proc, "bypass", 1.0f); // the ramp is far out of range; the recorder sees the input anyway
    auto& recorder = prepared.proc.learnRecorder();
    AudioThread audio (prepared.proc);
    for (int round = 0; round < 40; ++round)
    {
        SCOPED_TRACE (round);
        // 1000 frames are 15 blocks of 64 and 40 frames more, so a take that fills up ends in the
        // middle of a block. 100000 frames leave room for more than 1500 blocks.
        const size_t capacity = round % 2 == 0 ? 1000 : 100000; // some takes fill up, some do not
        ASSERT_TRUE (recorder.start (std::make_unique<orbane::LearnRecorder::Take> (capacity)));
        // The block under way at start() may have missed the take; the ones after it do not.
        audio.waitBlocks (2 + round % 5);
        // The audio thread keeps calling processBlock during and after this. The checks below read
        // the take without a lock, so it must no longer be written to once stop() has returned it.
        const auto take = recorder.stop();
        ASSERT_NE (take, nullptr);
        EXPECT_LE (take->frames, capacity);
        EXPECT_GT (take->frames, 0u);
        EXPECT_EQ (take->channels, 2);
        // Consecutive frames of the input, nothing lost or doubled inside the take; both channels alike.
        for (size_t i = 1; i < take->frames; ++i)
            if (take->ch[0][i] != take->ch[0][i - 1] + 1.0f || take->ch[1][i] != take->ch[0][i])
            {
                // One report per take is enough, as a single slip could otherwise be followed by
                // thousands more.
                ADD_FAILURE() << "frame " << i << " breaks the ramp";
                break;
            }
    }
}

// Goes through recording, searching and cancelling while another thread never stops calling
// processBlock. It checks phases and progress, not what was learned.
TEST (LearnSession, ConcurrentRecordingSearchAndCancelWhileTheAudioThreadRuns)
{
    Prepared prepared (2, kRate);
    LearnSession session (prepared.proc);
    // Declared last and so destroyed first: the audio thread has ended before the session and the
    // processor go.
    AudioThread audio (prepared.proc);
    ASSERT_TRUE (session.startLearning());
    // The half second above the minimum makes sure that stopRecording() leads to a search.
    // Recorded time grows as fast as the thread can process blocks, not in real time.
    while (session.recordedSeconds() < LearnSession::kMinRecordSeconds + 0.5)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        session.poll();
        EXPECT_GE (session.recordingProgress(), 0.0f);
    }
    session.stopRecording();
    ASSERT_EQ (session.getPhase(), LearnSession::Phase::searching);
    // The second condition ends the wait if the session leaves the searching phase before any
    // progress has been seen here.
    while (session.searchDone() == 0 && session.getPhase() == LearnSession::Phase::searching)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
        session.poll();
    }
    session.cancel();
    EXPECT_EQ (session.getPhase(), LearnSession::Phase::idle);
    EXPECT_FALSE (prepared.proc.learnRecorder().isRecording());
}
