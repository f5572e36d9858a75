/*
 * Two passes over the bands turn the detectors' powers into one correction ratio shared by both
 * channels. The first pass must finish before the second starts, because every ratio is measured
 * against the mean over all bands. The display step then reads those ratios along with the
 * detectors' smoothed gains and gates. Neither function keeps state of its own.
 */
#include "CorrectionStep.h"

namespace orbane
{
float computeCorrection (const BandDetectors& detectors, const TargetShapeCache& shape, int numBands,
                         const CorrectionSettings& settings, float* correctionRatio) noexcept
{
    const float thrDb = settings.thresholdDb;
    const float thrAmp = gainFromDb (thrDb);
    const float kneeDb = settings.kneeDb > 0.0f ? settings.kneeDb : 0.0f;
    const float gateAmp = gainFromDb (thrDb - kneeDb);

    const auto& a = detectors.channels[0];
    const auto& b = detectors.channels[1];

    float sum = 0.0f, total = 0.0f;
    for (int j = 0; j < numBands; ++j)
    {
        // Powers are averaged before the root: 0.04 and 0 give sqrt (0.02), about 0.141.
        const float amp = std::sqrt ((a.bandPower[(size_t) j] + b.bandPower[(size_t) j]) * 0.5f);
        float w;

        // Near-silent bands leave here, before the logarithm below could see zero.
        if (amp < 1e-9f)
            w = 0.0f;
        else if (kneeDb < 0.1f)
            w = amp < thrAmp ? 0.0f : 1.0f;
        else
        {
            float d = 20.0f * std::log10 (amp);
            // Written negated so that a NaN level also becomes -96.
            if (! (d > -96.0f))
                d = -96.0f;
            w = kneeRamp (d, thrDb, kneeDb);
        }

        sum += amp * w;
        total += w;
    }

    // With no band weighted in, the mean is 0 and the loop below sets every ratio to 1.
    const float meanBandAmp = total > 1e-6f ? sum / total : 0.0f;
    const float trim = gainFromDb (settings.trimDb);

    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        const float amp = std::sqrt ((a.bandPower[s] + b.bandPower[s]) * 0.5f);
        const float weight = shape.windowWeight[s];

        if (weight <= 0.0f || amp < gateAmp || meanBandAmp <= 1e-9f || amp <= 1e-9f)
        {
            correctionRatio[j] = 1.0f;
        }
        else
        {
            const float r = (trim * (meanBandAmp * shape.targetShape[s])) / amp;
            // The limits apply to the ratio's departure from 1, so the window fades toward no
            // correction: r = 4 at weight 0.5 gives 0.5 * 3 + 1 = 2.5.
            const float g = r < 0.1f ? -0.9f : (r > 20.0f ? 19.0f : r - 1.0f);
            correctionRatio[j] = weight * g + 1.0f;
        }
    }
    return meanBandAmp;
}

void publishDisplay (const BandDetectors& detectors, const TargetShapeCache& shape, const float* correctionRatio,
                     int numBands, float transientAmount, DisplayState& display) noexcept
{
    const auto& a = detectors.channels[0];
    const auto& b = detectors.channels[1];

    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        display.targetDb[s].store (shape.windowWeight[s] <= 0.0f ? -96.0f : shape.targetShapeDb[s]);

        display.inputDbA[s].store (dbOf (std::sqrt (a.bandPower[s])));
        display.inputDbB[s].store (dbOf (std::sqrt (b.bandPower[s])));
        // An uncorrected band's ratio is exactly 1, whose level is exactly 0 dB.
        display.correctionDb[s].store (correctionRatio[j] == 1.0f ? 0.0f : dbOf (correctionRatio[j]));

        const float hA = transientAmount * a.bandTransient[s];
        const float hB = transientAmount * b.bandTransient[s];
        // Gate and hold scale only the departure from unity: gain 3, gate 1 and hold 0.5 give 2.
        const float outGainA = ((a.smoothGain[s] - 1.0f) * a.gateSmooth[s]) * (1.0f - hA) + 1.0f;
        const float outGainB = ((b.smoothGain[s] - 1.0f) * b.gateSmooth[s]) * (1.0f - hB) + 1.0f;

        // A gain of zero or less has no level in dB, so the floor is shown.
        display.outputDbA[s].store (outGainA > 0.0f ? dbOf (std::sqrt (a.bandPower[s]) * outGainA) : -96.0f);
        display.outputDbB[s].store (outGainB > 0.0f ? dbOf (std::sqrt (b.bandPower[s]) * outGainB) : -96.0f);
        display.transient[s].store ((hA + hB) * 0.5f);
    }
}
} // namespace orbane
