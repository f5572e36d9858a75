#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "dsp/BandMath.h"
#include "dsp/LinearPhaseEngine.h"
#include "dsp/MinimumPhaseBank.h"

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
    // Steps of the block driver, public so that tests and benchmarks can drive them directly.
    void setupFFT (int order);
    void rebuildFFT (int numBands);
    void rebuildIIR (double sampleRate, int numBands);
    void updateDetectorCoeffs (int numBands, float attackMs, float releaseMs);
    void computeBlockGains (int numBands, float thresholdDb, float kneeDb);
    void processBlockFFT (juce::AudioBuffer<float>& buffer, int numBands, float mix, bool nullMode);
    void processFFTHop (int numBands, float transient);
    void processBlockIIR (juce::AudioBuffer<float>& buffer, int numBands, float mix, bool nullMode);
    void rebuildTargetShape (int numBands);
    void updatePinkCoefficients (int numBands);

    //==============================================================================
    // Raw parameter values (plain, un-normalised), cached once at construction.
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
    // Configuration.
    double currentSampleRate = 44100.0;
    int activeBands = 0;
    int maxBlockSize = kReservedBlock; // the longest block processBlock accepts, set by prepareToPlay
    bool activeLinearPhase = false;

    int fftOrder = 12, fftSize = 4096, hopSize = 1024, fftMask = 4095;
    int activeFftOrder = -1;

    //==============================================================================
    // Detector coefficients.
    BandArray attackCoef {}, releaseCoef {}, attackCoefHop {}, releaseCoefHop {};
    BandArray fastCoef {}, slowCoef {}, fastCoefHop {}, slowCoefHop {};
    BandArray lowBandWeight {};

    float gateAttackCoef = 0.99f, gateReleaseCoef = 0.999f, gateCoefHop = 0.9f;
    float wideFastCoef = 0.0f, wideSlowCoef = 0.0f, transientAttackCoef = 0.0f, transientReleaseCoef = 0.0f;
    float wideFastCoefHop = 0.0f, wideSlowCoefHop = 0.0f, transientAttackCoefHop = 0.0f, transientReleaseCoefHop = 0.0f;

    // Detector state.
    BandArray bandPowerA {}, bandPowerB {};
    BandArray gateA {}, gateB {};
    BandArray gateSmoothA {}, gateSmoothB {};
    BandArray bandFastA {}, bandSlowA {}, bandTransientA {};
    BandArray bandFastB {}, bandSlowB {}, bandTransientB {};
    float wideFastA = 0.0f, wideSlowA = 0.0f, wideTransientA = 0.0f;
    float wideFastB = 0.0f, wideSlowB = 0.0f, wideTransientB = 0.0f;
    float peakFast = 0.0f, peakSlow = 0.0f, peakTransient = 0.0f;
    BandArray targetGainA, targetGainB;
    BandArray smoothGainA, smoothGainB;

    // Target shape and correction.
    BandArray targetShape, windowWeight {}, correctionRatio;
    float meanBandAmp = 0.0f;

    float gainSmoothCoef = 0.0f, gainSmoothCoefHop = 0.0f;

    //==============================================================================
    // Minimum-phase engine: filter bank, look-ahead delay lines and the per-sample detector
    // work, over views of the detector state above.
    orbane::MinimumPhaseBank minimumPhase;

    //==============================================================================
    // Linear-phase engine: its transforms for all three sizes and its storage for the largest
    // size are made in prepareToPlay, so changing the FFT size on the audio thread never
    // allocates. It updates the detector state above through views.
    orbane::LinearPhaseEngine linearPhase;

    juce::AudioBuffer<float> dryCopy;

private:
    void cacheParameterPointers();

    juce::AudioProcessorParameter* bypassParameter = nullptr;
    void resetDetectors() noexcept;
    void clearEngineHistory() noexcept;
    void clearIirDelayLines() noexcept;
    void resetBandFilterStates (int numBands) noexcept;
    orbane::HopDetectors hopDetectors() noexcept;
    void resetBandFilterStates() noexcept;
    void allocateFFTStorage();
    void reportLatency (bool linear);

    // Prototype filters of the target shape, reused every update so that shaping never allocates.
    juce::dsp::IIR::Coefficients<float>::Ptr lowShelfProto, highShelfProto, peakProto;

    // Inputs of the last detector-coefficient update; unchanged inputs give unchanged tables.
    struct DetectorCoeffKey
    {
        int numBands = -1;
        float attackMs = 0.0f, releaseMs = 0.0f, sampleRate = 0.0f;
        int hopSize = 0;
        bool operator== (const DetectorCoeffKey& o) const noexcept
        {
            return numBands == o.numBands && attackMs == o.attackMs && releaseMs == o.releaseMs
                && sampleRate == o.sampleRate && hopSize == o.hopSize;
        }
    } detectorCoeffKey;

    // Inputs of the last target-shape rebuild: the twelve shaping values as read, the band
    // count and the sample rate. The shape is rebuilt only when one of them changes.
    struct TargetShapeKey
    {
        std::array<float, 12> values {};
        int numBands = -1;
        double sampleRate = 0.0;
        bool operator== (const TargetShapeKey& o) const noexcept;
    } targetShapeKey;
    BandArray targetShapeDb {}; // dbOf (targetShape), made with the shape

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrbaneAudioProcessor)
};

/** Plain value of a raw parameter, or the fallback when the parameter does not exist. */
inline float rawValue (const std::atomic<float>* p, float fallback) noexcept
{
    return p != nullptr ? p->load (std::memory_order_relaxed) : fallback;
}

/** Makes one processor for a plug-in instance; the caller owns it. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
