#pragma once

// The balancing assistant's part of a run: after the user's settings are applied and before
// rendering, --learn or --match chooses settings for the input and applies them.

#include "Options.h"
#include "RenderHost.h"
#include "assistant/Audio.h"

#include <string>
#include <vector>

namespace orbane::render
{
/** Chooses settings with --learn or --match and applies them; the user's --set values win.
    Does nothing without either option. Prints what it chose, or with a summary string (batch)
    adds one line to it instead. `ref` is the --match reference. */
void applyAssistant (RenderHost& host, const std::vector<ParamInfo>& params, const Options& o, const Audio& in,
                     const Audio& ref, std::string* summary);
} // namespace orbane::render
