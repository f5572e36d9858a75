// The processor around the core, as a host drives it: a block through the plug-in is the core's
// block with the store's values, an empty block changes nothing, and the latency the host is
// told follows the engine and FFT size, from prepare and from the audio thread, with a change
// notice exactly when it moves.

#include "BandLevels.h"
#include "CoreHarness.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace orbane::test;

namespace
{
void runBlocks (OrbaneAudioProcessor& proc, int numBlocks, int blockSize = 512, unsigned seed = 5)
{
    Signal s;
    s.a = orbane::tools::whiteNoise (numBlocks * blockSize, 0.3f, seed);
    s.b = orbane::tools::whiteNoise (numBlocks * blockSize, 0.3f, seed + 1);
    process (proc, s, blockSize);
}

/** The store's current values, copied into a store of the core's own. */
orbane::ParameterValues valuesOf (const OrbaneAudioProcessor& proc)
{
    orbane::ParameterValues values;
    for (int i = 0; i < orbane::kNumParameters; ++i)
        values.set (i, proc.parameters.getRawParameterValue (orbane::kParameters[(size_t) i].id)->load());
    return values;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0);
}

/** Records the latency each change notice reports. */
struct LatencyListener : juce::AudioProcessorListener
{
    std::vector<int> reported;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            reported.push_back (p->getLatencySamples());
    }
};
} // namespace

// The plug-in adds nothing of its own to the audio: stereo or mono, either engine, its output
// is the core's for the same values, bit for bit, and so is what it publishes.
TEST (ProcessBlock, OutputIsTheCoresForTheStoresValues)
{
    for (bool linear : { true, false })
        for (int channels : { 2, 1 })
        {
            SCOPED_TRACE (::testing::Message() << (linear ? "linear" : "minimum") << ", " << channels << " channel(s)");
            Prepared p { linear, 48000.0, 512, channels };
            setParam (p.proc, "threshold", -50.0f);
            setParam (p.proc, "bands", 40.0f);
            setParam (p.proc, "tilt", 0.35f);
            setParam (p.proc, "stereo_link", 0.25f);
            setParam (p.proc, "coeff_smooth", 60.0f);
            p.proc.prepareToPlay (48000.0, 512);

            const auto values = valuesOf (p.proc);
            PreparedCore core { linear, 48000.0, 512 };
            core.values = values;
            core.core.prepare (48000.0, 512, core.params);

            Signal in;
            in.a = orbane::tools::whiteNoise (30000, 0.4f, 31);
            if (channels == 2)
                in.b = orbane::tools::whiteNoise (30000, 0.4f, 32);

            const auto viaPlugin = process (p.proc, in, 333);
            const auto viaCore = core.run (in, 333);
            EXPECT_TRUE (sameBits (viaPlugin.a, viaCore.a));
            EXPECT_TRUE (sameBits (viaPlugin.b, viaCore.b));

            const auto& shown = p.proc.balancer().display;
            EXPECT_EQ (shown.bandCount.load(), 40);
            for (size_t j = 0; j < 40; ++j)
            {
                EXPECT_EQ (shown.inputDbA[j].load(), core.core.display.inputDbA[j].load()) << j;
                EXPECT_EQ (shown.correctionDb[j].load(), core.core.display.correctionDb[j].load()) << j;
            }
            EXPECT_EQ (&shown, &p.proc.balancer().display);
            EXPECT_EQ (p.proc.balancer().bandCount(), 40);
        }
}

TEST (ProcessBlock, AnEmptyBlockChangesNothing)
{
    Prepared p { true };
    auto& proc = p.proc;
    runBlocks (proc, 20);

    setParam (proc, "bands", 64.0f);
    setParam (proc, "linphase", 0.0f);
    const float meterBefore = proc.balancer().display.inputDbA[3].load();
    const auto powerBefore = proc.balancer().detectorState().channels[0].bandPower;

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    proc.processBlock (empty, midi);

    EXPECT_EQ (proc.getLatencySamples(), 4096);
    EXPECT_EQ (proc.balancer().bandCount(), 32);
    EXPECT_TRUE (proc.balancer().linearPhaseActive());
    EXPECT_EQ (proc.balancer().display.bandCount.load(), 32);
    EXPECT_EQ (proc.balancer().display.inputDbA[3].load(), meterBefore);
    EXPECT_EQ (proc.balancer().detectorState().channels[0].bandPower, powerBefore);
}

TEST (ProcessBlock, ReportedLatencyFollowsEngineAndFftSize)
{
    Prepared p { true };
    auto& proc = p.proc;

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
        EXPECT_EQ (proc.balancer().frameSize(), s.fftSize);
        EXPECT_EQ (proc.balancer().hop(), s.fftSize / 4);
    }
}

TEST (ProcessBlock, PrepareClearsHistoryAndReportsTheEngineLatency)
{
    Prepared p { false };
    auto& proc = p.proc;
    runBlocks (proc, 10);
    proc.prepareToPlay (44100.0, 256);
    EXPECT_EQ (proc.getLatencySamples(), 128);
    EXPECT_EQ (proc.balancer().sampleRate(), 44100.0);

    juce::AudioBuffer<float> block (2, 128);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 128; ++i)
            block.setSample (ch, i, 0.5f);
    juce::MidiBuffer midi;
    proc.processBlock (block, midi);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (block.getSample (0, i), 0.0f) << i;

    // Switched to linear phase while stopped, the next prepare reports the frame length.
    setParam (proc, "linphase", 1.0f);
    setParam (proc, "fftsize", 1.0f);
    proc.prepareToPlay (48000.0, 512);
    EXPECT_EQ (proc.getLatencySamples(), 8192);

    // Nonsense rates fall back to 44.1 kHz rather than producing non-finite coefficients.
    for (double bad : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
    {
        proc.prepareToPlay (bad, 256);
        EXPECT_EQ (proc.balancer().sampleRate(), 44100.0);
        EXPECT_TRUE (std::isfinite (proc.balancer().detectorState().gateAttackCoef));
    }
}

// A change of engine or FFT size made while audio runs reaches the host as one latency change
// notice carrying the new value; a change that keeps the latency (band count, or the FFT size
// in minimum phase) sends none.
TEST (ProcessBlock, HostIsToldOfEveryLatencyChange)
{
    Prepared p { true };
    auto& proc = p.proc;
    LatencyListener listener;
    proc.addListener (&listener);

    struct Step
    {
        const char* what;
        std::vector<std::pair<const char*, float>> changes;
        std::vector<int> notices; // latencies reported by the block after the changes
    } steps[] = {
        { "nothing changes", {}, {} },
        { "band count only", { { "bands", 96.0f } }, {} },
        { "to minimum phase", { { "linphase", 0.0f } }, { 128 } },
        { "band count in minimum phase", { { "bands", 12.0f } }, {} },
        { "FFT size in minimum phase", { { "fftsize", 2.0f } }, {} },
        { "to linear phase at 16384", { { "linphase", 1.0f } }, { 16384 } },
        { "FFT size and band count together", { { "fftsize", 1.0f }, { "bands", 128.0f } }, { 8192 } },
        { "engine and band count together", { { "linphase", 0.0f }, { "bands", 5.0f } }, { 128 } },
        { "back to 4096", { { "fftsize", 0.0f }, { "linphase", 1.0f } }, { 4096 } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        runBlocks (proc, 2);
        listener.reported.clear();
        for (const auto& [id, value] : step.changes)
            setParam (proc, id, value);
        runBlocks (proc, 3);
        EXPECT_EQ (listener.reported, step.notices);
        EXPECT_EQ (proc.getLatencySamples(), proc.balancer().latencySamples());
    }

    proc.removeListener (&listener);
}
