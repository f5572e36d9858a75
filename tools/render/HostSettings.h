#pragma once

// Settings between orbane-render's command line and the plug-in: a plain value typed by the user
// turned into the plug-in's normalised value, the plug-in's current values read back as plain
// values, and the balance curve, which is no parameter: it lives in the plug-in's saved state,
// where the host reads it and where it hands the plug-in a new one, as a DAW restores a project.

#include "Options.h"
#include "RenderHost.h"
#include "dsp/BalanceCurve.h"
#include "dsp/Parameters.h"

#include <vector>

namespace orbane::render
{
/** The normalised value of a --set or --change, through the plug-in's own text-to-value. A switch
    takes 0 or 1 (also "1.0") and on/off; anything else must be a number, plain or with the unit of
    the plug-in's texts ("-30", "40 ms", "50%" or a plain 0.5 for a fraction), that the plug-in
    reads back (value-to-text) within half a displayed digit, or the assignment is refused with
    the parameter's range. */
double toNormalised (const RenderHost& host, const std::vector<ParamInfo>& params, const Assignment& a);

/** All the plain values of the loaded plug-in, read from its saved state (which stores them
    plain, exactly as the plug-in holds them). */
ParameterValues currentValues (const RenderHost& host);

/** The balance curve the loaded plug-in holds, read from its saved state (flat when the state
    carries none). */
BalanceCurve currentCurve (const RenderHost& host);

/** Hands the plug-in a balance curve (limited to +-12 dB a point) through its state: the state
    it saves, with its curve element replaced, loaded back. Everything else stays as it was.
    Fails when the plug-in does not take the curve up (a version without one). */
void setCurve (RenderHost& host, const BalanceCurve& curve);
} // namespace orbane::render
