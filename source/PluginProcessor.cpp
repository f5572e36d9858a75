// Processor lifecycle, host-facing answers and the block driver.

#include "PluginProcessor.h"

#include <cstdint>
#include <cstring>

namespace
{
/** Band count from the raw `bands` value: truncated, then limited to 4...128 (NaN gives 4). */
int decodeBandCount (float v) noexcept
{
    if (! (v >= static_cast<float> (orbane::kMinBandCount)))
        return orbane::kMinBandCount;
    if (v >= static_cast<float> (orbane::kMaxBandCount))
        return orbane::kMaxBandCount;
    return static_cast<int> (v);
}

/** FFT order from the raw `fftsize` choice index: 12 + trunc (index) limited to 12...14. */
int decodeFftOrder (float v) noexcept
{
    if (! (v >= 0.0f))
        return OrbaneAudioProcessor::kMinFftOrder;
    if (v >= 2.0f)
        return OrbaneAudioProcessor::kMaxFftOrder;
    return OrbaneAudioProcessor::kMinFftOrder + static_cast<int> (v);
}

/** Sample rates outside any sane range fall back to 44.1 kHz so coefficients stay finite. */
double sanitiseSampleRate (double sr) noexcept
{
    return (std::isfinite (sr) && sr >= 1000.0 && sr <= 1.0e7) ? sr : 44100.0;
}

/** True when the sample's exponent bits are all set (infinity or NaN). Written on the bits so
    that the loops below vectorise. */
inline bool nonFiniteBits (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7f800000u) == 0x7f800000u;
}

bool hasNonFiniteSample (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    bool found = false;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            found |= nonFiniteBits (x[i]);
    }
    return found;
}

/** Replaces every NaN or infinite sample by 0; true when there was one. */
bool zeroNonFiniteSamples (float* y, int numSamples) noexcept
{
    bool found = false;
    for (int i = 0; i < numSamples; ++i)
    {
        const bool bad = nonFiniteBits (y[i]);
        y[i] = bad ? 0.0f : y[i];
        found |= bad;
    }
    return found;
}
} // namespace

//==============================================================================
OrbaneAudioProcessor::OrbaneAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout())
{
    for (auto* arrays : { &bandDepthA, &bandDepthB, &displayCorrectionDb, &displayTargetDb, &displayTransient })
        for (auto& v : *arrays)
            v.store (0.0f);

    for (auto* arrays : { &displayInputDbA, &displayInputDbB, &displayOutputDbA, &displayOutputDbB })
        for (auto& v : *arrays)
            v.store (-96.0f);

    correctionRatio.fill (1.0f);
    minimumPhase.attach (detectors.sampleViews());

    cacheParameterPointers();

    setLatencySamples (rawValue (linphase, 1.0f) > 0.5f ? fftSize : kIirDelay);
}

OrbaneAudioProcessor::~OrbaneAudioProcessor() = default;

void OrbaneAudioProcessor::cacheParameterPointers()
{
    bypass = parameters.getRawParameterValue ("bypass");
    null = parameters.getRawParameterValue ("null");
    threshold = parameters.getRawParameterValue ("threshold");
    bands = parameters.getRawParameterValue ("bands");
    mix = parameters.getRawParameterValue ("mix");
    attack = parameters.getRawParameterValue ("attack");
    release = parameters.getRawParameterValue ("release");
    knee = parameters.getRawParameterValue ("knee");
    clamp = parameters.getRawParameterValue ("clamp");
    linphase = parameters.getRawParameterValue ("linphase");
    target_trim = parameters.getRawParameterValue ("target_trim");
    hpf_freq = parameters.getRawParameterValue ("hpf_freq");
    lpf_freq = parameters.getRawParameterValue ("lpf_freq");
    window_taper = parameters.getRawParameterValue ("window_taper");
    ls_freq = parameters.getRawParameterValue ("ls_freq");
    ls_gain = parameters.getRawParameterValue ("ls_gain");
    hs_freq = parameters.getRawParameterValue ("hs_freq");
    hs_gain = parameters.getRawParameterValue ("hs_gain");
    lm_freq = parameters.getRawParameterValue ("lm_freq");
    lm_gain = parameters.getRawParameterValue ("lm_gain");
    lm_q = parameters.getRawParameterValue ("lm_q");
    tilt = parameters.getRawParameterValue ("tilt");
    tilt_bright = parameters.getRawParameterValue ("tilt_bright");
    transient = parameters.getRawParameterValue ("transient");
    fftsize = parameters.getRawParameterValue ("fftsize");
    coeff_smooth = parameters.getRawParameterValue ("coeff_smooth");
    range = parameters.getRawParameterValue ("range");
    stereo_link = parameters.getRawParameterValue ("stereo_link");
    transient_release = parameters.getRawParameterValue ("transient_release");

    bypassParameter = parameters.getParameter ("bypass");
}

// Hosts that bypass through their own switch (the VST3 wrapper's host bypass) use ours, which
// keeps the latency path, so a bypassed track stays time-aligned.
juce::AudioProcessorParameter* OrbaneAudioProcessor::getBypassParameter() const { return bypassParameter; }

//==============================================================================
const juce::String OrbaneAudioProcessor::getName() const { return "Orbane"; }
void OrbaneAudioProcessor::releaseResources() {}
double OrbaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool OrbaneAudioProcessor::acceptsMidi() const { return false; }
bool OrbaneAudioProcessor::producesMidi() const { return false; }
bool OrbaneAudioProcessor::isMidiEffect() const { return false; }
bool OrbaneAudioProcessor::hasEditor() const { return true; }
int OrbaneAudioProcessor::getNumPrograms() { return 1; }
int OrbaneAudioProcessor::getCurrentProgram() { return 0; }
void OrbaneAudioProcessor::setCurrentProgram (int) {}
const juce::String OrbaneAudioProcessor::getProgramName (int) { return {}; }
void OrbaneAudioProcessor::changeProgramName (int, const juce::String&) {}

bool OrbaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
void OrbaneAudioProcessor::reportLatency (bool linear)
{
    setLatencySamples (linear ? fftSize : kIirDelay);
}

void OrbaneAudioProcessor::resetDetectors() noexcept
{
    detectors.reset();
    correctionRatio.fill (1.0f);
}

void OrbaneAudioProcessor::clearEngineHistory() noexcept
{
    linearPhase.reset();
    minimumPhase.clearDelayLines();
}

void OrbaneAudioProcessor::resetBandFilterStates() noexcept
{
    minimumPhase.resetFilterStates();
}

//==============================================================================
void OrbaneAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = sanitiseSampleRate (sampleRate);
    detectors.prepare (static_cast<float> (currentSampleRate));
    correctionRatio.fill (1.0f);

    linearPhase.prepare();
    setupFFT (decodeFftOrder (rawValue (fftsize, 0.0f)));

    // Room for the largest block the host announced (LV2 hosts may use 65536 samples), so
    // no block it sends makes the audio thread allocate.
    maxBlockSize = std::max (kReservedBlock, std::min (samplesPerBlock, kMaxBlockSize));
    if (dryCopy.getNumChannels() != 2 || dryCopy.getNumSamples() < maxBlockSize)
    {
        dryCopy.setSize (2, maxBlockSize);
        dryCopy.clear();
    }

    const int numBands = decodeBandCount (rawValue (bands, 32.0f));
    const bool linear = rawValue (linphase, 1.0f) > 0.5f;

    minimumPhase.clearDelayLines();

    rebuildIIR (currentSampleRate, numBands);
    rebuildFFT (numBands);

    activeBands = numBands;
    activeLinearPhase = linear;
    displayBandCount.store (numBands);

    reportLatency (linear);
}

//==============================================================================
void OrbaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (n <= 0 || numChannels <= 0)
        return;

    // A host that skipped activation still gets valid DSP state, built once here.
    if (! linearPhase.isPrepared())
        prepareToPlay (currentSampleRate, n);

    // A block longer than the host announced would need memory the audio thread may not take:
    // it comes out silent (the bindings also tell the host).
    if (n > maxBlockSize)
    {
        buffer.clear();
        return;
    }

    const int numBands = decodeBandCount (rawValue (bands, 32.0f));
    const bool linear = rawValue (linphase, 1.0f) > 0.5f;
    const int order = decodeFftOrder (rawValue (fftsize, 0.0f));
    const float bypassValue = rawValue (bypass, 0.0f);

    if (order != activeFftOrder)
    {
        setupFFT (order);
        rebuildFFT (numBands);
        resetDetectors();
        reportLatency (linear);
    }

    if (numBands != activeBands || linear != activeLinearPhase)
    {
        resetDetectors();
        if (! linear)
            rebuildIIR (currentSampleRate, numBands);
        rebuildFFT (numBands);
        clearEngineHistory();
        activeBands = numBands;
        activeLinearPhase = linear;
        displayBandCount.store (numBands);
        reportLatency (linear);
    }

    const float thresholdDb = rawValue (threshold, -24.0f);
    const float kneeValue = rawValue (knee, 0.0f);
    const float kneeDb = kneeValue > 0.0f ? kneeValue : 0.0f;

    float mixAmount = 0.0f;
    bool nullMode = false;
    if (! (bypassValue > 0.5f))
    {
        mixAmount = rawValue (mix, 1.0f);
        nullMode = rawValue (null, 0.0f) > 0.5f;
    }

    const float attackValue = rawValue (attack, 40.0f);
    const float attackMs = attackValue > 0.1f ? attackValue : 0.1f;
    const float releaseMs = std::max (rawValue (release, 100.0f), 1.0f);
    updateDetectorCoeffs (numBands, attackMs, releaseMs);

    float tr = transient_release != nullptr ? transient_release->load (std::memory_order_relaxed) : 250.0f;
    if (! (tr > 20.0f))
        tr = 20.0f;
    detectors.setBlockTimeConstants (static_cast<float> (currentSampleRate),
                                     static_cast<float> (currentSampleRate / static_cast<double> (hopSize)),
                                     rawValue (coeff_smooth, 300.0f), tr);

    // In linear phase only the hops read the gates and target gains, so a block that completes
    // no hop leaves them alone; the next block that does computes them at its start, from the
    // same detector state (only hops change it) and that block's parameters, as always.
    if (! linear || n >= linearPhase.samplesUntilHop())
        computeBlockGains (numBands, thresholdDb, kneeDb);

    const int analysedChannels = std::min (numChannels, 2);
    const bool inputNonFinite = hasNonFiniteSample (buffer, analysedChannels, n);

    if (linear)
        processBlockFFT (buffer, numBands, mixAmount, nullMode);
    else
        processBlockIIR (buffer, numBands, mixAmount, nullMode);

    bool replaced = false;
    for (int ch = 0; ch < numChannels; ++ch)
        replaced |= zeroNonFiniteSamples (buffer.getWritePointer (ch), n);

    if (replaced && ! linear)
        resetBandFilterStates();

    // A non-finite sample poisons every envelope, ring and delay line it passes through. Clear
    // them, so that once the input is finite again the output is normal within one latency.
    if (inputNonFinite || replaced)
    {
        resetDetectors();
        clearEngineHistory();
        resetBandFilterStates();
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrbaneAudioProcessor();
}
