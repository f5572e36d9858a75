// The minimum-phase curve fit beside the audio thread: process() does none of the fit's work,
// keeps the values in force until the worker's arrive, never uses a result made for another
// band count or rate, and ends with exactly the values the fit in the block gives.

#include "BandLevels.h"
#include "CoreHarness.h"
#include "LearnedCurve.h"
#include "dsp/MinimumPhaseCurveFitWorker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orbane::test;
using orbane::BalanceCurve;

namespace
{
struct CurveValues
{
    std::array<float, orbane::kMaxBandCount> now {}, older {};
    bool operator== (const CurveValues& o) const { return now == o.now && older == o.older; }
    bool operator!= (const CurveValues& o) const { return ! (*this == o); }
};

CurveValues valuesOf (orbane::Balancer& core)
{
    CurveValues v;
    auto& bank = core.minimumPhaseEngine();
    for (int j = 0; j < orbane::kMaxBandCount; ++j)
    {
        v.now[(size_t) j] = bank.curveValue (j);
        v.older[(size_t) j] = bank.curveOlderValue (j);
    }
    return v;
}

/** Runs 64-sample blocks of noise through a core. */
struct Driver
{
    PreparedCore p { false, 48000.0, 512 };
    std::vector<float> a = orbane::tools::whiteNoise (64, 0.2f, 5), b = orbane::tools::whiteNoise (64, 0.2f, 6);

    void block()
    {
        auto x = a, y = b;
        float* ch[2] = { x.data(), y.data() };
        p.core.process (ch, 2, 64, p.params);
    }

    /** Blocks until no fit is out and no curve change ramps, pacing the worker; returns the
        number of blocks it took. */
    int settle()
    {
        int blocks = 0;
        do
        {
            block();
            ++blocks;
            if (p.core.curveFitPending())
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        } while (p.core.curveFitPending() || p.core.minimumPhaseEngine().curveRamping());
        return blocks;
    }
};

/** The values a core that fits in the block ends with for this curve and band count. */
CurveValues inBlockValues (const BalanceCurve& curve, int bands)
{
    Driver d;
    d.p.set ("bands", (float) bands);
    d.p.core.setCurve (curve);
    d.settle();
    EXPECT_GT (d.p.core.curveFitsInProcess(), 0);
    return valuesOf (d.p.core);
}
} // namespace

TEST (CurveFitConcurrent, TheWorkerFitsWhileTheAudioThreadKeepsTheValuesInForce)
{
    const auto first = learnedCurve (4.0f, 0.0f), second = learnedCurve (5.0f, 1.3f), third = learnedCurve (3.0f, 2.1f);
    const auto firstAt128 = inBlockValues (first, 128), secondAt128 = inBlockValues (second, 128);
    const auto thirdAt64 = inBlockValues (third, 64);
    ASSERT_NE (firstAt128, secondAt128);

    orbane::MinimumPhaseCurveFitWorker worker;
    Driver d;
    d.p.set ("bands", 128.0f);
    d.p.core.setCurveFitWorker (&worker);
    d.block();

    // A learned curve: until the worker's values arrive the bank plays without it.
    d.p.core.setCurve (first);
    d.block();
    EXPECT_EQ (valuesOf (d.p.core), CurveValues {});
    d.settle();
    EXPECT_EQ (valuesOf (d.p.core), firstAt128) << "the worker's values differ from the fit in the block";

    // A change: the previous values stay until the new ones come, then it ramps to them.
    d.p.core.setCurve (second);
    d.block();
    EXPECT_EQ (valuesOf (d.p.core), firstAt128);
    d.settle();
    EXPECT_EQ (valuesOf (d.p.core), secondAt128);

    // A band-count change right after a curve change: the result fitted for 128 bands (maybe
    // still under way) must never reach the 64-band bank, which runs flat until its own come.
    d.p.core.setCurve (third);
    d.block();
    d.p.set ("bands", 64.0f);
    d.block();
    EXPECT_EQ (valuesOf (d.p.core), CurveValues {});
    d.settle();
    EXPECT_EQ (valuesOf (d.p.core), thirdAt64);

    // A flat curve needs no fit at all.
    d.p.core.setCurve (BalanceCurve {});
    d.settle();
    EXPECT_EQ (valuesOf (d.p.core), CurveValues {});

    EXPECT_EQ (d.p.core.curveFitsInProcess(), 0) << "the audio thread fitted the curve itself";
    EXPECT_GE (worker.fitsRun(), 3);
    EXPECT_GE (worker.bindsRun(), 2);
}

// Leaving the worker (an offline render starting) with a fit still out fits it in the block.
TEST (CurveFitConcurrent, DroppingTheWorkerWithAFitOutFitsInTheBlock)
{
    const auto curve = learnedCurve (4.0f, 0.4f);
    const auto expected = inBlockValues (curve, 128);

    orbane::MinimumPhaseCurveFitWorker worker;
    Driver d;
    d.p.set ("bands", 128.0f);
    d.p.core.setCurveFitWorker (&worker);
    d.block();
    d.p.core.setCurve (curve);
    d.block();
    ASSERT_TRUE (d.p.core.curveFitPending());
    d.p.core.setCurveFitWorker (nullptr);
    d.settle();
    EXPECT_EQ (valuesOf (d.p.core), expected);
    EXPECT_EQ (d.p.core.curveFitsInProcess(), 1);
}

// The three-slot hand-over: the reader always gets the newest complete value, never a mix.
TEST (CurveFitConcurrent, TheExchangeHandsOverWholeValuesNewestFirst)
{
    struct Value
    {
        std::array<int, 64> items {};
    };
    orbane::LatestValueExchange<Value> exchange;
    constexpr int kCount = 200000;
    std::thread writer ([&] {
        for (int i = 1; i <= kCount; ++i)
        {
            exchange.writeSlot().items.fill (i);
            exchange.publish();
        }
    });
    int last = 0, taken = 0;
    while (last < kCount)
    {
        if (! exchange.take())
            continue;
        const auto& v = exchange.readSlot();
        for (int x : v.items)
            ASSERT_EQ (x, v.items[0]) << "a torn value";
        ASSERT_GT (v.items[0], last) << "an older value after a newer one";
        last = v.items[0];
        ++taken;
    }
    writer.join();
    EXPECT_FALSE (exchange.take());
    EXPECT_GE (taken, 1);
}
