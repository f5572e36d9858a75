// Gain Match's hand-over at a switch of settings: the gain starts from the one handed over and
// the measure starts afresh; "settled" means the gain moved less than 0.2 dB over the last 3 s
// of counted blocks. Through the core: the hand-over is lock-free, allocates nothing on the
// audio thread, and a settled gain is only reported for the switch it was measured after.

#include "AllocationCounter.h"
#include "BandLevels.h"
#include "CoreHarness.h"
#include "dsp/GainMatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace orbane::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 480; // 100 ms is ten blocks

/** Runs `seconds` of steady noise through the match, the output `outDb` from the input. */
void run (orbane::GainMatch& match, double seconds, float outDb, bool on = true)
{
    static const auto noiseA = orbane::tools::whiteNoise (kBlock, 0.2f, 5);
    static const auto noiseB = orbane::tools::whiteNoise (kBlock, 0.2f, 6);
    const float g = std::pow (10.0f, outDb / 20.0f);
    std::vector<float> outA ((size_t) kBlock), outB ((size_t) kBlock);
    for (int b = 0; b < (int) (seconds * kRate / kBlock); ++b)
    {
        for (size_t i = 0; i < (size_t) kBlock; ++i)
        {
            outA[i] = noiseA[i] * g;
            outB[i] = noiseB[i] * g;
        }
        match.process (noiseA.data(), noiseB.data(), outA.data(), outB.data(), kBlock, on, true);
    }
}
} // namespace

TEST (GainMatchHandOver, StartsFromTheGivenGainAndSettlesAfresh)
{
    orbane::GainMatch match;
    match.prepare (kRate, 0);

    // The output 6 dB under the input: the gain settles near +6 dB after its glide and 3 s of
    // hardly moving.
    run (match, 2.9, -6.0f);
    EXPECT_FALSE (match.settled()) << "not 3 s of blocks yet";
    run (match, 10.0, -6.0f);
    EXPECT_NEAR (match.appliedGainDb(), 6.0f, 0.3f);
    EXPECT_TRUE (match.settled());

    // Handed a gain: it holds there until blocks count again, then glides on from it.
    struct Case
    {
        float handed, expected;
    };
    for (const auto& c : { Case { -3.0f, -3.0f }, Case { 4.0f, 4.0f }, Case { 30.0f, 12.0f }, Case { -30.0f, -12.0f } })
    {
        SCOPED_TRACE (c.handed);
        match.startFrom (c.handed);
        EXPECT_EQ (match.countedBlocks(), 0);
        EXPECT_FALSE (match.settled());
        run (match, 0.01, -6.0f); // one block: no 100 ms block has counted yet
        EXPECT_FLOAT_EQ (match.appliedGainDb(), c.expected);
        run (match, 12.0, -6.0f);
        EXPECT_NEAR (match.appliedGainDb(), 6.0f, 0.3f);
        EXPECT_TRUE (match.settled());
    }

    // A change of setting (here the output 3 dB louder) moves the gain: no longer settled, until
    // it has held still for 3 s again.
    run (match, 1.0, -3.0f);
    EXPECT_FALSE (match.settled());
    run (match, 12.0, -3.0f);
    EXPECT_NEAR (match.appliedGainDb(), 3.0f, 0.3f);
    EXPECT_TRUE (match.settled());

    // Switched off, a hand-over changes nothing and nothing is settled.
    run (match, 0.5, -3.0f, false);
    const float gliding = match.appliedGainDb();
    match.startFrom (-5.0f);
    EXPECT_FALSE (match.settled());
    EXPECT_FLOAT_EQ (match.appliedGainDb(), gliding);
}

TEST (GainMatchHandOver, CoreHandsOverWhileAudioRunsWithoutAllocating)
{
    // The audio thread processes a fixed amount of audio while another thread switches and
    // reads back the settled gain as often as it can; the audio thread never allocates.
    PreparedCore p { false, kRate, kBlock };
    p.set ("gain_match", 1.0f);
    p.set ("threshold", -60.0f);
    p.set ("tilt", 0.5f);
    p.set ("ls_gain", 6.0f);
    const auto noiseA = orbane::tools::whiteNoise (kBlock, 0.2f, 7);
    const auto noiseB = orbane::tools::whiteNoise (kBlock, 0.2f, 8);
    std::vector<float> a ((size_t) kBlock), b ((size_t) kBlock);
    float* channels[2] = { a.data(), b.data() };
    const auto block = [&] {
        std::copy (noiseA.begin(), noiseA.end(), a.begin());
        std::copy (noiseB.begin(), noiseB.end(), b.begin());
        p.core.process (channels, 2, kBlock, p.params);
    };

    // Settled once (10 s), with nothing handed over yet; the setting moves the level.
    for (int i = 0; i < 1000; ++i)
        block();
    ASSERT_TRUE (std::isfinite (p.core.settledGainMatchDb()));
    EXPECT_GT (std::fabs (p.core.settledGainMatchDb()), 1.0f);
    const float settled = p.core.settledGainMatchDb();

    // A switch: the value settled before it is not reported for it.
    p.core.startGainMatchFrom (settled + 1.0f);
    EXPECT_TRUE (std::isnan (p.core.settledGainMatchDb()));
    block();
    EXPECT_NEAR (p.core.gainMatchDb(), settled + 1.0f, 0.01f);
    EXPECT_FALSE (p.core.display.gainMatchSettled.load());

    std::atomic<bool> done { false };
    std::atomic<size_t> allocations { 0 };
    std::thread audio ([&] {
        ScopedAllocationCounter counter;
        for (int i = 0; i < 2000; ++i)
            block();
        allocations = counter.count();
        done = true;
    });
    int switches = 0;
    float seen = 0.0f;
    while (! done.load())
    {
        p.core.startGainMatchFrom ((float) (switches % 7) - 3.0f);
        const float s = p.core.settledGainMatchDb();
        if (std::isfinite (s))
            seen = s;
        ++switches;
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_GT (switches, 0);
    EXPECT_LE (std::fabs (seen), orbane::GainMatch::kLimitDb);

    // The last hand-over was taken up; 12 s later the match has settled for it.
    p.core.startGainMatchFrom (0.0f);
    for (int i = 0; i < 1200; ++i)
        block();
    EXPECT_TRUE (std::isfinite (p.core.settledGainMatchDb()));
    EXPECT_NEAR (p.core.settledGainMatchDb(), settled, 0.5f);
}
