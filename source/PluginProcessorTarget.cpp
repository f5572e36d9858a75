// The target shape (tilt, shelves, bell and HPF/LPF window around the pink reference) and the
// per-update correction ratios and display values.

#include "PluginProcessor.h"

// Runs first in updatePinkCoefficients, so the loops there read shape arrays that match the
// current parameters and band count.
void OrbaneAudioProcessor::rebuildTargetShape (int numBands)
{
    orbane::TargetShapeSettings s;
    s.hpfHz = rawValue (hpf_freq, 20.0f);
    s.lpfHz = rawValue (lpf_freq, 20000.0f);
    s.lowShelfHz = rawValue (ls_freq, 120.0f);
    s.lowShelfDb = rawValue (ls_gain, 0.0f);
    s.highShelfHz = rawValue (hs_freq, 8000.0f);
    s.highShelfDb = rawValue (hs_gain, 0.0f);
    s.bellHz = rawValue (lm_freq, 400.0f);
    s.bellDb = rawValue (lm_gain, 0.0f);
    s.taperOctaves = rawValue (window_taper, 0.0f);
    s.bellQ = rawValue (lm_q, 1.0f);
    s.tilt = rawValue (tilt, 0.0f);
    s.brighten = rawValue (tilt_bright, 0.0f) > 0.5f;

    shape.update (s, currentSampleRate, numBands);
}

// Called after an engine has run its block or hop, so the band powers read here are fresh. The
// first pass finds a level-weighted mean over the bands, the second derives each band's ratio
// towards that mean times the target shape, and publishes the display values. computeBlockGains
// reads the ratios and the mean.
void OrbaneAudioProcessor::updatePinkCoefficients (int numBands)
{
    rebuildTargetShape (numBands);

    const float thrDb = rawValue (threshold, -96.0f);
    const float thrAmp = orbane::gainFromDb (thrDb);
    const float kneeValue = rawValue (knee, 0.0f);
    const float kneeDb = kneeValue > 0.0f ? kneeValue : 0.0f;
    // The knee lies wholly below the threshold: with -24 dB and a 6 dB knee, bands fade in from
    // -30 to -24 dB. The lower end is also the gate of the second pass.
    const float lowDb = thrDb - kneeDb;
    const float gateAmp = orbane::gainFromDb (lowDb);

    const auto& a = detectors.channels[0];
    const auto& b = detectors.channels[1];
    const auto& targetShape = shape.targetShape;
    const auto& windowWeight = shape.windowWeight;

    float sum = 0.0f, total = 0.0f;
    for (int j = 0; j < numBands; ++j)
    {
        // The root of the two channels' mean power, so both channels share one ratio per band.
        const float amp = std::sqrt ((a.bandPower[(size_t) j] + b.bandPower[(size_t) j]) * 0.5f);
        float w;

        // Near-silent bands are dropped before the logarithm. A knee under 0.1 dB becomes a hard
        // step at the threshold, which also keeps the division by kneeDb away from zero.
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
                // Squaring makes the weight rise slowly at first: for a knee from -30 to -24 dB, a
                // band at -27 dB has x = 0.5 and weighs 0.25.
                const float x = (d - lowDb) / kneeDb;
                w = x * x;
            }
        }

        sum += amp * w;
        total += w;
    }

    // Amplitudes 0.2 at weight 1 and 0.1 at weight 0.25 give 0.225 / 1.25 = 0.18. With no band
    // counted the mean is 0, which the second pass takes as nothing to correct.
    meanBandAmp = total > 1e-6f ? sum / total : 0.0f;

    const float trim = target_trim != nullptr ? orbane::gainFromDb (target_trim->load (std::memory_order_relaxed)) : 1.0f;
    const float transientAmount = rawValue (transient, 0.0f);

    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        const float amp = std::sqrt ((a.bandPower[s] + b.bandPower[s]) * 0.5f);
        const float weight = windowWeight[s];

        // A band with no window weight is left alone: ratio 1, and its target shown at the -96 dB
        // floor.
        if (weight <= 0.0f)
        {
            correctionRatio[s] = 1.0f;
            displayTargetDb[s].store (-96.0f);
        }
        else
        {
            displayTargetDb[s].store (shape.targetShapeDb[s]);

            if (amp < gateAmp || meanBandAmp <= 1e-9f || amp <= 1e-9f)
            {
                correctionRatio[s] = 1.0f;
            }
            else
            {
                // The offset from 1 is limited to -0.9 and 19, so a full-weight ratio stays within
                // 0.1 to 20. The weight scales the offset, not the ratio: r = 2 at weight 0.5
                // gives 1.5.
                const float r = (trim * (meanBandAmp * targetShape[s])) / amp;
                const float g = r < 0.1f ? -0.9f : (r > 20.0f ? 19.0f : r - 1.0f);
                correctionRatio[s] = weight * g + 1.0f;
            }
        }

        displayInputDbA[s].store (orbane::dbOf (std::sqrt (a.bandPower[s])));
        displayInputDbB[s].store (orbane::dbOf (std::sqrt (b.bandPower[s])));
        // An uncorrected band's ratio is exactly 1, whose level is exactly 0 dB.
        displayCorrectionDb[s].store (correctionRatio[s] == 1.0f ? 0.0f : orbane::dbOf (correctionRatio[s]));

        // The transient share pulls the shown gain back towards 1: smoothGain 0.5 with an open
        // gate (1) and a share of 0.5 gives 0.75.
        const float hA = transientAmount * a.bandTransient[s];
        const float hB = transientAmount * b.bandTransient[s];
        const float outGainA = ((a.smoothGain[s] - 1.0f) * a.gateSmooth[s]) * (1.0f - hA) + 1.0f;
        const float outGainB = ((b.smoothGain[s] - 1.0f) * b.gateSmooth[s]) * (1.0f - hB) + 1.0f;

        // The logarithm needs a positive gain; anything else shows as -96 dB.
        displayOutputDbA[s].store (outGainA > 0.0f ? orbane::dbOf (std::sqrt (a.bandPower[s]) * outGainA) : -96.0f);
        displayOutputDbB[s].store (outGainB > 0.0f ? orbane::dbOf (std::sqrt (b.bandPower[s]) * outGainB) : -96.0f);
        displayTransient[s].store ((hA + hB) * 0.5f);
    }
}
