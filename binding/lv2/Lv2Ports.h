#pragma once

// Port layout of the LV2 plug-in, shared by the plug-in and the generator of its Turtle files.

#include <cstdint>

namespace orbane::lv2
{
enum PortIndex : uint32_t
{
    kAudioInL = 0,
    kAudioInR = 1,
    kAudioOutL = 2,
    kAudioOutR = 3,
    kLatency = 4,
    kFirstParameter = 5 // then one input control port per parameter, in host order, then the
                        // transport's atom input (time:Position), at kFirstParameter + parameters,
                        // then the host's free-wheeling flag (offline rendering), one after it
};

/** The URI of the state property that holds the processor's state blob. */
inline const char* stateKeySuffix() { return "#state"; }
} // namespace orbane::lv2
