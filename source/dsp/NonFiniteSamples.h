#pragma once

// Samples that are not finite numbers (NaN, infinity) replaced by silence: the core does it at
// its input and output, and everything else that takes audio in (Learn's takes, audio files)
// does it the same way.

#include <cstdint>
#include <cstring>

namespace orbane
{
/** True when the sample's exponent bits are all set (infinity or NaN). Written on the bits so
    that the loops below vectorise. */
inline bool nonFiniteBits (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof (bits));
    return (bits & 0x7f800000u) == 0x7f800000u;
}

/** Replaces every NaN or infinite sample by 0; true when there was one. */
inline bool zeroNonFiniteSamples (float* y, int numSamples) noexcept
{
    bool found = false;
    for (int i = 0; i < numSamples; ++i)
    {
        const bool bad = nonFiniteBits (y[i]);
        y[i] = bad ? 0.0f : y[i];
        found |= bad;
    }
    return found;
}
} // namespace orbane
