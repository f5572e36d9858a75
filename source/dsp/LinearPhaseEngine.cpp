#include "LinearPhaseEngine.h"

#include "DetectorRules.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace orbane
{
namespace
{
// FFTW's planner keeps process-wide tables. Made by the library's static initialisers, like the
// program's other process-wide objects, and never destroyed: an engine may be destroyed during
// static teardown.
std::mutex& g_plannerMutex = *new std::mutex();
} // namespace

std::mutex& LinearPhaseEngine::plannerMutex()
{
    return g_plannerMutex;
}

struct LinearPhaseEngine::FftwState
{
    // Work buffers of the largest size, one pair per channel, from FFTW's aligned allocator so
    // that the plans (made on channel A's pair) run on channel B's pair as well.
    std::array<float*, 2> frame {};
    std::array<fftwf_complex*, 2> spectrum {};
    // The balance curve's dry frames, one pair per channel, aligned like the pairs above.
    std::array<float*, 2> curveFrame {};
    std::array<fftwf_complex*, 2> curveSpectrum {};
    std::array<fftwf_plan, kNumSizes> forward {}, inverse {};

    FftwState()
    {
        for (size_t c = 0; c < 2; ++c)
        {
            frame[c] = fftwf_alloc_real ((size_t) kMaxSize);
            spectrum[c] = fftwf_alloc_complex ((size_t) (kMaxSize / 2 + 1));
            curveFrame[c] = fftwf_alloc_real ((size_t) kMaxSize);
            curveSpectrum[c] = fftwf_alloc_complex ((size_t) (kMaxSize / 2 + 1));
            if (frame[c] == nullptr || spectrum[c] == nullptr || curveFrame[c] == nullptr || curveSpectrum[c] == nullptr)
            {
                release(); // no plans yet
                throw std::bad_alloc();
            }
            for (float* f : { frame[c], curveFrame[c] })
                std::fill (f, f + kMaxSize, 0.0f);
            for (fftwf_complex* x : { spectrum[c], curveSpectrum[c] })
                std::fill (&x[0][0], &x[0][0] + 2 * (kMaxSize / 2 + 1), 0.0f);
        }

        // FFTW_ESTIMATE picks the algorithm from the problem alone, without timing candidates,
        // so every run (and every instance) computes with the same plan and the same rounding.
        const std::lock_guard<std::mutex> lock (plannerMutex());
        for (int i = 0; i < kNumSizes; ++i)
        {
            const int n = 1 << (kMinOrder + i);
            forward[(size_t) i] = fftwf_plan_dft_r2c_1d (n, frame[0], spectrum[0], FFTW_ESTIMATE);
            inverse[(size_t) i] = fftwf_plan_dft_c2r_1d (n, spectrum[0], frame[0], FFTW_ESTIMATE);
        }
        for (auto* plans : { &forward, &inverse })
            for (auto p : *plans)
                if (p == nullptr) // FFTW fails to plan only when out of memory
                {
                    release();
                    throw std::bad_alloc();
                }
    }

    ~FftwState()
    {
        const std::lock_guard<std::mutex> lock (plannerMutex());
        release();
    }

    /** Destroys the plans (with the planner lock held) and frees the buffers. */
    void release() noexcept
    {
        for (auto* plans : { &forward, &inverse })
            for (auto& p : *plans)
            {
                if (p != nullptr)
                    fftwf_destroy_plan (p);
                p = nullptr;
            }
        for (size_t c = 0; c < 2; ++c)
        {
            fftwf_free (frame[c]);
            fftwf_free (spectrum[c]);
            fftwf_free (curveFrame[c]);
            fftwf_free (curveSpectrum[c]);
            frame[c] = nullptr;
            spectrum[c] = nullptr;
            curveFrame[c] = nullptr;
            curveSpectrum[c] = nullptr;
        }
    }

    FftwState (const FftwState&) = delete;
    FftwState& operator= (const FftwState&) = delete;
};

LinearPhaseEngine::LinearPhaseEngine() = default;

LinearPhaseEngine::~LinearPhaseEngine()
{
    delete fftw;
}

void LinearPhaseEngine::prepare()
{
    if (prepared)
        return;

    fftw = new FftwState();

    for (int i = 0; i < kNumSizes; ++i)
    {
        const int n = 1 << (kMinOrder + i);
        auto& w = windows[(size_t) i];
        auto& s = synthesisScales[(size_t) i];
        w.resize ((size_t) n);
        s.resize ((size_t) n);

        // 2 * hop / size: the square-root Hann pair sums to 2 at 75 % overlap.
        const float overlapGain = static_cast<float> (2 * (n / 4)) / static_cast<float> (n);
        // FFTW's inverse is unnormalised; 1 / n is a power of two, so folding it in here rounds
        // exactly as scaling the transform's output would.
        const float inverseScale = 1.0f / static_cast<float> (n);

        for (int k = 0; k < n; ++k)
        {
            const float v = std::sqrt (0.5f * (1.0f - std::cos (static_cast<float> (k) * kTwoPi / static_cast<float> (n))));
            w[(size_t) k] = v;
            s[(size_t) k] = (v * overlapGain) * inverseScale;
        }
    }

    for (auto* rings : { &inputRing, &outputAccum, &dryRing, &dryCurveAccum })
        for (auto& ring : *rings)
            ring.assign ((size_t) kMaxSize, 0.0f);
    curveGains.assign ((size_t) (kMaxSize / 2 + 1), 1.0f);

    binBand.assign ((size_t) (kMaxSize / 2 + 1), -1);
    for (auto& p : binPowers)
        p.assign ((size_t) (kMaxSize / 2), 0.0f);

    prepared = true;
    setOrder (order);
}

void LinearPhaseEngine::setOrder (int newOrder) noexcept
{
    order = std::max (std::min (newOrder, kMaxOrder), kMinOrder);
    frameSize = 1 << order;
    hop = frameSize / 4;
    // The curve's table is per frame size: the owner sets it again for the new size.
    curveOn = false;
    if (prepared)
        std::fill (curveGains.begin(), curveGains.end(), 1.0f);
    reset();
}

void LinearPhaseEngine::reset() noexcept
{
    if (prepared)
        for (auto* rings : { &inputRing, &outputAccum, &dryRing, &dryCurveAccum })
            for (auto& ring : *rings)
                std::fill (ring.begin(), ring.begin() + frameSize, 0.0f);

    ringPos = 0;
    hopCounter = 0;
    curveTail = 0;
    curveFrameParity = 0;
}

void LinearPhaseEngine::setCurve (const BalanceCurve& curve, float amount, double sampleRate) noexcept
{
    if (! prepared)
        return;

    const int half = frameSize / 2;
    curveOn = amount > 0.0f && ! curve.isFlat();
    if (! curveOn)
    {
        std::fill (curveGains.begin(), curveGains.begin() + half + 1, 1.0f);
        return;
    }

    const float binHz = static_cast<float> (sampleRate / static_cast<double> (frameSize));
    for (int k = 0; k <= half; ++k)
        curveGains[(size_t) k] = gainFromDb (amount * curve.gainDbAt (static_cast<float> (k) * binHz));
}

void LinearPhaseEngine::setBands (int numBands, double sampleRate) noexcept
{
    if (! prepared)
        return;

    numBands = std::max (std::min (numBands, kMaxBands), 1);
    const int half = frameSize / 2;

    std::fill (binBand.begin(), binBand.begin() + half + 1, -1);

    const float sr = static_cast<float> (sampleRate);
    for (int k = 1; k <= half - 1; ++k)
    {
        const float f = (static_cast<float> (k) * sr) / static_cast<float> (frameSize);
        if (f >= 20.0f && f < 20000.0f)
        {
            const float position = static_cast<float> (numBands) * std::log (f / 20.0f) / kLogRange;
            int b = position < static_cast<float> (numBands) ? static_cast<int> (position) : numBands;
            b = std::max (std::min (b, numBands - 1), 0);
            binBand[(size_t) k] = b;
        }
    }

    // The map rises with frequency, so each band's bins form one run.
    bandBegin.fill (0);
    bandEnd.fill (0);
    for (int k = 1; k <= half - 1; ++k)
    {
        const int b = binBand[(size_t) k];
        if (b < 0)
            continue;
        if (bandEnd[(size_t) b] == 0)
            bandBegin[(size_t) b] = k;
        bandEnd[(size_t) b] = k + 1;
    }

    centreBin.fill (1);
    for (int j = 0; j < numBands; ++j)
    {
        const float scaled = bandCentreHz (j, numBands) * static_cast<float> (frameSize);
        const long k = std::lround (static_cast<double> (scaled) / sampleRate);
        centreBin[(size_t) j] = k <= 0 ? 1 : static_cast<int> (std::min (k, static_cast<long> (half - 1)));
    }

    mappedBands = numBands;
}

//==============================================================================
void LinearPhaseEngine::processSamples (const float* inA, const float* inB, float* outA, float* outB, int n,
                                        float mix, bool nullMode, float transient, PeakDetector& peak) noexcept
{
    const int mask = frameSize - 1;
    int pos = ringPos;

    // Split the run where the ring or the look-ahead position wraps, so every pass below
    // walks plain contiguous spans.
    for (int done = 0; done < n;)
    {
        const int ahead = pos + kLookAhead;
        int len = std::min (n - done, frameSize - pos);
        const int aheadPos = ahead < frameSize ? ahead : ahead - frameSize;
        if (ahead < frameSize)
            len = std::min (len, frameSize - ahead);

        runSamples (inA + done, inB + done, outA + done, outB != nullptr ? outB + done : nullptr, len, pos,
                    dryRing[0].data() + aheadPos, dryRing[1].data() + aheadPos, mix, nullMode, transient, peak);

        done += len;
        pos = (pos + len) & mask;
    }

    ringPos = pos;
    hopCounter += n;
}

namespace
{
/** Moves one channel's samples through its rings and mixes its output: the wet sample leaves
    the accumulator (which is cleared behind it), the dry one leaves the delay line and the
    input takes its place in both the input ring and the delay line. */
template <bool nullMode>
void mixChannel (const float* __restrict x, const float* __restrict factor, float* __restrict ring,
                 float* __restrict accum, float* __restrict dryLine, float* __restrict out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float wet = accum[i];
        const float dry = dryLine[i];
        accum[i] = 0.0f;
        dryLine[i] = x[i];
        ring[i] = x[i];

        const float y = (wet - dry) * factor[i] + dry;
        out[i] = nullMode ? y - dry : y;
    }
}

/** mixChannel with the balance curve: the transient fade returns to the curved dry signal
    (dry + curve), which mix still scales. */
template <bool nullMode>
void mixChannelWithCurve (const float* __restrict x, const float* __restrict factor, const float* __restrict rest,
                          float* __restrict ring, float* __restrict accum, float* __restrict dryLine,
                          float* __restrict curveAccum, float* __restrict out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float wet = accum[i];
        const float dry = dryLine[i];
        const float curve = curveAccum[i];
        accum[i] = 0.0f;
        curveAccum[i] = 0.0f;
        dryLine[i] = x[i];
        ring[i] = x[i];

        const float y = (wet - dry) * factor[i] + dry + curve * rest[i];
        out[i] = nullMode ? y - dry : y;
    }
}
} // namespace

void LinearPhaseEngine::runSamples (const float* inA, const float* inB, float* outA, float* outB, int n, int pos,
                                    const float* aheadA, const float* aheadB, float mix, bool nullMode,
                                    float transient, PeakDetector& peak) noexcept
{
    // Short stretches on the stack: the peak detector runs serially over a stretch first, then
    // the ring traffic and the mix run over it as plain vector loops. The look-ahead samples a
    // stretch reads are never among those it writes (they lie 128 samples ahead, within one
    // hop), so reading them all first changes nothing.
    constexpr int kStretch = 256;
    float xA[kStretch], xB[kStretch], factor[kStretch], rest[kStretch];

    float fast = peak.fast, slow = peak.slow, level = peak.level;

    for (int start = 0; start < n; start += kStretch)
    {
        const int m = std::min (kStretch, n - start);

        // Both inputs are read before anything is written: the block may be processed in
        // place, and a mono block reads channel A for both.
        std::copy (inA + start, inA + start + m, xA);
        std::copy (inB + start, inB + start + m, xB);

        const float* aA = aheadA + start;
        const float* aB = aheadB + start;
        for (int i = 0; i < m; ++i)
        {
            // The stereo peak of the sample that reaches the output kLookAhead samples from now.
            const float p = std::max (std::abs (aB[i]), std::abs (aA[i]));
            rules::trackTransient ({ fast, slow, level }, p, peak.fastCoef, peak.slowCoef, peak.attackCoef, peak.releaseCoef);
            const float f = 1.0f - level * transient;
            factor[i] = f * mix;
        }

        const int at = pos + start;
        if (curveTail > 0)
        {
            // What the fade leaves of the curve: mix - factor.
            for (int i = 0; i < m; ++i)
                rest[i] = mix - factor[i];
            auto run = nullMode ? mixChannelWithCurve<true> : mixChannelWithCurve<false>;
            run (xA, factor, rest, inputRing[0].data() + at, outputAccum[0].data() + at, dryRing[0].data() + at,
                 dryCurveAccum[0].data() + at, outA + start, m);
            if (outB != nullptr)
                run (xB, factor, rest, inputRing[1].data() + at, outputAccum[1].data() + at, dryRing[1].data() + at,
                     dryCurveAccum[1].data() + at, outB + start, m);
            else
                std::fill (dryCurveAccum[1].data() + at, dryCurveAccum[1].data() + at + m, 0.0f);
            curveTail = std::max (curveTail - m, 0);
        }
        else
        {
            auto run = nullMode ? mixChannel<true> : mixChannel<false>;
            run (xA, factor, inputRing[0].data() + at, outputAccum[0].data() + at, dryRing[0].data() + at, outA + start, m);
            if (outB != nullptr)
                run (xB, factor, inputRing[1].data() + at, outputAccum[1].data() + at, dryRing[1].data() + at, outB + start, m);
        }
        if (outB == nullptr)
        {
            // Channel B's rings still follow its input (channel A's samples) for the analysis.
            float* ringB = inputRing[1].data() + at;
            float* accB = outputAccum[1].data() + at;
            float* dryB = dryRing[1].data() + at;
            std::copy (xB, xB + m, ringB);
            std::copy (xB, xB + m, dryB);
            std::fill (accB, accB + m, 0.0f);
        }
    }

    peak.fast = fast;
    peak.slow = slow;
    peak.level = level;
}

//==============================================================================
void LinearPhaseEngine::processHop (int numBands, float transient, const HopDetectors& d) noexcept
{
    hopCounter = 0;

    if (! prepared)
        return;

    numBands = std::max (std::min (numBands, mappedBands), 0);

    const int size = frameSize;
    const auto sizeIndex = (size_t) (order - kMinOrder);
    const float* window = windows[sizeIndex].data();
    const float* synthesis = synthesisScales[sizeIndex].data();

    // ringPos is the oldest sample: the frame is [ringPos, size) followed by [0, ringPos).
    const int tail = size - ringPos;

    std::array<float, kMaxBands> power[2];

    for (size_t c = 0; c < 2; ++c)
    {
        const float* ring = inputRing[c].data();
        float* frame = fftw->frame[c];

        for (int i = 0; i < tail; ++i)
            frame[i] = ring[ringPos + i] * window[i];
        for (int i = 0; i < ringPos; ++i)
            frame[tail + i] = ring[i] * window[tail + i];

        fftwf_execute_dft_r2c (fftw->forward[sizeIndex], frame, fftw->spectrum[c]);

        // Power of every bin, as one vector loop.
        const float* spectrum = &fftw->spectrum[c][0][0];
        float* binPower = binPowers[c].data();
        for (int k = 0; k < size / 2; ++k)
            binPower[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    }

    // Band powers: each band's bins summed in ascending order, a band without bins measured
    // from its centre bin. The sums are serial chains of additions; running both channels of
    // two neighbouring bands side by side keeps four of them in flight.
    const float* binPowerA = binPowers[0].data();
    const float* binPowerB = binPowers[1].data();
    auto bandSum = [&] (int b, int from, float& accA, float& accB) {
        for (int k = from; k < bandEnd[(size_t) b]; ++k)
        {
            accA = binPowerA[k] + accA;
            accB = binPowerB[k] + accB;
        }
    };

    for (int b = 0; b < numBands; b += 2)
    {
        const int b1 = std::min (b + 1, numBands - 1);
        const int begin0 = bandBegin[(size_t) b], begin1 = bandBegin[(size_t) b1];
        const int common = b1 == b ? 0 : std::min (bandEnd[(size_t) b] - begin0, bandEnd[(size_t) b1] - begin1);

        float a0 = 0.0f, c0 = 0.0f, a1 = 0.0f, c1 = 0.0f;
        for (int i = 0; i < common; ++i)
        {
            a0 = binPowerA[begin0 + i] + a0;
            c0 = binPowerB[begin0 + i] + c0;
            a1 = binPowerA[begin1 + i] + a1;
            c1 = binPowerB[begin1 + i] + c1;
        }
        bandSum (b, begin0 + common, a0, c0);
        power[0][(size_t) b] = a0;
        power[1][(size_t) b] = c0;
        if (b1 != b)
        {
            bandSum (b1, begin1 + common, a1, c1);
            power[0][(size_t) b1] = a1;
            power[1][(size_t) b1] = c1;
        }
    }

    for (int b = 0; b < numBands; ++b)
    {
        const auto bs = (size_t) b;
        if (bandBegin[bs] >= bandEnd[bs])
        {
            power[0][bs] = binPowerA[centreBin[bs]];
            power[1][bs] = binPowerB[centreBin[bs]];
        }
    }

    const float norm = 4.0f / (static_cast<float> (size) * static_cast<float> (size));

    for (size_t c = 0; c < 2; ++c)
    {
        float total = 0.0f;
        for (int b = 0; b < numBands; ++b)
            total += power[c][(size_t) b];

        const auto& ch = d.channels[c];
        rules::trackTransient ({ *ch.wideFast, *ch.wideSlow, *ch.wideTransient }, std::sqrt (total * norm),
                               d.wideFastCoef, d.wideSlowCoef, d.transientAttackCoef, d.transientReleaseCoef);
    }

    for (int j = 0; j < numBands; ++j)
    {
        const auto s = (size_t) j;
        const float p[2] = { power[0][s] * norm, power[1][s] * norm };

        for (size_t c = 0; c < 2; ++c)
            rules::powerEnvelope (d.channels[c].bandPower[s], p[c], d.attackCoef[s], d.releaseCoef[s]);
        for (size_t c = 0; c < 2; ++c)
            rules::smoothGate (d.channels[c].gateSmooth[s], d.channels[c].gate[s], d.gateCoef);
        for (size_t c = 0; c < 2; ++c)
        {
            const auto& ch = d.channels[c];
            rules::trackTransient ({ ch.bandFast[s], ch.bandSlow[s], ch.bandTransient[s] }, std::sqrt (p[c]),
                                   d.fastCoef[s], d.slowCoef[s], d.transientAttackCoef, d.transientReleaseCoef);
        }
        for (size_t c = 0; c < 2; ++c)
            rules::smoothGain (d.channels[c].smoothGain[s], d.channels[c].targetGain[s], d.gainSmoothCoef);
    }

    if (curveOn)
        curveTail = size;
    curveFrameParity ^= 1;

    for (size_t c = 0; c < 2; ++c)
    {
        const auto& ch = d.channels[c];
        float* spectrum = &fftw->spectrum[c][0][0];

        if (curveOn)
            addDryCurveFrame (c, (int) sizeIndex, (size_t) curveFrameParity == c);

        // Each band's bins times the band's applied gain; DC, Nyquist and the bins outside
        // 20 Hz...20 kHz stay as they are.
        for (int j = 0; j < numBands; ++j)
        {
            const auto s = (size_t) j;
            const float prot = rules::transientProtection (transient, *ch.wideTransient, d.lowBandWeight[s], ch.bandTransient[s]);
            const float g = rules::appliedGain (ch.smoothGain[s], ch.gateSmooth[s], prot);
            float* bins = spectrum + 2 * bandBegin[s];
            const int count = 2 * (bandEnd[s] - bandBegin[s]);
            for (int k = 0; k < count; ++k)
                bins[k] *= g;
        }

        float* frame = fftw->frame[c];
        fftwf_execute_dft_c2r (fftw->inverse[sizeIndex], fftw->spectrum[c], frame);

        float* acc = outputAccum[c].data();
        for (int i = 0; i < tail; ++i)
            acc[ringPos + i] = frame[i] * synthesis[i] + acc[ringPos + i];
        for (int i = 0; i < ringPos; ++i)
            acc[i] = frame[tail + i] * synthesis[tail + i] + acc[i];
    }
}

void LinearPhaseEngine::addDryCurveFrame (size_t c, int sizeIndex, bool dryFrame) noexcept
{
    // The curve on the frame the band gains then scale: it reaches every bin, the ones no band
    // covers included. On this channel's turn the same pass makes (curve - 1) x the dry frame,
    // which goes back in time and is overlap-added: the curved dry signal minus the dry one.
    const int size = frameSize;
    float* spectrum = &fftw->spectrum[c][0][0];
    const float* curve = curveGains.data();
    if (! dryFrame)
    {
        for (int k = 0; k <= size / 2; ++k)
        {
            const float g = curve[k];
            spectrum[2 * k] = spectrum[2 * k] * g;
            spectrum[2 * k + 1] = spectrum[2 * k + 1] * g;
        }
        return;
    }

    float* curveSpectrum = &fftw->curveSpectrum[c][0][0];
    for (int k = 0; k <= size / 2; ++k)
    {
        const float g = curve[k];
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        curveSpectrum[2 * k] = re * (g - 1.0f);
        curveSpectrum[2 * k + 1] = im * (g - 1.0f);
        spectrum[2 * k] = re * g;
        spectrum[2 * k + 1] = im * g;
    }

    float* frame = fftw->curveFrame[c];
    fftwf_execute_dft_c2r (fftw->inverse[(size_t) sizeIndex], fftw->curveSpectrum[c], frame);

    // Every other frame at 75 % overlap is a 50 % overlap, where the square-root Hann pair sums
    // to 1 rather than 2: twice the synthesis scale (a power of two, so exact).
    const float* synthesis = synthesisScales[(size_t) sizeIndex].data();
    float* acc = dryCurveAccum[c].data();
    const int tail = size - ringPos;
    for (int i = 0; i < tail; ++i)
        acc[ringPos + i] = 2.0f * (frame[i] * synthesis[i]) + acc[ringPos + i];
    for (int i = 0; i < ringPos; ++i)
        acc[i] = 2.0f * (frame[tail + i] * synthesis[tail + i]) + acc[i];
}
} // namespace orbane
