// Where the plug-in fits its balance curve. Playing in real time, no process call does any of
// the fit's work (a worker does it) and none allocates; rendering offline, the block that takes
// a change up fits it itself, so the change lands at the same sample in every render.

#include "AllocationCounter.h"
#include "BandLevels.h"
#include "LearnedCurve.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace orbane::test;
using orbane::BalanceCurve;

namespace
{
constexpr int kBlock = 64;

/** A 128-band minimum-phase processor with a learned curve loaded from a state. */
struct CurvedProcessor : Prepared
{
    explicit CurvedProcessor (bool offline) : Prepared (false, 48000.0, kBlock)
    {
        proc.setNonRealtime (offline);
        setParam (proc, "bands", 128.0f);
        setParam (proc, "threshold", -60.0f);
        proc.setBalanceCurve (learnedCurve (4.0f, 0.0f));
    }
};

/** Renders `in` in 64-sample blocks, setting the second curve before the block at `changeAt`. */
Signal renderWithChange (OrbaneAudioProcessor& proc, const Signal& in, int changeAt)
{
    Signal out;
    out.a.resize (in.a.size());
    out.b.resize (in.b.size());
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < (int) in.a.size(); pos += kBlock)
    {
        if (pos == changeAt)
            proc.setBalanceCurve (learnedCurve (6.0f, 1.1f));
        block.copyFrom (0, 0, in.a.data() + pos, kBlock);
        block.copyFrom (1, 0, in.b.data() + pos, kBlock);
        proc.processBlock (block, midi);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + kBlock, out.a.begin() + pos);
        std::copy (block.getReadPointer (1), block.getReadPointer (1) + kBlock, out.b.begin() + pos);
    }
    return out;
}

Signal noise (int n)
{
    Signal s;
    s.a = orbane::tools::whiteNoise ((size_t) n, 0.3f, 31);
    s.b = orbane::tools::whiteNoise ((size_t) n, 0.3f, 32);
    return s;
}

size_t firstDifference (const std::vector<float>& x, const std::vector<float>& y)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (std::memcmp (&x[i], &y[i], sizeof (float)) != 0)
            return i;
    return x.size();
}
} // namespace

TEST (CurveFitWhileAudio, NoProcessCallFitsTheCurveInRealTime)
{
    CurvedProcessor p { false };
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    const auto in = noise (kBlock);
    const auto& core = p.proc.balancer();
    std::size_t allocations = 0;
    auto run = [&] {
        block.copyFrom (0, 0, in.a.data(), kBlock);
        block.copyFrom (1, 0, in.b.data(), kBlock);
        ScopedAllocationCounter counter;
        p.proc.processBlock (block, midi);
        allocations += counter.count();
    };
    // Blocks until the fit that is out has come back, pacing the worker.
    auto untilFitted = [&] {
        int blocks = 0;
        do
        {
            run();
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        } while (core.curveFitPending());
        return blocks;
    };

    untilFitted(); // the learned curve, loaded before the first block
    float applied = 0.0f;
    for (int round = 0; round < 4; ++round)
    {
        // A new curve, then a Curve (amount) move, then a band-count change, each with blocks
        // that run while the fit is out.
        p.proc.setBalanceCurve (learnedCurve (3.0f + (float) round, 0.5f * (float) round));
        EXPECT_GE (untilFitted(), 1);
        p.proc.parameters.getRawParameterValue ("curve_amount")->store (round % 2 == 0 ? 60.0f : 100.0f);
        untilFitted();
        p.proc.parameters.getRawParameterValue ("bands")->store (round % 2 == 0 ? 96.0f : 128.0f);
        untilFitted();
        for (int i = 0; i < 100; ++i) // the ramp to the new values
            run();
        applied = std::max (applied, std::abs (p.proc.balancer().minimumPhaseEngine().curveValue (40)));
    }
    EXPECT_EQ (allocations, 0u) << "the audio thread allocated";
    EXPECT_EQ (core.curveFitsInProcess(), 0) << "a process call fitted the curve itself";
    EXPECT_GT (applied, 0.0f) << "the worker's values never reached the bank";
}

TEST (CurveFitWhileAudio, AnOfflineCurveChangeLandsAtItsBlockInEveryRender)
{
    const int n = 48000;
    const int changeAt = 20032; // a block start
    const auto in = noise (n);

    CurvedProcessor unchanged { true };
    const auto reference = renderWithChange (unchanged.proc, in, -1);

    Signal renders[2];
    for (auto& r : renders)
    {
        CurvedProcessor p { true };
        r = renderWithChange (p.proc, in, changeAt);
        EXPECT_GT (p.proc.balancer().curveFitsInProcess(), 1);
    }
    EXPECT_EQ (firstDifference (renders[0].a, renders[1].a), (size_t) n) << "two offline renders differ";
    EXPECT_EQ (firstDifference (renders[0].b, renders[1].b), (size_t) n) << "two offline renders differ";

    // The learned curve plays from the first sample, the change from its block on.
    const size_t first = firstDifference (renders[0].a, reference.a);
    EXPECT_GE (first, (size_t) changeAt);
    EXPECT_LT (first, (size_t) (changeAt + kBlock));
    double difference = 0.0;
    for (size_t i = (size_t) changeAt + 2000; i < (size_t) n; ++i)
        difference = std::max (difference, (double) std::abs (renders[0].a[i] - reference.a[i]));
    EXPECT_GT (difference, 1.0e-3);
}
