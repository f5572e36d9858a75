// Per-band detector time constants and the block-rate gain computer (gates, depth, range,
// clamp, stereo link).

#include "PluginProcessor.h"
#include "dsp/DetectorRules.h"

void OrbaneAudioProcessor::updateDetectorCoeffs (int numBands, float attackMs, float releaseMs)
{
    const float sr = static_cast<float> (currentSampleRate);

    // The tables depend only on these inputs; recomputing them for equal inputs would give
    // the same values, so the work is skipped.
    const DetectorCoeffKey key { numBands, attackMs, releaseMs, sr, hopSize };
    if (key == detectorCoeffKey)
        return;
    detectorCoeffKey = key;

    using orbane::rules::onePole;

    const float hopRate = sr / static_cast<float> (hopSize);
    const float atk = 0.001f * attackMs;
    const float rel = releaseMs * 0.001f;

    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        const float fc = orbane::bandCentreHz (j, numBands);

        const float base = 4.0f / fc;
        const float tA = std::max (base, atk);
        const float tR = std::max (base, rel);

        attackCoef[s] = onePole (sr * tA);
        releaseCoef[s] = onePole (sr * tR);
        attackCoefHop[s] = onePole (tA * hopRate);
        releaseCoefHop[s] = onePole (tR * hopRate);

        const float fastCandidate = 2.0f / fc;
        const float tFast = fastCandidate > 0.001f ? fastCandidate : 0.001f;
        const float slowCandidate = 4.0f * tFast;
        const float tSlow = slowCandidate > 0.06f ? slowCandidate : 0.06f;

        fastCoef[s] = onePole (sr * tFast);
        slowCoef[s] = onePole (sr * tSlow);
        fastCoefHop[s] = onePole (tFast * hopRate);
        slowCoefHop[s] = onePole (tSlow * hopRate);

        lowBandWeight[s] = std::clamp (std::log (2000.0f / fc) / 2.3025851f, 0.0f, 1.0f);
    }
}

void OrbaneAudioProcessor::computeBlockGains (int numBands, float thresholdDb, float kneeDb)
{
    const float rangeAmount = rawValue (range, 1.0f);
    const bool hasClamp = clamp != nullptr;
    const float clampAmount = rawValue (clamp, 0.0f);
    const bool hasLink = stereo_link != nullptr;
    const float linkValue = rawValue (stereo_link, 0.0f);

    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;

        gateA[s] = orbane::gateFromPower (bandPowerA[s], thresholdDb, kneeDb);
        gateB[s] = orbane::gateFromPower (bandPowerB[s], thresholdDb, kneeDb);

        const float eA = std::clamp (1.0f + bandDepthA[s].load (std::memory_order_relaxed), 0.0f, 2.0f);
        const float eB = std::clamp (1.0f + bandDepthB[s].load (std::memory_order_relaxed), 0.0f, 2.0f);

        // r^1 is r: the library's pow returns every ratio the update can produce (0.1...20, 1
        // or NaN) unchanged for exponent 1, the common case of no per-band depth.
        const float ratio = correctionRatio[s];
        const float poweredA = eA == 1.0f ? ratio : std::pow (ratio, eA);
        const float poweredB = eB == 1.0f ? ratio : std::pow (ratio, eB);

        float gA = (poweredA - 1.0f) * rangeAmount + 1.0f;
        float gB = (poweredB - 1.0f) * rangeAmount + 1.0f;

        if (hasClamp && clampAmount > 1e-4f)
        {
            const float aA = std::sqrt (bandPowerA[s]);
            const float aB = std::sqrt (bandPowerB[s]);

            if (aA * gA > meanBandAmp && aA * gA > aA)
                gA = gA + (1.0f - gA) * clampAmount;
            if (aB * gB > meanBandAmp && aB * gB > aB)
                gB = gB + (1.0f - gB) * clampAmount;
        }

        if (hasLink && linkValue >= 0.0f)
        {
            const float link = std::min (linkValue, 1.0f);
            if (link > 1e-4f)
            {
                const float m = (gA + gB) * 0.5f;
                gB = gB + (m - gB) * link;
                gA = gA + (m - gA) * link;
            }
        }

        targetGainA[s] = gA;
        targetGainB[s] = gB;
    }
}
