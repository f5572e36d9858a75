#pragma once

// The detector update rules shared by both correction engines. The minimum-phase engine runs
// them once per sample with per-sample coefficients, the linear-phase engine once per FFT hop
// with hop-rate coefficients; the arithmetic is the same, operand for operand.

#include <algorithm>
#include <cmath>

namespace orbane::rules
{
/** One-pole coefficient exp (-1 / denominator), where the caller forms rate * time in its own order. */
inline float onePole (float rateTimesTime) noexcept { return std::exp (-1.0f / rateTimesTime); }

/** Band power envelope: attack when the input rises above the envelope, release otherwise. */
inline void powerEnvelope (float& envelope, float x, float attackCoef, float releaseCoef) noexcept
{
    const float c = x > envelope ? attackCoef : releaseCoef;
    envelope = (1.0f - c) * x + envelope * c;
}

/** Gate smoothing with one coefficient (hop rate). */
inline void smoothGate (float& smoothed, float gate, float coef) noexcept
{
    smoothed = (1.0f - coef) * gate + smoothed * coef;
}

/** Gate smoothing with separate attack and release coefficients (sample rate). */
inline void smoothGate (float& smoothed, float gate, float attackCoef, float releaseCoef) noexcept
{
    smoothGate (smoothed, gate, gate > smoothed ? attackCoef : releaseCoef);
}

/** Fast/slow envelope pair and the transient level (0...1) derived from their ratio. */
struct TransientState
{
    float& fast;
    float& slow;
    float& level;
};

inline void trackTransient (TransientState s, float amplitude, float fastCoef, float slowCoef,
                            float attackCoef, float releaseCoef) noexcept
{
    s.fast = (amplitude - s.fast) * (1.0f - fastCoef) + s.fast;
    s.slow = (amplitude - s.slow) * (1.0f - slowCoef) + s.slow;

    float t = 0.0f;
    if (s.slow > 1e-9f)
    {
        t = (s.fast - s.slow) / s.slow;
        t = t > 1.0f ? 1.0f : (t > 0.0f ? t : 0.0f);
    }

    const float c = s.level >= t ? releaseCoef : attackCoef;
    s.level = (1.0f - c) * t + s.level * c;
}

/** Smoothed gain moving toward its target. */
inline void smoothGain (float& smoothed, float target, float coef) noexcept
{
    smoothed = (1.0f - coef) * (target - smoothed) + smoothed;
}

/** How much transient bypass holds a band's correction back on one channel, 0...1 for transient 0...1. */
inline float transientProtection (float transientAmount, float wideTransient, float lowBandWeight,
                                  float bandTransient) noexcept
{
    return transientAmount * std::max (wideTransient * lowBandWeight, bandTransient);
}

/** Gain applied to a band: the smoothed gain's departure from unity, gated and held back by protection. */
inline float appliedGain (float smoothedGain, float smoothedGate, float protection) noexcept
{
    return 1.0f + ((smoothedGain - 1.0f) * smoothedGate) * (1.0f - protection);
}
} // namespace orbane::rules
