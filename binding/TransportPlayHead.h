#pragma once

// The play head a binding gives the processor when its host tells the transport state some other
// way than through the framework (CLAP's transport, LV2's time:Position): whether the transport
// plays, once the host has said so. Set and read on the audio thread only.

#include <juce_audio_processors/juce_audio_processors.h>

namespace orbane
{
class TransportPlayHead final : public juce::AudioPlayHead
{
public:
    void setPlaying (bool isPlaying) noexcept
    {
        playing = isPlaying;
        known = true;
    }

    /** The host gave no transport (a free-running CLAP host): nothing is known. */
    void forget() noexcept { known = false; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! known)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }

private:
    bool playing = false;
    bool known = false;
};
} // namespace orbane
