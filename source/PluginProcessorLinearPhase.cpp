// The processor's side of the linear-phase engine: FFT geometry, the hop-rate coefficients,
// and the block loop that runs the engine up to each hop and publishes after it.

#include "PluginProcessor.h"

void OrbaneAudioProcessor::setupFFT (int order)
{
    order = std::max (std::min (order, kMaxFftOrder), kMinFftOrder);

    linearPhase.prepare(); // no-op once prepared

    activeFftOrder = order;
    fftOrder = order;
    fftSize = 1 << order;
    hopSize = fftSize / 4;

    linearPhase.setOrder (order);
    detectors.setHopSize (currentSampleRate, hopSize);
}

void OrbaneAudioProcessor::rebuildFFT (int numBands)
{
    linearPhase.setBands (numBands, currentSampleRate);
}

void OrbaneAudioProcessor::processBlockFFT (juce::AudioBuffer<float>& buffer, int numBands, float mixAmount, bool nullMode)
{
    const float transientAmount = rawValue (transient, 0.0f);
    const int n = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;

    // A mono block feeds channel A into B's analysis and writes A only.
    float* chA = buffer.getWritePointer (0);
    float* chB = stereo ? buffer.getWritePointer (1) : nullptr;
    const float* inB = stereo ? chB : chA;

    orbane::PeakDetector peak = detectors.peakDetector();

    for (int done = 0; done < n;)
    {
        const int len = std::min (n - done, linearPhase.samplesUntilHop());
        linearPhase.processSamples (chA + done, inB + done, chA + done, chB != nullptr ? chB + done : nullptr, len,
                                    mixAmount, nullMode, transientAmount, peak);
        done += len;

        // The hop runs after the wet value of its last sample was taken, so the new frame
        // first reaches the output at the next sample.
        if (linearPhase.hopDue())
            processFFTHop (numBands, transientAmount);
    }
}

void OrbaneAudioProcessor::processFFTHop (int numBands, float transientAmount)
{
    linearPhase.processHop (numBands, transientAmount, detectors.hopViews());
    updatePinkCoefficients (numBands);
}
