// The processor's side of the linear-phase engine: FFT geometry, the hop-rate coefficients,
// and the block loop that runs the engine up to each hop and publishes after it.

#include "PluginProcessor.h"
#include "dsp/DetectorRules.h"

using namespace orbane::rules;

void OrbaneAudioProcessor::setupFFT (int order)
{
    order = std::max (std::min (order, kMaxFftOrder), kMinFftOrder);

    linearPhase.prepare(); // no-op once prepared

    activeFftOrder = order;
    fftOrder = order;
    fftSize = 1 << order;
    hopSize = fftSize / 4;
    fftMask = fftSize - 1;

    linearPhase.setOrder (order);

    const float hopRate = static_cast<float> (currentSampleRate / static_cast<double> (hopSize));
    gateCoefHop = onePole ((40.0f * hopRate) * 0.001f);
    wideFastCoefHop = onePole (0.001f * hopRate);
    wideSlowCoefHop = onePole ((hopRate * 60.0f) * 0.001f);
    transientAttackCoefHop = onePole (0.001f * (0.5f * hopRate));
}

void OrbaneAudioProcessor::rebuildFFT (int numBands)
{
    linearPhase.setBands (numBands, currentSampleRate);
}

orbane::HopDetectors OrbaneAudioProcessor::hopDetectors() noexcept
{
    orbane::HopDetectors d;
    d.channels[0] = { bandPowerA.data(), gateSmoothA.data(), gateA.data(), bandFastA.data(), bandSlowA.data(),
                      bandTransientA.data(), smoothGainA.data(), targetGainA.data(), &wideFastA, &wideSlowA, &wideTransientA };
    d.channels[1] = { bandPowerB.data(), gateSmoothB.data(), gateB.data(), bandFastB.data(), bandSlowB.data(),
                      bandTransientB.data(), smoothGainB.data(), targetGainB.data(), &wideFastB, &wideSlowB, &wideTransientB };
    d.attackCoef = attackCoefHop.data();
    d.releaseCoef = releaseCoefHop.data();
    d.fastCoef = fastCoefHop.data();
    d.slowCoef = slowCoefHop.data();
    d.lowBandWeight = lowBandWeight.data();
    d.gateCoef = gateCoefHop;
    d.wideFastCoef = wideFastCoefHop;
    d.wideSlowCoef = wideSlowCoefHop;
    d.transientAttackCoef = transientAttackCoefHop;
    d.transientReleaseCoef = transientReleaseCoefHop;
    d.gainSmoothCoef = gainSmoothCoefHop;
    return d;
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

    orbane::PeakDetector peak { peakFast, peakSlow, peakTransient,
                                wideFastCoef, wideSlowCoef, transientAttackCoef, transientReleaseCoef };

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
    linearPhase.processHop (numBands, transientAmount, hopDetectors());
    updatePinkCoefficients (numBands);
}
