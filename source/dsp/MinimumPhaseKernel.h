#pragma once

// The per-sample band work of MinimumPhaseBank, written once over a small vector type and
// compiled twice: with SSE2 (the build's baseline, MinimumPhaseBank.cpp) and with AVX
// (MinimumPhaseBankAvx.cpp, chosen at run time). Private to those two files.
//
// Every lane does exactly the scalar arithmetic of DetectorRules.h and of the library's
// second-order IIR::Filter::processSample, operand for operand, so the lanes' results equal
// the band-by-band loop bit for bit. Selections (a > b ? x : y) are mask blends; the one
// maximum uses maxps with its operands in the order that matches std::max, including ties,
// signed zeros and NaN. Nothing here may call a function with external linkage: the AVX copy
// must not leak into the baseline code through a shared inline symbol.

#include "MinimumPhaseBank.h"

namespace orbane::detail
{
/** Everything one call of the band kernel reads and writes, for one chunk of samples. */
struct BandKernel
{
    int numBands = 0;
    int len = 0;      // samples in the chunk, at most kChunk
    int startPos = 0; // delay position of the chunk's first sample

    const float* x[2] {};    // input per channel
    const float* wide[2] {}; // broadband transient level per channel and sample

    const float* coeffs[5] {}; // b0, b1, b2, a1, a2, each MinimumPhaseBank::kLanes wide
    float* s0[2] {};
    float* s1[2] {};
    float* delay[2] {}; // row 0 of each channel's delay line; rows are kDelayRowStride apart
    float* terms[2] {}; // [kChunk][kTermWidth] scratch per channel
    float* sum[2] {};   // [kChunk] running sums over bands per channel
    float* lastDelayed[2] {}; // per channel: each band's delayed sample of the step before
    // The balance curve's static values per band for the delayed sample and the one before it,
    // or null for none.
    const float* curve = nullptr;
    const float* curveOlder = nullptr;

    MinimumPhaseBank::Detectors detectors;

    float gateAttackCoef = 0.0f, gateReleaseCoef = 0.0f;
    float transientAttackCoef = 0.0f, transientReleaseCoef = 0.0f;
    float transientAmount = 0.0f;
    float gainSmoothCoef = 0.0f;
};

constexpr int kTermWidth = 8;
constexpr int kDelayRowStride = 2 * MinimumPhaseBank::kLanes;

void runBandGroupsSse2 (const BandKernel& k) noexcept;
void runBandGroupsAvx (const BandKernel& k) noexcept;
} // namespace orbane::detail

#if defined(ORBANE_MINIMUM_PHASE_KERNEL_BODY)

#include <emmintrin.h>

namespace
{
using orbane::MinimumPhaseBank;
using orbane::detail::BandKernel;
using orbane::detail::kTermWidth;
using orbane::detail::kDelayRowStride;

/** Lane-wise mask ? a : b, given aXorB = a ^ b. */
template <class V>
inline typename V::T pick (typename V::T mask, typename V::T aXorB, typename V::T b) noexcept
{
    return V::bitXor (b, V::bitAnd (mask, aXorB));
}

/** Stores the first `count` lanes of v; the slots past them keep their values. */
template <class V>
inline void storeLanes (float* dst, typename V::T v, int count) noexcept
{
    if (count == V::width)
    {
        V::storeu (dst, v);
        return;
    }
    alignas (32) float lanes[V::width];
    V::store (lanes, v);
    for (int i = 0; i < count; ++i)
        dst[i] = lanes[i];
}

/** Detector state of one band group on one channel, kept in registers through a chunk. */
template <class V>
struct ChannelLanes
{
    using T = typename V::T;
    T s0, s1, power, gateSmooth, fast, slow, level, gain, lastDelayed;
    T gate, targetGain;
};

template <bool B>
struct Flag
{
    static constexpr bool value = B;
};

template <class V>
void runBandGroups (const BandKernel& k) noexcept
{
    using T = typename V::T;
    constexpr int W = V::width;
    const auto& d = k.detectors;

    const T one = V::set1 (1.0f);
    const T zero = V::set1 (0.0f);
    const T silenceFloor = V::set1 (1e-9f);
    const T magnitudeBits = V::magnitudeMask();

    // Attack/release pairs as (release, attack ^ release), and their (1 - c) twins, so that a
    // selection is two bit operations and 1 - c needs no subtraction on the critical path.
    const T gateRelease = V::set1 (k.gateReleaseCoef);
    const T gateXor = V::bitXor (V::set1 (k.gateAttackCoef), gateRelease);
    const T gateReleaseKeep = V::set1 (1.0f - k.gateReleaseCoef);
    const T gateKeepXor = V::bitXor (V::set1 (1.0f - k.gateAttackCoef), gateReleaseKeep);

    const T transientAttack = V::set1 (k.transientAttackCoef);
    const T transientXor = V::bitXor (V::set1 (k.transientReleaseCoef), transientAttack);
    const T transientAttackKeep = V::set1 (1.0f - k.transientAttackCoef);
    const T transientKeepXor = V::bitXor (V::set1 (1.0f - k.transientReleaseCoef), transientAttackKeep);

    const T amount = V::set1 (k.transientAmount);
    const T gainKeep = V::set1 (1.0f - k.gainSmoothCoef);

    for (int b = 0; b < k.numBands; b += W)
    {
        const int valid = k.numBands - b < W ? k.numBands - b : W;

        const T b0 = V::load (k.coeffs[0] + b);
        const T b1 = V::load (k.coeffs[1] + b);
        const T b2 = V::load (k.coeffs[2] + b);
        const T a1 = V::load (k.coeffs[3] + b);
        const T a2 = V::load (k.coeffs[4] + b);

        const T powerRelease = V::loadu (d.releaseCoef + b);
        const T powerXor = V::bitXor (V::loadu (d.attackCoef + b), powerRelease);
        const T powerReleaseKeep = V::sub (one, powerRelease);
        const T powerKeepXor = V::bitXor (V::sub (one, V::loadu (d.attackCoef + b)), powerReleaseKeep);
        const T fastKeep = V::sub (one, V::loadu (d.fastCoef + b));
        const T slowKeep = V::sub (one, V::loadu (d.slowCoef + b));
        const T lowWeight = V::loadu (d.lowBandWeight + b);

        ChannelLanes<V> lanes[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            auto& l = lanes[ch];
            l.s0 = V::load (k.s0[ch] + b);
            l.s1 = V::load (k.s1[ch] + b);
            l.power = V::loadu (d.bandPower[ch] + b);
            l.gateSmooth = V::loadu (d.gateSmooth[ch] + b);
            l.fast = V::loadu (d.bandFast[ch] + b);
            l.slow = V::loadu (d.bandSlow[ch] + b);
            l.level = V::loadu (d.bandTransient[ch] + b);
            l.gain = V::loadu (d.smoothGain[ch] + b);
            if (k.curve != nullptr)
                l.lastDelayed = V::load (k.lastDelayed[ch] + b);
            l.gate = V::loadu (d.gate[ch] + b);
            l.targetGain = V::loadu (d.targetGain[ch] + b);
        }

        // The gate and its coefficients are fixed for the block, so the gate smoothing is a fixed
        // map of the smoothed gate alone: once one step leaves every lane's value unchanged, bit
        // for bit, every further step of the chunk would too, and the update can be skipped.
        // The per-sample lambdas are always inlined. Built with -fsanitize=alignment, GCC 12
        // otherwise kept them as calls, and the AVX copy's smoothed gains then differed from the
        // scalar rules without any sanitizer report (the golden renders caught it; inlined,
        // they agree).
        auto smoothGate = [&] (T gate, T smoothed) __attribute__ ((always_inline)) {
            const T m = V::cmpgt (gate, smoothed);
            const T c = pick<V> (m, gateXor, gateRelease);
            const T keep = pick<V> (m, gateKeepXor, gateReleaseKeep);
            return V::add (V::mul (keep, gate), V::mul (smoothed, c));
        };
        const bool gateSettled = V::sameBits (smoothGate (lanes[0].gate, lanes[0].gateSmooth), lanes[0].gateSmooth)
                              && V::sameBits (smoothGate (lanes[1].gate, lanes[1].gateSmooth), lanes[1].gateSmooth);

        const T curve = k.curve != nullptr ? V::load (k.curve + b) : zero;
        const T curveOlder = k.curve != nullptr ? V::load (k.curveOlder + b) : zero;

        auto step = [&] (auto gateMoves, auto withCurve, ChannelLanes<V>& l, float input, float wideLevel, float* delayRow, float* termRow)
            __attribute__ ((always_inline)) {
            // Band-pass: IIR::Filter::processSample for a second-order section.
            const T x = V::set1 (input);
            const T y = V::add (V::mul (b0, x), l.s0);
            l.s0 = V::add (V::sub (V::mul (b1, x), V::mul (a1, y)), l.s1);
            l.s1 = V::sub (V::mul (b2, x), V::mul (a2, y));

            // rules::smoothGate (attack when the gate is above the smoothed gate).
            if constexpr (decltype (gateMoves)::value)
                l.gateSmooth = smoothGate (l.gate, l.gateSmooth);

            // rules::powerEnvelope on y * y.
            const T p = V::mul (y, y);
            T m = V::cmpgt (p, l.power);
            T c = pick<V> (m, powerXor, powerRelease);
            T keep = pick<V> (m, powerKeepXor, powerReleaseKeep);
            l.power = V::add (V::mul (keep, p), V::mul (l.power, c));

            // rules::trackTransient on |y|.
            const T a = V::bitAnd (y, magnitudeBits);
            l.fast = V::add (V::mul (V::sub (a, l.fast), fastKeep), l.fast);
            l.slow = V::add (V::mul (V::sub (a, l.slow), slowKeep), l.slow);
            const T ratio = V::div (V::sub (l.fast, l.slow), l.slow);
            T t = V::bitAnd (V::cmpgt (ratio, zero), ratio);
            t = pick<V> (V::cmpgt (ratio, one), V::bitXor (one, t), t);
            t = V::bitAnd (V::cmpgt (l.slow, silenceFloor), t);
            m = V::cmpge (l.level, t); // release when the level is at or above t
            c = pick<V> (m, transientXor, transientAttack);
            keep = pick<V> (m, transientKeepXor, transientAttackKeep);
            l.level = V::add (V::mul (keep, t), V::mul (l.level, c));

            // rules::transientProtection: std::max (u, v) is (u < v ? v : u), which is
            // max (v, u) in the instruction's sense (its second operand unless the first is
            // greater), for ties, signed zeros and NaN alike.
            const T protection = V::mul (amount, V::max (l.level, V::mul (V::set1 (wideLevel), lowWeight)));

            // rules::smoothGain.
            l.gain = V::add (V::mul (gainKeep, V::sub (l.targetGain, l.gain)), l.gain);

            // Look-ahead delay, and the band's correction of the delayed sample.
            const T delayed = V::load (delayRow);
            V::store (delayRow, y);
            const T term = V::mul (V::mul (V::mul (V::sub (l.gain, one), delayed), l.gateSmooth), V::sub (one, protection));
            // The balance curve's share is static: no gate, range or transient reaches it.
            if constexpr (decltype (withCurve)::value)
            {
                V::store (termRow, V::add (term, V::add (V::mul (curve, delayed), V::mul (curveOlder, l.lastDelayed))));
                l.lastDelayed = delayed;
            }
            else
            {
                V::store (termRow, term);
            }
        };

        float* delayA = k.delay[0] + b;
        float* delayB = k.delay[1] + b;
        auto run = [&] (auto gateMoves, auto withCurve) {
            for (int i = 0; i < k.len; ++i)
            {
                const int row = ((k.startPos + i) & (MinimumPhaseBank::kDelay - 1)) * kDelayRowStride;
                step (gateMoves, withCurve, lanes[0], k.x[0][i], k.wide[0][i], delayA + row, k.terms[0] + i * kTermWidth);
                step (gateMoves, withCurve, lanes[1], k.x[1][i], k.wide[1][i], delayB + row, k.terms[1] + i * kTermWidth);
            }
        };
        if (k.curve != nullptr)
        {
            if (gateSettled)
                run (Flag<false> {}, Flag<true> {});
            else
                run (Flag<true> {}, Flag<true> {});
        }
        else if (gateSettled)
            run (Flag<false> {}, Flag<false> {});
        else
            run (Flag<true> {}, Flag<false> {});

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& l = lanes[ch];
            V::store (k.s0[ch] + b, l.s0);
            V::store (k.s1[ch] + b, l.s1);
            if (k.curve != nullptr)
                V::store (k.lastDelayed[ch] + b, l.lastDelayed);
            storeLanes<V> (d.bandPower[ch] + b, l.power, valid);
            storeLanes<V> (d.gateSmooth[ch] + b, l.gateSmooth, valid);
            storeLanes<V> (d.bandFast[ch] + b, l.fast, valid);
            storeLanes<V> (d.bandSlow[ch] + b, l.slow, valid);
            storeLanes<V> (d.bandTransient[ch] + b, l.level, valid);
            storeLanes<V> (d.smoothGain[ch] + b, l.gain, valid);

            // Add the group's corrections to the running sums in band order, four samples at
            // a time: each 4 x 4 block of (sample, band) terms becomes one vector per band.
            const float* terms = k.terms[ch];
            float* sum = k.sum[ch];
            for (int i = 0; i < k.len; i += 4)
            {
                __m128 acc = _mm_load_ps (sum + i);
                for (int quarter = 0; quarter < W; quarter += 4)
                {
                    __m128 r0 = _mm_load_ps (terms + (i + 0) * kTermWidth + quarter);
                    __m128 r1 = _mm_load_ps (terms + (i + 1) * kTermWidth + quarter);
                    __m128 r2 = _mm_load_ps (terms + (i + 2) * kTermWidth + quarter);
                    __m128 r3 = _mm_load_ps (terms + (i + 3) * kTermWidth + quarter);
                    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
                    const int bandsHere = valid - quarter;
                    if (bandsHere > 0)
                        acc = _mm_add_ps (acc, r0);
                    if (bandsHere > 1)
                        acc = _mm_add_ps (acc, r1);
                    if (bandsHere > 2)
                        acc = _mm_add_ps (acc, r2);
                    if (bandsHere > 3)
                        acc = _mm_add_ps (acc, r3);
                }
                _mm_store_ps (sum + i, acc);
            }
        }
    }
}
} // namespace

#endif
