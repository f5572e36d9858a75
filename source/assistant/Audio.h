#pragma once

// Audio as the assistant and orbane-render hold it: one or two channels of 32-bit float samples.
// A mono file is held with both channels equal, since the balancer's analysis is stereo.

#include <cstddef>
#include <vector>

namespace orbane
{
struct Audio
{
    double sampleRate = 48000.0;
    int channels = 2;
    std::vector<float> ch[2];
    size_t frames() const { return ch[0].size(); }
};
} // namespace orbane

namespace orbane::render
{
using orbane::Audio;
} // namespace orbane::render
