#pragma once

// The block loop of a render: feeds the input through the activated plug-in block by block,
// delivers timed parameter changes inside the block that holds them, restarts the plug-in when it
// asks (a latency change), and with compensation drops the latency from the output's start.

#include "RenderHost.h"
#include "assistant/Audio.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orbane::render
{
/** A parameter change at an input sample, as the plug-in's normalised value. */
struct ParamChange
{
    size_t sample;
    clap_id id;
    double value;
};

struct RenderLoopSettings
{
    uint32_t block = 512;       // the maximum block size the host was activated with
    bool compensate = false;    // output sample k is input sample k: the latency is fed as silence at the end
    bool showProgress = false;  // percentage on stderr
};

/** Renders `in` through `host`, already activated at the input's rate for settings.block frames
    with `latency` samples of latency. `changes` are sorted by sample and lie inside the input.
    Returns the output, as long as the input; `latency` is left at the plug-in's latency at the
    end (it changes when the plug-in restarts during the render). The host stays active. */
Audio renderAudio (RenderHost& host, const Audio& in, const std::vector<ParamChange>& changes,
                   const RenderLoopSettings& settings, uint32_t& latency);
} // namespace orbane::render
