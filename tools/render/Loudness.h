#pragma once

// EBU R128 loudness of a rendered file (libebur128): integrated loudness, loudness range and
// true peak.

#include "assistant/Audio.h"

#include <cmath>
#include <string>

namespace orbane::render
{
struct Loudness
{
    double integratedLufs = -HUGE_VAL; // -inf for silence
    double rangeLu = 0.0;
    double truePeakDbtp = -HUGE_VAL;
};

/** Without `truePeak`, the true peak (the costly part) is not measured and stays -inf. */
Loudness measureLoudness (const Audio& a, bool truePeak = true);

/** Gain (linear) that brings `out` to the integrated loudness of `in`; 1 when either is silent. */
double loudnessMatchGain (const Loudness& in, const Loudness& out);

/** Multiplies every sample by gain. */
void applyGain (Audio& a, double gain);

/** "-23.0 LUFS" or "-inf LUFS" and the like. */
std::string formatLevel (double value, const char* unit);
} // namespace orbane::render
