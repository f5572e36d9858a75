#pragma once

// Rendering audio straight through the balancer core, as the plug-in would process it, with the
// latency removed: output sample i lines up with input sample i. Every render carries a balance
// curve (flat unless given), applied from the first sample as after a state load.

#include "Audio.h"
#include "Measure.h"
#include "dsp/BalanceCurve.h"
#include "dsp/Balancer.h"
#include "dsp/Parameters.h"

#include <functional>
#include <vector>

namespace orbane::assistant
{
/** Renders all of `in` in blocks of blockSize with these settings and this curve. */
Audio render (const Audio& in, const ParameterValues& settings, const BalanceCurve& curve = {}, int blockSize = 512);

/** Renders `silenceSeconds` of silence, then all of `in` from the balancer's rest state, as
    renderAfterSilence does, but hands the output to sink (left, right, count) block by block, in
    order and lined up with `in`, without keeping it. */
void renderStreaming (const Audio& in, double silenceSeconds, const ParameterValues& settings, const BalanceCurve& curve,
                      const std::function<void (const float*, const float*, size_t)>& sink, int blockSize = 512);

/** Renders `silenceSeconds` of silence, then `in` (from the balancer's rest state); the result
    is the part that follows the silence, lined up with `in`. How a setting meets the start of
    the material when the host ran the plug-in on silence before it. */
Audio renderAfterSilence (const Audio& in, double silenceSeconds, const ParameterValues& settings, const BalanceCurve& curve = {},
                          int blockSize = 512);

/**
    Renders only what the stretches need: each stretch with up to `warmUpSeconds` of the input
    before it, from silence, so that the detectors have settled when the stretch begins. The
    result holds the rendered pieces one after another; `measured` receives where each stretch
    lies in it. The display values are not published (nothing shows them).
*/
Audio renderStretches (const Audio& in, const std::vector<Stretch>& stretches, double warmUpSeconds,
                       const ParameterValues& settings, std::vector<Stretch>& measured, const BalanceCurve& curve = {},
                       int blockSize = 512);

/** How renderStretches lays out its result: piece p renders input [from, to) into [at, at + to - from),
    after `silence` samples of silence (0: straight from the balancer's rest state). */
struct StretchLayout
{
    struct Piece
    {
        size_t from = 0, to = 0, at = 0;
        size_t silence = 0;
    };
    std::vector<Piece> pieces;
    std::vector<Stretch> measured; // where each stretch lies in the result
    size_t frames = 0;             // the result's length
};

StretchLayout layOutStretches (const Audio& in, const std::vector<Stretch>& stretches, double warmUpSeconds);

/** Silence shaped like `like`, `frames` long: the result a layout's pieces are rendered into. */
Audio silenceLike (const Audio& like, size_t frames);

/**
    Renders one piece of a layout into `out`, from silence, on a core the caller keeps between
    renders (prepared here for the settings, which allocates only when the engine needs more room
    than it has). The pieces are independent of each other: they may be rendered in any order, on
    any core, at the same time into the same result.
*/
void renderStretchPiece (Balancer& core, const Audio& in, const StretchLayout::Piece& piece, const ParameterValues& settings,
                         const BalanceCurve& curve, Audio& out, int blockSize = 512);

/** The same pieces of the input itself, laid out as renderStretches lays out its output. */
Audio cutStretches (const Audio& in, const std::vector<Stretch>& stretches, double warmUpSeconds, std::vector<Stretch>& measured);
} // namespace orbane::assistant
