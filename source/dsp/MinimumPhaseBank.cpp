#include "MinimumPhaseBank.h"

#include "DetectorRules.h"

#include <juce_dsp/juce_dsp.h>

#include <emmintrin.h>

namespace orbane
{
namespace
{
/** Lane-wise mask ? a : b. */
inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

/** Stores the first `count` lanes of v; the slots past them keep their values. */
inline void storeLanes (float* dst, __m128 v, int count) noexcept
{
    if (count == MinimumPhaseBank::kLanes)
    {
        _mm_storeu_ps (dst, v);
        return;
    }
    alignas (16) float lanes[MinimumPhaseBank::kLanes];
    _mm_store_ps (lanes, v);
    for (int k = 0; k < count; ++k)
        dst[k] = lanes[k];
}
} // namespace

MinimumPhaseBank::MinimumPhaseBank() noexcept = default;

void MinimumPhaseBank::design (double sampleRate, int numBands)
{
    numBands = std::clamp (numBands, 0, kMaxBands);
    const float q = bandPassQ (numBands);
    const float nyquistLimit = static_cast<float> (0.499 * sampleRate);

    for (int j = 0; j < kMaxBands; ++j)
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
        const float a0 = d[3];
        const float a0Inv = a0 != 0.0f ? 1.0f / a0 : 0.0f;
        coeffs[0][s] = d[0] * a0Inv;
        coeffs[1][s] = d[1] * a0Inv;
        coeffs[2][s] = d[2] * a0Inv;
        coeffs[3][s] = d[4] * a0Inv;
        coeffs[4][s] = d[5] * a0Inv;
    }

    resetFilterStates();
}

void MinimumPhaseBank::resetFilterStates() noexcept
{
    for (auto& channel : filterState)
        for (auto& lanes : channel)
            lanes.fill (0.0f);
}

void MinimumPhaseBank::clearDelayLines() noexcept
{
    for (auto& channel : bandDelay)
        for (auto& row : channel)
            row.fill (0.0f);
    for (auto& line : dryDelay)
        line.fill (0.0f);
    delayPos = 0;
}

void MinimumPhaseBank::process (const float* inA, const float* inB, float* outA, float* outB, int n, int numBands,
                                const BlockSettings& settings) noexcept
{
    numBands = std::clamp (numBands, 0, kMaxBands);
    for (int start = 0; start < n; start += kChunk)
        processChunk (inA + start, inB + start, outA + start, outB != nullptr ? outB + start : nullptr,
                      std::min (kChunk, n - start), numBands, settings);
}

// One chunk of up to kChunk samples. Each group of four bands runs through the whole chunk with
// its state in registers; its per-sample corrections are then added to the per-sample sums in
// band order. The broadband detectors run first, since every band reads their per-sample level.
void MinimumPhaseBank::processChunk (const float* inA, const float* inB, float* outA, float* outB, int len,
                                     int numBands, const BlockSettings& s) noexcept
{
    const float* in[2] = { inA, inB };
    const auto& d = detectors;

    for (int ch = 0; ch < 2; ++ch)
    {
        rules::TransientState wide { *d.wideFast[ch], *d.wideSlow[ch], *d.wideTransient[ch] };
        auto& level = wideLevel[(size_t) ch];
        for (int i = 0; i < len; ++i)
        {
            rules::trackTransient (wide, std::abs (in[ch][i]), s.wideFastCoef, s.wideSlowCoef, s.transientAttackCoef,
                                   s.transientReleaseCoef);
            level[(size_t) i] = wide.level;
        }
        bandSum[(size_t) ch].fill (0.0f);
    }

    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 zero = _mm_setzero_ps();
    const __m128 silenceFloor = _mm_set1_ps (1e-9f);
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 gateAttack = _mm_set1_ps (s.gateAttackCoef);
    const __m128 gateRelease = _mm_set1_ps (s.gateReleaseCoef);
    const __m128 transientAttack = _mm_set1_ps (s.transientAttackCoef);
    const __m128 transientRelease = _mm_set1_ps (s.transientReleaseCoef);
    const __m128 amount = _mm_set1_ps (s.transientAmount);
    const __m128 gainKeep = _mm_set1_ps (1.0f - s.gainSmoothCoef);

    const int startPos = delayPos;
    const int rounded = (len + kLanes - 1) & ~(kLanes - 1);

    for (int b = 0; b < numBands; b += kLanes)
    {
        const int valid = std::min (kLanes, numBands - b);
        const auto lane = (size_t) b;

        const __m128 b0 = _mm_load_ps (&coeffs[0][lane]);
        const __m128 b1 = _mm_load_ps (&coeffs[1][lane]);
        const __m128 b2 = _mm_load_ps (&coeffs[2][lane]);
        const __m128 a1 = _mm_load_ps (&coeffs[3][lane]);
        const __m128 a2 = _mm_load_ps (&coeffs[4][lane]);

        const __m128 powerAttack = _mm_loadu_ps (d.attackCoef + b);
        const __m128 powerRelease = _mm_loadu_ps (d.releaseCoef + b);
        const __m128 fastKeep = _mm_sub_ps (one, _mm_loadu_ps (d.fastCoef + b));
        const __m128 slowKeep = _mm_sub_ps (one, _mm_loadu_ps (d.slowCoef + b));
        const __m128 lowWeight = _mm_loadu_ps (d.lowBandWeight + b);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto c = (size_t) ch;
            __m128 s0 = _mm_load_ps (&filterState[c][0][lane]);
            __m128 s1 = _mm_load_ps (&filterState[c][1][lane]);
            __m128 power = _mm_loadu_ps (d.bandPower[ch] + b);
            __m128 gateSmooth = _mm_loadu_ps (d.gateSmooth[ch] + b);
            __m128 fast = _mm_loadu_ps (d.bandFast[ch] + b);
            __m128 slow = _mm_loadu_ps (d.bandSlow[ch] + b);
            __m128 transientLevel = _mm_loadu_ps (d.bandTransient[ch] + b);
            __m128 gain = _mm_loadu_ps (d.smoothGain[ch] + b);
            const __m128 gate = _mm_loadu_ps (d.gate[ch] + b);
            const __m128 targetGain = _mm_loadu_ps (d.targetGain[ch] + b);

            const float* x = in[ch];
            const float* wide = wideLevel[c].data();
            auto& delay = bandDelay[c];
            auto& terms = groupTerms[c];

            for (int i = 0; i < len; ++i)
            {
                // Band-pass, IIR::Filter::processSample for a second-order section.
                const __m128 xi = _mm_set1_ps (x[i]);
                const __m128 y = _mm_add_ps (_mm_mul_ps (b0, xi), s0);
                s0 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, xi), _mm_mul_ps (a1, y)), s1);
                s1 = _mm_sub_ps (_mm_mul_ps (b2, xi), _mm_mul_ps (a2, y));

                // Gate smoothing (rules::smoothGate with attack and release).
                __m128 k = select (_mm_cmpgt_ps (gate, gateSmooth), gateAttack, gateRelease);
                gateSmooth = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, k), gate), _mm_mul_ps (gateSmooth, k));

                // Band power envelope (rules::powerEnvelope).
                const __m128 p = _mm_mul_ps (y, y);
                k = select (_mm_cmpgt_ps (p, power), powerAttack, powerRelease);
                power = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, k), p), _mm_mul_ps (power, k));

                // Transient detector (rules::trackTransient).
                const __m128 a = _mm_and_ps (y, magnitudeBits);
                fast = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (a, fast), fastKeep), fast);
                slow = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (a, slow), slowKeep), slow);
                const __m128 ratio = _mm_div_ps (_mm_sub_ps (fast, slow), slow);
                __m128 t = _mm_and_ps (_mm_cmpgt_ps (ratio, zero), ratio);
                t = select (_mm_cmpgt_ps (ratio, one), one, t);
                t = _mm_and_ps (_mm_cmpgt_ps (slow, silenceFloor), t);
                k = select (_mm_cmpge_ps (transientLevel, t), transientRelease, transientAttack);
                transientLevel = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (one, k), t), _mm_mul_ps (transientLevel, k));

                // Transient protection (rules::transientProtection): std::max (u, v) is u < v ? v : u,
                // which is maxps (v, u): maxps returns its second operand unless the first is greater,
                // also for equal values, signed zeros and NaN.
                const __m128 wideWeighted = _mm_mul_ps (_mm_set1_ps (wide[i]), lowWeight);
                const __m128 protection = _mm_mul_ps (amount, _mm_max_ps (transientLevel, wideWeighted));

                // Gain smoothing (rules::smoothGain).
                gain = _mm_add_ps (_mm_mul_ps (gainKeep, _mm_sub_ps (targetGain, gain)), gain);

                // Look-ahead delay and this band group's correction of the delayed sample.
                float* row = &delay[(size_t) ((startPos + i) & (kDelay - 1))][lane];
                const __m128 delayed = _mm_load_ps (row);
                _mm_store_ps (row, y);

                const __m128 term = _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (_mm_sub_ps (gain, one), delayed), gateSmooth),
                                                _mm_sub_ps (one, protection));
                _mm_store_ps (terms[(size_t) i].data(), term);
            }

            _mm_store_ps (&filterState[c][0][lane], s0);
            _mm_store_ps (&filterState[c][1][lane], s1);
            storeLanes (d.bandPower[ch] + b, power, valid);
            storeLanes (d.gateSmooth[ch] + b, gateSmooth, valid);
            storeLanes (d.bandFast[ch] + b, fast, valid);
            storeLanes (d.bandSlow[ch] + b, slow, valid);
            storeLanes (d.bandTransient[ch] + b, transientLevel, valid);
            storeLanes (d.smoothGain[ch] + b, gain, valid);

            // Add the group's corrections to the running sums, band by band: four samples at a
            // time, with the 4 x 4 block of (sample, band) terms turned into one vector per band.
            float* sum = bandSum[c].data();
            for (int i = 0; i < rounded; i += kLanes)
            {
                __m128 r0 = _mm_load_ps (terms[(size_t) i].data());
                __m128 r1 = _mm_load_ps (terms[(size_t) i + 1].data());
                __m128 r2 = _mm_load_ps (terms[(size_t) i + 2].data());
                __m128 r3 = _mm_load_ps (terms[(size_t) i + 3].data());
                _MM_TRANSPOSE4_PS (r0, r1, r2, r3);

                __m128 acc = _mm_load_ps (sum + i);
                acc = _mm_add_ps (acc, r0);
                if (valid > 1)
                    acc = _mm_add_ps (acc, r1);
                if (valid > 2)
                    acc = _mm_add_ps (acc, r2);
                if (valid > 3)
                    acc = _mm_add_ps (acc, r3);
                _mm_store_ps (sum + i, acc);
            }
        }
    }

    const float mix = s.mix;
    for (int i = 0; i < len; ++i)
    {
        const auto pos = (size_t) delayPos;
        const float dryA = dryDelay[0][pos];
        const float dryB = dryDelay[1][pos];
        dryDelay[0][pos] = inA[i];
        dryDelay[1][pos] = inB[i];
        delayPos = (delayPos + 1) & (kDelay - 1);

        float yA = bandSum[0][(size_t) i] * mix + dryA;
        float yB = bandSum[1][(size_t) i] * mix + dryB;
        if (s.nullMode)
        {
            yA -= dryA;
            yB -= dryB;
        }

        outA[i] = yA;
        if (outB != nullptr)
            outB[i] = yB;
    }
}
} // namespace orbane
