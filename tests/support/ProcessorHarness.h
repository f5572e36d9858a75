#pragma once

// Drives an OrbaneAudioProcessor the way a host does, for tests: sets plain parameter values,
// prepares, and streams signals through it in blocks.

#include "PluginProcessor.h"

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

struct Signal
{
    std::vector<float> a, b; // b empty for mono
};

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
