#pragma once

// Band geometry and the small numeric helpers shared by the analysis, the target shape and
// both correction engines. Everything here is single precision with the operand order fixed,
// so results are reproducible bit for bit across builds.

#include <algorithm>
#include <cmath>

namespace orbane
{
/** Capacity of every per-band array; only the first N slots are in use. */
constexpr int kMaxBands = 256;
constexpr int kMinBandCount = 4;
constexpr int kMaxBandCount = 128;
static_assert (kMaxBandCount <= kMaxBands, "per-band arrays must hold the largest band count");

/** ln (20000 / 20): the width of the analysed range on the natural-log axis. */
constexpr float kLogRange = 6.9077554f;

/** Geometric centre of 20 Hz and 20 kHz, the tilt pivot, in Hz. */
constexpr float kTiltPivotHz = 632.4555f;

constexpr float kTwoPi = 6.2831855f;

/** Largest finite float; anything whose magnitude is not <= this is NaN or infinite. */
constexpr float kMaxFinite = 3.4028235e38f;

inline bool isFiniteSample (float x) noexcept { return std::abs (x) <= kMaxFinite; }

/** Centre frequency of band j of N, in Hz. */
inline float bandCentreHz (int j, int numBands) noexcept
{
    return 20.0f * std::exp (((static_cast<float> (j) + 0.5f) / static_cast<float> (numBands)) * kLogRange);
}

/** Level in dB with a floor of -96 dB; 0 or less (and NaN) gives -96. */
inline float dbOf (float x) noexcept
{
    if (x > 0.0f)
    {
        const float d = 20.0f * std::log10 (x);
        return d > -96.0f ? d : -96.0f;
    }
    return -96.0f;
}

/** 10^(0.05 dB) for dB > -100, else 0. */
inline float gainFromDb (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, 0.05f * db) : 0.0f;
}

/** Falling smoothstep over one taper width: 1 before the edge, 0 one width beyond it. */
inline float taperCurve (float x) noexcept
{
    if (x < 0.0f)
        return 1.0f;
    if (x > 1.0f)
        return 0.0f;
    return 1.0f - (x * x) * (3.0f - 2.0f * x);
}

/** Weight of a band centred at fc inside the HPF/LPF window with the given taper (octaves). */
inline float windowWeightAt (float fc, float hpf, float lpf, float taper) noexcept
{
    const bool hard = taper < 0.01f;

    if (fc >= hpf)
    {
        if (fc <= lpf)
            return 1.0f;
        return hard ? 0.0f : taperCurve (std::log2 (fc / lpf) / taper);
    }

    return hard ? 0.0f : taperCurve (-std::log2 (fc / hpf) / taper);
}

/** Normalised biquad coefficients b0, b1, b2, a1, a2 (a0 divided out). */
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

/** Magnitude response of a biquad at w radians per sample; 1 where the denominator vanishes. */
inline float biquadMag (const BiquadCoefficients& c, float w) noexcept
{
    const float c1 = std::cos (w);
    const float s1 = std::sin (w);
    const float w2 = w + w;
    const float c2 = std::cos (w2);
    const float s2 = std::sin (w2);

    const float dr = (c1 * c.a1 + 1.0f) + c.a2 * c2;
    const float di = c.a1 * s1 + c.a2 * s2;
    const float den = dr * dr + di * di;

    if (! (den > 1e-30f))
        return 1.0f;

    const float nr = (c1 * c.b1 + c.b0) + c2 * c.b2;
    const float ni = s1 * c.b1 + s2 * c.b2;
    return std::sqrt ((nr * nr + ni * ni) / den);
}

/** Band-pass quality for N bands: one band's frequency ratio as a Q, limited to 0.5...12. */
inline float bandPassQ (int numBands) noexcept
{
    const float r = std::exp (kLogRange / static_cast<float> (numBands));
    const float s = std::sqrt (r);
    const float q = 1.0f / (s - 1.0f / s);
    return std::clamp (q, 0.5f, 12.0f);
}

/** The knee: 0 at or below threshold - knee, 1 at or above the threshold, a squared ramp
    between; for a knee of at least 0.1 dB (narrower knees are hard gates, tested by the caller). */
inline float kneeRamp (float levelDb, float thresholdDb, float kneeDb) noexcept
{
    const float lowDb = thresholdDb - kneeDb;
    if (levelDb <= lowDb)
        return 0.0f;
    if (levelDb >= thresholdDb)
        return 1.0f;

    const float x = (levelDb - lowDb) / kneeDb;
    return x * x;
}

/** Gate from a band power: 0 below threshold - knee, 1 at or above threshold, squared ramp between. */
inline float gateFromPower (float power, float thresholdDb, float kneeDb) noexcept
{
    if (! (power >= 1e-18f))
        return 0.0f;

    const float d = 10.0f * std::log10 (power);

    if (kneeDb < 0.1f)
        return d >= thresholdDb ? 1.0f : 0.0f;

    return kneeRamp (d, thresholdDb, kneeDb);
}
} // namespace orbane
