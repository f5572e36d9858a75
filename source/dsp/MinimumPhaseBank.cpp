// Splits the stereo signal into up to kLanes bands and adds the bands' corrections, scaled by mix,
// to a delayed copy of the input. design fills the per-lane filter coefficients; process cuts each
// call at chunk boundaries, and processChunk runs the broadband detectors, hands the band work to
// an SSE2 or AVX kernel through a struct of pointers, then mixes. A balance curve set through
// setCurveValues moves towards its target one step per chunk. Filter state, delay lines and the
// position within the chunk carry over between calls.
#define ORBANE_MINIMUM_PHASE_KERNEL_BODY 1
#include "MinimumPhaseKernel.h"

#include "DetectorRules.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace
{
/** SSE2, the baseline of every x86-64 processor: four bands per register. */
struct Sse2
{
    using T = __m128;
    static constexpr int width = 4;
    static T set1 (float v) noexcept { return _mm_set1_ps (v); }
    // The aligned forms need p on a 16-byte boundary and fault otherwise; loadu and storeu take
    // any address.
    static T load (const float* p) noexcept { return _mm_load_ps (p); }
    static T loadu (const float* p) noexcept { return _mm_loadu_ps (p); }
    static void store (float* p, T v) noexcept { _mm_store_ps (p, v); }
    static void storeu (float* p, T v) noexcept { _mm_storeu_ps (p, v); }
    static T add (T a, T b) noexcept { return _mm_add_ps (a, b); }
    static T sub (T a, T b) noexcept { return _mm_sub_ps (a, b); }
    static T mul (T a, T b) noexcept { return _mm_mul_ps (a, b); }
    static T div (T a, T b) noexcept { return _mm_div_ps (a, b); }
    static T bitAnd (T a, T b) noexcept { return _mm_and_ps (a, b); }
    static T bitXor (T a, T b) noexcept { return _mm_xor_ps (a, b); }
    static T cmpgt (T a, T b) noexcept { return _mm_cmpgt_ps (a, b); }
    static T cmpge (T a, T b) noexcept { return _mm_cmpge_ps (a, b); }
    // Where either operand is NaN, the instruction returns b, so swapping the arguments can change
    // the result.
    static T max (T a, T b) noexcept { return _mm_max_ps (a, b); }
    // All bits but the sign: ANDed with a value it gives the magnitude, as -1.5 (0xbfc00000)
    // becomes 0x3fc00000, which is 1.5.
    static T magnitudeMask() noexcept { return _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)); }
    // Compares bit patterns, not values: 0.0 and -0.0 differ, while identical NaNs match. The byte
    // mask has 16 bits, so 0xffff means that all four lanes agree.
    static bool sameBits (T a, T b) noexcept
    {
        return _mm_movemask_epi8 (_mm_cmpeq_epi32 (_mm_castps_si128 (a), _mm_castps_si128 (b))) == 0xffff;
    }
};

bool processorHasAvx() noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    return __builtin_cpu_supports ("avx");
#else
    return false;
#endif
}
} // namespace

void orbane::detail::runBandGroupsSse2 (const BandKernel& k) noexcept { runBandGroups<Sse2> (k); }

namespace orbane
{
MinimumPhaseBank::MinimumPhaseBank() noexcept : wideVectors (processorHasAvx()) {}

// Can only narrow the choice: passing true on a processor without AVX still leaves the SSE2 kernel
// selected.
void MinimumPhaseBank::allowWideVectors (bool allowed) noexcept { wideVectors = allowed && processorHasAvx(); }

void MinimumPhaseBank::design (double sampleRate, int numBands)
{
    numBands = std::clamp (numBands, 0, kLanes);
    const float q = bandPassQ (numBands);
    // The curve ramp lasts about 20 ms, counted in chunks: at 48 kHz that is 960 samples divided
    // by kChunk, rounded. At least one step is kept, since a length of 0 would mean no ramp.
    curveRampLength = std::max (1, static_cast<int> (std::lround (0.02 * sampleRate / kChunk)));
    // Centres are held just under half the sample rate, where the band-pass design still works: at
    // 32 kHz the limit is 15968 Hz.
    const float nyquistLimit = static_cast<float> (0.499 * sampleRate);

    for (int j = 0; j < kLanes; ++j)
    {
        const auto s = (size_t) j;
        if (j >= numBands)
        {
            // Lanes past the last band run silent: zero coefficients keep their output at 0.
            for (auto& c : coeffs)
                c[s] = 0.0f;
            continue;
        }

        float f = bandCentreHz (j, numBands);
        f = f < 1.0f ? 1.0f : std::min (f, nyquistLimit);

        // The library's band-pass design, normalised the way its coefficient objects store it
        // (every value times 1 / a0), so the filter matches IIR::Filter with makeBandPass.
        const auto d = juce::dsp::IIR::ArrayCoefficients<float>::makeBandPass (sampleRate, f, q);
        // The array holds b0, b1, b2, a0, a1, a2, so a0 sits at index 3. It is divided out and not
        // stored, leaving five coefficients per lane; an a0 of 0 gives a silent lane instead of
        // infinities.
        const float a0 = d[3];
        const float a0Inv = a0 != 0.0f ? 1.0f / a0 : 0.0f;
        coeffs[0][s] = d[0] * a0Inv;
        coeffs[1][s] = d[1] * a0Inv;
        coeffs[2][s] = d[2] * a0Inv;
        coeffs[3][s] = d[4] * a0Inv;
        coeffs[4][s] = d[5] * a0Inv;
    }

    // State built up under the old coefficients would ring through the new filters. The delay
    // lines keep their contents.
    resetFilterStates();
}

namespace
{
template <class Pair>
bool anyNonZero (const Pair& lanes) noexcept
{
    for (const auto& l : lanes)
        for (float v : l)
            if (v != 0.0f)
                return true;
    return false;
}
} // namespace

void MinimumPhaseBank::setCurveValues (const float* now, const float* older, int numBands, bool snap) noexcept
{
    numBands = std::clamp (numBands, 0, kLanes);
    // A change that arrives during a ramp starts from the values reached so far, so the curve does
    // not jump.
    curveFrom = curveNow;
    for (int j = 0; j < kLanes; ++j)
    {
        curveTo[0][(size_t) j] = j < numBands ? now[j] : 0.0f;
        curveTo[1][(size_t) j] = j < numBands ? older[j] : 0.0f;
    }

    if (! curveOn && ! lastDelayedKnown && anyNonZero (curveTo))
    {
        // The older tap needs the band samples of the step before: one chunk with the curve at
        // zero (the output is the same as without it) fills them, then the change begins.
        curveWarmUp = true;
        curveOn = true;
        curveSnapAfterWarmUp = snap;
        return;
    }
    startCurveChange (snap);
}

void MinimumPhaseBank::startCurveChange (bool snap) noexcept
{
    if (snap || curveTo == curveNow)
    {
        curveNow = curveTo;
        curveRampChunks = curveRampDone = 0;
    }
    else
    {
        curveRampChunks = curveRampLength;
        curveRampDone = 0;
    }
    // A running ramp keeps the curve on even when it starts from or heads for all zeros; without a
    // ramp, an all-zero curve switches it off.
    curveOn = curveRampChunks > 0 || anyNonZero (curveNow);
}

// Jumps to the target if a warm-up or a ramp is still pending. Clearing warmUpChunk also lets the
// rest of a chunk already begun use the real curve values.
void MinimumPhaseBank::finishCurveChange() noexcept
{
    if (curveWarmUp || curveRampDone < curveRampChunks)
    {
        curveNow = curveTo;
        curveRampChunks = curveRampDone = 0;
        curveWarmUp = false;
        curveOn = anyNonZero (curveNow);
    }
    warmUpChunk = false;
}

// Called only while steps remain. The count rises first, so a ramp of 4 chunks from 0 to 1 runs at
// 0.25, 0.5, 0.75 and 1.
void MinimumPhaseBank::stepCurveRamp() noexcept
{
    ++curveRampDone;
    if (curveRampDone == curveRampChunks)
    {
        // The last step copies the target instead of interpolating, so no rounding error remains
        // and a target of zero really turns the curve off.
        curveNow = curveTo;
        curveOn = anyNonZero (curveNow);
        return;
    }
    const float t = static_cast<float> (curveRampDone) / static_cast<float> (curveRampChunks);
    for (size_t tap = 0; tap < 2; ++tap)
        for (size_t j = 0; j < curveNow[tap].size(); ++j)
            curveNow[tap][j] = curveFrom[tap][j] + (curveTo[tap][j] - curveFrom[tap][j]) * t;
}

void MinimumPhaseBank::resetFilterStates() noexcept
{
    for (auto& channel : filterState)
        for (auto& lanes : channel)
            lanes.fill (0.0f);
}

void MinimumPhaseBank::clearDelayLines() noexcept
{
    for (auto& row : bandDelay)
        for (auto& channel : row)
            channel.fill (0.0f);
    for (auto& line : dryDelay)
        line.fill (0.0f);
    for (auto& lanes : lastDelayed)
        lanes.fill (0.0f);
    // Zeros are the true history of an emptied delay line, so a curve set next needs no warm-up
    // chunk.
    lastDelayedKnown = true;
    delayPos = 0;
    chunkFill = 0;
}

void MinimumPhaseBank::process (const float* inA, const float* inB, float* outA, float* outB, int n, int numBands,
                                const BlockSettings& settings) noexcept
{
    numBands = std::clamp (numBands, 0, kLanes);
    for (int start = 0; start < n;)
    {
        // A part never crosses a chunk boundary: with chunkFill at kChunk - 10 and n = 14, it runs
        // 10 samples, then 4. Curve steps therefore fall on the same samples however the caller
        // sizes its blocks.
        const int len = std::min (kChunk - chunkFill, n - start);
        processChunk (inA + start, inB + start, outA + start, outB != nullptr ? outB + start : nullptr, len, numBands,
                      settings, chunkFill == 0);
        // A completed chunk wraps to 0; the mask requires kChunk to be a power of two.
        chunkFill = (chunkFill + len) & (kChunk - 1);
        start += len;
    }
}

// One chunk of up to kChunk samples, or a part of one (chunkStarts tells whether it is the first).
// Every sample's arithmetic is the same either way. The broadband detectors run first, since every band reads
// their per-sample level; then each group of bands runs through the whole chunk with its state
// in registers and adds its corrections to the per-sample sums in band order; last come the dry
// delay and the mix.
void MinimumPhaseBank::processChunk (const float* inA, const float* inB, float* outA, float* outB, int len,
                                     int numBands, const BlockSettings& s, bool chunkStarts) noexcept
{
    const float* in[2] = { inA, inB };

    detail::BandKernel k;
    k.numBands = numBands;
    k.len = len;
    // Taken before the mixing loop advances delayPos, so the band delay and the dry delay start
    // from the same position.
    k.startPos = delayPos;
    k.detectors = detectors;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto c = (size_t) ch;
        // Bound to the shared detector values, so each trackTransient call updates them in place
        // and nothing is written back afterwards.
        rules::TransientState wide { *detectors.wideFast[ch], *detectors.wideSlow[ch], *detectors.wideTransient[ch] };
        auto& level = wideLevel[c];
        for (int i = 0; i < len; ++i)
        {
            rules::trackTransient (wide, std::abs (in[ch][i]), s.wideFastCoef, s.wideSlowCoef, s.transientAttackCoef,
                                   s.transientReleaseCoef);
            level[(size_t) i] = wide.level;
        }
        // The kernel adds to these sums, so the previous part's results must be cleared first.
        bandSum[c].fill (0.0f);

        k.x[ch] = in[ch];
        k.wide[ch] = level.data();
        k.s0[ch] = filterState[c][0].data();
        k.s1[ch] = filterState[c][1].data();
        k.delay[ch] = bandDelay[0][c].data();
        k.terms[ch] = groupTerms[c].data();
        k.sum[ch] = bandSum[c].data();
        k.lastDelayed[ch] = lastDelayed[c].data();
    }
    for (size_t j = 0; j < coeffs.size(); ++j)
        k.coeffs[j] = coeffs[j].data();
    k.gateAttackCoef = s.gateAttackCoef;
    k.gateReleaseCoef = s.gateReleaseCoef;
    k.transientAttackCoef = s.transientAttackCoef;
    k.transientReleaseCoef = s.transientReleaseCoef;
    k.transientAmount = s.transientAmount;
    k.gainSmoothCoef = s.gainSmoothCoef;
    // The curve moves only here, so all parts of a split chunk use the same values. warmUpChunk is
    // a member for the same reason: later parts of a warm-up chunk must stay at zero although
    // curveWarmUp is already cleared.
    if (chunkStarts)
    {
        warmUpChunk = curveWarmUp;
        if (curveWarmUp)
        {
            // The warm-up chunk: the curve at zero; the change starts with the next chunk.
            curveWarmUp = false;
            startCurveChange (curveSnapAfterWarmUp);
        }
        else if (curveRampDone < curveRampChunks)
            stepCurveRamp();
    }
    if (warmUpChunk)
    {
        // Zeros rather than null pointers: the kernel then runs its curve path, which fills
        // lastDelayed without changing the output.
        k.curve = k.curveOlder = zeroCurve.data();
    }
    else
    {
        k.curve = curveOn ? curveNow[0].data() : nullptr;
        k.curveOlder = curveOn ? curveNow[1].data() : nullptr;
    }
    // Without a curve the stored band samples go stale, and setCurveValues then has to ask for a
    // warm-up.
    lastDelayedKnown = k.curve != nullptr;

    if (wideVectors)
        detail::runBandGroupsAvx (k);
    else
        detail::runBandGroupsSse2 (k);

    const float mix = s.mix;
    for (int i = 0; i < len; ++i)
    {
        const auto pos = (size_t) delayPos;
        // Reading a slot before overwriting it delays the input by exactly kDelay samples. Both
        // inputs are stored before any output is written, so the block may run in place and inB
        // may equal inA.
        const float dryA = dryDelay[0][pos];
        const float dryB = dryDelay[1][pos];
        dryDelay[0][pos] = inA[i];
        dryDelay[1][pos] = inB[i];
        delayPos = (delayPos + 1) & (kDelay - 1);

        float yA = bandSum[0][(size_t) i] * mix + dryA;
        float yB = bandSum[1][(size_t) i] * mix + dryB;
        // Null mode leaves only the correction: a sum of 0.5 at mix 0.5 over a dry 1.0 gives 1.25,
        // and 0.25 after the subtraction.
        if (s.nullMode)
        {
            yA -= dryA;
            yB -= dryB;
        }

        outA[i] = yA;
        // With no output for B, its detectors, filters and delay lines have still advanced.
        if (outB != nullptr)
            outB[i] = yB;
    }
}
} // namespace orbane
