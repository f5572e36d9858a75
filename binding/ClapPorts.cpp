// Audio and note ports, latency, tail, render mode and track info.

#include "ClapPlugin.h"

#include <cmath>
#include <cstring>

namespace orbane::clap
{
// Answers the host's questions about buses, latency, tail and render mode from the processor at
// the moment of the call, so no copy is kept here that could go stale. The tables at the end hold
// small callbacks that recover the Plugin from the C handle and forward to the member; note ports
// and note names get fixed empty answers without touching the instance. Each direction exposes at
// most one port, its first bus.
uint32_t Plugin::audioPortsCount (bool isInput) const
{
    return processor->getBusCount (isInput) > 0 ? 1u : 0u;
}

bool Plugin::audioPortsGet (uint32_t index, bool isInput, clap_audio_port_info* info) const
{
    if (info == nullptr || index != 0)
        return false;
    auto* bus = processor->getBus (isInput, 0);
    if (bus == nullptr)
        return false;

    // Zeroing first guarantees a terminator: strncpy writes at most size - 1 bytes and adds none
    // when the name is cut.
    std::memset (info, 0, sizeof (*info));
    info->id = isInput ? inputPortId : outputPortId;
    const auto name = bus->getName();
    std::strncpy (info->name, name.toRawUTF8(), sizeof (info->name) - 1);
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = (uint32_t) bus->getNumberOfChannels();
    // Channel counts other than 1 and 2 have no port type here, so the host has only channel_count
    // to go by.
    info->port_type = info->channel_count == 1 ? CLAP_PORT_MONO : info->channel_count == 2 ? CLAP_PORT_STEREO : nullptr;
    info->in_place_pair = isInput ? outputPortId : inputPortId;
    return true;
}

uint32_t Plugin::latencyGet() const
{
    // Clamped before the cast, because -1 would otherwise reach the host as 4294967295 samples.
    return (uint32_t) std::max (0, processor->getLatencySamples());
}

uint32_t Plugin::tailGet() const
{
    const double seconds = processor->getTailLengthSeconds();
    // An infinite tail, and NaN too, is reported as the largest value.
    if (! std::isfinite (seconds))
        return UINT32_MAX;
    // 0.5 s at 44100 Hz gives 22050 samples, so the answer depends on the sampleRate member.
    const double samples = std::round (seconds * sampleRate);
    if (samples <= 0.0)
        return 0;
    // Compared as double, since casting an out-of-range double to uint32_t is undefined.
    return samples >= (double) UINT32_MAX ? UINT32_MAX : (uint32_t) samples;
}

bool Plugin::renderSet (clap_plugin_render_mode mode)
{
    // An unknown mode is refused before the processor is touched.
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE)
        return false;
    processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
    return true;
}

void Plugin::trackInfoChanged()
{
    // Nothing in the processor depends on the track; the query keeps the host's view current.
    if (hostTrackInfo != nullptr && hostTrackInfo->get != nullptr)
    {
        clap_track_info info {};
        hostTrackInfo->get (host, &info);
    }
}

namespace
{
uint32_t cbPortsCount (const clap_plugin* p, bool isInput) { return Plugin::from (p)->audioPortsCount (isInput); }
bool cbPortsGet (const clap_plugin* p, uint32_t i, bool isInput, clap_audio_port_info* info)
{
    return Plugin::from (p)->audioPortsGet (i, isInput, info);
}
uint32_t cbNotePortsCount (const clap_plugin*, bool) { return 0; }
bool cbNotePortsGet (const clap_plugin*, uint32_t, bool, clap_note_port_info*) { return false; }
uint32_t cbNoteNameCount (const clap_plugin*) { return 0; }
bool cbNoteNameGet (const clap_plugin*, uint32_t, clap_note_name*) { return false; }
uint32_t cbLatencyGet (const clap_plugin* p) { return Plugin::from (p)->latencyGet(); }
uint32_t cbTailGet (const clap_plugin* p) { return Plugin::from (p)->tailGet(); }
bool cbHasHardRealtime (const clap_plugin*) { return false; }
bool cbRenderSet (const clap_plugin* p, clap_plugin_render_mode mode) { return Plugin::from (p)->renderSet (mode); }
void cbTrackInfoChanged (const clap_plugin* p) { Plugin::from (p)->trackInfoChanged(); }
} // namespace

const clap_plugin_audio_ports Plugin::audioPorts { cbPortsCount, cbPortsGet };
const clap_plugin_note_ports Plugin::notePorts { cbNotePortsCount, cbNotePortsGet };
const clap_plugin_note_name Plugin::noteName { cbNoteNameCount, cbNoteNameGet };
const clap_plugin_latency Plugin::latency { cbLatencyGet };
const clap_plugin_tail Plugin::tail { cbTailGet };
const clap_plugin_render Plugin::render { cbHasHardRealtime, cbRenderSet };
const clap_plugin_track_info Plugin::trackInfo { cbTrackInfoChanged };
} // namespace orbane::clap
