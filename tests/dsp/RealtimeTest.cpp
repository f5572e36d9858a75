// Once prepared, the core processes without touching the heap in either engine: in steady
// state, while parameters move (Gain Match on and off among them), when it starts over, when band count, engine or
// FFT size change, when non-finite input makes it reset, for blocks of every length up to the
// one prepared for, and mono.

#include "AllocationCounter.h"
#include "BandLevels.h"
#include "CoreHarness.h"
#include "dsp/MinimumPhaseBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace orbane::test;

TEST (CoreRealtime, ProcessingAllocatesNothingInEitherEngine)
{
    constexpr int kMaxBlock = 4000;
    const auto noiseA = orbane::tools::whiteNoise (kMaxBlock, 0.3f, 1);
    const auto noiseB = orbane::tools::whiteNoise (kMaxBlock, 0.3f, 2);

    for (bool linear : { true, false })
    {
        PreparedCore p { linear, 48000.0, kMaxBlock };
        std::vector<float> a ((size_t) kMaxBlock), b ((size_t) kMaxBlock);
        float* channels[2] = { a.data(), b.data() };
        auto run = [&] (int len, int numChannels = 2, bool poison = false) {
            std::copy (noiseA.begin(), noiseA.begin() + len, a.begin());
            std::copy (noiseB.begin(), noiseB.begin() + len, b.begin());
            if (poison)
                b[(size_t) len / 2] = std::numeric_limits<float>::quiet_NaN();
            p.core.process (channels, numChannels, len, p.params);
        };

        struct Change { const char* id; float value; } changes[] = {
            { "threshold", -50.0f }, { "gain_match", 1.0f }, { "tilt", 1.0f }, { "ls_gain", 6.0f },  { "knee", 6.0f },
            { "clamp", 0.5f },       { "stereo_link", 1.0f }, { "coeff_smooth", 0.0f }, { "hpf_freq", 200.0f },
            { "bands", 128.0f },     { "fftsize", 2.0f }, { "linphase", linear ? 0.0f : 1.0f },
            { "bands", 7.0f },       { "fftsize", 1.0f }, { "linphase", linear ? 1.0f : 0.0f },
            { "bypass", 1.0f },      { "null", 1.0f },    { "bypass", 0.0f },   { "bands", 4.0f },
            { "gain_match", 0.0f },
        };

        std::vector<float> longA ((size_t) 20000, 0.25f), longB ((size_t) 20000, 0.25f);
        float* longChannels[2] = { longA.data(), longB.data() };

        run (512); // the first block after prepare

        // A balance curve, changed now and then, and its amount moving.
        orbane::BalanceCurve curve;
        for (int i = 0; i < orbane::BalanceCurve::kPoints; ++i)
            curve.gainsDb[(size_t) i] = 6.0f * std::sin (0.2f * (float) i);
        p.core.setCurve (curve);

        ScopedAllocationCounter counter;
        for (size_t c = 0; c < std::size (changes); ++c)
        {
            p.set (changes[c].id, changes[c].value);
            p.set ("curve_amount", (float) (c * 37 % 101));
            if (c % 3 == 1)
                p.core.startOver(); // as the host's transport starts playing
            if (c % 5 == 4)
            {
                curve.gainsDb[c] = -curve.gainsDb[c];
                p.core.setCurve (curve, c % 2 == 0);
            }
            for (int len : { 512, 64, 1, kMaxBlock, 511 })
                run (len);
            EXPECT_EQ (counter.count(), 0u) << (linear ? "linear" : "minimum") << ", change " << c;
        }

        // Mono blocks, and non-finite input that clears the history.
        for (bool poison : { false, true, false, true })
        {
            run (700, 1, poison);
            run (700, 2, poison);
        }
        EXPECT_EQ (counter.count(), 0u) << (linear ? "linear" : "minimum") << ", mono and non-finite";

        // A block longer than prepared comes out silent, without growing anything.
        {
            ScopedAllocationCounter longCounter;
            p.core.process (longChannels, 2, 20000, p.params);
            EXPECT_EQ (longCounter.count(), 0u);
        }
        EXPECT_EQ (longA[123], 0.0f);

        for (int i = 0; i < 200; ++i) // enough to run many FFT hops at every size
            run (512);
        EXPECT_EQ (counter.count(), 0u) << (linear ? "linear" : "minimum");
        float peak = 0.0f;
        for (int i = 0; i < 512; ++i)
            peak = std::max (peak, std::abs (a[(size_t) i]));
        EXPECT_GT (peak, 0.0f) << (linear ? "linear" : "minimum"); // the core ran
    }
}

// The minimum-phase bank on its own, as the core drives it: designing for a new band count,
// processing blocks of any length with moving settings, and clearing its history never touch
// the heap, with either kernel.
TEST (CoreRealtime, MinimumPhaseBankAllocatesNothing)
{
    using Bank = orbane::MinimumPhaseBank;
    auto bank = std::make_unique<Bank>();

    // Detectors with every time constant at 0.999, gates open and a target gain of 1.5.
    auto detectors = std::make_unique<orbane::BandDetectors>();
    for (auto* table : { &detectors->attackCoef, &detectors->releaseCoef, &detectors->fastCoef, &detectors->slowCoef,
                         &detectors->lowBandWeight })
        table->fill (0.999f);
    for (auto& c : detectors->channels)
    {
        c.gate.fill (1.0f);
        c.targetGain.fill (1.5f);
    }
    bank->attach (detectors->sampleViews());

    const auto inA = orbane::tools::whiteNoise (3000, 0.3f, 5);
    const auto inB = orbane::tools::whiteNoise (3000, 0.3f, 6);
    std::vector<float> outA (3000), outB (3000);

    Bank::BlockSettings settings;
    settings.gateAttackCoef = 0.99f;
    settings.gateReleaseCoef = 0.999f;
    settings.wideFastCoef = 0.98f;
    settings.wideSlowCoef = 0.9997f;
    settings.transientAttackCoef = 0.96f;
    settings.transientReleaseCoef = 0.9999f;

    ScopedAllocationCounter counter;
    for (bool wide : { true, false })
    {
        bank->allowWideVectors (wide);
        for (int numBands : { 32, 4, 7, 128, 13 })
        {
            bank->design (48000.0, numBands);
            for (int len : { 512, 1, 64, 3000, 63 })
            {
                settings.gainSmoothCoef = len == 64 ? 0.0f : 0.999f;
                settings.transientAmount = len == 1 ? 1.0f : 0.6f;
                settings.mix = len == 63 ? 0.5f : 1.0f;
                settings.nullMode = len == 512;
                bank->process (inA.data(), inB.data(), outA.data(), len == 3000 ? nullptr : outB.data(), len, numBands, settings);
            }
            bank->resetFilterStates();
            bank->clearDelayLines();
        }
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GT (std::abs (outA[100]), 0.0f); // the bank ran
}
