#pragma once

// A balance curve as Learn leaves one: a wave of `depth` dB around -1.5 dB from 40 Hz to
// 12.5 kHz, flat outside; `phase` moves the wave so that two curves differ at every point.

#include "dsp/BalanceCurve.h"

#include <cmath>

namespace orbane::test
{
inline BalanceCurve learnedCurve (float depth, float phase)
{
    BalanceCurve c;
    for (int i = 0; i < BalanceCurve::kPoints; ++i)
    {
        const float hz = BalanceCurve::pointHz (i);
        if (hz >= 40.0f && hz <= 12500.0f)
            c.gainsDb[(size_t) i] = depth * std::sin (0.7f * (float) i + phase) - 1.5f;
    }
    return c;
}
} // namespace orbane::test
