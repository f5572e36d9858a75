#pragma once

// The detectors both correction engines drive: per band and channel a power envelope, a gate
// and its smoothing, a fast/slow pair with the transient level it gives, the target gain the
// gain computer sets and the smoothed gain moving toward it; per channel a broadband transient
// detector; and the look-ahead peak detector of the linear-phase engine.
//
// The two analysis channels are an array of two (0 = A, the left or only input; 1 = B, the
// right), so every rule is written once. The state and the time-constant tables are fixed
// storage: updating coefficients and resetting never allocate. The engines update the state
// through the views made here; the minimum-phase engine runs the rules per sample, the linear-
// phase engine per FFT hop, each with its own coefficient set.

#include "BandMath.h"
#include "LinearPhaseEngine.h"
#include "MinimumPhaseBank.h"

#include <array>

namespace orbane
{
/** The detector state of one analysis channel. */
struct DetectorChannel
{
    using Lanes = std::array<float, kMaxBands>; // room for every band count

    Lanes bandPower {};     // mean-square band level
    Lanes gate {};          // gate of the block, 0...1, from the band power
    Lanes gateSmooth {};    // the gate, smoothed
    Lanes bandFast {};      // fast band amplitude envelope
    Lanes bandSlow {};      // slow band amplitude envelope
    Lanes bandTransient {}; // band transient level, 0...1
    Lanes targetGain {};    // gain the gain computer asks for
    Lanes smoothGain {};    // gain moving toward the target

    float wideFast = 0.0f, wideSlow = 0.0f, wideTransient = 0.0f; // broadband transient detector
};

class BandDetectors
{
public:
    using Lanes = DetectorChannel::Lanes;

    BandDetectors() noexcept;

    /** Sets the sample-rate time constants (gate, broadband and peak detectors), resets the
        state and forgets the band tables, so the next band update recomputes them. */
    void prepare (float sampleRate) noexcept;

    /** Sets the hop-rate time constants of the fixed detectors for a hop of hopSize samples. */
    void setHopSize (double sampleRate, int hopSize) noexcept;

    /** Per-band attack/release and fast/slow tables, per sample and per hop, and the low-band
        weights of bands 0...N-1. Equal inputs leave the tables as they are. */
    void updateBandCoefficients (float sampleRate, int hopSize, int numBands, float attackMs, float releaseMs) noexcept;

    /** The per-block time constants: gain smoothing (coefficient smoothing in ms, 0 for none)
        and transient release (ms), per sample and per hop. */
    void setBlockTimeConstants (float sampleRate, float hopRate, float gainSmoothMs, float transientReleaseMs) noexcept;

    /** Silence: every envelope, gate and transient level 0, every smoothed gain 1. */
    void reset() noexcept;

    /** Views for the minimum-phase engine (per-sample coefficients). */
    MinimumPhaseBank::Detectors sampleViews() noexcept;

    /** The minimum-phase engine's per-block settings: these per-sample time constants with the
        block's transient amount, mix and null mode. */
    MinimumPhaseBank::BlockSettings blockSettings (float transientAmount, float mix, bool nullMode) const noexcept;

    /** Views and hop-rate coefficients for one linear-phase hop. */
    HopDetectors hopViews() noexcept;

    /** The linear-phase engine's look-ahead peak detector with its per-sample coefficients. */
    PeakDetector peakDetector() noexcept;

    std::array<DetectorChannel, 2> channels;

    // Per band, per sample and per hop.
    Lanes attackCoef {}, releaseCoef {}, attackCoefHop {}, releaseCoefHop {};
    Lanes fastCoef {}, slowCoef {}, fastCoefHop {}, slowCoefHop {};
    Lanes lowBandWeight {}; // how much the broadband transient counts in a band, 1 at the bottom, 0 from 2 kHz

    // Fixed detectors, per sample and per hop.
    float gateAttackCoef = 0.99f, gateReleaseCoef = 0.999f, gateCoefHop = 0.9f;
    float wideFastCoef = 0.0f, wideSlowCoef = 0.0f, transientAttackCoef = 0.0f, transientReleaseCoef = 0.0f;
    float wideFastCoefHop = 0.0f, wideSlowCoefHop = 0.0f, transientAttackCoefHop = 0.0f, transientReleaseCoefHop = 0.0f;
    float gainSmoothCoef = 0.0f, gainSmoothCoefHop = 0.0f;

    // The linear-phase engine's stereo peak detector.
    float peakFast = 0.0f, peakSlow = 0.0f, peakTransient = 0.0f;

private:
    // Inputs of the last band-table update; unchanged inputs give unchanged tables.
    struct BandKey
    {
        int numBands = -1;
        float attackMs = 0.0f, releaseMs = 0.0f, sampleRate = 0.0f;
        int hopSize = 0;
        bool operator== (const BandKey& o) const noexcept
        {
            return numBands == o.numBands && attackMs == o.attackMs && releaseMs == o.releaseMs
                && sampleRate == o.sampleRate && hopSize == o.hopSize;
        }
    } bandKey;
};
} // namespace orbane
