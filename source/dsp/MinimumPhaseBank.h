#pragma once

// The minimum-phase filter bank: one band-pass biquad per band and channel, the detectors that
// follow each band output, a 128-sample look-ahead delay and the parallel correction that adds
// (applied gain - 1) times each delayed band to the delayed dry signal.
//
// Storage is fixed and laid out across bands: all bands' coefficients side by side, all bands'
// filter states side by side, and one delay-line row per sample position holding that sample of
// every band. Four bands run in the four lanes of one SSE register (eight in an AVX register
// where the processor has it), each lane doing exactly the scalar arithmetic of the rules in DetectorRules.h (same operands, same order, no fused
// multiply-add), so the output is bit-identical to running the bands one after another; the sum
// over bands keeps its band order.
//
// The detector state the bank updates lives with its owner (the linear-phase engine and the
// target-shape update read and write the same arrays); the bank works on views of it.

#include "BandMath.h"

#include <array>

namespace orbane
{
class MinimumPhaseBank
{
public:
    /** Lanes of the bank's own storage, per channel: one per band of the largest band count.
        This is not a per-band array size (those hold orbane::kMaxBands slots); the detector
        arrays the bank reads and writes are that wide, so they cover every lane. */
    static constexpr int kLanes = kMaxBandCount;
    static constexpr int kDelay = 128;
    static constexpr int kChunk = 64;
    static_assert (kLanes % 8 == 0 && kChunk % 4 == 0, "band groups must tile the lanes");
    static_assert (kLanes <= kMaxBands, "the detector arrays the bank works on must cover every lane");
    static_assert ((kDelay & (kDelay - 1)) == 0, "the delay position wraps with a mask");

    /** Per-channel views of the detector state and per-block detector inputs (index 0 = A, 1 = B). */
    struct Detectors
    {
        float* bandPower[2] {};
        float* gateSmooth[2] {};
        float* bandFast[2] {};
        float* bandSlow[2] {};
        float* bandTransient[2] {};
        float* smoothGain[2] {};
        const float* gate[2] {};
        const float* targetGain[2] {};
        float* wideFast[2] {};
        float* wideSlow[2] {};
        float* wideTransient[2] {};

        // Per-band, per-sample coefficients shared by both channels.
        const float* attackCoef = nullptr;
        const float* releaseCoef = nullptr;
        const float* fastCoef = nullptr;
        const float* slowCoef = nullptr;
        const float* lowBandWeight = nullptr;
    };

    /** The per-block scalar inputs. */
    struct BlockSettings
    {
        float gateAttackCoef = 0.0f, gateReleaseCoef = 0.0f;
        float wideFastCoef = 0.0f, wideSlowCoef = 0.0f;
        float transientAttackCoef = 0.0f, transientReleaseCoef = 0.0f;
        float gainSmoothCoef = 0.0f;
        float transientAmount = 0.0f;
        float mix = 1.0f;
        bool nullMode = false;
    };

    MinimumPhaseBank() noexcept;

    /** Binds the detector state the bank reads and updates; the arrays must outlive the bank. */
    void attach (const Detectors& views) noexcept { detectors = views; }

    /** Designs the band-passes of bands 0...N-1 for the sample rate and zeroes their filter states. */
    void design (double sampleRate, int numBands);

    /** Zeroes every filter state; coefficients are kept. */
    void resetFilterStates() noexcept;

    /** Zeroes the band and dry delay lines and the delay position. */
    void clearDelayLines() noexcept;

    /** Runs n samples of both analysis channels; outB may be null (mono). in and out may not overlap.
        The bank works in chunks of kChunk samples counted from the last clearDelayLines(): the
        curve steps once per chunk, whatever n is, so the output does not depend on how the
        caller cuts its blocks. */
    void process (const float* inA, const float* inB, float* outA, float* outB, int n, int numBands,
                  const BlockSettings& settings) noexcept;

    /**
        Sets the balance curve's static values of every band (bands 0...numBands-1; the rest are
        0): each band's delayed signal times now[j], and the same signal one sample older times
        older[j], are added to the correction, with no gate, range or transient protection
        (MinimumPhaseCurveFit makes them). The change ramps linearly over about 20 ms, in steps
        of one chunk, unless snap is set. All zero leaves the bank exactly as without one.
    */
    void setCurveValues (const float* now, const float* older, int numBands, bool snap) noexcept;

    /** A curve change under way (ramp or warm-up) completes at once. */
    void finishCurveChange() noexcept;

    /** True while a curve change is still ramping. */
    bool curveRamping() const noexcept { return curveRampDone < curveRampChunks; }

    /** The curve values band j applies now. */
    float curveValue (int j) const noexcept { return curveNow[0][(size_t) j]; }
    float curveOlderValue (int j) const noexcept { return curveNow[1][(size_t) j]; }

    /** Band-pass coefficient k (b0, b1, b2, a1, a2, normalised by a0) of a band. */
    float coefficient (int band, int k) const noexcept { return coeffs[(size_t) k][(size_t) band]; }


    /** Whether the wider (AVX) kernel may run when the processor has it; on by default. Both
        kernels give the same output bit for bit; tests switch to compare them. */
    void allowWideVectors (bool allowed) noexcept;
    bool usesWideVectors() const noexcept { return wideVectors; }

private:
    void processChunk (const float* inA, const float* inB, float* outA, float* outB, int len, int numBands,
                       const BlockSettings& settings, bool chunkStarts) noexcept;

    using Lanes = std::array<float, kLanes>;

    /** One chunk further along a curve change in progress (the caller checks that one is). */
    void stepCurveRamp() noexcept;
    void startCurveChange (bool snap) noexcept;

    Detectors detectors;
    bool wideVectors = false;

    // The balance curve: the values applied now (for the delayed sample and the one before),
    // and the ramp from curveFrom to curveTo.
    alignas (32) std::array<Lanes, 2> curveNow {};
    std::array<Lanes, 2> curveFrom {}, curveTo {};
    // Each band's delayed sample of the last step, per channel (the curve's older tap). Kept
    // only while the curve is on; when it comes on, one chunk runs with the curve at zero to
    // fill it before the values move (unless the delay lines were just cleared: then it holds
    // the zeros they hold).
    alignas (32) std::array<Lanes, 2> lastDelayed {};
    bool lastDelayedKnown = true;
    bool curveWarmUp = false, curveSnapAfterWarmUp = false;
    alignas (32) static constexpr Lanes zeroCurve {};
    int curveRampChunks = 0, curveRampDone = 0, curveRampLength = 1;
    bool curveOn = false;
    bool warmUpChunk = false; // the chunk in progress runs with the curve at zero
    int chunkFill = 0;        // samples into the chunk in progress

    // b0, b1, b2, a1, a2 of every band.
    alignas (32) std::array<Lanes, 5> coeffs {};
    // Transposed direct form II state of every band: [channel][s0, s1].
    alignas (32) std::array<std::array<Lanes, 2>, 2> filterState {};
    // One row per delay position: all bands of channel A, then all bands of channel B.
    alignas (32) std::array<std::array<Lanes, 2>, kDelay> bandDelay {};
    std::array<std::array<float, kDelay>, 2> dryDelay {};
    int delayPos = 0;

    // Per-chunk scratch: broadband transient levels per sample, one band group's corrections
    // per sample (up to eight bands a row), and the running sums over bands per sample.
    alignas (32) std::array<std::array<float, kChunk>, 2> wideLevel {};
    alignas (32) std::array<std::array<float, kChunk * 8>, 2> groupTerms {};
    alignas (32) std::array<std::array<float, kChunk>, 2> bandSum {};
};
} // namespace orbane
