// The minimum-phase engine: a band-pass filter bank whose outputs, scaled by (applied gain - 1)
// and delayed by 128 samples, are added to the equally delayed dry signal. The detectors see
// the undelayed band outputs, so every gain change arrives 128 samples ahead of its cause.

#include "PluginProcessor.h"

void OrbaneAudioProcessor::rebuildIIR (double sampleRate, int numBands)
{
    minimumPhase.design (sampleRate, numBands);
}

void OrbaneAudioProcessor::processBlockIIR (juce::AudioBuffer<float>& buffer, int numBands, float mixAmount, bool nullMode)
{
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (dryCopy.getNumChannels() != 2 || dryCopy.getNumSamples() != n)
        dryCopy.setSize (2, n, false, false, true);

    dryCopy.copyFrom (0, 0, buffer, 0, 0, n);
    dryCopy.copyFrom (1, 0, buffer, numChannels >= 2 ? 1 : 0, 0, n);

    const auto settings = detectors.blockSettings (rawValue (transient, 0.0f), mixAmount, nullMode);

    minimumPhase.process (dryCopy.getReadPointer (0), dryCopy.getReadPointer (1), buffer.getWritePointer (0),
                          numChannels >= 2 ? buffer.getWritePointer (1) : nullptr, n, numBands, settings);

    updatePinkCoefficients (numBands);
}
