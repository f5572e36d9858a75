#pragma once

// Material for the Learn tests: stereo noise with two broad bumps in its balance, so the
// assistant has something to even out.

#include "ShapedNoise.h"

namespace orbane::test
{
inline Audio bumpyNoise (double seconds, double rate = 48000.0, unsigned seed = 7)
{
    return shapedNoise (seconds, seed, [] (double f) { return bumpDb (f, 150.0, 6.0, 0.4) + bumpDb (f, 2500.0, -6.0, 0.4); },
                        -20.0, rate);
}
} // namespace orbane::test
