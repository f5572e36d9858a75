#pragma once

// The balancer core: everything between the parameters and the audio, with no plug-in host in
// it. It owns the detectors, the target-shape cache, the correction step, both engines and the
// configuration in force, and publishes the band display values. The processor drives it once
// per host block; the assistant and the benchmark drive it directly.
//
// Whatever the block, the work runs on a fixed grid of 64-sample chunks counted from the
// engine's start (prepare, reset, a new configuration): the settings are read, the detector
// coefficients and gains computed, the curve and Gain Match stepped once per chunk, and in
// minimum phase the update follows every chunk. A block that ends inside a chunk leaves it to
// the next block, which goes on with the settings the chunk began with. So for fixed settings
// the output is the same, bit for bit, whatever the block sizes. Only the display is published
// once per block, after the last update in it.
//
//   prepare (sampleRate, maxBlock, params)   on a non-audio thread; may allocate
//   process (channels, n, params)             in place, real time: no allocation, no lock
//
// The parameters are read through a ParameterView, all of them once at a chunk's start: its
// settings (BlockParams) and what its update reads (the target shape, threshold, knee, trim;
// the update follows the chunk in minimum phase and the hop at its end in linear phase). A
// change made during a chunk takes effect with the next one.

#include "BalanceCurve.h"
#include "BandDetectors.h"
#include "BandMath.h"
#include "CorrectionStep.h"
#include "DisplayState.h"
#include "GainMatch.h"
#include "LinearPhaseEngine.h"
#include "MinimumPhaseBank.h"
#include "MinimumPhaseCurveFit.h"
#include "MinimumPhaseCurveFitWorker.h"
#include "Parameters.h"
#include "TargetShape.h"

#include <array>
#include <atomic>
#include <vector>

namespace orbane
{
/** Band count from the raw `bands` value: truncated, then limited to 4...128 (NaN gives 4). */
int decodeBandCount (float v) noexcept;

/** FFT order from the raw `fftsize` choice index: 12 + trunc (index) limited to 12...14. */
int decodeFftOrder (float v) noexcept;

/** The settings of one chunk, read once at its start. */
struct BlockParams
{
    int numBands = 32;
    bool linear = true;
    int fftOrder = 12;
    bool bypass = false;
    float thresholdDb = -24.0f;
    float kneeDb = 0.0f;
    float mix = 1.0f;       // 0 when bypassed
    bool nullMode = false;  // off when bypassed
    float attackMs = 40.0f; // at least 0.1
    float releaseMs = 100.0f; // at least 1
    float transientReleaseMs = 250.0f; // at least 20
    float coeffSmoothMs = 300.0f;
    float transient = 0.6f;
    float curveAmount = 1.0f; // the balance curve's scale, 0...1
    bool gainMatch = false;

    static BlockParams read (const ParameterView& p) noexcept;
};

class Balancer
{
public:
    static constexpr int kMinFftOrder = LinearPhaseEngine::kMinOrder;
    static constexpr int kMaxFftOrder = LinearPhaseEngine::kMaxOrder;
    static constexpr int kIirDelay = MinimumPhaseBank::kDelay;
    static constexpr int kReservedBlock = 16384;
    static constexpr int kMaxBlockSize = 1 << 20; // the largest block a host may announce
    /** The driver's chunk: parameters, detector coefficients, gains, the curve and Gain Match
        step once per this many samples, counted from the engine's start, whatever the block. */
    static constexpr int kChunk = MinimumPhaseBank::kChunk;

    using Lanes = std::array<float, kMaxBands>;
    using AtomicLanes = std::array<std::atomic<float>, kMaxBands>;

    Balancer();

    /** Builds both engines for this rate and the configuration the parameters ask for, clears
        the engines' history and makes room for blocks of up to maxBlock samples (at least
        16384, at most 2^20). May allocate. */
    void prepare (double sampleRate, int maxBlock, const ParameterView& params);

    /** Back to silence: detectors, correction, both engines' history. */
    void reset() noexcept;

    /**
        The engine starts over, as the host's transport starts playing: everything that depends
        on what played before is as after prepare (detectors, both engines' history, the chunk
        grid, Gain Match's meter and gain), while the configuration and the balance curve in
        force are kept as they are (a curve change under way completes at once). Real time: no
        allocation, no lock.
    */
    void startOver() noexcept;

    /**
        Processes one block in place: channels[0] (A) and, when numChannels >= 2, channels[1] (B);
        a mono block feeds A into B's analysis. Band count, engine and FFT size changes rebuild
        first (latencySamples() then tells the new latency). A block longer than prepared comes
        out silent. A non-finite input sample (channels A and B) is taken as 0 and written back
        as 0; nothing is reset for it. Non-finite output (from state gone bad) comes out as 0
        and clears the history.
    */
    void process (float* const* channels, int numChannels, int numSamples, const ParameterView& params) noexcept;

    /**
        Sets the balance curve (limited to +-12 dB a point). Call it from one thread other than
        the audio thread (the message thread); the audio thread takes the curve up at its next
        block, lock-free, and ramps to it over about 20 ms (in linear phase: over one frame),
        or applies it at once with snap (after a state load). Before the first block after
        prepare it applies at once either way.
    */
    void setCurve (const BalanceCurve& curve, bool snap = false) noexcept { sharedCurve.publish (curve, snap); }

    /** The curve last set, read on the thread that sets it. */
    const BalanceCurve& curve() const noexcept { return sharedCurve.current(); }

    /**
        Where the minimum-phase engine fits the curve to its bank. Without a worker (the
        default) process() fits it in the block that takes the change up, so a render is the
        same every time. With one, process() posts the fit to the worker and keeps the values
        in force until the worker's result for the current band count and sample rate comes
        back (after a band-count or rate change it runs without the curve meanwhile); the
        audio thread then does none of the fit's work. Call it on the audio thread between
        blocks, or before processing starts; the worker must outlive its use here.
    */
    void setCurveFitWorker (MinimumPhaseCurveFitWorker* worker) noexcept;

    /** How many curve fits process() ran itself (without a worker) since construction. */
    int curveFitsInProcess() const noexcept { return fitsInProcess; }
    /** True while a fit posted to the worker has not come back. */
    bool curveFitPending() const noexcept { return pendingFit != 0; }

    /** Latency of the engine in force; before prepare, of the engine the parameters select. */
    int latencySamples() const noexcept { return activeLinearPhase ? fftSize : kIirDelay; }
    static int latencyFor (const ParameterView& params) noexcept;

    bool isPrepared() const noexcept { return linearPhase.isPrepared(); }
    /** Samples of the chunk in progress already processed (0 when the next sample starts one). */
    int samplesIntoChunk() const noexcept { return chunkFill; }
    int maxBlock() const noexcept { return maxBlockSize; }

    /** Publishing the display values costs about as much as the update itself; a balancer with
        no display to feed (the assistant's renders) may switch it off. On by default. */
    void setPublishDisplay (bool on) noexcept { publishing = on; }

    //==============================================================================
    // Configuration in force.
    double sampleRate() const noexcept { return currentSampleRate; }
    int bandCount() const noexcept { return activeBands; }
    bool linearPhaseActive() const noexcept { return activeLinearPhase; }
    int fftOrderActive() const noexcept { return fftOrder; }
    int frameSize() const noexcept { return fftSize; }
    int hop() const noexcept { return hopSize; }

    //==============================================================================
    // Steps of process(), usable one by one (tests, benchmark).
    void updateDetectorCoeffs (int numBands, float attackMs, float releaseMs) noexcept;
    void computeBlockGains (int numBands, float thresholdDb, float kneeDb, const ParameterView& params) noexcept;
    /** The update step: target shape, correction ratios and (when publishing) the display. The
        driver runs the first two per update and publishes once per block. */
    void update (int numBands, const ParameterView& params) noexcept;

    //==============================================================================
    // State shared with other threads: per-band depth offsets (written by a state load, read
    // by the gain computer) and the published display values.
    AtomicLanes depthA, depthB;
    DisplayState display;

    //==============================================================================
    // DSP state, readable for inspection.
    const BandDetectors& detectorState() const noexcept { return detectors; }
    BandDetectors& detectorState() noexcept { return detectors; }
    const TargetShapeCache& targetShape() const noexcept { return shape; }
    const Lanes& correction() const noexcept { return correctionRatio; }
    float meanBandAmplitude() const noexcept { return meanBandAmp; }
    const LinearPhaseEngine& linearEngine() const noexcept { return linearPhase; }
    MinimumPhaseBank& minimumPhaseEngine() noexcept { return minimumPhase; }
    const MinimumPhaseBank& minimumPhaseEngine() const noexcept { return minimumPhase; }
    /**
        Gain Match at a switch of settings (an A/B slot), from the thread that sets the curve:
        the audio thread starts the gain from `db` at its next block and the window restarts
        (NaN: the gain goes on from where it is). Lock-free.
    */
    void startGainMatchFrom (float db) noexcept;
    /** The gain Gain Match last settled on since the last startGainMatchFrom, or NaN (read on
        the thread that calls startGainMatchFrom). */
    float settledGainMatchDb() const noexcept;

    /** Gain Match: the gain it applied at the end of the last block, and its state. */
    float gainMatchDb() const noexcept { return gainMatch.appliedGainDb(); }
    const GainMatch& gainMatchState() const noexcept { return gainMatch; }

private:
    void setupFFT (int order) noexcept;
    void rebuildIIR (int numBands);
    void processLinear (float* a, float* b, int n, int numBands, const BlockParams& bp) noexcept;
    void processMinimum (float* a, float* b, int n, int numBands, const BlockParams& bp) noexcept;
    void beginChunk (const ParameterView& params) noexcept;
    void updateCorrection (int numBands) noexcept;
    void publishDisplayValues (int numBands, const ParameterView& params) noexcept;
    void processPiece (float* const* channels, int numChannels, int offset, int n) noexcept;
    void resetDetectors() noexcept;
    void copyDry (const float* chA, const float* chB, int n) noexcept;
    void clearEngineHistory() noexcept;
    void takeUpCurve (float amount) noexcept;
    /** The engine starts over: its curve table is rebuilt and applies at once, without a ramp. */
    void restartCurve() noexcept
    {
        curveStale = true;
        curveSnap = true;
    }
    void applyCurveToBank (int numBands) noexcept;
    void postCurveFit (int numBands) noexcept;
    void collectCurveFit (int numBands) noexcept;

    double currentSampleRate = 44100.0;
    int activeBands = 0;
    bool activeLinearPhase = false;
    int fftOrder = 12, fftSize = 4096, hopSize = 1024;
    int activeFftOrder = -1;
    int maxBlockSize = kReservedBlock;
    bool publishing = true;

    // The chunk in progress: samples done, the settings it began with, whether Gain Match runs
    // in it. An update since the display was last published; Gain Match ran in the block.
    int chunkFill = 0;
    BlockParams chunkParams;
    // What the updates of the chunk read: the target shape, threshold, knee and trim.
    struct UpdateSettings
    {
        TargetShapeSettings shape;
        CorrectionSettings correction;
        static UpdateSettings read (const ParameterView& params) noexcept;
    };
    UpdateSettings chunkUpdate;
    bool chunkMatching = false;
    bool updatedSincePublish = false;
    bool gainMatchRan = false;

    BandDetectors detectors;
    TargetShapeCache shape;
    Lanes correctionRatio;
    float meanBandAmp = 0.0f;

    MinimumPhaseBank minimumPhase;
    LinearPhaseEngine linearPhase;
    std::array<std::vector<float>, 2> dry; // the minimum-phase engine's dry copy

    // The balance curve: handed over by another thread, taken up at block starts. A change of
    // curve, amount or configuration marks it stale; the engine in force then rebuilds its
    // table (linear phase at the next hop, minimum phase at once or after a ramp in progress).
    SharedBalanceCurve sharedCurve;
    BalanceCurve curveInForce;
    std::uint32_t curveSeen = 0;
    float curveAmountInForce = 1.0f;
    bool curveStale = true;
    bool curveSnap = true;
    MinimumPhaseCurveFit curveFit;
    Lanes bandCurveNow {}, bandCurveOlder {};
    int fitsInProcess = 0;
    // The fit off the audio thread: the serial of the job awaited (0: none), the last serial
    // posted, the last one before the bank restarted (older results are dropped), and the band
    // count and rate of the values the bank holds.
    MinimumPhaseCurveFitWorker* fitWorker = nullptr;
    std::uint32_t pendingFit = 0, lastPostedFit = 0, fitFloor = 0;
    int bankCurveBands = -1;
    double bankCurveRate = 0.0;

    // Gain Match runs after the engine on the block's input, copied into `dry` first.
    GainMatch gainMatch;
    // Hand-over at a slot switch: a start gain, and the settled gain it published, each with
    // the number of the switch in the upper 32 bits and the float's bits in the lower.
    // Nothing settled yet: a number no switch has.
    std::atomic<std::uint64_t> gainMatchStart { 0 }, gainMatchSettledAt { ~std::uint64_t { 0 } };
    std::uint32_t gainMatchSwitches = 0; // the setting thread's count
    std::uint32_t gainMatchSwitchSeen = 0; // the audio thread's
    void takeGainMatchStart() noexcept;
};
} // namespace orbane
