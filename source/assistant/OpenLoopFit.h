#pragma once

// The assistant's open-loop fit, the starting point of its search: reads the input's (and a
// reference's) long-term band levels in the balancer's own band layout and chooses the target
// controls by fitting the balancer's own target-shape function (dsp/TargetShape.h).
//
// learn: a threshold under most band levels, a tilt along the material's own overall slope and,
//        where they clearly help, shelves; the correction then evens out bumps and resonances
//        around the material's own balance instead of pulling it toward pink.
// Both leave transient bypass as it is on material with transients, and switch it off on
// steady material (no level jumps), where the detectors would only hold back the correction
// whenever the band levels flicker.
//
// match: tilt, both shelves with their corners, the low-mid bell and the target trim fitted to
//        the reference's balance, plus the threshold as in learn.

#include "Audio.h"
#include "dsp/Balancer.h"
#include "dsp/Parameters.h"
#include "dsp/TargetShape.h"

#include <string>
#include <vector>

namespace orbane::assistant
{
/** The plug-in's current values of what the assistant reads or chooses. */
struct CurrentSettings
{
    int bands = 32;
    float thresholdDb = -24.0f, kneeDb = 0.0f, trimDb = 0.0f, transient = 0.6f;
    TargetShapeSettings shape;
};

/** What the fit reads of a full set of parameter values. */
CurrentSettings currentSettings (const ParameterValues& values);

/** One chosen parameter value, plain, already on the parameter's step. */
struct ChosenValue
{
    std::string id;
    double value = 0.0;
    int decimals = 0;
    std::string text() const;
};

struct AssistantResult
{
    CurrentSettings settings;          // what the plug-in will run with
    std::vector<ChosenValue> chosen;   // the values the assistant set
    double materialSlope = 0.0;        // dB per octave, learn's fitted slope of the input
    double fitRmsDb = 0.0;             // RMS distance of the fitted shape from what it follows
    double onsetsPerSecond = 0.0;      // how often the input's level jumps (transients)
};

AssistantResult learnSettings (const Audio& input, const CurrentSettings& current);
AssistantResult matchSettings (const Audio& input, const Audio& reference, const CurrentSettings& current);

/** The target each band is pulled toward, as band power in dB (NaN outside the window), for
    the input's long-term band levels and the given settings: trim x weighted mean band
    amplitude x target shape, as the plug-in computes it. */
std::vector<double> targetBandLevels (const std::vector<double>& inputBandPowers, const CurrentSettings& s,
                                      double sampleRate);
} // namespace orbane::assistant
