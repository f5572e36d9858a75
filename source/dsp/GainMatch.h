#pragma once

// Gain Match: a gain after the correction and the mix that keeps the output's loudness at the
// input's, so that a comparison in the host (bypass, another setting) is heard at equal loudness.
//
// Both sides are measured before the gain, so the gain never feeds back into its own measure:
// K-weighted loudness (the broadcast loudness meter's weighting) of the input, aligned to the
// output by the engine's latency, and of the output, in 100 ms blocks. The last 30 blocks that
// count form a sliding 3 s window; within it a block is left out when the input is more than
// 10 LU under the window's mean, and a block does not count at all when its input is below
// -70 LUFS, while bypass or null is on, or while the engine starts over (its output is silent
// for one latency). So the gain holds through silence and while nothing is measured.
//
// The gain glides toward the measured difference in dB with a one-second time constant, limited
// to +-12 dB, and holds still while blocks do not count; after prepare, and when switched on, it
// starts from 0 dB, and switched off it glides back to 0 dB and then stops touching the audio. While bypass or null is on it is not
// applied, so those stay exactly what they are without it.
//
// The four weighting filters (input and output, both channels) run side by side in one SSE
// register, four samples at a time after a 4x4 transpose.
//
//   prepare (sampleRate, maxLatency)   on a non-audio thread; allocates
//   process (...)                      real time: no allocation, no lock

#include <array>
#include <cstdint>
#include <vector>

namespace orbane
{
class GainMatch
{
public:
    static constexpr int kWindowBlocks = 30;        // 3 s of 100 ms blocks
    static constexpr float kLimitDb = 12.0f;
    static constexpr double kGlideSeconds = 1.0;    // time constant of the glide
    static constexpr int kGlideChunk = 32;          // the glide's dB value is updated this often
    /** The gain follows the measure in steps of this many samples, counted from the start (the
        balancer's chunk): a 100 ms block that ends within a step moves the gain from the next
        step on, so the output is the same whatever the block size of the caller. */
    static constexpr int kStep = 64;
    static constexpr double kAbsoluteGateLufs = -70.0;
    static constexpr double kRelativeGateLu = -10.0;

    GainMatch();

    /** Weighting coefficients and block length for this rate; room for a latency of up to
        maxLatency samples. Starts at 0 dB, switched off. May allocate. */
    void prepare (double sampleRate, int maxLatency);

    /** Back to 0 dB, off, nothing measured. */
    void reset() noexcept;

    /** The engine starts over (prepare, a new configuration, a cleared history): its output is
        silent for `latency` samples, which the meter skips, and the input is aligned anew. The
        window and the gain are kept; the steps count from here. */
    void restart (int latency) noexcept;

    /** True when process() has work for a block with this switch: measuring, or a gain still
        gliding back to 0 dB. Otherwise process() would leave the output untouched. */
    bool busy (bool on) const noexcept { return on || gainDb != 0.0f; }

    /**
        One block: `in` is the block's input (before the engine), `out` the engine's output,
        changed in place. inB / outB may be null (mono). `on` is the switch; `measuring` is false
        while bypass or null is on, and then the block neither counts nor gets the gain.
        Non-finite samples make the meter start over.
    */
    void process (const float* inA, const float* inB, float* outA, float* outB, int n, bool on, bool measuring) noexcept;

    /** A switch to other settings that played before (an A/B slot): the gain starts from `db`
        (what it settled on while those played; limited to +-12 dB), and the window starts
        afresh. Nothing while switched off. Real time. */
    void startFrom (float db) noexcept;

    /** Starts over as after prepare (meter, filters, glide), except that with the switch on the
        gain begins at `db` (limited to +-12 dB; 0 dB when not finite) and holds there until a
        block counts: the host's transport starting, with the gain the settings in play last
        settled on. Real time. */
    void restartFrom (bool switchOn, float db) noexcept;

    /** True when the gain has moved by less than kSettledDb over the last kWindowBlocks counted
        blocks (3 s) since it was switched on, prepared, started from a gain or last moved more. */
    bool settled() const noexcept;
    static constexpr float kSettledDb = 0.2f;

    /** The gain applied at the end of the last block, dB. */
    float appliedGainDb() const noexcept { return gainDb; }
    /** The value the gain glides toward, dB (0 when off). */
    float targetGainDb() const noexcept { return on ? targetDb : 0.0f; }
    /** Blocks in the window (0 before the first one counts). */
    int countedBlocks() const noexcept { return windowCount; }

    // The K-weighting filters' coefficients at a rate (two biquads: a high shelf, then a
    // high-pass), normalised to a0 = 1: { b0, b1, b2, a1, a2 }.
    using Biquad = std::array<double, 5>;
    static Biquad shelfFor (double sampleRate) noexcept;
    static Biquad highPassFor (double sampleRate) noexcept;

private:
    void processStep (const float* inA, const float* inB, float* outA, float* outB, int n) noexcept;
    void measure (const float* inA, const float* inB, const float* outA, const float* outB, int n, bool stepEnds) noexcept;
    void runFilters (const float* const* x, int n) noexcept;
    void finishInputBlock() noexcept;
    void finishOutputBlock() noexcept;
    void addToWindow (double inPower, double outPower) noexcept;
    void applyGain (float* outA, float* outB, int n) noexcept;
    void clearMeter() noexcept;

    double rate = 44100.0;
    int blockLength = 4410;
    int latency = 0;
    float glideCoeff = 0.0f;
    float channelScale = 1.0f; // 0.5 for a mono block, which measures its channel twice

    // Filter state and coefficients, lanes { in A, in B, out A, out B }.
    alignas (16) std::array<float, 4> shelf[5] {}, highPass[5] {};
    alignas (16) std::array<float, 4> state[4] {}; // shelf s1, s2, high-pass s1, s2
    alignas (16) std::array<float, 4> partial {};  // squared sums since the last flush
    std::array<double, 4> sums {};                  // squared sums of the blocks in progress

    // Block positions: the input's blocks start `latency` samples ahead of the output's, which
    // wait that long before their first block.
    int inFill = 0, outFill = 0, outSkip = 0;
    std::vector<double> pendingInput; // finished input blocks waiting for their output, a ring
    int pendingHead = 0, pendingCount = 0;

    std::array<double, kWindowBlocks> windowIn {}, windowOut {};
    int windowNext = 0, windowCount = 0;

    // The applied gain at the last counted blocks, for settled().
    std::array<float, kWindowBlocks> recentGainDb {};
    int recentNext = 0, recentCount = 0;

    bool on = false;
    bool holding = true; // no block has counted since the meter (re)started, or the last was silent
    float targetDb = 0.0f;
    float gainDb = 0.0f;
    float gainLinear = 1.0f;
    int glidePhase = 0; // samples into the current glide chunk
    int stepFill = 0;   // samples into the current step
    float stepTargetDb = 0.0f; // the target and hold in force for the current step
    bool stepHolding = true;
    float chunkStartGain = 1.0f, chunkStep = 0.0f;
};
} // namespace orbane
