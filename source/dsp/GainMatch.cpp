#include "GainMatch.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>

namespace orbane
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// The weighting's two stages as the loudness standard gives them at 48 kHz, re-derived for any
// rate through the bilinear transform: a high shelf of about +4 dB above 1.7 kHz (the head's
// effect), then a second-order high-pass at 38 Hz.
constexpr double kShelfHz = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassHz = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

// Power of a block at -70 LUFS (loudness = -0.691 + 10 log10 (power)).
const double kAbsoluteGatePower = std::pow (10.0, (GainMatch::kAbsoluteGateLufs + 0.691) / 10.0);
const double kRelativeGateRatio = std::pow (10.0, GainMatch::kRelativeGateLu / 10.0);
constexpr float kDbToLog = 0.11512925464970229f; // ln (10) / 20

bool allFinite (const std::array<float, 4>* v, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        for (float x : v[i])
            if (! std::isfinite (x))
                return false;
    return true;
}
} // namespace

GainMatch::Biquad GainMatch::shelfFor (double sampleRate) noexcept
{
    // Above about 0.49 of the rate the shelf's corner has no place: the stage passes unchanged
    // (only very low rates get there).
    if (kShelfHz >= 0.49 * sampleRate)
        return { 1.0, 0.0, 0.0, 0.0, 0.0 };
    const double k = std::tan (kPi * kShelfHz / sampleRate);
    const double vh = std::pow (10.0, kShelfGainDb / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    const double a0 = 1.0 + k / kShelfQ + k * k;
    return { (vh + vb * k / kShelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / kShelfQ + k * k) / a0,
             2.0 * (k * k - 1.0) / a0, (1.0 - k / kShelfQ + k * k) / a0 };
}

GainMatch::Biquad GainMatch::highPassFor (double sampleRate) noexcept
{
    const double k = std::tan (kPi * std::min (kHighPassHz, 0.49 * sampleRate) / sampleRate);
    const double a0 = 1.0 + k / kHighPassQ + k * k;
    return { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / kHighPassQ + k * k) / a0 };
}

GainMatch::GainMatch()
{
    prepare (44100.0, 0);
}

void GainMatch::prepare (double sampleRate, int maxLatency)
{
    rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate : 44100.0;
    blockLength = std::max (1, (int) std::lround (rate / 10.0));

    const auto s = shelfFor (rate), h = highPassFor (rate);
    for (int c = 0; c < 5; ++c)
    {
        shelf[c].fill ((float) s[(size_t) c]);
        highPass[c].fill ((float) h[(size_t) c]);
    }
    glideCoeff = (float) (1.0 - std::exp (-(double) kGlideChunk / (kGlideSeconds * rate)));

    // The input runs up to one latency ahead of the output: that many finished blocks may wait.
    const size_t capacity = (size_t) (std::max (0, maxLatency) / blockLength + 3);
    if (pendingInput.size() < capacity)
        pendingInput.assign (capacity, 0.0);

    reset();
}

void GainMatch::reset() noexcept
{
    on = false;
    targetDb = gainDb = 0.0f;
    gainLinear = chunkStartGain = 1.0f;
    chunkStep = 0.0f;
    glidePhase = 0;
    stepTargetDb = 0.0f;
    stepHolding = true;
    for (auto& s : state)
        s.fill (0.0f);
    clearMeter();
}

void GainMatch::clearMeter() noexcept
{
    windowIn.fill (0.0);
    windowOut.fill (0.0);
    windowNext = windowCount = 0;
    recentNext = recentCount = 0;
    restart (latency);
}

void GainMatch::restart (int newLatency) noexcept
{
    latency = std::max (0, newLatency);
    partial.fill (0.0f);
    sums.fill (0.0);
    inFill = outFill = 0;
    outSkip = latency;
    pendingHead = pendingCount = 0;
    holding = true;
    stepFill = 0;
}

void GainMatch::startFrom (float db) noexcept
{
    if (! on || ! std::isfinite (db))
        return;
    clearMeter();
    // Held there until a block counts; the linear gain ramps to it over the next chunk.
    gainDb = targetDb = std::clamp (db, -kLimitDb, kLimitDb);
}

void GainMatch::restartFrom (bool switchOn, float db) noexcept
{
    reset();
    if (! switchOn)
        return;
    on = true;
    gainDb = targetDb = stepTargetDb = std::isfinite (db) ? std::clamp (db, -kLimitDb, kLimitDb) : 0.0f;
    gainLinear = chunkStartGain = gainDb == 0.0f ? 1.0f : std::exp (gainDb * kDbToLog);
}

bool GainMatch::settled() const noexcept
{
    if (! on || recentCount < kWindowBlocks)
        return false;
    const auto [lo, hi] = std::minmax_element (recentGainDb.begin(), recentGainDb.end());
    return *hi - *lo < kSettledDb;
}

//==============================================================================
void GainMatch::process (const float* inA, const float* inB, float* outA, float* outB, int n, bool switchOn,
                         bool measuring) noexcept
{
    if (n <= 0)
        return;

    if (switchOn != on)
    {
        on = switchOn;
        if (on)
        {
            // The meter starts afresh; until a block counts the gain stays where it is.
            clearMeter();
            targetDb = gainDb;
        }
    }

    if (! measuring)
    {
        // Bypass or null: nothing counts, the gain holds and is not applied; the meter picks
        // up again one latency after they end.
        restart (latency);
        return;
    }

    if (! on)
        targetDb = 0.0f;

    const bool mono = inB == nullptr || outB == nullptr;
    channelScale = mono ? 0.5f : 1.0f;
    for (int pos = 0; pos < n;)
    {
        const int len = std::min (n - pos, kStep - stepFill);
        processStep (inA + pos, mono ? inA + pos : inB + pos, outA + pos, outB != nullptr ? outB + pos : nullptr, len);
        pos += len;
    }
}

void GainMatch::processStep (const float* inA, const float* inB, float* outA, float* outB, int n) noexcept
{
    if (stepFill == 0)
    {
        // What the measure has found so far moves the gain over this step.
        stepTargetDb = targetDb;
        stepHolding = holding;
    }
    stepFill += n;
    const bool stepEnds = stepFill == kStep;
    if (stepEnds)
        stepFill = 0;

    if (on)
        measure (inA, inB, outA, outB != nullptr ? outB : outA, n, stepEnds);

    if (gainDb != 0.0f || targetDb != 0.0f || on)
        applyGain (outA, outB, n);
}

//==============================================================================
void GainMatch::runFilters (const float* const* x, int n) noexcept
{
    const __m128 sb0 = _mm_load_ps (shelf[0].data()), sb1 = _mm_load_ps (shelf[1].data()),
                 sb2 = _mm_load_ps (shelf[2].data()), sa1 = _mm_load_ps (shelf[3].data()),
                 sa2 = _mm_load_ps (shelf[4].data());
    // The high-pass's numerator is 1, -2, 1: its products are exact, written as sums.
    const __m128 ha1 = _mm_load_ps (highPass[3].data()), ha2 = _mm_load_ps (highPass[4].data());
    __m128 s1 = _mm_load_ps (state[0].data()), s2 = _mm_load_ps (state[1].data());
    __m128 t1 = _mm_load_ps (state[2].data()), t2 = _mm_load_ps (state[3].data());
    __m128 acc = _mm_load_ps (partial.data());

    // One sample of all four lanes through both stages (transposed direct form II), squared and
    // summed.
    auto step = [&] (__m128 v) noexcept {
        const __m128 y = _mm_add_ps (_mm_mul_ps (sb0, v), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (sb1, v), _mm_mul_ps (sa1, y)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (sb2, v), _mm_mul_ps (sa2, y));
        const __m128 z = _mm_add_ps (y, t1);
        t1 = _mm_sub_ps (t2, _mm_add_ps (_mm_add_ps (y, y), _mm_mul_ps (ha1, z))); // t2 + (-2 y - a1 z)
        t2 = _mm_sub_ps (y, _mm_mul_ps (ha2, z));
        acc = _mm_add_ps (acc, _mm_mul_ps (z, z));
    };

    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128 r0 = _mm_loadu_ps (x[0] + i), r1 = _mm_loadu_ps (x[1] + i);
        __m128 r2 = _mm_loadu_ps (x[2] + i), r3 = _mm_loadu_ps (x[3] + i);
        _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
        step (r0);
        step (r1);
        step (r2);
        step (r3);
    }
    for (; i < n; ++i)
        step (_mm_set_ps (x[3][i], x[2][i], x[1][i], x[0][i]));

    _mm_store_ps (state[0].data(), s1);
    _mm_store_ps (state[1].data(), s2);
    _mm_store_ps (state[2].data(), t1);
    _mm_store_ps (state[3].data(), t2);
    _mm_store_ps (partial.data(), acc);
}

void GainMatch::measure (const float* inA, const float* inB, const float* outA, const float* outB, int n,
                         bool stepEnds) noexcept
{
    // The squares add up in single precision between flushes into the double sums; the flushes
    // come at the ends of steps and of blocks only, so the sums do not depend on how the
    // caller cuts its blocks.
    for (int pos = 0; pos < n;)
    {
        const int outLeft = outSkip > 0 ? outSkip : blockLength - outFill;
        const int len = std::min ({ n - pos, blockLength - inFill, outLeft });
        const float* x[4] = { inA + pos, inB + pos, outA + pos, outB + pos };
        runFilters (x, len);
        pos += len;

        inFill += len;
        const bool skipping = outSkip > 0;
        if (skipping)
            outSkip -= len;
        else
            outFill += len;

        if ((stepEnds && pos == n) || inFill == blockLength || (skipping && outSkip == 0) || outFill == blockLength)
        {
            for (size_t l = 0; l < 4; ++l)
                sums[l] += (double) partial[l];
            partial.fill (0.0f);
            // The engine's output is still the silence it started with: not measured.
            if (skipping)
                sums[2] = sums[3] = 0.0;
        }

        if (inFill == blockLength)
            finishInputBlock();
        if (outFill == blockLength)
            finishOutputBlock();
    }

    // A non-finite sample has gone through the filters: they start over, and so does the meter.
    if (! allFinite (state, 4) || ! allFinite (&partial, 1) || ! std::isfinite (sums[0] + sums[1] + sums[2] + sums[3]))
    {
        for (auto& s : state)
            s.fill (0.0f);
        restart (latency);
    }
}

void GainMatch::finishInputBlock() noexcept
{
    const double power = (sums[0] + sums[1]) * (double) channelScale / (double) blockLength;
    sums[0] = sums[1] = 0.0;
    inFill = 0;
    const int capacity = (int) pendingInput.size();
    if (capacity == 0)
        return;
    if (pendingCount == capacity) // only when the latency outgrew prepare's room
    {
        pendingHead = (pendingHead + 1) % capacity;
        --pendingCount;
    }
    pendingInput[(size_t) ((pendingHead + pendingCount) % capacity)] = power;
    ++pendingCount;
}

void GainMatch::finishOutputBlock() noexcept
{
    const double outPower = (sums[2] + sums[3]) * (double) channelScale / (double) blockLength;
    sums[2] = sums[3] = 0.0;
    outFill = 0;
    if (pendingCount == 0)
        return;
    const double inPower = pendingInput[(size_t) pendingHead];
    pendingHead = (pendingHead + 1) % (int) pendingInput.size();
    --pendingCount;
    holding = ! (inPower >= kAbsoluteGatePower);
    if (! holding)
    {
        addToWindow (inPower, outPower);
        recentGainDb[(size_t) recentNext] = gainDb;
        recentNext = (recentNext + 1) % kWindowBlocks;
        recentCount = std::min (recentCount + 1, kWindowBlocks);
    }
}

void GainMatch::addToWindow (double inPower, double outPower) noexcept
{
    windowIn[(size_t) windowNext] = inPower;
    windowOut[(size_t) windowNext] = outPower;
    windowNext = (windowNext + 1) % kWindowBlocks;
    windowCount = std::min (windowCount + 1, kWindowBlocks);

    double mean = 0.0;
    for (int i = 0; i < windowCount; ++i)
        mean += windowIn[(size_t) i];
    mean /= (double) windowCount;

    const double gate = mean * kRelativeGateRatio;
    double sumIn = 0.0, sumOut = 0.0;
    for (int i = 0; i < windowCount; ++i)
        if (windowIn[(size_t) i] >= gate)
        {
            sumIn += windowIn[(size_t) i];
            sumOut += windowOut[(size_t) i];
        }

    const double db = sumOut > 0.0 ? 10.0 * std::log10 (sumIn / sumOut) : (double) kLimitDb;
    targetDb = (float) std::clamp (db, -(double) kLimitDb, (double) kLimitDb);
}

//==============================================================================
void GainMatch::applyGain (float* outA, float* outB, int n) noexcept
{
    for (int pos = 0; pos < n;)
    {
        if (glidePhase == 0)
        {
            // A new chunk: the glide moves one step in dB; the linear gain ramps to it across
            // the chunk.
            float next = on && stepHolding ? gainDb : gainDb + glideCoeff * (stepTargetDb - gainDb);
            if (! on && std::fabs (next) < 0.001f)
                next = 0.0f; // back at unity: the audio is left alone from here
            const float nextLinear = next == 0.0f ? 1.0f : std::exp (next * kDbToLog);
            gainDb = next;
            chunkStartGain = gainLinear;
            chunkStep = (nextLinear - gainLinear) / (float) kGlideChunk;
            gainLinear = nextLinear;
        }

        const int len = std::min (n - pos, kGlideChunk - glidePhase);
        // The same gain at a sample whatever the host's block size.
        const float start = chunkStartGain, step = chunkStep;
        const int first = glidePhase + 1;
        float* a = outA + pos;
        if (outB != nullptr)
        {
            float* b = outB + pos;
            for (int i = 0; i < len; ++i)
            {
                const float g = start + step * (float) (first + i);
                a[i] *= g;
                b[i] *= g;
            }
        }
        else
            for (int i = 0; i < len; ++i)
                a[i] *= start + step * (float) (first + i);
        pos += len;
        glidePhase = (glidePhase + len) % kGlideChunk;
    }
}
} // namespace orbane
