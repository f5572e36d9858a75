#pragma once

// Learn and Match in the editor: records what reaches the plug-in's input while the host plays,
// runs the balancing assistant on the recording on a background thread (exactly the search
// orbane-render's --learn and --match run on a file) and hands the chosen values to the host as
// parameter gestures, which it can undo the same way. The chosen balance curve, which is no
// parameter, goes to the processor beside them (the host sees the project change) and comes back
// with Undo.
//
// The assistant compares its renders at equal loudness; the plug-in plays them at equal loudness
// only with Gain Match on. So the session states the level a result plays at with Gain Match off
// (levelChangeLu), and when that is more than kGainMatchAboveLu away from the input's and Gain
// Match is off, Apply switches Gain Match on with the other values (Undo switches it back).
//
// Everything here runs on the message thread except the search. The recording's take is
// allocated here and handed to the audio thread through the processor's LearnRecorder; it is
// freed here when the result is applied or discarded. The search runs with one thread, so the
// host's audio keeps its CPU, and stops promptly when the session is cancelled or destroyed.

#include "HostGestures.h"
#include "PluginProcessor.h"
#include "assistant/ClosedLoop.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace orbane
{
class LearnSession
{
public:
    static constexpr double kMaxRecordSeconds = 30.0;
    static constexpr double kMinRecordSeconds = 5.0;
    static constexpr double kMaxReferenceSeconds = 20.0 * 60.0;
    /** A level change (either way) past which Apply also switches Gain Match on, in LU. */
    static constexpr double kGainMatchAboveLu = 0.5;

    enum class Phase
    {
        idle,      // nothing under way (a message or an applied result may be showing)
        recording, // the audio thread fills the take
        searching, // the assistant runs on the recording
        result     // a result waits for Apply or Discard
    };

    explicit LearnSession (OrbaneAudioProcessor&);
    /** Stops a search (cancel and join) and takes back a take still out. */
    ~LearnSession();

    LearnSession (const LearnSession&) = delete;
    LearnSession& operator= (const LearnSession&) = delete;

    //==============================================================================
    /** Starts recording toward an even balance; false (with a message) when the host has not
        prepared the plug-in or something is already under way. */
    bool startLearning();

    /** Reads a reference file (WAV, FLAC, AIFF, OGG; at most 20 minutes) and starts recording
        toward its balance. A file that cannot be used gives a message and changes nothing. */
    bool startMatching (const juce::File& reference);

    /** Stops recording: at least kMinRecordSeconds start the search, less is dropped with a message. */
    void stopRecording();

    /** Called by the editor's timer: ends a full recording and picks up a finished search. */
    void poll();

    /** Stops a search under way and drops its recording (the settings stay as they are). */
    void cancel();

    /** Hands the result's values to the host, one gesture per changed parameter, sets its balance
        curve, and frees the recording. Undo is possible afterwards. */
    void apply();
    /** Drops the result and its recording; nothing changes. */
    void discard();
    /** Puts back the values and the curve that Apply changed, the same way, and leaves a message
        that says what it put back. */
    void undo();
    bool canUndo() const noexcept { return ! undoValues.empty() || undoCurve != nullptr; }

    /** True when the result changes something: a value, or the curve the search started from. */
    bool resultChangesSomething() const noexcept;

    /** Clears a message. */
    void dismissMessage()
    {
        message.clear();
        undone = false;
    }

    /** How wide the curve's spectra are smoothed, in octaves (an option of the search, not a
        parameter). A change while a result waits, or while the search runs, searches the same
        recording again with it. */
    void setSmoothingOctaves (double octaves);
    double getSmoothingOctaves() const noexcept { return smoothingOctaves; }

    /** The change in loudness, in LU (output minus input), that a result plays at with Gain Match
        off: the inverse of the gain its loudness matching applied, over the whole recording less
        its start. */
    static double levelChangeLu (const assistant::SearchResult&);
    /** What the result's correction does to the sample peak as played with Gain Match off, in dB. */
    static double peakChangeDb (const assistant::SearchResult&);
    /** True when Apply will switch Gain Match on: a result waits, its level change is more than
        kGainMatchAboveLu either way, and Gain Match is off. */
    bool applySwitchesGainMatch() const;
    /** True after an Apply that switched Gain Match on (until the next learn or Undo). */
    bool appliedGainMatch() const noexcept { return gainMatchSwitched; }
    /** True while the message says what Undo put back. */
    bool isUndoneMessage() const noexcept { return undone; }

    //==============================================================================
    Phase getPhase() const noexcept { return phase; }
    assistant::Goal getGoal() const noexcept { return goal; }
    /** The result waiting for Apply or Discard, or the last one applied; null otherwise. */
    const assistant::SearchResult* getResult() const noexcept { return result.get(); }
    bool isApplied() const noexcept { return applied; }
    const juce::String& getMessage() const noexcept { return message; }
    juce::String getReferenceName() const { return referenceName; }

    /** 0..1 of the longest recording, and the seconds recorded. */
    float recordingProgress() const noexcept;
    double recordedSeconds() const noexcept;
    /** Candidates rendered and planned by the search under way. */
    int searchDone() const noexcept { return progressDone.load (std::memory_order_relaxed); }
    int searchPlanned() const noexcept { return progressPlanned.load (std::memory_order_relaxed); }

    /** The search options the session uses on a recording: what orbane-render --learn (or --match)
        uses on a file, with one thread; the search starts from these values and this curve. */
    static assistant::SearchOptions optionsFor (const ParameterValues& start, assistant::Goal, const Audio* reference,
                                                const BalanceCurve& startCurve = {},
                                                double smoothingOctaves = assistant::SearchOptions().smoothingOctaves);

    /** The processor's current plain values, as the search starts from them. */
    static ParameterValues currentValues (OrbaneAudioProcessor&);

    /** The chosen values as the host sees them, for setThroughHost (HostGestures.h). */
    static std::vector<NormalisedValue> normalise (OrbaneAudioProcessor&, const std::vector<assistant::ChosenValue>&);

    /** Starts the search on this audio as if it had just been recorded (tests). */
    void searchRecording (Audio recording, assistant::Goal, std::unique_ptr<Audio> reference = nullptr);

    /** Puts up a result for Apply or Discard as if a search from the processor's current values
        and curve had just found it (tests); stops a search under way first. */
    void offerResult (assistant::SearchResult, assistant::Goal = assistant::Goal::learn);

private:
    bool startRecording (assistant::Goal);
    void finishSearch();
    void showResult();
    void joinSearch();
    void freeRecording();

    OrbaneAudioProcessor& processor;
    Phase phase = Phase::idle;
    assistant::Goal goal = assistant::Goal::learn;
    double recordingRate = 0.0;

    Audio recording;
    std::unique_ptr<Audio> reference;
    juce::String referenceName;

    std::thread worker;
    std::atomic<bool> cancelFlag { false };
    std::atomic<bool> searchFinished { false };
    std::atomic<int> progressDone { 0 }, progressPlanned { 0 };
    std::unique_ptr<assistant::SearchResult> pending; // written by the worker before searchFinished

    std::unique_ptr<assistant::SearchResult> result;
    BalanceCurve startCurve; // the curve the result's search started from
    bool applied = false;
    std::vector<NormalisedValue> undoValues;
    std::unique_ptr<BalanceCurve> undoCurve; // the curve before Apply, when Apply changed it
    bool gainMatchSwitched = false;          // Apply switched Gain Match on (it is among undoValues)
    double smoothingOctaves = assistant::SearchOptions().smoothingOctaves;
    juce::String message;
    bool undone = false; // the message says what Undo put back
};
} // namespace orbane
