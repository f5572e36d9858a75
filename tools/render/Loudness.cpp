/*
 * Measures integrated loudness, range and true peak with libebur128, and turns two such
 * measurements into a gain for the samples. The usual path is to measure both files, derive the
 * gain with loudnessMatchGain and apply it with applyGain. A Loudness is a snapshot, so it has to
 * be measured again, or corrected, once a gain was applied. Minus infinity stands for silence: it
 * yields a gain of 1 and is printed as "-inf".
 */
#include "Loudness.h"

#include "RenderHost.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace orbane::render
{
Loudness measureLoudness (const Audio& a, bool truePeak)
{
    const unsigned channels = a.channels >= 2 ? 2u : 1u;
    const int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | (truePeak ? EBUR128_MODE_TRUE_PEAK : 0);
    // ebur128_destroy takes the address of the pointer, hence the lambda rather than the function
    // itself as deleter.
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> st (
        ebur128_init (channels, (unsigned long) a.sampleRate, mode),
        [] (ebur128_state* s) { ebur128_destroy (&s); });
    if (st == nullptr)
        throw Failure ("cannot measure loudness at " + std::to_string ((int) a.sampleRate) + " Hz");

    // Interleave in chunks.
    constexpr size_t chunk = 16384;
    std::vector<float> buf (chunk * channels);
    for (size_t pos = 0; pos < a.frames(); pos += chunk)
    {
        // Counts frames, not samples. The last chunk is usually shorter, and passing n keeps the
        // previous chunk's leftovers in buf out of the measurement.
        const size_t n = std::min (chunk, a.frames() - pos);
        for (size_t i = 0; i < n; ++i)
            for (unsigned c = 0; c < channels; ++c)
                buf[i * channels + c] = a.ch[c][pos + i];
        if (ebur128_add_frames_float (st.get(), buf.data(), n) != EBUR128_SUCCESS)
            throw Failure ("loudness measurement failed");
    }

    Loudness l;
    double v = 0.0;
    if (ebur128_loudness_global (st.get(), &v) == EBUR128_SUCCESS)
        l.integratedLufs = v;
    if (ebur128_loudness_range (st.get(), &v) == EBUR128_SUCCESS && std::isfinite (v))
        l.rangeLu = v;
    double peak = 0.0;
    for (unsigned c = 0; truePeak && c < channels; ++c)
        if (ebur128_true_peak (st.get(), c, &v) == EBUR128_SUCCESS)
            peak = std::max (peak, v);
    // A linear peak of 0.5 gives about -6.0 dBTP. A peak of 0, from silence or an unmeasured peak,
    // must bypass the logarithm.
    l.truePeakDbtp = peak > 0.0 ? 20.0 * std::log10 (peak) : -HUGE_VAL;
    return l;
}

double loudnessMatchGain (const Loudness& in, const Loudness& out)
{
    if (! std::isfinite (in.integratedLufs) || ! std::isfinite (out.integratedLufs))
        return 1.0;
    // Input at -23 LUFS and output at -20 LUFS give 10^(-3/20), about 0.71, which turns the output
    // down by 3 dB.
    return std::pow (10.0, (in.integratedLufs - out.integratedLufs) / 20.0);
}

void applyGain (Audio& a, double gain)
{
    for (auto& c : a.ch)
        for (auto& v : c)
            v = (float) (v * gain);
}

std::string formatLevel (double value, const char* unit)
{
    char buf[64];
    if (std::isfinite (value))
        std::snprintf (buf, sizeof (buf), "%.1f %s", value, unit);
    else
        std::snprintf (buf, sizeof (buf), "-inf %s", unit);
    return buf;
}
} // namespace orbane::render
