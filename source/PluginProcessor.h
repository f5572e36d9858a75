#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "dsp/BandDetectors.h"
#include "dsp/BandMath.h"
#include "dsp/LinearPhaseEngine.h"
#include "dsp/MinimumPhaseBank.h"
#include "dsp/TargetShape.h"

/**
    The spectral balancer: splits 20 Hz...20 kHz into N log-spaced bands, measures each band
    and moves it toward a pink target shaped by the user, with a linear-phase FFT engine and a
    minimum-phase IIR engine. Everything per band lives in fixed 256-slot arrays, so the audio
    thread never allocates once prepared.
*/
class OrbaneAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int kMaxBands = orbane::kMaxBands;
    static constexpr int kMaxFftOrder = 14;
    static constexpr int kMinFftOrder = 12;
    static constexpr int kMaxFftSize = 1 << kMaxFftOrder;
    static constexpr int kIirDelay = orbane::MinimumPhaseBank::kDelay;
    static constexpr int kReservedBlock = 16384;
    static constexpr int kMaxBlockSize = 1 << 20; // the largest block a host may announce

    using BandArray = std::array<float, kMaxBands>;
    using AtomicBandArray = std::array<std::atomic<float>, kMaxBands>;

    OrbaneAudioProcessor();
    ~OrbaneAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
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

    /** The 29 parameters in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    // Parameter store and state shared with other threads.
    juce::AudioProcessorValueTreeState parameters;

    AtomicBandArray bandDepthA, bandDepthB;

    // Published per-band display values, written by the audio thread, read by the editor.
    AtomicBandArray displayInputDbA, displayInputDbB;
    AtomicBandArray displayOutputDbA, displayOutputDbB;
    AtomicBandArray displayCorrectionDb;
    AtomicBandArray displayTargetDb;
    AtomicBandArray displayTransient;
    std::atomic<int> displayBandCount { 32 };

    //==============================================================================
    // Raw parameter values (plain, un-normalised), cached once at construction; the
    // editor reads some of them.
    std::atomic<float>* bypass = nullptr;
    std::atomic<float>* null = nullptr;
    std::atomic<float>* threshold = nullptr;
    std::atomic<float>* bands = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* attack = nullptr;
    std::atomic<float>* release = nullptr;
    std::atomic<float>* knee = nullptr;
    std::atomic<float>* clamp = nullptr;
    std::atomic<float>* linphase = nullptr;
    std::atomic<float>* target_trim = nullptr;
    std::atomic<float>* hpf_freq = nullptr;
    std::atomic<float>* lpf_freq = nullptr;
    std::atomic<float>* window_taper = nullptr;
    std::atomic<float>* ls_freq = nullptr;
    std::atomic<float>* ls_gain = nullptr;
    std::atomic<float>* hs_freq = nullptr;
    std::atomic<float>* hs_gain = nullptr;
    std::atomic<float>* lm_freq = nullptr;
    std::atomic<float>* lm_gain = nullptr;
    std::atomic<float>* lm_q = nullptr;
    std::atomic<float>* tilt = nullptr;
    std::atomic<float>* tilt_bright = nullptr;
    std::atomic<float>* transient = nullptr;
    std::atomic<float>* fftsize = nullptr;
    std::atomic<float>* coeff_smooth = nullptr;
    std::atomic<float>* range = nullptr;
    std::atomic<float>* stereo_link = nullptr;
    std::atomic<float>* transient_release = nullptr;

    //==============================================================================
    // Steps of the block driver, public so that tests and benchmarks can drive them directly.
    void updateDetectorCoeffs (int numBands, float attackMs, float releaseMs);
    void computeBlockGains (int numBands, float thresholdDb, float kneeDb);
    void rebuildTargetShape (int numBands);
    void updatePinkCoefficients (int numBands);

    //==============================================================================
    // Configuration in force (read by tests, benchmarks and the bindings).
    double currentSampleRate = 44100.0;
    int activeBands = 0;
    bool activeLinearPhase = false;
    int fftOrder = 12, fftSize = 4096, hopSize = 1024;

    //==============================================================================
    // DSP state. Both engines update the same detectors; the target shape and correction
    // ratios come from the update step after each block (minimum phase) or hop (linear phase).
    orbane::BandDetectors detectors;
    orbane::TargetShapeCache shape;
    BandArray correctionRatio;
    float meanBandAmp = 0.0f;

    // Minimum-phase engine: filter bank, look-ahead delay lines and the per-sample detector
    // work, over views of the detectors above.
    orbane::MinimumPhaseBank minimumPhase;

    // Linear-phase engine: its transforms for all three sizes and its storage for the largest
    // size are made in prepareToPlay, so changing the FFT size on the audio thread never
    // allocates. It updates the detectors above through views.
    orbane::LinearPhaseEngine linearPhase;

private:
    void cacheParameterPointers();
    void setupFFT (int order);
    void rebuildFFT (int numBands);
    void rebuildIIR (double sampleRate, int numBands);
    void processBlockFFT (juce::AudioBuffer<float>& buffer, int numBands, float mix, bool nullMode);
    void processFFTHop (int numBands, float transient);
    void processBlockIIR (juce::AudioBuffer<float>& buffer, int numBands, float mix, bool nullMode);
    void resetDetectors() noexcept;
    void clearEngineHistory() noexcept;
    void resetBandFilterStates() noexcept;
    void reportLatency (bool linear);

    juce::AudioProcessorParameter* bypassParameter = nullptr;

    int maxBlockSize = kReservedBlock; // the longest block processBlock accepts, set by prepareToPlay
    int activeFftOrder = -1;
    juce::AudioBuffer<float> dryCopy;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrbaneAudioProcessor)
};

/** Plain value of a raw parameter, or the fallback when the parameter does not exist. */
inline float rawValue (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

/** Makes one processor for a plug-in instance; the caller owns it. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
