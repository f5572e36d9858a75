#pragma once

// A test signal of one or two channels, as the harnesses stream it in blocks.

#include <vector>

namespace orbane::test
{
struct Signal
{
    std::vector<float> a, b; // b empty for mono
};
} // namespace orbane::test
