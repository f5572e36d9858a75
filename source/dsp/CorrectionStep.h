#pragma once

// The update step that follows every block (minimum phase) or hop (linear phase): the weighted
// mean band amplitude of both channels (bands under threshold - knee count for nothing, the
// knee ramps them in), and each band's correction ratio, the factor that would put the band on
// trim x mean x target shape, limited to 0.1...20 and faded by the HPF/LPF window. Publishing
// the display values is a step of its own, so that code without a display skips it.

#include "BandDetectors.h"
#include "DisplayState.h"
#include "TargetShape.h"

namespace orbane
{
struct CorrectionSettings
{
    float thresholdDb = -24.0f;
    float kneeDb = 0.0f; // negative values count as 0
    float trimDb = 0.0f;
};

/** Sets correctionRatio[0...N-1] and returns the weighted mean band amplitude. */
float computeCorrection (const BandDetectors& detectors, const TargetShapeCache& shape, int numBands,
                         const CorrectionSettings& settings, float* correctionRatio) noexcept;

/** Publishes the band levels, correction, target and transient hold of bands 0...N-1. */
void publishDisplay (const BandDetectors& detectors, const TargetShapeCache& shape, const float* correctionRatio,
                     int numBands, float transientAmount, DisplayState& display) noexcept;
} // namespace orbane
