#pragma once

// The target shape: the tilt, the two shelves, the low-mid bell and the HPF/LPF window that bend
// the pink reference, per band. The processor evaluates it at every update; the offline tools
// (orbane-render's learn and match) evaluate the very same function to fit its controls.

#include "BandMath.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstring>

namespace orbane
{
/** Plain values of the shaping parameters, with the processor's fallbacks as defaults. */
struct TargetShapeSettings
{
    float hpfHz = 20.0f, lpfHz = 20000.0f, taperOctaves = 0.0f;
    float lowShelfHz = 120.0f, lowShelfDb = 0.0f;
    float highShelfHz = 8000.0f, highShelfDb = 0.0f;
    float bellHz = 400.0f, bellDb = 0.0f, bellQ = 1.0f;
    float tilt = 0.0f;
    bool brighten = false;
};

/** Tilt slope in dB per octave: -6 dB/oct at tilt 1 (darker), +6 dB/oct with brighten on. */
inline float tiltSlopeDbPerOctave (const TargetShapeSettings& s) noexcept
{
    const float t = std::clamp (s.tilt, 0.0f, 1.0f);
    return s.brighten ? 6.0f * t : -6.0f * t;
}

/** Normalised coefficients of a designed biquad (missing entries count as 0). */
inline BiquadCoefficients normalisedBiquad (const juce::dsp::IIR::Coefficients<float>& c) noexcept
{
    const auto* raw = c.coefficients.begin();
    const int size = c.coefficients.size();
    auto at = [&] (int i) { return i < size ? raw[i] : 0.0f; };
    return { at (0), at (1), at (2), at (3), at (4) };
}

/** Writes the target shape (linear amplitude factor, 0.01...100) and window weight of bands
    0...N-1. The three coefficient objects are the scratch into which the shelves and the bell
    are designed; assigning an array design into them does not allocate. */
inline void computeTargetShape (const TargetShapeSettings& s, double sampleRate, int numBands,
                                juce::dsp::IIR::Coefficients<float>& lowShelfProto,
                                juce::dsp::IIR::Coefficients<float>& highShelfProto,
                                juce::dsp::IIR::Coefficients<float>& peakProto, float* shape, float* weight) noexcept
{
    using ArrayCoeffs = juce::dsp::IIR::ArrayCoefficients<float>;

    const float taper = s.taperOctaves > 0.0f ? s.taperOctaves : 0.0f;
    const float q = std::clamp (s.bellQ, 0.1f, 10.0f);

    lowShelfProto = ArrayCoeffs::makeLowShelf (sampleRate, s.lowShelfHz, 0.707f, gainFromDb (s.lowShelfDb));
    highShelfProto = ArrayCoeffs::makeHighShelf (sampleRate, s.highShelfHz, 0.707f, gainFromDb (s.highShelfDb));
    peakProto = ArrayCoeffs::makePeakFilter (sampleRate, s.bellHz, q, gainFromDb (s.bellDb));

    const auto lowShelf = normalisedBiquad (lowShelfProto);
    const auto highShelf = normalisedBiquad (highShelfProto);
    const auto peak = normalisedBiquad (peakProto);

    const float slope = tiltSlopeDbPerOctave (s);
    const float sr = static_cast<float> (sampleRate);

    for (int j = 0; j < numBands; ++j)
    {
        const float fc = bandCentreHz (j, numBands);

        weight[j] = windowWeightAt (fc, s.hpfHz, s.lpfHz, taper);

        const float w = (fc * kTwoPi) / sr;
        const float m = (biquadMag (lowShelf, w) * biquadMag (highShelf, w)) * biquadMag (peak, w);
        const float tiltFactor = slope == 0.0f ? 1.0f : std::pow (10.0f, (slope * std::log2 (fc / kTiltPivotHz)) / 20.0f);

        shape[j] = std::clamp (m * tiltFactor, 0.01f, 100.0f);
    }
}

/**
    The target shape of the processor's updates, cached on its inputs: the shaping settings, the
    band count and the sample rate. update() rebuilds the arrays only when one of them differs
    (bit for bit) from the last rebuild, so an unchanged shape costs a comparison per update.
    The design scratch is made at construction: updating never allocates.
*/
class TargetShapeCache
{
public:
    using Lanes = std::array<float, kMaxBands>; // room for every band count

    TargetShapeCache()
        : lowShelfProto (new juce::dsp::IIR::Coefficients<float>()),
          highShelfProto (new juce::dsp::IIR::Coefficients<float>()),
          peakProto (new juce::dsp::IIR::Coefficients<float>())
    {
        targetShape.fill (1.0f);
    }

    /** Brings bands 0...N-1 up to date. */
    void update (const TargetShapeSettings& s, double sampleRate, int numBands) noexcept
    {
        if (valid && numBands == lastBands && sameBits (sampleRate, lastSampleRate) && sameSettings (s, last))
            return;

        valid = true;
        last = s;
        lastBands = numBands;
        lastSampleRate = sampleRate;

        computeTargetShape (s, sampleRate, numBands, *lowShelfProto, *highShelfProto, *peakProto,
                            targetShape.data(), windowWeight.data());
        for (int j = 0; j < numBands; ++j)
            targetShapeDb[(size_t) j] = dbOf (targetShape[(size_t) j]);
    }

    Lanes targetShape;        // linear amplitude factor per band
    Lanes windowWeight {};    // HPF/LPF window, 0...1 per band
    Lanes targetShapeDb {};   // dbOf (targetShape)

private:
    // Bit patterns, not float equality: -0 and +0 (or two NaNs) are different inputs here.
    template <typename T>
    static bool sameBits (T a, T b) noexcept { return std::memcmp (&a, &b, sizeof (T)) == 0; }

    static bool sameSettings (const TargetShapeSettings& a, const TargetShapeSettings& b) noexcept
    {
        return sameBits (a.hpfHz, b.hpfHz) && sameBits (a.lpfHz, b.lpfHz) && sameBits (a.taperOctaves, b.taperOctaves)
            && sameBits (a.lowShelfHz, b.lowShelfHz) && sameBits (a.lowShelfDb, b.lowShelfDb)
            && sameBits (a.highShelfHz, b.highShelfHz) && sameBits (a.highShelfDb, b.highShelfDb)
            && sameBits (a.bellHz, b.bellHz) && sameBits (a.bellDb, b.bellDb) && sameBits (a.bellQ, b.bellQ)
            && sameBits (a.tilt, b.tilt) && a.brighten == b.brighten;
    }

    juce::dsp::IIR::Coefficients<float>::Ptr lowShelfProto, highShelfProto, peakProto;
    TargetShapeSettings last;
    int lastBands = -1;
    double lastSampleRate = 0.0;
    bool valid = false;
};
} // namespace orbane
