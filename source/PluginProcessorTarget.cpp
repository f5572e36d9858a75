// The target shape (tilt, shelves, bell and HPF/LPF window around the pink reference) and the
// per-update correction ratios and display values.

#include "PluginProcessor.h"

#include "dsp/TargetShape.h"

#include <cstring>

bool OrbaneAudioProcessor::TargetShapeKey::operator== (const TargetShapeKey& o) const noexcept
{
    // Bit patterns, not float equality: -0 and +0 (or two NaNs) are different inputs here.
    return numBands == o.numBands && std::memcmp (&sampleRate, &o.sampleRate, sizeof (sampleRate)) == 0
        && std::memcmp (values.data(), o.values.data(), sizeof (values)) == 0;
}

void OrbaneAudioProcessor::rebuildTargetShape (int numBands)
{
    const float hpf = rawValue (hpf_freq, 20.0f);
    const float lpf = rawValue (lpf_freq, 20000.0f);
    const float lsF = rawValue (ls_freq, 120.0f);
    const float lsDb = rawValue (ls_gain, 0.0f);
    const float hsF = rawValue (hs_freq, 8000.0f);
    const float hsDb = rawValue (hs_gain, 0.0f);
    const float lmF = rawValue (lm_freq, 400.0f);
    const float lmDb = rawValue (lm_gain, 0.0f);
    const float taperValue = rawValue (window_taper, 0.0f);
    const float lmQ = rawValue (lm_q, 1.0f);
    const float tiltValue = rawValue (tilt, 0.0f);
    const float brightValue = rawValue (tilt_bright, 0.0f);

    // The shape is a pure function of these inputs: when none has changed since the last
    // rebuild, the arrays already hold exactly what the rebuild would write.
    TargetShapeKey key;
    key.values = { hpf, lpf, lsF, lsDb, hsF, hsDb, lmF, lmDb, taperValue, lmQ, tiltValue, brightValue };
    key.numBands = numBands;
    key.sampleRate = currentSampleRate;
    if (key == targetShapeKey)
        return;
    targetShapeKey = key;

    orbane::TargetShapeSettings s;
    s.hpfHz = hpf;
    s.lpfHz = lpf;
    s.taperOctaves = taperValue;
    s.lowShelfHz = lsF;
    s.lowShelfDb = lsDb;
    s.highShelfHz = hsF;
    s.highShelfDb = hsDb;
    s.bellHz = lmF;
    s.bellDb = lmDb;
    s.bellQ = lmQ;
    s.tilt = tiltValue;
    s.brighten = brightValue > 0.5f;

    // The prototypes are made once, so designing into them here does not allocate.
    orbane::computeTargetShape (s, currentSampleRate, numBands, *lowShelfProto, *highShelfProto, *peakProto,
                                targetShape.data(), windowWeight.data());

    for (int j = 0; j < numBands; ++j)
        targetShapeDb[(size_t) j] = orbane::dbOf (targetShape[(size_t) j]);
}

void OrbaneAudioProcessor::updatePinkCoefficients (int numBands)
{
    rebuildTargetShape (numBands);

    const float thrDb = rawValue (threshold, -96.0f);
    const float thrAmp = orbane::gainFromDb (thrDb);
    const float kneeValue = rawValue (knee, 0.0f);
    const float kneeDb = kneeValue > 0.0f ? kneeValue : 0.0f;
    const float lowDb = thrDb - kneeDb;
    const float gateAmp = orbane::gainFromDb (lowDb);

    float sum = 0.0f, total = 0.0f;
    for (int j = 0; j < numBands; ++j)
    {
        const float amp = std::sqrt ((bandPowerA[(size_t) j] + bandPowerB[(size_t) j]) * 0.5f);
        float w;

        if (amp < 1e-9f)
            w = 0.0f;
        else if (kneeDb < 0.1f)
            w = amp < thrAmp ? 0.0f : 1.0f;
        else
        {
            float d = 20.0f * std::log10 (amp);
            if (! (d > -96.0f))
                d = -96.0f;

            if (d <= lowDb)
                w = 0.0f;
            else if (d >= thrDb)
                w = 1.0f;
            else
            {
                const float x = (d - lowDb) / kneeDb;
                w = x * x;
            }
        }

        sum += amp * w;
        total += w;
    }

    meanBandAmp = total > 1e-6f ? sum / total : 0.0f;

    const float trim = target_trim != nullptr ? orbane::gainFromDb (target_trim->load (std::memory_order_relaxed)) : 1.0f;
    const float transientAmount = rawValue (transient, 0.0f);

    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        const float amp = std::sqrt ((bandPowerA[s] + bandPowerB[s]) * 0.5f);
        const float weight = windowWeight[s];

        if (weight <= 0.0f)
        {
            correctionRatio[s] = 1.0f;
            displayTargetDb[s].store (-96.0f);
        }
        else
        {
            displayTargetDb[s].store (targetShapeDb[s]);

            if (amp < gateAmp || meanBandAmp <= 1e-9f || amp <= 1e-9f)
            {
                correctionRatio[s] = 1.0f;
            }
            else
            {
                const float r = (trim * (meanBandAmp * targetShape[s])) / amp;
                const float g = r < 0.1f ? -0.9f : (r > 20.0f ? 19.0f : r - 1.0f);
                correctionRatio[s] = weight * g + 1.0f;
            }
        }

        displayInputDbA[s].store (orbane::dbOf (std::sqrt (bandPowerA[s])));
        displayInputDbB[s].store (orbane::dbOf (std::sqrt (bandPowerB[s])));
        // An uncorrected band's ratio is exactly 1, whose level is exactly 0 dB.
        displayCorrectionDb[s].store (correctionRatio[s] == 1.0f ? 0.0f : orbane::dbOf (correctionRatio[s]));

        const float hA = transientAmount * bandTransientA[s];
        const float hB = transientAmount * bandTransientB[s];
        const float outGainA = ((smoothGainA[s] - 1.0f) * gateSmoothA[s]) * (1.0f - hA) + 1.0f;
        const float outGainB = ((smoothGainB[s] - 1.0f) * gateSmoothB[s]) * (1.0f - hB) + 1.0f;

        displayOutputDbA[s].store (outGainA > 0.0f ? orbane::dbOf (std::sqrt (bandPowerA[s]) * outGainA) : -96.0f);
        displayOutputDbB[s].store (outGainB > 0.0f ? orbane::dbOf (std::sqrt (bandPowerB[s]) * outGainB) : -96.0f);
        displayTransient[s].store ((hA + hB) * 0.5f);
    }
}
