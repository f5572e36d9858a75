#pragma once

// What Gain Match does window by window on one recording: rendered through the balancer core in
// blocks of 512 with a setting, Gain Match off and on, and with bypass switched every 2 s
// (orbane-assess gain-match, scripts/gain-match-eval.sh and the tests on real music use it).

#include "assistant/Audio.h"
#include "dsp/Parameters.h"

#include <cstddef>

namespace orbane::assistant
{
struct GainMatchFigures
{
    double integratedOffLu = 0.0, integratedOnLu = 0.0; // output's integrated loudness less the input's
    double shortTermWithinShare = 0.0;                  // short-term windows (after 3 s) within +-1 LU of the input's
    double spreadRiseDb = 0.0;                          // largest band-spread rise, on against off
    // Bypass switched every 2 s: per switch after 3 s, the output's loudness against the aligned
    // input's over 400 ms after the switch less the same before it, signed processed - bypassed.
    double jumpMeanOn = 0.0, jumpMeanMagnitudeOn = 0.0, jumpLargestOn = 0.0;
    double jumpMeanOff = 0.0, jumpMeanMagnitudeOff = 0.0, jumpLargestOff = 0.0;
    size_t jumps = 0, jumpsOverOneOn = 0;
};

/** `setting` is the setting without gain_match (and without bypass). */
GainMatchFigures checkGainMatch (const Audio& in, const ParameterValues& setting);
} // namespace orbane::assistant
