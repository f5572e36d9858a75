#include "Render.h"

#include "dsp/Balancer.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace orbane::assistant
{
namespace
{
/** Renders in[from, to) from silence into out[at...], latency removed. */
void renderPiece (Balancer& core, const ParameterView& params, const Audio& in, size_t from, size_t to, Audio& out, size_t at,
                  int blockSize)
{
    core.reset();
    const int latency = core.latencySamples();
    const size_t length = to - from;
    const size_t total = length + (size_t) latency;
    std::vector<float> a ((size_t) blockSize), b ((size_t) blockSize);
    float* channels[2] = { a.data(), b.data() };
    // Both channels always: a mono file is held with two equal channels, as orbane-render feeds
    // it to the plug-in's stereo ports.
    constexpr int numChannels = 2;

    for (size_t pos = 0; pos < total; pos += (size_t) blockSize)
    {
        const int n = (int) std::min<size_t> ((size_t) blockSize, total - pos);
        for (int i = 0; i < n; ++i)
        {
            const size_t src = from + pos + (size_t) i;
            a[(size_t) i] = pos + (size_t) i < length ? in.ch[0][src] : 0.0f;
            b[(size_t) i] = pos + (size_t) i < length ? in.ch[1][src] : 0.0f;
        }
        core.process (channels, numChannels, n, params);
        for (int i = 0; i < n; ++i)
        {
            const size_t k = pos + (size_t) i;
            if (k < (size_t) latency)
                continue;
            out.ch[0][at + k - (size_t) latency] = a[(size_t) i];
            out.ch[1][at + k - (size_t) latency] = b[(size_t) i];
        }
    }
}
} // namespace

Audio silenceLike (const Audio& like, size_t frames)
{
    Audio a;
    a.sampleRate = like.sampleRate;
    a.channels = like.channels;
    for (auto& c : a.ch)
        c.assign (frames, 0.0f);
    return a;
}

StretchLayout layOutStretches (const Audio& in, const std::vector<Stretch>& stretches, double warmUpSeconds)
{
    const auto warmUp = (size_t) std::max (0.0, std::round (warmUpSeconds * in.sampleRate));
    StretchLayout layout;
    for (const auto& s : stretches)
    {
        const size_t end = std::min (s.end, in.frames());
        if (s.start >= end)
            continue;
        const size_t from = s.start > warmUp ? s.start - warmUp : 0;
        layout.pieces.push_back ({ from, end, layout.frames });
        layout.measured.push_back ({ layout.frames + (s.start - from), layout.frames + (end - from) });
        layout.frames += end - from;
    }
    return layout;
}

Audio render (const Audio& in, const ParameterValues& settings, int blockSize)
{
    Audio out = silenceLike (in, in.frames());
    if (in.frames() == 0)
        return out;
    const auto params = settings.view();
    auto core = std::make_unique<Balancer>();
    core->setPublishDisplay (false);
    core->prepare (in.sampleRate, blockSize, params);
    renderPiece (*core, params, in, 0, in.frames(), out, 0, blockSize);
    return out;
}

void renderStretchPiece (Balancer& core, const Audio& in, const StretchLayout::Piece& piece, const ParameterValues& settings,
                         Audio& out, int blockSize)
{
    const auto params = settings.view();
    core.setPublishDisplay (false);
    core.prepare (in.sampleRate, blockSize, params);
    renderPiece (core, params, in, piece.from, piece.to, out, piece.at, blockSize);
}

Audio renderStretches (const Audio& in, const std::vector<Stretch>& stretches, double warmUpSeconds,
                       const ParameterValues& settings, std::vector<Stretch>& measured, int blockSize)
{
    const auto layout = layOutStretches (in, stretches, warmUpSeconds);
    measured = layout.measured;
    Audio out = silenceLike (in, layout.frames);
    auto core = std::make_unique<Balancer>();
    for (const auto& p : layout.pieces)
        renderStretchPiece (*core, in, p, settings, out, blockSize);
    return out;
}

Audio cutStretches (const Audio& in, const std::vector<Stretch>& stretches, double warmUpSeconds, std::vector<Stretch>& measured)
{
    const auto layout = layOutStretches (in, stretches, warmUpSeconds);
    measured = layout.measured;
    Audio out = silenceLike (in, layout.frames);
    for (const auto& p : layout.pieces)
        for (int c = 0; c < 2; ++c)
            std::copy (in.ch[c].begin() + (long) p.from, in.ch[c].begin() + (long) p.to, out.ch[c].begin() + (long) p.at);
    return out;
}
} // namespace orbane::assistant
