/*
 * Records the plug-in's playback, searches on a worker thread for settings that even out its
 * balance or bring it closer to a reference, then offers the outcome to apply, discard or undo.
 * The phase runs from idle through recording and searching to result and back to idle. poll has to
 * be called repeatedly, since it ends a full take and picks up a finished search. The worker reads
 * recording and reference in place and hands its outcome over in pending, so joinSearch must come
 * before either is replaced or freed.
 */
#include "LearnSession.h"

#include "assistant/AudioFile.h"

#include <algorithm>
#include <cmath>

namespace orbane
{
LearnSession::LearnSession (OrbaneAudioProcessor& p) : processor (p) {}

LearnSession::~LearnSession()
{
    // The worker uses this object's members, so it must end before they are destroyed; destroying
    // a joinable std::thread would also terminate the process.
    joinSearch();
    // A take still out comes back here and is freed on this thread.
    processor.learnRecorder().stop();
}

//==============================================================================
ParameterValues LearnSession::currentValues (OrbaneAudioProcessor& p)
{
    ParameterValues values;
    for (int i = 0; i < kNumParameters; ++i)
        if (const auto* v = p.parameters.getRawParameterValue (kParameters[(size_t) i].id))
            values.set (i, v->load());
    return values;
}

assistant::SearchOptions LearnSession::optionsFor (const ParameterValues& start, assistant::Goal g, const Audio* ref,
                                                  const BalanceCurve& startCurve, double smoothingOctaves)
{
    assistant::SearchOptions o;
    o.smoothingOctaves = smoothingOctaves;
    o.goal = g;
    // Only a raw pointer is passed on: the reference must stay alive until the search has ended.
    o.reference = g == assistant::Goal::match ? ref : nullptr;
    o.start = start;
    o.startCurve = startCurve;
    // Nothing is held fixed, as with orbane-render --learn without --set; one thread leaves the
    // host's audio its CPU (the result does not depend on the number of threads).
    o.threads = 1;
    return o;
}

std::vector<NormalisedValue> LearnSession::normalise (OrbaneAudioProcessor& p,
                                                      const std::vector<assistant::ChosenValue>& chosen)
{
    std::vector<NormalisedValue> out;
    // Chosen values are in the parameter's own units, while setThroughHost wants 0...1: on a
    // linear range of 0 to 10, 2.5 becomes 0.25. Ids the store does not know are dropped.
    for (const auto& c : chosen)
        if (auto* param = p.parameters.getParameter (c.id))
            out.push_back ({ c.id, param->convertTo0to1 ((float) c.value) });
    return out;
}

//==============================================================================
bool LearnSession::startLearning()
{
    return startRecording (assistant::Goal::learn);
}

bool LearnSession::startMatching (const juce::File& file)
{
    // startRecording tests this too, but only after the reference has been replaced, and a running
    // search may still be reading the old one.
    if (phase != Phase::idle)
        return false;
    try
    {
        // Read into a local first, so that a file that fails to load leaves referenceName and
        // reference as they were.
        auto ref = std::make_unique<Audio> (readAudioFile (file.getFullPathName().toStdString(), kMaxReferenceSeconds));
        referenceName = file.getFileName();
        reference = std::move (ref);
    }
    catch (const std::exception& e)
    {
        // The reader was given the full path and may quote it in its error; the message shows just
        // the file name.
        message = "Cannot match " + file.getFileName() + ": " + juce::String (e.what()).replace (file.getFullPathName(), file.getFileName());
        return false;
    }
    if (! startRecording (assistant::Goal::match))
    {
        reference.reset();
        return false;
    }
    return true;
}

bool LearnSession::startRecording (assistant::Goal g)
{
    if (phase != Phase::idle)
        return false;
    const double rate = processor.getSampleRate();
    // The rate is 0 until the host has prepared the plug-in, and the take's size depends on it.
    if (rate <= 0.0)
    {
        message = "Start playback in the host first: the plug-in is not running.";
        return false;
    }
    message.clear();
    undone = false;
    result.reset();
    applied = false;
    // A new recording gives up the values kept for undoing the previous Apply.
    undoValues.clear();
    undoCurve.reset();
    gainMatchSwitched = false;
    goal = g;
    recordingRate = rate;
    // Sized for the longest take: a limit of 60 seconds at 44100 Hz would need 2,646,000 frames.
    // Rounding up keeps a fractional product from falling short.
    auto take = std::make_unique<LearnRecorder::Take> ((size_t) std::ceil (kMaxRecordSeconds * rate));
    if (! processor.learnRecorder().start (std::move (take)))
        return false;
    phase = Phase::recording;
    return true;
}

float LearnSession::recordingProgress() const noexcept
{
    const auto& r = processor.learnRecorder();
    const auto cap = r.framesCapacity();
    return phase == Phase::recording && cap > 0 ? (float) r.framesRecorded() / (float) cap : 0.0f;
}

double LearnSession::recordedSeconds() const noexcept
{
    return recordingRate > 0.0 ? (double) processor.learnRecorder().framesRecorded() / recordingRate : 0.0;
}

void LearnSession::stopRecording()
{
    if (phase != Phase::recording)
        return;
    auto take = processor.learnRecorder().stop();
    phase = Phase::idle;
    // A missing take counts as too short. With a minimum of 5 seconds at 48000 Hz, 239,999 frames
    // would be refused and 240,000 accepted.
    if (take == nullptr || (double) take->frames < kMinRecordSeconds * recordingRate)
    {
        message = juce::String ("Learn needs at least ") + juce::String ((int) kMinRecordSeconds)
                  + " seconds of playback; it heard " + juce::String ((double) (take != nullptr ? take->frames : 0) / recordingRate, 1)
                  + ". Nothing was changed.";
        reference.reset();
        return;
    }

    Audio a;
    a.sampleRate = recordingRate;
    a.channels = take->channels;
    for (int c = 0; c < 2; ++c)
    {
        // The samples are moved, not copied, and resize then cuts each channel to the frames
        // really recorded.
        a.ch[c] = std::move (take->ch[c]);
        a.ch[c].resize (take->frames);
    }
    searchRecording (std::move (a), goal, std::move (reference));
}

void LearnSession::searchRecording (Audio audio, assistant::Goal g, std::unique_ptr<Audio> ref)
{
    // The previous worker may still be reading recording and reference, so it ends before they are
    // replaced below.
    joinSearch();
    goal = g;
    recording = std::move (audio);
    reference = std::move (ref);
    result.reset();
    applied = false;
    // joinSearch may have left this flag set, which would cancel the new search. It and
    // searchFinished are reset before the thread starts; a stale searchFinished would make poll
    // end the new search at once.
    cancelFlag.store (false);
    searchFinished.store (false);
    progressDone.store (0);
    progressPlanned.store (0);
    phase = Phase::searching;

    // Kept as a member because resultChangesSomething later compares the found curve with it.
    startCurve = processor.balancer().curve();
    auto options = optionsFor (currentValues (processor), goal, reference.get(), startCurve, smoothingOctaves);
    options.cancel = &cancelFlag;
    // Called while the search runs, off the message thread. The counts publish no other data, so
    // relaxed order is enough.
    options.progress = [this] (int done, int planned) {
        progressDone.store (done, std::memory_order_relaxed);
        progressPlanned.store (planned, std::memory_order_relaxed);
    };
    // The options are copied into the thread, with the settings already read from the processor on
    // the calling thread.
    worker = std::thread ([this, options] {
        auto r = std::make_unique<assistant::SearchResult>();
        try
        {
            *r = assistant::search (recording, options);
        }
        catch (const std::exception&)
        {
            // An exception leaving a thread's function would terminate the process, so a failed
            // search becomes a result that found nothing.
            r->found = false;
        }
        pending = std::move (r);
        // Stored after pending is written: the release here pairs with the acquire in poll, so
        // whoever sees the flag also sees the result.
        searchFinished.store (true, std::memory_order_release);
    });
}

void LearnSession::poll()
{
    // Tested before the full-take check, so that a take holding two rates never reaches the
    // search.
    if (phase == Phase::recording && processor.getSampleRate() != recordingRate)
    {
        // The host restarted the plug-in at another rate: the take holds two rates, so it is dropped.
        processor.learnRecorder().stop();
        reference.reset();
        phase = Phase::idle;
        message = "The host changed the sample rate while Learn was listening; nothing was changed. Press Learn to start again.";
    }
    if (phase == Phase::recording)
    {
        const auto& r = processor.learnRecorder();
        // Without the first test, a capacity of 0 would count as full.
        if (r.framesCapacity() > 0 && r.framesRecorded() >= r.framesCapacity())
            stopRecording();
    }
    if (phase == Phase::searching && searchFinished.load (std::memory_order_acquire))
        finishSearch();
}

void LearnSession::finishSearch()
{
    // The search is over by now, so the cancel flag joinSearch sets no longer affects it and the
    // join returns promptly.
    joinSearch();
    result = std::move (pending);
    if (result == nullptr || result->cancelled)
    {
        result.reset();
        freeRecording();
        phase = Phase::idle;
        return;
    }
    showResult();
}

void LearnSession::showResult()
{
    // The phase becomes result even when nothing would change; the message then stays until apply
    // or discard clears it.
    phase = Phase::result;
    if (! resultChangesSomething())
        message = goal == assistant::Goal::match ? "No setting came closer to the reference within the limits; nothing to change."
                                                 : "No setting evened out the balance within the limits; nothing to change.";
}

void LearnSession::setSmoothingOctaves (double octaves)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (octaves == smoothingOctaves || ! (octaves > 0.0))
        return;
    smoothingOctaves = octaves;
    // The recording is kept until Apply or Discard: the search runs again on it.
    if ((phase == Phase::result || phase == Phase::searching) && recording.frames() > 0)
    {
        // A copy, because moving the recording out would empty it under a search still reading it.
        // Moving the reference's unique_ptr is harmless: the Audio it owns keeps its address until
        // searchRecording has joined the worker.
        Audio again = recording;
        searchRecording (std::move (again), goal, std::move (reference));
    }
}

double LearnSession::levelChangeLu (const assistant::SearchResult& r)
{
    // Loudness matching brought the render back to the input's loudness with this gain; without
    // it the output is louder by its inverse.
    return -r.whole.matchGainDb;
}

double LearnSession::peakChangeDb (const assistant::SearchResult& r)
{
    // The peak rise includes the matching gain, so taking that gain out adds its inverse: a rise
    // of 1 dB with a gain of -3 dB gives 4 dB.
    return r.whole.peakRiseDb - r.whole.matchGainDb;
}

bool LearnSession::applySwitchesGainMatch() const
{
    if (phase != Phase::result || ! resultChangesSomething())
        return false;
    const auto* gainMatch = processor.parameters.getRawParameterValue ("gain_match");
    // Below 0.5 the switch is off. The absolute value makes a drop in level count as much as a
    // rise.
    return gainMatch != nullptr && gainMatch->load() < 0.5f && std::abs (levelChangeLu (*result)) > kGainMatchAboveLu;
}

bool LearnSession::resultChangesSomething() const noexcept
{
    if (result == nullptr || ! result->found)
        return false;
    auto curve = result->curve;
    // apply limits the curve too, so it is compared here in the form that would be set.
    curve.limit();
    return ! result->chosen.empty() || curve != startCurve;
}

void LearnSession::offerResult (assistant::SearchResult r, assistant::Goal g)
{
    joinSearch();
    pending.reset();
    if (phase == Phase::recording)
        processor.learnRecorder().stop();
    // With no recording left, setSmoothingOctaves cannot search again on an offered result.
    freeRecording();
    goal = g;
    startCurve = processor.balancer().curve();
    result = std::make_unique<assistant::SearchResult> (std::move (r));
    applied = false;
    message.clear();
    showResult();
}

void LearnSession::joinSearch()
{
    if (worker.joinable())
    {
        // Set before joining, so the wait lasts only until the search notices it. The phase and
        // any pending result are left for the caller to settle.
        cancelFlag.store (true);
        worker.join();
    }
}

void LearnSession::freeRecording()
{
    // The worker must have ended before this runs, since it reads both.
    recording = Audio();
    reference.reset();
}

void LearnSession::cancel()
{
    if (phase == Phase::recording)
    {
        processor.learnRecorder().stop();
        reference.reset();
    }
    joinSearch();
    // The worker may still write pending until it is joined, so it is dropped only afterwards.
    pending.reset();
    freeRecording();
    phase = Phase::idle;
}

void LearnSession::apply()
{
    if (phase != Phase::result || result == nullptr)
        return;
    undoValues.clear();
    undoCurve.reset();
    gainMatchSwitched = false;
    if (result->found)
    {
        // Gain Match goes in the same set as the chosen values, so the host (and Undo learn)
        // takes it back with them.
        auto values = normalise (processor, result->chosen);
        // This needs the phase to be result still, so it is asked before the phase returns to idle
        // below.
        if (applySwitchesGainMatch())
        {
            values.push_back ({ "gain_match", 1.0f });
            gainMatchSwitched = true;
        }
        // Only parameters that really changed come back, each with its value from before.
        undoValues = setThroughHost (processor.parameters, values);
        // The curve is no parameter: the processor tells the host that the project changed.
        auto curve = result->curve;
        curve.limit();
        // Compared with the curve in play now, which may differ from the one the search started
        // from.
        if (curve != processor.balancer().curve())
        {
            undoCurve = std::make_unique<BalanceCurve> (processor.balancer().curve());
            processor.setBalanceCurve (curve);
        }
    }
    applied = result->found && canUndo();
    freeRecording();
    message.clear();
    undone = false;
    phase = Phase::idle;
    // An applied result is kept after the phase returns to idle, until undo or a new recording,
    // search or offer replaces it; one that was not applied goes now.
    if (! applied)
    {
        result.reset();
        gainMatchSwitched = false;
    }
}

void LearnSession::discard()
{
    if (phase != Phase::result)
        return;
    result.reset();
    freeRecording();
    message.clear();
    phase = Phase::idle;
}

void LearnSession::undo()
{
    if (! canUndo())
        return;
    // Parameters moved by hand since Apply are overwritten too, while those already back at their
    // old value are skipped. If one of four was put back by hand, put holds three.
    const auto put = setThroughHost (processor.parameters, undoValues);
    const bool gainMatch = std::any_of (put.begin(), put.end(), [] (const NormalisedValue& v) { return v.id == "gain_match"; });
    // Gain Match is named separately in the message, so four restored values including it read as
    // "3 settings".
    const int settings = (int) put.size() - (gainMatch ? 1 : 0);
    if (undoCurve != nullptr)
        processor.setBalanceCurve (*undoCurve);

    // What was put back, in words: "3 settings, the balance curve and Gain Match".
    juce::StringArray what;
    if (settings > 0)
        what.add (juce::String (settings) + (settings == 1 ? " setting" : " settings"));
    if (undoCurve != nullptr)
        what.add ("the balance curve");
    if (gainMatch)
        what.add ("Gain Match (off again)");
    juce::String list;
    // One item stands alone, two read "A and B", three read "A, B and C".
    for (int i = 0; i < what.size(); ++i)
        list += (i == 0 ? "" : i == what.size() - 1 ? " and " : ", ") + what[i];
    message = what.isEmpty() ? juce::String ("Nothing to undo: the settings were already as before Apply.")
                             : "Put back as before Apply: " + list + ".";
    undone = true;

    undoValues.clear();
    undoCurve.reset();
    gainMatchSwitched = false;
    result.reset();
    applied = false;
}
} // namespace orbane
