#pragma once

// The gain computer: once per block (linear phase: before the hop that reads it) it turns each
// band's power and correction ratio into the gate and the target gain of both channels, with
// per-band depth, range, clamp and stereo link. It keeps no state of its own.

#include "BandDetectors.h"

#include <atomic>

namespace orbane
{
struct GainComputerSettings
{
    float thresholdDb = -24.0f;
    float kneeDb = 0.0f;
    float range = 1.0f;
    float clamp = 0.0f;
    float stereoLink = 0.0f;
    bool hasClamp = true;
    bool hasStereoLink = true;
};

/** Per-band depth offsets of both channels (kMaxBands slots each), written by other threads. */
using BandDepthViews = std::array<const std::atomic<float>*, 2>;

/**
    Sets gate and targetGain of bands 0...N-1 of both channels of `detectors` from their band
    powers, the correction ratios (shared by both channels) and the weighted mean band
    amplitude of the last update.
*/
void computeGains (BandDetectors& detectors, const float* correctionRatio, float meanBandAmp,
                   const BandDepthViews& depth, int numBands, const GainComputerSettings& settings) noexcept;
} // namespace orbane
