#pragma once

// The built-in example that orbane-render --make-example writes and the tests measure: 12 s of
// stereo pink noise at 48 kHz under a heavy sub-bass rumble and 55/110 Hz tones, peaking at 0.9.

#include "BandLevels.h"

#include <array>
#include <cmath>
#include <vector>

namespace orbane::tools
{
constexpr int kExampleSampleRate = 48000;

/** The example's two channels, 12 s each. */
inline std::array<std::vector<float>, 2> makeExampleSignal()
{
    constexpr int rate = kExampleSampleRate;
    constexpr int n = 12 * rate;

    auto rumble = whiteNoise (n, 1.0f, 7);
    // Two one-pole low-passes at about 40 Hz turn white noise into sub-bass rumble.
    const double k = 1.0 - std::exp (-2.0 * M_PI * 40.0 / rate);
    double s1 = 0.0, s2 = 0.0;
    for (auto& v : rumble)
    {
        s1 += k * (v - s1);
        s2 += k * (s1 - s2);
        v = (float) (s2 * 12.0);
    }

    std::array<std::vector<float>, 2> ch;
    for (int c = 0; c < 2; ++c)
    {
        const auto pink = pinkNoise (n, 0.5f, 11u + (unsigned) c);
        ch[(size_t) c].resize (n);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            ch[(size_t) c][(size_t) i] = (float) (pink[(size_t) i] + rumble[(size_t) i]
                                                  + 0.30 * std::sin (2.0 * M_PI * 55.0 * t)
                                                  + 0.18 * std::sin (2.0 * M_PI * 110.0 * t));
        }
    }

    float peak = 0.0f;
    for (auto& c : ch)
        for (float v : c)
            peak = std::max (peak, std::fabs (v));
    if (peak > 0.0f)
        for (auto& c : ch)
            for (auto& v : c)
                v *= 0.9f / peak;
    return ch;
}
} // namespace orbane::tools
