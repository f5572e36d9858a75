/*
 * Feeds audio through a balancer core block by block and drops the core's latency, so output lines
 * up with input. The layout function turns stretches into pieces with warm-up, and the renders and
 * the plain cut share it, so their results can be compared sample for sample. Each render copies
 * the settings, sets the curve, prepares the core and only then runs the block loop, which resets
 * the core and reads its latency. Output goes either into a buffer sized beforehand or to a sink.
 */
#include "Render.h"

#include "dsp/Balancer.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace orbane::assistant
{
namespace
{
/** Renders `silence` samples of silence, then in[from, to), from the rest state, and hands the
    output (latency and silence removed) to emit (left, right, count) in order. */
template <typename Emit>
void renderPieceTo (Balancer& core, const ParameterView& params, const Audio& in, size_t from, size_t to, int blockSize,
                    size_t silence, Emit&& emit)
{
    // The core must already be prepared for these params. The reset keeps a core that is reused
    // for several pieces from carrying one piece's state into the next.
    core.reset();
    const int latency = core.latencySamples();
    const size_t length = to - from;
    const size_t skip = (size_t) latency + silence; // output samples before in[from]
    // The loop runs past the input by the latency, fed with zeros, to push the last input samples
    // out of the core.
    const size_t total = length + skip;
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
            const size_t k = pos + (size_t) i;
            const bool audio = k >= silence && k - silence < length;
            a[(size_t) i] = audio ? in.ch[0][from + k - silence] : 0.0f;
            b[(size_t) i] = audio ? in.ch[1][from + k - silence] : 0.0f;
        }
        // Processes in place: a and b now hold output, so the next block has to refill them
        // completely.
        core.process (channels, numChannels, n, params);
        // With 1000 samples of latency, 500 of silence and blocks of 512, skip is 1500: the first
        // two blocks emit nothing, and the third, at 1024, drops 476 samples and emits 36.
        const size_t first = pos >= skip ? 0 : std::min ((size_t) n, skip - pos);
        if (first < (size_t) n)
            emit (a.data() + first, b.data() + first, (size_t) n - first);
    }
}

// Writes exactly to - from frames starting at `at`; out must already be that long, since the
// copies check no bounds.
void renderPiece (Balancer& core, const ParameterView& params, const Audio& in, size_t from, size_t to, Audio& out, size_t at,
                  int blockSize, size_t silence = 0)
{
    size_t written = 0;
    renderPieceTo (core, params, in, from, to, blockSize, silence, [&] (const float* l, const float* r, size_t n) {
        std::copy (l, l + n, out.ch[0].begin() + (long) (at + written));
        std::copy (r, r + n, out.ch[1].begin() + (long) (at + written));
        written += n;
    });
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
        // A stretch that is empty or starts past the input's end is dropped, so `measured` can
        // hold fewer entries than `stretches`.
        if (s.start >= end)
            continue;
        // With a warm-up of 48000, a stretch [60000, 90000) renders from 12000 and is measured at
        // [48000, 78000) of the result. One starting within the warm-up length begins at 0 instead
        // of wrapping below it.
        const size_t from = s.start > warmUp ? s.start - warmUp : 0;
        layout.pieces.push_back ({ from, end, layout.frames });
        layout.measured.push_back ({ layout.frames + (s.start - from), layout.frames + (end - from) });
        // The next piece starts where this one ends, so pieces never share output samples, even
        // when their input overlaps.
        layout.frames += end - from;
    }
    return layout;
}

Audio render (const Audio& in, const ParameterValues& settings, const BalanceCurve& curve, int blockSize)
{
    return renderAfterSilence (in, 0.0, settings, curve, blockSize);
}

Audio renderAfterSilence (const Audio& in, double silenceSeconds, const ParameterValues& settings, const BalanceCurve& curve,
                          int blockSize)
{
    Audio out = silenceLike (in, in.frames());
    if (in.frames() == 0)
        return out;
    auto core = std::make_unique<Balancer>();
    const StretchLayout::Piece all { 0, in.frames(), 0, (size_t) std::max (0.0, std::round (silenceSeconds * in.sampleRate)) };
    renderStretchPiece (*core, in, all, settings, curve, out, blockSize);
    return out;
}

void renderStretchPiece (Balancer& core, const Audio& in, const StretchLayout::Piece& piece, const ParameterValues& settings,
                         const BalanceCurve& curve, Audio& out, int blockSize)
{
    // The assistant weighs balance at the loudness it measures itself: its renders never run
    // the core's gain match, whatever the settings say.
    ParameterValues values = settings;
    values.set ("gain_match", 0.0f);
    const auto params = values.view();
    core.setPublishDisplay (false);
    // Every render sets its curve, flat ones too: a core keeps the last curve it was given.
    core.setCurve (curve, true);
    core.prepare (in.sampleRate, blockSize, params);
    renderPiece (core, params, in, piece.from, piece.to, out, piece.at, blockSize, piece.silence);
}

// The sink gets pointers into buffers that the next block overwrites, so it must use or copy the
// samples before it returns. Empty input never calls it.
void renderStreaming (const Audio& in, double silenceSeconds, const ParameterValues& settings, const BalanceCurve& curve,
                      const std::function<void (const float*, const float*, size_t)>& sink, int blockSize)
{
    if (in.frames() == 0)
        return;
    auto core = std::make_unique<Balancer>();
    ParameterValues values = settings;
    values.set ("gain_match", 0.0f);
    const auto params = values.view();
    core->setPublishDisplay (false);
    core->setCurve (curve, true);
    core->prepare (in.sampleRate, blockSize, params);
    const auto silence = (size_t) std::max (0.0, std::round (silenceSeconds * in.sampleRate));
    renderPieceTo (*core, params, in, 0, in.frames(), blockSize, silence, sink);
}

Audio renderStretches (const Audio& in, const std::vector<Stretch>& stretches, double warmUpSeconds,
                       const ParameterValues& settings, std::vector<Stretch>& measured, const BalanceCurve& curve, int blockSize)
{
    const auto layout = layOutStretches (in, stretches, warmUpSeconds);
    measured = layout.measured;
    Audio out = silenceLike (in, layout.frames);
    auto core = std::make_unique<Balancer>();
    for (const auto& p : layout.pieces)
        renderStretchPiece (*core, in, p, settings, curve, out, blockSize);
    return out;
}

// Given the same stretches and warm-up, `measured` equals that of renderStretches, so input and
// output can be measured at the same positions.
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
