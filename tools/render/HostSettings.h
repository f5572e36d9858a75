#pragma once

// Parameter values between orbane-render's command line and the plug-in: a plain value typed
// by the user turned into the plug-in's normalised value, and the plug-in's current values read
// back as plain values.

#include "Options.h"
#include "RenderHost.h"
#include "dsp/Parameters.h"

#include <vector>

namespace orbane::render
{
/** The normalised value of a --set or --change, through the plug-in's own text-to-value. A switch
    also takes on/off; anything else must be a number that the plug-in reads back (value-to-text)
    within half a displayed digit, or the assignment is refused with the parameter's range. */
double toNormalised (const RenderHost& host, const std::vector<ParamInfo>& params, const Assignment& a);

/** All 29 plain values of the loaded plug-in, read from its saved state (which stores them
    plain, exactly as the plug-in holds them). */
ParameterValues currentValues (const RenderHost& host);
} // namespace orbane::render
