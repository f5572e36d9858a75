#pragma once

// Audio as orbane-render holds it: one or two channels of 32-bit float samples. A mono file is
// held with both channels equal, since the plug-in's ports are stereo.

#include <cstddef>
#include <vector>

namespace orbane::render
{
struct Audio
{
    double sampleRate = 48000.0;
    int channels = 2;
    std::vector<float> ch[2];
    size_t frames() const { return ch[0].size(); }
};
} // namespace orbane::render
