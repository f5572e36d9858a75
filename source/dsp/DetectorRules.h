#pragma once

// The detector update rules shared by both correction engines. The minimum-phase engine runs
// them once per sample with per-sample coefficients, the linear-phase engine once per FFT hop
// with hop-rate coefficients; the arithmetic is the same, operand for operand.

#include <algorithm>
#include <cmath>

#include <xmmintrin.h>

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

    // t = (fast - slow) / slow limited to 0...1 (NaN gives 0), or 0 when slow <= 1e-9; then the
    // attack or release coefficient by whether t rises above the level. The selects are SSE
    // masks, min and max rather than branches: on noise these comparisons go either way at
    // random, and a mispredicted branch costs more than the whole update.
    const __m128 slow = _mm_set_ss (s.slow);
    __m128 t = _mm_div_ss (_mm_sub_ss (_mm_set_ss (s.fast), slow), slow);
    t = _mm_max_ss (t, _mm_setzero_ps());  // t > 0 ? t : 0
    t = _mm_min_ss (t, _mm_set_ss (1.0f)); // t < 1 ? t : 1
    t = _mm_and_ps (_mm_cmpgt_ss (slow, _mm_set_ss (1e-9f)), t);

    const __m128 level = _mm_set_ss (s.level);
    const __m128 falling = _mm_cmpge_ss (level, t);
    const float c = _mm_cvtss_f32 (_mm_or_ps (_mm_and_ps (falling, _mm_set_ss (releaseCoef)),
                                              _mm_andnot_ps (falling, _mm_set_ss (attackCoef))));

    s.level = (1.0f - c) * _mm_cvtss_f32 (t) + s.level * c;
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
