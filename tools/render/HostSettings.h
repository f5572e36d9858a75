#pragma once

// The plug-in's current parameter values, as orbane-render's host sees them.

#include "RenderHost.h"
#include "dsp/Parameters.h"

namespace orbane::render
{
/** All 29 plain values of the loaded plug-in, read from its saved state (which stores them
    plain, exactly as the plug-in holds them). */
ParameterValues currentValues (const RenderHost& host);
} // namespace orbane::render
