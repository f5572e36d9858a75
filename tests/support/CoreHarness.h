#pragma once

// Drives the balancer core directly, without a plug-in host, for tests: a store of parameter
// values it reads, preparing it and streaming signals through it in blocks.

#include "Signal.h"
#include "dsp/Balancer.h"
#include "dsp/Parameters.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orbane::test
{
/** Sets a plain value by id; an id the table does not know is a fault of the test. */
inline void setValue (ParameterValues& values, const char* id, float plainValue)
{
    if (! values.set (id, plainValue))
        throw std::runtime_error (std::string ("no parameter ") + id);
}

/** Streams the signal through the core in blocks of blockSize (mono when in.b is empty). */
inline Signal process (Balancer& core, const ParameterView& params, const Signal& in, int blockSize)
{
    const bool stereo = ! in.b.empty();
    const int n = (int) in.a.size();
    Signal out;
    out.a = in.a;
    if (stereo)
        out.b = in.b;

    std::vector<float> a ((size_t) blockSize), b ((size_t) blockSize);
    float* channels[2] = { a.data(), b.data() };

    for (int pos = 0; pos < n; pos += blockSize)
    {
        const int len = std::min (blockSize, n - pos);
        std::copy (in.a.begin() + pos, in.a.begin() + pos + len, a.begin());
        if (stereo)
            std::copy (in.b.begin() + pos, in.b.begin() + pos + len, b.begin());

        core.process (channels, stereo ? 2 : 1, len, params);

        std::copy (a.begin(), a.begin() + len, out.a.begin() + pos);
        if (stereo)
            std::copy (b.begin(), b.begin() + len, out.b.begin() + pos);
    }
    return out;
}

/** A core with its own parameter values (the defaults but for the engine), prepared. The core
    is large: it lives on the heap. */
struct PreparedCore
{
    ParameterValues values;
    const ParameterView params = values.view();
    std::unique_ptr<Balancer> owned = std::make_unique<Balancer>();
    Balancer& core = *owned;

    explicit PreparedCore (bool linearPhase, double sampleRate = 48000.0, int maxBlock = 512)
    {
        set ("linphase", linearPhase ? 1.0f : 0.0f);
        core.prepare (sampleRate, maxBlock, params);
    }

    void set (const char* id, float plainValue) { setValue (values, id, plainValue); }
    Signal run (const Signal& in, int blockSize) { return process (core, params, in, blockSize); }
};
} // namespace orbane::test
