// The core's block driver: what an empty block does, how the structural values are decoded,
// the latency and frame of each engine and FFT size, and what a change of structure or a new
// prepare clears.

#include "BandLevels.h"
#include "CoreHarness.h"

#include <gtest/gtest.h>

#include <limits>

using namespace orbane::test;

namespace
{
void runBlocks (PreparedCore& p, int numBlocks, int blockSize = 512, unsigned seed = 5)
{
    Signal s;
    s.a = orbane::tools::whiteNoise (numBlocks * blockSize, 0.3f, seed);
    s.b = orbane::tools::whiteNoise (numBlocks * blockSize, 0.3f, seed + 1);
    p.run (s, blockSize);
}

/** Processes one block of two channels holding `value` in place; returns channel A. */
std::vector<float> constantBlock (PreparedCore& p, int n, float value)
{
    std::vector<float> a ((size_t) n, value), b ((size_t) n, value);
    float* channels[2] = { a.data(), b.data() };
    p.core.process (channels, 2, n, p.params);
    return a;
}
} // namespace

TEST (BlockDriver, AnEmptyBlockChangesNothing)
{
    PreparedCore p { true };
    auto& core = p.core;
    runBlocks (p, 20);

    p.set ("bands", 64.0f);
    p.set ("linphase", 0.0f);
    const auto powerBefore = core.detectorState().channels[0].bandPower;
    const float meterBefore = core.display.inputDbA[3].load();

    float a = 0.5f, b = 0.5f;
    float* channels[2] = { &a, &b };
    core.process (channels, 2, 0, p.params);
    core.process (channels, 0, 1, p.params);

    EXPECT_EQ (core.latencySamples(), 4096);
    EXPECT_EQ (core.bandCount(), 32);
    EXPECT_TRUE (core.linearPhaseActive());
    EXPECT_EQ (core.display.bandCount.load(), 32);
    EXPECT_EQ (core.detectorState().channels[0].bandPower, powerBefore);
    EXPECT_EQ (core.display.inputDbA[3].load(), meterBefore);
    EXPECT_EQ (a, 0.5f);
}

TEST (BlockDriver, StructuralValuesAreDecodedAndLimited)
{
    PreparedCore p { false };
    auto& core = p.core;

    struct Case { float bands; int expected; } cases[] = {
        { 12.7f, 12 }, { 4.0f, 4 }, { 2.0f, 4 }, { -100.0f, 4 }, { 128.0f, 128 }, { 500.0f, 128 },
        { std::numeric_limits<float>::quiet_NaN(), 4 },
    };
    for (auto c : cases)
    {
        p.set ("bands", c.bands); // the raw value, as if written past the parameter's own snapping
        runBlocks (p, 1, 64);
        EXPECT_EQ (core.bandCount(), c.expected) << c.bands;
        EXPECT_EQ (core.display.bandCount.load(), c.expected) << c.bands;
        EXPECT_EQ (orbane::decodeBandCount (c.bands), c.expected) << c.bands;
    }

    struct FftCase { float index; int order; } fftCases[] = {
        { 0.0f, 12 }, { 0.9f, 12 }, { 1.0f, 13 }, { 2.0f, 14 }, { 7.0f, 14 }, { -1.0f, 12 },
        { std::numeric_limits<float>::quiet_NaN(), 12 },
    };
    for (auto c : fftCases)
    {
        p.set ("fftsize", c.index);
        runBlocks (p, 1, 64);
        EXPECT_EQ (core.fftOrderActive(), c.order) << c.index;
        EXPECT_EQ (core.frameSize(), 1 << c.order) << c.index;
        EXPECT_EQ (orbane::decodeFftOrder (c.index), c.order) << c.index;
    }
}

TEST (BlockDriver, LatencyFollowsEngineAndFftSize)
{
    PreparedCore p { true };
    auto& core = p.core;

    struct Step { float linphase; float fftIndex; int latency; int fftSize; } steps[] = {
        { 1, 0, 4096, 4096 }, { 1, 2, 16384, 16384 }, { 0, 2, 128, 16384 }, { 0, 1, 128, 8192 },
        { 1, 1, 8192, 8192 }, { 1, 0, 4096, 4096 },
    };
    for (auto s : steps)
    {
        p.set ("linphase", s.linphase);
        p.set ("fftsize", s.fftIndex);
        // Before the block, the latency the parameters ask for; after it, the core's.
        EXPECT_EQ (orbane::Balancer::latencyFor (p.params), s.latency) << s.linphase << " " << s.fftIndex;
        runBlocks (p, 1, 100);
        EXPECT_EQ (core.latencySamples(), s.latency) << s.linphase << " " << s.fftIndex;
        EXPECT_EQ (core.linearPhaseActive(), s.linphase > 0.5f);
        EXPECT_EQ (core.frameSize(), s.fftSize);
        EXPECT_EQ (core.hop(), s.fftSize / 4);
    }
}

TEST (BlockDriver, SwitchingEngineStartsFromEmptyDelayLines)
{
    // Linear → minimum phase: the first 128 output samples are exactly silent, then the input
    // comes through with its delay.
    PreparedCore p { true };
    auto& core = p.core;
    runBlocks (p, 40);

    p.set ("linphase", 0.0f);
    p.set ("bypass", 1.0f);
    Signal s;
    s.a = orbane::tools::whiteNoise (1024, 0.3f, 9);
    s.b = orbane::tools::whiteNoise (1024, 0.3f, 10);
    const auto out = p.run (s, 1024);
    EXPECT_EQ (core.latencySamples(), 128);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (out.a[(size_t) i], 0.0f) << i;
    for (int i = 128; i < 1024; ++i)
        ASSERT_EQ (out.a[(size_t) i], s.a[(size_t) (i - 128)]) << i;

    // Minimum → linear phase: one FFT length of silence.
    p.set ("linphase", 1.0f);
    const auto out2 = p.run (s, 1024);
    EXPECT_EQ (core.latencySamples(), 4096);
    for (float v : out2.b)
        ASSERT_EQ (v, 0.0f);
}

TEST (BlockDriver, ConfigurationChangesResetTheDetectors)
{
    PreparedCore p { false };
    auto& core = p.core;
    p.set ("threshold", -60.0f);
    runBlocks (p, 60);
    ASSERT_GT (core.detectorState().channels[0].bandPower[5], 0.0f);
    bool corrected = false;
    for (int j = 0; j < 32; ++j)
        corrected |= core.correction()[(size_t) j] != 1.0f;
    ASSERT_TRUE (corrected);

    // A change of band count clears detector and engine history before the block runs;
    // a silent block afterwards leaves only silence behind.
    p.set ("bands", 16.0f);
    const auto silence = constantBlock (p, 64, 0.0f);

    EXPECT_EQ (core.bandCount(), 16);
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_EQ (core.detectorState().channels[0].bandPower[(size_t) j], 0.0f);
        EXPECT_EQ (core.correction()[(size_t) j], 1.0f);
    }
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (silence[(size_t) i], 0.0f);
}

TEST (BlockDriver, PrepareClearsHistoryAndSetsTheRate)
{
    PreparedCore p { false };
    auto& core = p.core;
    runBlocks (p, 10);
    core.prepare (44100.0, 256, p.params);
    EXPECT_EQ (core.latencySamples(), 128);
    EXPECT_EQ (core.sampleRate(), 44100.0);

    // The delay line holds only silence: the first 128 samples out are 0.
    const auto out = constantBlock (p, 128, 0.5f);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (out[(size_t) i], 0.0f) << i;

    // Nonsense rates fall back to 44.1 kHz rather than producing non-finite coefficients.
    for (double bad : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        core.prepare (bad, 256, p.params);
        EXPECT_EQ (core.sampleRate(), 44100.0);
        EXPECT_TRUE (std::isfinite (core.detectorState().gateAttackCoef));
    }
}

// A core that was never prepared still processes: the first block prepares it for the
// parameters in force, at 44.1 kHz.
TEST (BlockDriver, AnUnpreparedCorePreparesItselfOnTheFirstBlock)
{
    for (bool linear : { true, false })
    {
        orbane::ParameterValues values;
        values.set ("linphase", linear ? 1.0f : 0.0f);
        values.set ("bands", 20.0f);
        auto core = std::make_unique<orbane::Balancer>();
        EXPECT_FALSE (core->isPrepared());

        const auto input = orbane::tools::whiteNoise (6000, 0.3f, 3);
        std::vector<float> a = input, b = input;
        float* channels[2] = { a.data(), b.data() };
        core->process (channels, 2, (int) a.size(), values.view());

        EXPECT_TRUE (core->isPrepared());
        EXPECT_EQ (core->sampleRate(), 44100.0);
        EXPECT_EQ (core->bandCount(), 20);
        EXPECT_EQ (core->linearPhaseActive(), linear);
        EXPECT_EQ (core->latencySamples(), linear ? 4096 : 128);
        float peak = 0.0f;
        for (float v : a)
        {
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_GT (peak, 0.0f) << linear;
    }
}

// Starting over, as the host's transport starts playing, leaves nothing of what played before:
// after other material (other block sizes, a curve change still ramping, Gain Match gliding),
// the output is bit for bit that of an engine prepared afresh with the same settings and
// curve, in both engines. The configuration stays (no rebuild, no new latency).
TEST (BlockDriver, StartingOverGivesTheOutputOfAFreshlyPreparedEngine)
{
    orbane::BalanceCurve first, second;
    for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
    {
        first.gainsDb[(size_t) i] = 5.0f * std::sin (0.3f * (float) i);
        second.gainsDb[(size_t) i] = -3.0f * std::cos (0.5f * (float) i);
    }
    Signal take;
    take.a = orbane::tools::whiteNoise (30000, 0.3f, 21);
    take.b = orbane::tools::whiteNoise (30000, 0.2f, 22);
    Signal earlier;
    earlier.a = orbane::tools::whiteNoise (21000, 0.4f, 23);
    earlier.b = orbane::tools::whiteNoise (21000, 0.1f, 24);

    for (bool linear : { false, true })
    {
        SCOPED_TRACE (linear ? "linear phase" : "minimum phase");
        auto settle = [] (PreparedCore& p) {
            p.set ("gain_match", 1.0f);
            p.set ("threshold", -60.0f);
            p.set ("bands", 48.0f);
        };

        PreparedCore fresh { linear, 48000.0, 4096 };
        settle (fresh);
        fresh.core.prepare (48000.0, 4096, fresh.params);
        fresh.core.setCurve (second);
        const Signal expected = fresh.run (take, 512);

        PreparedCore played { linear, 48000.0, 4096 };
        settle (played);
        played.core.prepare (48000.0, 4096, played.params);
        played.core.setCurve (first);
        played.run (earlier, 333);
        played.core.setCurve (second);
        Signal shortBit;
        shortBit.a.assign (700, 0.1f);
        shortBit.b.assign (700, -0.1f);
        played.run (shortBit, 100); // the change to the second curve is under way
        ASSERT_NE (played.core.gainMatchDb(), 0.0f);

        played.core.startOver();
        EXPECT_EQ (played.core.samplesIntoChunk(), 0);
        EXPECT_EQ (played.core.latencySamples(), fresh.core.latencySamples());
        const Signal got = played.run (take, 512);
        EXPECT_TRUE (got.a == expected.a && got.b == expected.b);
    }
}

// Gain Match at a play start: the window starts afresh, but the gain begins at what it last
// settled on for the settings in play (and holds there until a new block counts), so playback
// does not jump back to 0 dB; with nothing settled it begins at 0 dB, as after prepare.
TEST (BlockDriver, StartingOverBeginsGainMatchAtTheGainItLastSettledOn)
{
    for (bool linear : { false, true })
    {
        SCOPED_TRACE (linear ? "linear phase" : "minimum phase");
        PreparedCore p { linear, 48000.0, 4096 };
        p.set ("gain_match", 1.0f);
        p.set ("threshold", -60.0f);
        p.set ("ls_gain", 6.0f);
        p.core.prepare (48000.0, 4096, p.params);

        Signal music;
        music.a = orbane::tools::pinkNoise (48000 * 12, 0.2f, 31);
        music.b = orbane::tools::pinkNoise (48000 * 12, 0.2f, 32);
        p.run (music, 512);
        const float settled = p.core.settledGainMatchDb();
        ASSERT_TRUE (std::isfinite (settled));
        ASSERT_GT (std::abs (settled), 0.1f);

        p.core.startOver();
        EXPECT_EQ (p.core.gainMatchDb(), settled);
        Signal shortBit;
        shortBit.a.assign (4000, 0.05f);
        shortBit.b.assign (4000, 0.05f);
        p.run (shortBit, 64);
        EXPECT_EQ (p.core.gainMatchDb(), settled); // held: no block has counted yet
        EXPECT_EQ (p.core.gainMatchState().countedBlocks(), 0);

        PreparedCore fresh { linear, 48000.0, 4096 };
        fresh.set ("gain_match", 1.0f);
        runBlocks (fresh, 20);
        fresh.core.startOver();
        EXPECT_EQ (fresh.core.gainMatchDb(), 0.0f);
    }
}
