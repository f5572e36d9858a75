#pragma once

// Drives an OrbaneAudioProcessor the way a host does, for tests: sets plain parameter values,
// prepares, and streams signals through it in blocks.

#include "PluginProcessor.h"
#include "Signal.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace orbane::test
{
/** Sets a parameter from its plain value, as a host or the editor would. */
inline void setParam (OrbaneAudioProcessor& proc, const char* id, float plainValue)
{
    auto* p = proc.parameters.getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

/**
    Sets the per-band depth offsets of both channels (slots 0...kMaxBands-1) the way a host can:
    by loading this instance's own saved state with its depth element replaced. The parameters
    load back unchanged. Returns false when the depths did not arrive.
*/
template <typename DepthA, typename DepthB>
inline bool loadDepths (OrbaneAudioProcessor& proc, DepthA depthA, DepthB depthB)
{
    juce::MemoryBlock saved;
    proc.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    if (xml == nullptr)
        return false;

    // The depth element's tag, as the state has always written it.
    const char* depthTag = "Zantrel";
    std::vector<juce::XmlElement*> old;
    for (auto* child : xml->getChildWithTagNameIterator (depthTag))
        old.push_back (child);
    for (auto* child : old)
        xml->removeChildElement (child, true);

    auto* depth = xml->createNewChildElement (depthTag);
    for (size_t j = 0; j < (size_t) orbane::kMaxBands; ++j)
    {
        depth->setAttribute ("a" + juce::String ((int) j), (double) depthA (j));
        depth->setAttribute ("b" + juce::String ((int) j), (double) depthB (j));
    }

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    proc.setStateInformation (block.getData(), (int) block.getSize());

    const auto& core = proc.balancer();
    for (size_t j = 0; j < (size_t) orbane::kMaxBands; ++j)
        if (core.depthA[j].load() != (float) depthA (j) || core.depthB[j].load() != (float) depthB (j))
            return false;
    return true;
}

/** Streams the signal through the processor in blocks of blockSize; returns the output. */
inline Signal process (OrbaneAudioProcessor& proc, const Signal& in, int blockSize)
{
    const bool stereo = ! in.b.empty();
    const int channels = stereo ? 2 : 1;
    const int n = (int) in.a.size();
    Signal out;
    out.a.resize ((size_t) n);
    if (stereo)
        out.b.resize ((size_t) n);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;

    for (int pos = 0; pos < n; pos += blockSize)
    {
        const int len = std::min (blockSize, n - pos);
        block.setSize (channels, len, false, false, true);
        block.copyFrom (0, 0, in.a.data() + pos, len);
        if (stereo)
            block.copyFrom (1, 0, in.b.data() + pos, len);

        proc.processBlock (block, midi);

        std::copy (block.getReadPointer (0), block.getReadPointer (0) + len, out.a.begin() + pos);
        if (stereo)
            std::copy (block.getReadPointer (1), block.getReadPointer (1) + len, out.b.begin() + pos);
    }
    return out;
}

/** A fresh, prepared processor with the given engine. */
struct Prepared
{
    juce::ScopedJuceInitialiser_GUI juce;
    OrbaneAudioProcessor proc;

    Prepared (bool linearPhase, double sampleRate = 48000.0, int blockSize = 512, int numChannels = 2)
    {
        proc.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);
        setParam (proc, "linphase", linearPhase ? 1.0f : 0.0f);
        proc.prepareToPlay (sampleRate, blockSize);
    }
};
} // namespace orbane::test
