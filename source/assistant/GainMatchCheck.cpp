/*
 * Renders one recording through the balancer with gain match off and on and compares the loudness
 * of each output with that of the input. Two plain renders give the integrated, short-term and
 * band-spread figures; two more, in which bypass toggles as the recording runs, give the jump
 * figures. The core's output comes out late by its latency, so window-by-window comparisons use
 * the equally delayed input that render returns beside it.
 */
#include "assistant/GainMatchCheck.h"

#include "assistant/Measure.h"
#include "dsp/Balancer.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace orbane::assistant
{
namespace
{
constexpr int kBlock = 512;

struct Rendered
{
    Audio out;
    Audio alignedInput; // the input delayed by the latency, as the output lines up with it
};

// `between` runs ahead of each block with that block's start position and edits this call's own
// copy of the values, so the caller's setting stays as it was.
Rendered render (const Audio& in, ParameterValues values, const std::function<void (size_t, ParameterValues&)>& between = {})
{
    auto core = std::make_unique<Balancer>();
    core->setPublishDisplay (false);
    const auto params = values.view();
    core->prepare (in.sampleRate, kBlock, params);
    const int latency = core->latencySamples();

    Rendered r;
    r.out = in;
    r.alignedInput = in;
    const int channels = in.channels == 1 ? 1 : 2;
    for (int c = 0; c < channels; ++c)
    {
        auto& d = r.alignedInput.ch[c];
        // Zeros go in front and the tail is cut, so both signals keep the recording's length and
        // sample i of one lines up with sample i of the other.
        d.insert (d.begin(), (size_t) latency, 0.0f);
        d.resize (in.frames());
    }
    for (size_t pos = 0; pos < in.frames(); pos += kBlock)
    {
        if (between)
            between (pos, values);
        const int len = (int) std::min<size_t> (kBlock, in.frames() - pos);
        float* ch[2] = { r.out.ch[0].data() + pos, channels == 2 ? r.out.ch[1].data() + pos : nullptr };
        core->process (ch, channels, len, params);
    }
    return r;
}

using Meter = std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>;

Meter meter (const Audio& a, int mode)
{
    return { ebur128_init ((unsigned) (a.channels == 1 ? 1 : 2), (unsigned long) std::lround (a.sampleRate), mode),
             [] (ebur128_state* s) { ebur128_destroy (&s); } };
}

void feed (ebur128_state* st, const Audio& a, size_t from, size_t to)
{
    const size_t channels = a.channels == 1 ? 1 : 2;
    std::vector<float> frames;
    frames.reserve ((to - from) * channels);
    for (size_t i = from; i < to; ++i)
        for (size_t c = 0; c < channels; ++c)
            frames.push_back (a.ch[c][i]);
    ebur128_add_frames_float (st, frames.data(), to - from);
}

// One meter runs through the whole recording and is read after each tenth of a second, so entry i
// covers the 3 s ending at (i + 1) / 10 s. A last partial step is dropped.
std::vector<double> shortTermSeries (const Audio& a)
{
    auto st = meter (a, EBUR128_MODE_S);
    const size_t step = (size_t) std::lround (a.sampleRate / 10.0);
    std::vector<double> series;
    for (size_t pos = 0; pos + step <= a.frames(); pos += step)
    {
        feed (st.get(), a, pos, pos + step);
        double v = -HUGE_VAL;
        ebur128_loudness_shortterm (st.get(), &v);
        series.push_back (v);
    }
    return series;
}

// A fresh meter given exactly 400 ms reads that stretch and nothing before it. The caller keeps
// the stretch within the recording; feed does not check.
double momentary (const Audio& a, size_t from)
{
    auto st = meter (a, EBUR128_MODE_M);
    feed (st.get(), a, from, from + (size_t) std::lround (0.4 * a.sampleRate));
    double v = -HUGE_VAL;
    ebur128_loudness_momentary (st.get(), &v);
    return v;
}

double integrated (const Audio& a) { return measure (a, { { 0, a.frames() } }).integratedLufs; }
} // namespace

GainMatchFigures checkGainMatch (const Audio& in, const ParameterValues& setting)
{
    auto with = [&] (bool on) {
        auto v = setting;
        v.set ("gain_match", on ? 1.0f : 0.0f);
        return v;
    };
    if ((double) in.frames() < 4.0 * in.sampleRate)
        throw std::runtime_error ("gain-match needs at least 4 s of audio");
    GainMatchFigures f;
    const auto off = render (in, with (false));
    const auto on = render (in, with (true));
    const double input = integrated (in);
    f.integratedOffLu = integrated (off.out) - input;
    f.integratedOnLu = integrated (on.out) - input;

    const auto outSeries = shortTermSeries (on.out), inSeries = shortTermSeries (on.alignedInput);
    size_t windows = 0, within = 0;
    // Entry 30 covers 0.1 s to 3.1 s, so no window counted here is still filling.
    for (size_t i = 30; i < outSeries.size(); ++i)
    {
        ++windows;
        within += std::fabs (outSeries[i] - inSeries[i]) <= 1.0 ? 1 : 0;
    }
    f.shortTermWithinShare = windows > 0 ? (double) within / (double) windows : 0.0;

    const size_t skip = std::min (in.frames(), (size_t) (3 * in.sampleRate));
    const std::vector<Stretch> all { { skip, in.frames() } };
    const auto mOff = measure (off.out, all), mOn = measure (on.out, all);
    // Bands are picked from the render with gain match off and used for both. With none in use the
    // rise stays 0 instead of largestSpreadRise's -1.0e9.
    const auto use = bandsInUse (mOff.bandDb);
    if (std::find (use.begin(), use.end(), true) != use.end()) // not silence
        f.spreadRiseDb = largestSpreadRise (mOff, mOn, use);

    // Rounded down to whole blocks, so that a switch falls where a block starts: at 48 kHz, 96000
    // becomes 187 * 512 = 95744.
    const size_t every = (size_t) (2 * in.sampleRate) / kBlock * kBlock;
    const size_t window = (size_t) std::lround (0.4 * in.sampleRate);
    auto jumps = [&] (bool gainMatch, double& mean, double& magnitude, double& largest, size_t& overOne) {
        const auto r = render (in, with (gainMatch), [every] (size_t pos, ParameterValues& v) {
            v.set ("bypass", (pos / every) % 2 == 1 ? 1.0f : 0.0f);
        });
        size_t count = 0;
        for (size_t at = every; at + window <= in.frames(); at += every)
        {
            if ((double) at < 3.0 * in.sampleRate)
                continue;
            const double before = momentary (r.out, at - window) - momentary (r.alignedInput, at - window);
            const double after = momentary (r.out, at) - momentary (r.alignedInput, at);
            const bool toBypass = (at / every) % 2 == 1;
            // Odd intervals are bypassed. With processing 2 LU above the input and bypass level
            // with it, a switch to bypass has before 2 and after 0, the next one before 0 and
            // after 2; both give +2.
            const double jump = toBypass ? before - after : after - before;
            if (! std::isfinite (jump))
                continue; // silence on either side
            mean += jump;
            magnitude += std::fabs (jump);
            largest = std::max (largest, std::fabs (jump));
            overOne += std::fabs (jump) > 1.0 ? 1 : 0;
            ++count;
        }
        if (count > 0)
        {
            mean /= (double) count;
            magnitude /= (double) count;
        }
        return count;
    };
    size_t ignored = 0;
    f.jumps = jumps (true, f.jumpMeanOn, f.jumpMeanMagnitudeOn, f.jumpLargestOn, f.jumpsOverOneOn);
    jumps (false, f.jumpMeanOff, f.jumpMeanMagnitudeOff, f.jumpLargestOff, ignored);
    return f;
}
} // namespace orbane::assistant
