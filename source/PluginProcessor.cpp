// Processor lifecycle, host-facing answers and the block driver.

#include "PluginProcessor.h"
#include "presets/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

//==============================================================================
OrbaneAudioProcessor::OrbaneAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout()),
      params (makeParameterView (parameters)),
      bypassParameter (parameters.getParameter ("bypass"))
{
    setLatencySamples (orbane::Balancer::latencyFor (params));
    otherSlot = orbane::captureSlot (parameters, core.curve());
}

OrbaneAudioProcessor::~OrbaneAudioProcessor() = default;

orbane::ParameterView OrbaneAudioProcessor::makeParameterView (juce::AudioProcessorValueTreeState& store)
{
    // The store makes every parameter of the layout, which comes from the same table.
    std::array<const std::atomic<float>*, orbane::kNumParameters> values {};
    for (int i = 0; i < orbane::kNumParameters; ++i)
    {
        values[(size_t) i] = store.getRawParameterValue (orbane::kParameters[(size_t) i].id);
        jassert (values[(size_t) i] != nullptr);
    }
    return orbane::ParameterView::fromTable (values);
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

// Programs: "Default" and the factory presets (Presets.h), for hosts that list a plug-in's
// programs (a VST3 host's preset box). The current program is the one the settings equal.
int OrbaneAudioProcessor::getNumPrograms() { return orbane::presets::numPrograms(); }
int OrbaneAudioProcessor::getCurrentProgram() { return orbane::presets::programInPlay (*this); }
const juce::String OrbaneAudioProcessor::getProgramName (int index) { return orbane::presets::programName (index); }
void OrbaneAudioProcessor::changeProgramName (int, const juce::String&) {}

void OrbaneAudioProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    orbane::presets::loadProgram (*this, index);
    updateHostDisplay (ChangeDetails {}.withProgramChanged (true));
}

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
void OrbaneAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    if (curveFitWorker == nullptr)
        curveFitWorker = std::make_unique<orbane::MinimumPhaseCurveFitWorker>();
    core.prepare (sampleRate, samplesPerBlock, params);
    setLatencySamples (core.latencySamples());
    transportPlaying = false;
}

void OrbaneAudioProcessor::followTransport() noexcept
{
    // When the host's transport starts playing from stopped, the engine starts over, so that what
    // plays from a position (an export) does not depend on what played before. A loop or a
    // locate while playing resets nothing: clearing the engine would silence one latency. A host
    // without a transport (the standalone app) never starts one.
    auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    const bool playing = position.hasValue() && position->getIsPlaying();
    if (playing && ! transportPlaying)
        core.startOver();
    transportPlaying = playing;
}

void OrbaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    if (n <= 0 || numChannels <= 0)
        return;

    followTransport();

    // What reaches the input, before the balancer, for Learn; nothing happens unless a take is out.
    recorder.record (buffer.getArrayOfReadPointers(), std::min (numChannels, std::max (1, getTotalNumInputChannels())), n);

    // In real time the curve fit must not hold up the block; offline the block waits for it
    // (fits it itself), so an exported curve change lands where it was asked, every time.
    core.setCurveFitWorker (isNonRealtime() ? nullptr : curveFitWorker.get());
    core.process (buffer.getArrayOfWritePointers(), numChannels, n, params);

    // Band count, engine and FFT size changes rebuild inside the core; the host hears of a new
    // latency from here (the framework tells the binding only when the value changed).
    setLatencySamples (core.latencySamples());
}

//==============================================================================
void OrbaneAudioProcessor::selectSlot (int slot)
{
    if ((slot != 0 && slot != 1) || slot == slotIndex)
        return;
    // The slot being left keeps the gain Gain Match settled on while it played.
    if (const float settled = core.settledGainMatchDb(); std::isfinite (settled))
        slotMatchDb[(size_t) slotIndex] = settled;
    const auto incoming = otherSlot;
    otherSlot = orbane::captureSlot (parameters, core.curve());
    slotIndex = slot;
    // As a user's moves, so a switch during playback is heard like automation of the same
    // parameters (a band count, engine or FFT size change restarts the engine as it always does).
    orbane::setThroughHost (parameters, orbane::slotValues (incoming));
    setBalanceCurve (incoming.curve);
    curveHistory.clear();
    // Gain Match picks up where this slot left it (or goes on from where it is), measuring afresh.
    core.startGainMatchFrom (slotMatchDb[(size_t) slot]);
    updateHostDisplay (ChangeDetails {}.withNonParameterStateChanged (true));
}

void OrbaneAudioProcessor::copyActiveSlotToOther()
{
    // The other slot now plays like this one: it takes this one's Gain Match gain too.
    const float settled = core.settledGainMatchDb();
    slotMatchDb[(size_t) (1 - slotIndex)] = std::isfinite (settled) ? settled : slotMatchDb[(size_t) slotIndex];

    const auto live = orbane::captureSlot (parameters, core.curve());
    if (live == otherSlot)
        return;
    otherSlot = live;
    updateHostDisplay (ChangeDetails {}.withNonParameterStateChanged (true));
}

bool OrbaneAudioProcessor::slotsDiffer() const
{
    return orbane::captureSlot (parameters, core.curve()) != otherSlot;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrbaneAudioProcessor();
}
