#include "GainComputer.h"

#include <cmath>

namespace orbane
{
void computeGains (BandDetectors& detectors, const float* correctionRatio, float meanBandAmp,
                   const BandDepthViews& depth, int numBands, const GainComputerSettings& s) noexcept
{
    auto& a = detectors.channels[0];
    auto& b = detectors.channels[1];
    const bool clampOn = s.hasClamp && s.clamp > 1e-4f;
    const float link = std::min (s.stereoLink, 1.0f);
    const bool linkOn = s.hasStereoLink && s.stereoLink >= 0.0f && link > 1e-4f;

    for (int j = 0; j < numBands; ++j)
    {
        const auto i = (size_t) j;
        const float ratio = correctionRatio[j];
        float g[2];

        for (size_t ch = 0; ch < 2; ++ch)
        {
            auto& c = detectors.channels[ch];
            c.gate[i] = gateFromPower (c.bandPower[i], s.thresholdDb, s.kneeDb);

            // r^1 is r: the library's pow returns every ratio the update can produce (0.1...20,
            // 1 or NaN) unchanged for exponent 1, the common case of no per-band depth.
            const float e = std::clamp (1.0f + depth[ch][i].load (std::memory_order_relaxed), 0.0f, 2.0f);
            const float powered = e == 1.0f ? ratio : std::pow (ratio, e);
            g[ch] = (powered - 1.0f) * s.range + 1.0f;

            // Clamp: a band the correction would lift above both its own level and the mean is
            // held back toward unity.
            if (clampOn)
            {
                const float amp = std::sqrt (c.bandPower[i]);
                if (amp * g[ch] > meanBandAmp && amp * g[ch] > amp)
                    g[ch] = g[ch] + (1.0f - g[ch]) * s.clamp;
            }
        }

        if (linkOn)
        {
            const float m = (g[0] + g[1]) * 0.5f;
            g[1] = g[1] + (m - g[1]) * link;
            g[0] = g[0] + (m - g[0]) * link;
        }

        a.targetGain[i] = g[0];
        b.targetGain[i] = g[1];
    }
}
} // namespace orbane
