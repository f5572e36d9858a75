#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/Balancer.h"
#include "dsp/LearnRecorder.h"
#include "dsp/Parameters.h"
#include "processor/CurveEditHistory.h"
#include <array>
#include <limits>
#include "processor/SettingsSlots.h"

/**
    The plug-in: the parameter store and the saved state around the balancer core
    (dsp/Balancer.h), which it drives once per host block, reporting the core's latency to the
    host. Everything per band lives in the core's fixed arrays, so the audio thread never
    allocates once prepared.
*/
class OrbaneAudioProcessor : public juce::AudioProcessor
{
public:
    OrbaneAudioProcessor();
    ~OrbaneAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    /** Reads the play head: when the host's transport has started playing since the last
        call, the engine starts over. processBlock does it first; a binding that needs the
        chunk grid before a block (balancer().samplesIntoChunk()) calls it before. Audio thread. */
    void followTransport() noexcept;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /**
        Restores a saved state; returns false, changing nothing, when the block is not one of
        ours (not the framework's XML wrapping, not plain XML within the limits, another root).
    */
    bool restoreState (const void* data, int sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    /** The 31 parameters in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    /** The parameter store, shared with the editor and the host. */
    juce::AudioProcessorValueTreeState parameters;

    /** The raw values of the store's 31 parameters, typed. */
    const orbane::ParameterView& parameterValues() const noexcept { return params; }

    /** The balancer core: the configuration in force, the values it publishes for the display
        (`display`, written by the audio thread) and the balance curve (`curve()`, read on the
        message thread). */
    const orbane::Balancer& balancer() const noexcept { return core; }

    /** Sets the balance curve (message thread): the audio thread ramps to it, and the host is
        told that the project changed. */
    void setBalanceCurve (const orbane::BalanceCurve& curve);

    /** The hand edits of the balance curve, for Undo and Redo (message thread). A slot switch
        and a state load (a preset too) clear it. */
    orbane::CurveEditHistory& curveEdits() noexcept { return curveHistory; }

    //==============================================================================
    // A/B slots (message thread). The active slot is what plays: the live parameters and balance
    // curve are that slot, so automating a parameter changes it. The other slot is a stored copy.
    // bypass, null and gain_match belong to neither (see SettingsSlots.h).

    /** The slot in play: 0 for A, 1 for B. */
    int activeSlot() const noexcept { return slotIndex; }

    /** Puts a slot in play; nothing happens when it already is (or for an index other than 0 or
        1). The live values and curve become the slot being left; each parameter the other slot
        holds a different value for reaches the host as one gesture, its curve goes through
        setBalanceCurve, and the host is told that the project changed. */
    void selectSlot (int slot);

    /** Copies the slot in play into the other one (the project changes when that slot did). */
    void copyActiveSlotToOther();

    /** True when selecting the other slot would change something. */
    bool slotsDiffer() const;

    /** The stored copy, i.e. the slot not in play. */
    const orbane::SlotSettings& inactiveSlot() const noexcept { return otherSlot; }

    /** Records the input for the editor's Learn (the audio thread only copies into a take the
        message thread handed over; see dsp/LearnRecorder.h). */
    orbane::LearnRecorder& learnRecorder() noexcept { return recorder; }

private:
    static orbane::ParameterView makeParameterView (juce::AudioProcessorValueTreeState&);

    const orbane::ParameterView params;
    juce::AudioProcessorParameter* bypassParameter = nullptr;
    // Fits the balance curve beside the audio thread while the host plays in real time (made
    // in the first prepareToPlay); offline renders fit in the block instead (Balancer.h).
    std::unique_ptr<orbane::MinimumPhaseCurveFitWorker> curveFitWorker;
    orbane::Balancer core;
    orbane::LearnRecorder recorder;
    // Whether the host's transport was playing at the last block (audio thread only).
    bool transportPlaying = false;
    int slotIndex = 0;
    orbane::SlotSettings otherSlot; // the slot not in play; starts as the defaults and a flat curve
    orbane::CurveEditHistory curveHistory;
    // The gain Gain Match last settled on while each slot played (NaN: none yet). A measurement:
    // in no slot's settings and not saved.
    std::array<float, 2> slotMatchDb { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrbaneAudioProcessor)
};

/** Makes one processor for a plug-in instance; the caller owns it. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
