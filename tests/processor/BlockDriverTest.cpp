/*
 * Runs blocks through the processor and checks how band count, engine and FFT size take effect.
 * The parameter tests set a value first and then process a block, because the block is what
 * carries the new value into the active fields and the reported latency. They also check what a
 * change does to old audio: delay lines and detector state restart from zero, which shows as
 * silence at the output. Prepared takes true for the linear-phase engine and false for the
 * minimum-phase engine.
 */
#include "ProcessorHarness.h"
#include "BandLevels.h"

#include <gtest/gtest.h>

using namespace orbane::test;

namespace
{
// The output is dropped: callers use this only to move the processor's state along.
void runBlocks (OrbaneAudioProcessor& proc, int numBlocks, int blockSize = 512, unsigned seed = 5)
{
    Signal s;
    s.a = orbane::tools::whiteNoise (numBlocks * blockSize, 0.3f, seed);
    s.b = orbane::tools::whiteNoise (numBlocks * blockSize, 0.3f, seed + 1);
    process (proc, s, blockSize);
}
} // namespace

TEST (BlockDriver, AnEmptyBlockChangesNothing)
{
    Prepared p { true };
    auto& proc = p.proc;
    runBlocks (proc, 20);

    setParam (proc, "bands", 64.0f);
    setParam (proc, "linphase", 0.0f);
    // This is a copy, so the later comparison is against the state from before the empty block.
    const auto powerBefore = proc.detectors.channels[0].bandPower;
    const float meterBefore = proc.displayInputDbA[3].load();

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    proc.processBlock (empty, midi);

    EXPECT_EQ (proc.getLatencySamples(), 4096);
    EXPECT_EQ (proc.activeBands, 32);
    EXPECT_TRUE (proc.activeLinearPhase);
    EXPECT_EQ (proc.displayBandCount.load(), 32);
    EXPECT_EQ (proc.detectors.channels[0].bandPower, powerBefore);
    EXPECT_EQ (proc.displayInputDbA[3].load(), meterBefore);
}

TEST (BlockDriver, StructuralValuesAreDecodedAndLimited)
{
    Prepared p { false };
    auto& proc = p.proc;

    // Fractions are cut off, not rounded (12.7 gives 12), and the result is held within 4 to 128.
    // NaN has to land on the lower limit too.
    struct Case { float bands; int expected; } cases[] = {
        { 12.7f, 12 }, { 4.0f, 4 }, { 2.0f, 4 }, { -100.0f, 4 }, { 128.0f, 128 }, { 500.0f, 128 },
        { std::numeric_limits<float>::quiet_NaN(), 4 },
    };
    for (auto c : cases)
    {
        proc.bands->store (c.bands); // the raw value, as if written past the parameter's own snapping
        runBlocks (proc, 1, 64);
        EXPECT_EQ (proc.activeBands, c.expected) << c.bands;
        EXPECT_EQ (proc.displayBandCount.load(), c.expected) << c.bands;
    }
}

TEST (BlockDriver, LatencyFollowsEngineAndFftSize)
{
    Prepared p { true };
    auto& proc = p.proc;

    // In linear phase the latency equals the FFT size. In minimum phase it stays at 128, yet the
    // FFT size and hop still follow the index, as the two middle steps show.
    struct Step { float linphase; float fftIndex; int latency; int fftSize; } steps[] = {
        { 1, 0, 4096, 4096 }, { 1, 2, 16384, 16384 }, { 0, 2, 128, 16384 }, { 0, 1, 128, 8192 },
        { 1, 1, 8192, 8192 }, { 1, 0, 4096, 4096 },
    };
    for (auto s : steps)
    {
        setParam (proc, "linphase", s.linphase);
        setParam (proc, "fftsize", s.fftIndex);
        runBlocks (proc, 1, 100);
        EXPECT_EQ (proc.getLatencySamples(), s.latency) << s.linphase << " " << s.fftIndex;
        EXPECT_EQ (proc.fftSize, s.fftSize);
        EXPECT_EQ (proc.hopSize, s.fftSize / 4);
    }
}

TEST (BlockDriver, SwitchingEngineStartsFromEmptyDelayLines)
{
    // Linear → minimum phase: the first 128 output samples are exactly silent, then the input
    // comes through with its delay.
    Prepared p { true };
    auto& proc = p.proc;
    // These 20480 samples fill the 4096-sample delay completely, so anything left over would show
    // up after the switch.
    runBlocks (proc, 40);

    setParam (proc, "linphase", 0.0f);
    // Bypass turns the output into a pure delay, which allows an exact comparison with the input.
    setParam (proc, "bypass", 1.0f);
    Signal s;
    s.a = orbane::tools::whiteNoise (1024, 0.3f, 9);
    s.b = orbane::tools::whiteNoise (1024, 0.3f, 10);
    const auto out = process (proc, s, 1024);
    EXPECT_EQ (proc.getLatencySamples(), 128);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (out.a[(size_t) i], 0.0f) << i;
    for (int i = 128; i < 1024; ++i)
        ASSERT_EQ (out.a[(size_t) i], s.a[(size_t) (i - 128)]) << i;

    // Minimum → linear phase: one FFT length of silence.
    setParam (proc, "linphase", 1.0f);
    // All 1024 samples lie inside the new 4096-sample delay, so not one input sample may appear
    // yet.
    const auto out2 = process (proc, s, 1024);
    EXPECT_EQ (proc.getLatencySamples(), 4096);
    for (float v : out2.b)
        ASSERT_EQ (v, 0.0f);
}

TEST (BlockDriver, ConfigurationChangesResetTheDetectors)
{
    Prepared p { false };
    auto& proc = p.proc;
    setParam (proc, "threshold", -60.0f);
    runBlocks (proc, 60);
    // Without some power here, the zeros checked below would prove nothing.
    ASSERT_GT (proc.detectors.channels[0].bandPower[5], 0.0f);

    // A change of band count clears detector and engine history before the block runs;
    // a silent block afterwards leaves only silence behind.
    setParam (proc, "bands", 16.0f);
    juce::AudioBuffer<float> silence (2, 64);
    silence.clear();
    juce::MidiBuffer midi;
    proc.processBlock (silence, midi);

    EXPECT_EQ (proc.activeBands, 16);
    for (int j = 0; j < 16; ++j)
    {
        EXPECT_EQ (proc.detectors.channels[0].bandPower[(size_t) j], 0.0f);
        EXPECT_EQ (proc.correctionRatio[(size_t) j], 1.0f);
    }
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (silence.getSample (0, i), 0.0f);
}

TEST (BlockDriver, PrepareClearsHistoryAndReportsTheEngineLatency)
{
    Prepared p { false };
    auto& proc = p.proc;
    runBlocks (proc, 10);
    proc.prepareToPlay (44100.0, 256);
    EXPECT_EQ (proc.getLatencySamples(), 128);
    EXPECT_EQ (proc.currentSampleRate, 44100.0);

    // The block is exactly as long as the latency: its first 0.5 would come out at sample 128, so
    // a non-zero sample here could only be old noise.
    juce::AudioBuffer<float> block (2, 128);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 128; ++i)
            block.setSample (ch, i, 0.5f);
    juce::MidiBuffer midi;
    proc.processBlock (block, midi);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (block.getSample (0, i), 0.0f) << i;

    // Nonsense rates fall back to 44.1 kHz rather than producing non-finite coefficients.
    for (double bad : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        proc.prepareToPlay (bad, 256);
        EXPECT_EQ (proc.currentSampleRate, 44100.0);
        EXPECT_TRUE (std::isfinite (proc.detectors.gateAttackCoef));
    }
}
