#pragma once

// Learn and Match in the editor: records what reaches the plug-in's input while the host plays,
// runs the balancing assistant on the recording on a background thread (exactly the search
// orbane-render's --learn and --match run on a file) and hands the chosen values to the host as
// parameter gestures, which it can undo the same way. The chosen balance curve, which is no
// parameter, goes to the processor beside them (the host sees the project change) and comes back
// with Undo.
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
    /** Puts back the values and the curve that Apply changed, the same way. */
    void undo();
    bool canUndo() const noexcept { return ! undoValues.empty() || undoCurve != nullptr; }

    /** True when the result changes something: a value, or the curve the search started from. */
    bool resultChangesSomething() const noexcept;

    /** Clears a message. */
    void dismissMessage() { message.clear(); }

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
                                                const BalanceCurve& startCurve = {});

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
    juce::String message;
};
} // namespace orbane
