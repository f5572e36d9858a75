// The minimum-phase engine: a band-pass filter bank whose outputs, scaled by (applied gain - 1)
// and delayed by 128 samples, are added to the equally delayed dry signal. The detectors see
// the undelayed band outputs, so every gain change arrives 128 samples ahead of its cause.

#include "PluginProcessor.h"
#include "dsp/DetectorRules.h"

using namespace orbane::rules;

void OrbaneAudioProcessor::rebuildIIR (double sampleRate, int numBands)
{
    const float q = orbane::bandPassQ (numBands);
    const float nyquistLimit = static_cast<float> (0.499 * sampleRate);

    for (int j = 0; j < numBands; ++j)
    {
        float f = orbane::bandCentreHz (j, numBands);
        f = f < 1.0f ? 1.0f : std::min (f, nyquistLimit);

        // The library's band-pass design, assigned into each filter's own coefficient object:
        // the same values as makeBandPass, without a new object per band.
        const auto design = juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass (sampleRate, f, q);

        for (auto& bank : bandFilters)
        {
            auto& filter = bank[(size_t) j];
            *filter.coefficients = design;
            filter.reset();
        }
    }
}

void OrbaneAudioProcessor::processBlockIIR (juce::AudioBuffer<float>& buffer, int numBands, float mixAmount, bool nullMode)
{
    const float transientAmount = rawValue (transient, 0.0f);
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (dryCopy.getNumChannels() != 2 || dryCopy.getNumSamples() != n)
        dryCopy.setSize (2, n, false, false, true);

    dryCopy.copyFrom (0, 0, buffer, 0, 0, n);
    dryCopy.copyFrom (1, 0, buffer, numChannels >= 2 ? 1 : 0, 0, n);

    const float* inA = dryCopy.getReadPointer (0);
    const float* inB = dryCopy.getReadPointer (1);
    float* outChA = buffer.getWritePointer (0);
    float* outChB = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;

    auto& filtersA = bandFilters[0];
    auto& filtersB = bandFilters[1];

    for (int i = 0; i < n; ++i)
    {
        const float xA = inA[i];
        const float xB = inB[i];

        trackTransient ({ wideFastA, wideSlowA, wideTransientA }, std::abs (xA), wideFastCoef, wideSlowCoef,
                        transientAttackCoef, transientReleaseCoef);
        trackTransient ({ wideFastB, wideSlowB, wideTransientB }, std::abs (xB), wideFastCoef, wideSlowCoef,
                        transientAttackCoef, transientReleaseCoef);

        float sumA = 0.0f, sumB = 0.0f;
        const auto pos = (size_t) delayPos;

        for (int j = 0; j < numBands; ++j)
        {
            const auto s = (size_t) j;

            const float yA = filtersA[s].processSample (xA);
            const float yB = filtersB[s].processSample (xB);

            smoothGate (gateSmoothA[s], gateA[s], gateAttackCoef, gateReleaseCoef);
            smoothGate (gateSmoothB[s], gateB[s], gateAttackCoef, gateReleaseCoef);

            powerEnvelope (bandPowerA[s], yA * yA, attackCoef[s], releaseCoef[s]);
            powerEnvelope (bandPowerB[s], yB * yB, attackCoef[s], releaseCoef[s]);

            trackTransient ({ bandFastA[s], bandSlowA[s], bandTransientA[s] }, std::abs (yA),
                            fastCoef[s], slowCoef[s], transientAttackCoef, transientReleaseCoef);
            trackTransient ({ bandFastB[s], bandSlowB[s], bandTransientB[s] }, std::abs (yB),
                            fastCoef[s], slowCoef[s], transientAttackCoef, transientReleaseCoef);

            const float protA = transientProtection (transientAmount, wideTransientA, lowBandWeight[s], bandTransientA[s]);
            const float protB = transientProtection (transientAmount, wideTransientB, lowBandWeight[s], bandTransientB[s]);

            smoothGain (smoothGainA[s], targetGainA[s], gainSmoothCoef);
            smoothGain (smoothGainB[s], targetGainB[s], gainSmoothCoef);

            const float dA = bandDelayA[s][pos];
            const float dB = bandDelayB[s][pos];
            bandDelayA[s][pos] = yA;
            bandDelayB[s][pos] = yB;

            sumA += (((smoothGainA[s] - 1.0f) * dA) * gateSmoothA[s]) * (1.0f - protA);
            sumB += (((smoothGainB[s] - 1.0f) * dB) * gateSmoothB[s]) * (1.0f - protB);
        }

        const float dryA = dryDelayA[pos];
        const float dryB = dryDelayB[pos];
        dryDelayA[pos] = xA;
        dryDelayB[pos] = xB;

        delayPos = delayPos == kIirDelay - 1 ? 0 : delayPos + 1;

        float outA = sumA * mixAmount + dryA;
        float outB = sumB * mixAmount + dryB;
        if (nullMode)
        {
            outA -= dryA;
            outB -= dryB;
        }

        outChA[i] = outA;
        if (outChB != nullptr)
            outChB[i] = outB;
    }

    updatePinkCoefficients (numBands);
}
