#pragma once

// The linear-phase correction engine: square-root Hann frames at 75 % overlap, band powers
// measured once per hop, every bin scaled by its band's applied gain (real, zero phase),
// overlap-add, and a look-ahead peak detector on the dry signal that fades the correction
// around onsets.
//
// The transforms are FFTW's single-precision real transforms, planned for all three frame
// sizes in prepare(). Everything the audio thread touches afterwards (setOrder, setBands,
// reset, processSamples, processHop) works over storage made there: no allocation, no lock.
// The detector state is not owned here: the block driver shares it with the minimum-phase
// engine and hands the engine views of it.

#include "BalanceCurve.h"
#include "BandMath.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

namespace orbane
{
/** Views of one channel's per-band detector state (kMaxBands slots each) and its broadband detector. */
struct HopChannelState
{
    float* bandPower = nullptr;
    float* gateSmooth = nullptr;
    const float* gate = nullptr;
    float* bandFast = nullptr;
    float* bandSlow = nullptr;
    float* bandTransient = nullptr;
    float* smoothGain = nullptr;
    const float* targetGain = nullptr;
    float* wideFast = nullptr;
    float* wideSlow = nullptr;
    float* wideTransient = nullptr;
};

/** Everything one hop reads and updates besides the spectrum: both channels' state and the hop-rate coefficients. */
struct HopDetectors
{
    std::array<HopChannelState, 2> channels;

    const float* attackCoef = nullptr; // per band, hop rate
    const float* releaseCoef = nullptr;
    const float* fastCoef = nullptr;
    const float* slowCoef = nullptr;
    const float* lowBandWeight = nullptr;

    float gateCoef = 0.0f;
    float wideFastCoef = 0.0f, wideSlowCoef = 0.0f;
    float transientAttackCoef = 0.0f, transientReleaseCoef = 0.0f;
    float gainSmoothCoef = 0.0f;
};

/** The look-ahead stereo peak detector, run per sample, with its per-sample coefficients. */
struct PeakDetector
{
    float& fast;
    float& slow;
    float& level;
    float fastCoef, slowCoef, attackCoef, releaseCoef;
};

class LinearPhaseEngine
{
public:
    static constexpr int kMinOrder = 12;
    static constexpr int kMaxOrder = 14;
    static constexpr int kMaxSize = 1 << kMaxOrder;
    static constexpr int kNumSizes = kMaxOrder - kMinOrder + 1;
    /** How far ahead of the output the peak detector looks, in samples. */
    static constexpr int kLookAhead = 128;

    LinearPhaseEngine();
    ~LinearPhaseEngine();
    LinearPhaseEngine (const LinearPhaseEngine&) = delete;
    LinearPhaseEngine& operator= (const LinearPhaseEngine&) = delete;

    /** Makes the plans, windows, rings and buffers for every frame size, once; later calls do nothing.
        Allocates and takes the process-wide planner lock: call it from the main thread only. */
    void prepare();
    bool isPrepared() const noexcept { return prepared; }

    /** Selects frame size 2^order (limited to 12...14) and empties the rings and hop position. */
    void setOrder (int order) noexcept;

    /** Maps every bin to its band for numBands bands at the sample rate (the current frame size). */
    void setBands (int numBands, double sampleRate) noexcept;

    /** Empties the rings and restarts the hop position; frame size and band map stay. */
    void reset() noexcept;

    /** The lock around FFTW's planner (making and destroying plans), which is not thread-safe;
        every such call in this program takes it. Executing a plan needs no lock. */
    static std::mutex& plannerMutex();

    int size() const noexcept { return frameSize; }
    int hopSize() const noexcept { return hop; }

    /** Band of bin k (0...size/2), or -1 for bins outside every band (DC, Nyquist, below 20 Hz, from 20 kHz). */
    int binToBand (int k) const noexcept { return binBand[(size_t) k]; }
    /** The bin nearest to band j's centre, which measures the band when no bin falls into it. */
    int bandCentreBin (int j) const noexcept { return centreBin[(size_t) j]; }

    /** Samples that can run before the next hop is due (1...hopSize). */
    int samplesUntilHop() const noexcept { return hop - hopCounter; }
    bool hopDue() const noexcept { return hopCounter >= hop; }

    /** Runs n samples, n <= samplesUntilHop(), in place if the caller wishes: inB may equal inA (mono),
        outB may be null (nothing written for B). Each output sample is dry + (wet - dry) * factor,
        factor = (1 - peak level * transient) * mix, without the dry term in null mode. */
    void processSamples (const float* inA, const float* inB, float* outA, float* outB, int n,
                         float mix, bool nullMode, float transient, PeakDetector& peak) noexcept;

    /** Processes the frame that ends at the current sample: analysis, detectors, spectral gains and
        overlap-add for bands 0...numBands-1. Call it when hopDue(). */
    void processHop (int numBands, float transient, const HopDetectors& detectors) noexcept;

    /**
        Sets the balance curve, scaled by amount (0...1), for the frames from the next hop on:
        every bin of those frames, DC and the bins outside 20 Hz...20 kHz included, is scaled by
        the curve's gain at its frequency. The transient fade does not reach it: the dry signal
        the fade returns to is passed through the same curve: every other frame of a channel,
        at 50 % overlap, one more inverse transform per hop while the curve is not flat, the
        channels taking turns. A flat curve or amount 0 leaves the engine
        exactly as without one. Changes cross-fade over one frame, as every frame's gains do.
        Real time; rebuilds the per-bin table for the current frame size.
    */
    void setCurve (const BalanceCurve& curve, float amount, double sampleRate) noexcept;

    /** Whether the frames now being made carry a curve. */
    bool curveActive() const noexcept { return curveOn; }

    /** The curve's linear gain at bin k (0...size/2) of the current table. */
    float curveBinGain (int k) const noexcept { return curveGains[(size_t) k]; }

private:
    struct FftwState;

    void runSamples (const float* inA, const float* inB, float* outA, float* outB, int n, int pos,
                     const float* aheadA, const float* aheadB, float mix, bool nullMode, float transient,
                     PeakDetector& peak) noexcept;
    void addDryCurveFrame (size_t channel, int sizeIndex, bool dryFrame) noexcept;

    FftwState* fftw = nullptr;
    bool prepared = false;

    int order = kMinOrder, frameSize = 1 << kMinOrder, hop = frameSize / 4;
    int ringPos = 0, hopCounter = 0;

    // Per frame size: the analysis window, and the synthesis window with the overlap-add
    // normalisation and the inverse transform's 1/size folded in.
    std::array<std::vector<float>, kNumSizes> windows, synthesisScales;

    // Rings of the current frame size (capacity kMaxSize), channel A then B.
    std::array<std::vector<float>, 2> inputRing, outputAccum, dryRing;

    // The balance curve: the linear gain of every bin (size/2 + 1 of them), whether frames
    // carry it, and per channel the overlap-added (curve - 1) x dry frames, which the mix adds
    // to the dry signal. curveTail counts the samples that ring may still hold after the last
    // frame with a curve.
    std::vector<float> curveGains;
    std::array<std::vector<float>, 2> dryCurveAccum;
    bool curveOn = false;
    int curveTail = 0;
    int curveFrameParity = 0; // the channel whose dry frame goes through the curve this hop

    std::vector<int> binBand;
    std::array<std::vector<float>, 2> binPowers; // |X|^2 of each bin of the current hop, per channel
    std::array<int, kMaxBands> centreBin {};
    // Bins of band b: [bandBegin[b], bandEnd[b]); bands are contiguous because the map is monotonic.
    std::array<int, kMaxBands> bandBegin {}, bandEnd {};
    int mappedBands = 0;
};
} // namespace orbane
