// The linear-phase engine: square-root Hann frames at 75 % overlap, band powers measured per
// hop, every bin scaled by its band's applied gain, overlap-add, and a look-ahead peak detector
// that fades the correction around onsets.

#include "PluginProcessor.h"
#include "dsp/DetectorRules.h"

using namespace orbane::rules;

void OrbaneAudioProcessor::allocateFFTStorage()
{
    for (int order = kMinFftOrder; order <= kMaxFftOrder; ++order)
    {
        auto& engine = fftEngines[(size_t) (order - kMinFftOrder)];
        if (engine == nullptr)
            engine = std::make_unique<juce::dsp::FFT> (order);
    }

    for (auto* v : { &analysisWindow, &synthesisWindow, &inputRingA, &inputRingB,
                     &outputAccumA, &outputAccumB, &dryRingA, &dryRingB })
        if (v->size() != (size_t) kMaxFftSize)
            v->assign ((size_t) kMaxFftSize, 0.0f);

    for (auto* v : { &fftBufferA, &fftBufferB })
        if (v->size() != (size_t) (2 * kMaxFftSize))
            v->assign ((size_t) (2 * kMaxFftSize), 0.0f);

    if (binToBand.size() != (size_t) (kMaxFftSize / 2 + 1))
        binToBand.assign ((size_t) (kMaxFftSize / 2 + 1), -1);
}

void OrbaneAudioProcessor::setupFFT (int order)
{
    order = std::max (std::min (order, kMaxFftOrder), kMinFftOrder);

    allocateFFTStorage(); // no-op once prepared

    activeFftOrder = order;
    fftOrder = order;
    fftSize = 1 << order;
    hopSize = fftSize / 4;
    fftMask = fftSize - 1;

    fft = fftEngines[(size_t) (order - kMinFftOrder)].get();

    const auto size = (size_t) fftSize;
    for (size_t i = 0; i < size; ++i)
    {
        const float w = std::sqrt (0.5f * (1.0f - std::cos (static_cast<float> (i) * orbane::kTwoPi / static_cast<float> (fftSize))));
        analysisWindow[i] = w;
        synthesisWindow[i] = w;
    }

    overlapGain = static_cast<float> (2 * hopSize) / static_cast<float> (fftSize);

    for (auto* ring : { &inputRingA, &inputRingB, &outputAccumA, &outputAccumB, &dryRingA, &dryRingB })
        std::fill (ring->begin(), ring->begin() + (std::ptrdiff_t) size, 0.0f);
    std::fill (fftBufferA.begin(), fftBufferA.begin() + (std::ptrdiff_t) (2 * size), 0.0f);
    std::fill (fftBufferB.begin(), fftBufferB.begin() + (std::ptrdiff_t) (2 * size), 0.0f);
    ringPos = 0;
    hopCounter = 0;

    const float hopRate = static_cast<float> (currentSampleRate / static_cast<double> (hopSize));
    gateCoefHop = onePole ((40.0f * hopRate) * 0.001f);
    wideFastCoefHop = onePole (0.001f * hopRate);
    wideSlowCoefHop = onePole ((hopRate * 60.0f) * 0.001f);
    transientAttackCoefHop = onePole (0.001f * (0.5f * hopRate));
}

void OrbaneAudioProcessor::rebuildFFT (int numBands)
{
    const int numBins = fftSize / 2 + 1;
    std::fill (binToBand.begin(), binToBand.begin() + numBins, -1);

    if (fftSize > 3)
    {
        const float sr = static_cast<float> (currentSampleRate);
        for (int k = 1; k <= fftSize / 2 - 1; ++k)
        {
            const float f = (static_cast<float> (k) * sr) / static_cast<float> (fftSize);
            if (f >= 20.0f && f < 20000.0f)
            {
                const float position = static_cast<float> (numBands) * std::log (f / 20.0f) / orbane::kLogRange;
                int b = position < static_cast<float> (numBands) ? static_cast<int> (position) : numBands;
                b = std::max (std::min (b, numBands - 1), 0);
                binToBand[(size_t) k] = b;
            }
        }
    }

    bandCentreBin.fill (1);
    for (int j = 0; j < numBands; ++j)
    {
        const float scaled = orbane::bandCentreHz (j, numBands) * static_cast<float> (fftSize);
        const long k = std::lround (static_cast<double> (scaled) / currentSampleRate);
        bandCentreBin[(size_t) j] = k <= 0 ? 1 : static_cast<int> (std::min (k, static_cast<long> (fftSize / 2 - 1)));
    }
}

void OrbaneAudioProcessor::processBlockFFT (juce::AudioBuffer<float>& buffer, int numBands, float mixAmount, bool nullMode)
{
    const float transientAmount = rawValue (transient, 0.0f);
    const int n = buffer.getNumSamples();
    const bool stereo = buffer.getNumChannels() >= 2;

    float* chA = buffer.getWritePointer (0);
    float* chB = stereo ? buffer.getWritePointer (1) : chA;

    for (int i = 0; i < n; ++i)
    {
        const float xA = chA[i];
        const float xB = chB[i];

        const auto p = (size_t) ringPos;
        inputRingA[p] = xA;
        inputRingB[p] = xB;

        const float wetA = outputAccumA[p];
        const float wetB = outputAccumB[p];
        outputAccumA[p] = 0.0f;
        outputAccumB[p] = 0.0f;

        const float dryA = dryRingA[p];
        const float dryB = dryRingB[p];
        dryRingA[p] = xA;
        dryRingB[p] = xB;

        const auto q = (size_t) ((ringPos + kIirDelay) & fftMask);
        const float peak = std::max (std::abs (dryRingB[q]), std::abs (dryRingA[q]));
        trackTransient ({ peakFast, peakSlow, peakTransient }, peak, wideFastCoef, wideSlowCoef,
                        transientAttackCoef, transientReleaseCoef);

        ringPos = (ringPos + 1) & fftMask;
        hopCounter += 1;

        float factor = 1.0f - peakTransient * transientAmount;

        if (hopCounter >= hopSize)
        {
            hopCounter = 0;
            processFFTHop (numBands, transientAmount);
        }

        factor = factor * mixAmount;

        float outA = (wetA - dryA) * factor + dryA;
        float outB = (wetB - dryB) * factor + dryB;
        if (nullMode)
        {
            outA = outA - dryA;
            outB = outB - dryB;
        }

        chA[i] = outA;
        if (stereo)
            chB[i] = outB;
    }
}

void OrbaneAudioProcessor::processFFTHop (int numBands, float transientAmount)
{
    const int size = fftSize;
    const int half = size / 2;
    float* bufA = fftBufferA.data();
    float* bufB = fftBufferB.data();

    for (int i = 0; i < size; ++i)
    {
        const auto r = (size_t) ((ringPos + i) & fftMask);
        bufA[i] = inputRingA[r] * analysisWindow[(size_t) i];
        bufB[i] = inputRingB[r] * analysisWindow[(size_t) i];
    }
    std::fill (bufA + size, bufA + 2 * size, 0.0f);
    std::fill (bufB + size, bufB + 2 * size, 0.0f);

    fft->performRealOnlyForwardTransform (bufA, true);
    fft->performRealOnlyForwardTransform (bufB, true);

    std::array<float, kMaxBands> powA {}, powB {};
    std::array<int, kMaxBands> count {};

    for (int k = 1; k <= half - 1; ++k)
    {
        const int b = binToBand[(size_t) k];
        if (b < 0 || b >= numBands)
            continue;
        const auto bs = (size_t) b;
        count[bs] += 1;
        const float reA = bufA[2 * k], imA = bufA[2 * k + 1];
        const float reB = bufB[2 * k], imB = bufB[2 * k + 1];
        powA[bs] = (reA * reA + imA * imA) + powA[bs];
        powB[bs] = (reB * reB + imB * imB) + powB[bs];
    }

    for (int b = 0; b < numBands; ++b)
    {
        const auto bs = (size_t) b;
        if (count[bs] <= 0)
        {
            const int k = bandCentreBin[bs];
            powA[bs] = bufA[2 * k] * bufA[2 * k] + bufA[2 * k + 1] * bufA[2 * k + 1];
            powB[bs] = bufB[2 * k] * bufB[2 * k] + bufB[2 * k + 1] * bufB[2 * k + 1];
        }
    }

    const float norm = 4.0f / (static_cast<float> (size) * static_cast<float> (size));

    float totalA = 0.0f, totalB = 0.0f;
    for (int b = 0; b < numBands; ++b)
    {
        totalA += powA[(size_t) b];
        totalB += powB[(size_t) b];
    }

    trackTransient ({ wideFastA, wideSlowA, wideTransientA }, std::sqrt (totalA * norm),
                    wideFastCoefHop, wideSlowCoefHop, transientAttackCoefHop, transientReleaseCoefHop);
    trackTransient ({ wideFastB, wideSlowB, wideTransientB }, std::sqrt (totalB * norm),
                    wideFastCoefHop, wideSlowCoefHop, transientAttackCoefHop, transientReleaseCoefHop);

    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        const float pA = powA[s] * norm;
        const float pB = powB[s] * norm;

        powerEnvelope (bandPowerA[s], pA, attackCoefHop[s], releaseCoefHop[s]);
        powerEnvelope (bandPowerB[s], pB, attackCoefHop[s], releaseCoefHop[s]);

        smoothGate (gateSmoothA[s], gateA[s], gateCoefHop);
        smoothGate (gateSmoothB[s], gateB[s], gateCoefHop);

        trackTransient ({ bandFastA[s], bandSlowA[s], bandTransientA[s] }, std::sqrt (pA),
                        fastCoefHop[s], slowCoefHop[s], transientAttackCoefHop, transientReleaseCoefHop);
        trackTransient ({ bandFastB[s], bandSlowB[s], bandTransientB[s] }, std::sqrt (pB),
                        fastCoefHop[s], slowCoefHop[s], transientAttackCoefHop, transientReleaseCoefHop);

        smoothGain (smoothGainA[s], targetGainA[s], gainSmoothCoefHop);
        smoothGain (smoothGainB[s], targetGainB[s], gainSmoothCoefHop);
    }

    // Applied gain per band, then per bin.
    std::array<float, kMaxBands> gainA {}, gainB {};
    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        const float protA = transientProtection (transientAmount, wideTransientA, lowBandWeight[s], bandTransientA[s]);
        const float protB = transientProtection (transientAmount, wideTransientB, lowBandWeight[s], bandTransientB[s]);
        gainA[s] = appliedGain (smoothGainA[s], gateSmoothA[s], protA);
        gainB[s] = appliedGain (smoothGainB[s], gateSmoothB[s], protB);
    }

    for (int k = 1; k <= half - 1; ++k)
    {
        const int b = binToBand[(size_t) k];
        if (b < 0 || b >= numBands)
            continue;
        const float gA = gainA[(size_t) b];
        const float gB = gainB[(size_t) b];
        bufA[2 * k] *= gA;
        bufA[2 * k + 1] *= gA;
        bufB[2 * k] *= gB;
        bufB[2 * k + 1] *= gB;
    }

    fft->performRealOnlyInverseTransform (bufA);
    fft->performRealOnlyInverseTransform (bufB);

    for (int i = 0; i < size; ++i)
    {
        const auto r = (size_t) ((ringPos + i) & fftMask);
        const float w = synthesisWindow[(size_t) i] * overlapGain;
        outputAccumA[r] = bufA[i] * w + outputAccumA[r];
        outputAccumB[r] = bufB[i] * w + outputAccumB[r];
    }

    updatePinkCoefficients (numBands);
}
