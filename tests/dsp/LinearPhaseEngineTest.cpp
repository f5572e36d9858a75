// The linear-phase engine on its own, without a processor: delay and reconstruction at every
// frame size, the applied gain reaching exactly its band's bins, and no allocation once prepared.

#include "AllocationCounter.h"
#include "dsp/LinearPhaseEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using orbane::LinearPhaseEngine;

namespace
{
constexpr double kRate = 48000.0;

/** Detector state for a test: every band gated in, every gain at its target, no transients. */
struct Detectors
{
    // Arrays have kMaxBands entries rather than a test's own band count, so one object can serve
    // while that count changes between runs, as the allocation test does.
    struct Channel
    {
        std::vector<float> power, gate, gateSmooth, fast, slow, transient, smoothGain, targetGain;
        float wideFast = 0.0f, wideSlow = 0.0f, wideTransient = 0.0f;

        Channel()
            : power (orbane::kMaxBands, 0.0f), gate (orbane::kMaxBands, 1.0f), gateSmooth (orbane::kMaxBands, 1.0f),
              fast (orbane::kMaxBands, 0.0f), slow (orbane::kMaxBands, 0.0f), transient (orbane::kMaxBands, 0.0f),
              smoothGain (orbane::kMaxBands, 1.0f), targetGain (orbane::kMaxBands, 1.0f)
        {
        }
    } channels[2];

    std::vector<float> coef = std::vector<float> (orbane::kMaxBands, 0.5f);
    std::vector<float> lowBandWeight = std::vector<float> (orbane::kMaxBands, 0.0f);
    float peakFast = 0.0f, peakSlow = 0.0f, peakLevel = 0.0f;

    // Writes the smoothed and the target gain together, in both channels, so the gain holds from
    // the first hop with no ramp towards it. The band must be below kMaxBands; the index is not
    // checked.
    void setGain (int band, float g)
    {
        for (auto& c : channels)
            c.smoothGain[(size_t) band] = c.targetGain[(size_t) band] = g;
    }

    // The result points into this object's vectors and floats, so it must not outlive the object,
    // and the vectors must not be resized while it is in use.
    orbane::HopDetectors views()
    {
        orbane::HopDetectors d;
        for (size_t c = 0; c < 2; ++c)
        {
            auto& ch = channels[c];
            // Filled by position: the smoothed gate comes before the raw gate here, the reverse of
            // their order in Channel. All are float pointers, so a swap would still compile.
            d.channels[c] = { ch.power.data(), ch.gateSmooth.data(), ch.gate.data(), ch.fast.data(), ch.slow.data(),
                              ch.transient.data(), ch.smoothGain.data(), ch.targetGain.data(),
                              &ch.wideFast, &ch.wideSlow, &ch.wideTransient };
        }
        d.attackCoef = d.releaseCoef = d.fastCoef = d.slowCoef = coef.data();
        d.lowBandWeight = lowBandWeight.data();
        d.gateCoef = 0.5f;
        d.wideFastCoef = d.wideSlowCoef = d.transientAttackCoef = d.transientReleaseCoef = 0.5f;
        d.gainSmoothCoef = 0.0f; // smoothed gains sit on their targets
        return d;
    }
};

/** Runs a stereo signal through the engine in blocks of the given size, in place, as the block driver does. */
void run (LinearPhaseEngine& engine, Detectors& det, int numBands, std::vector<float>& a, std::vector<float>& b,
          int block, bool nullMode = false)
{
    orbane::PeakDetector peak { det.peakFast, det.peakSlow, det.peakLevel, 0.5f, 0.9f, 0.5f, 0.9f };
    const auto views = det.views();
    for (size_t start = 0; start < a.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, a.size() - start);
        // Splits the block where a hop falls due, so no call runs past a hop boundary. With 1024
        // samples to go, blocks of 300 enter as 300, 300, 300 and 124; the hop is processed, then
        // the remaining 176 follow. The loop needs samplesUntilHop() to be at least 1, or `done`
        // would stop advancing.
        for (int done = 0; done < n;)
        {
            const int len = std::min (n - done, engine.samplesUntilHop());
            float* pa = a.data() + start + (size_t) done;
            float* pb = b.data() + start + (size_t) done;
            engine.processSamples (pa, pb, pa, pb, len, 1.0f, nullMode, 0.0f, peak);
            done += len;
            if (engine.hopDue())
                engine.processHop (numBands, 0.0f, views);
        }
    }
}

std::vector<float> noise (size_t n, unsigned seed)
{
    std::vector<float> x (n);
    for (auto& v : x)
    {
        // A linear congruential step that relies on unsigned wrap-around. The low 8 bits are
        // dropped and the remaining 24 fit a float exactly, giving values from -0.5 to just below
        // 0.5, the same for a given seed on every run.
        seed = seed * 1664525u + 1013904223u;
        v = (float) (seed >> 8) / (float) (1u << 24) - 0.5f;
    }
    return x;
}

/** Amplitude of the component at `hz` over [from, from + length), which must hold whole periods. */
double amplitudeAt (const std::vector<float>& x, size_t from, size_t length, double hz)
{
    // Correlates with a cosine and a sine, so the tone's phase does not matter. A tone of
    // amplitude 0.25 over 4096 samples sums to a magnitude of 0.25 * 4096 / 2 = 512, and 2 * 512 /
    // 4096 gives back 0.25.
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double phase = 2.0 * M_PI * hz * (double) (from + i) / kRate;
        re += x[from + i] * std::cos (phase);
        im += x[from + i] * std::sin (phase);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) length;
}
} // namespace

TEST (LinearPhaseEngine, UnityGainsDelayTheInputByOneFrameAndNullToSilence)
{
    LinearPhaseEngine engine;
    engine.prepare();

    for (int order : { 12, 13, 14 })
        for (int block : { 1, 300, 4096 })
        {
            if (order == 14 && block == 1)
                continue; // long enough elsewhere
            engine.setOrder (order);
            engine.setBands (32, kRate);
            const int size = 1 << order;
            ASSERT_EQ (engine.size(), size);
            ASSERT_EQ (engine.hopSize(), size / 4);

            for (bool nullMode : { false, true })
            {
                // The engine is shared by all the passes, so it is reset to keep the previous
                // pass's signal out of the first frame, which is expected to be silent.
                engine.reset();
                Detectors det;
                // Three frames leave two to compare after the delay. The seeds differ so that
                // swapped channels would show.
                const auto inA = noise ((size_t) (3 * size), 1), inB = noise ((size_t) (3 * size), 2);
                auto a = inA, b = inB;
                run (engine, det, 32, a, b, block, nullMode);

                float worst = 0.0f;
                for (size_t i = 0; i < a.size(); ++i)
                {
                    // At size 4096, output sample 5000 is compared with input sample 904. The size
                    // test comes first, so the unsigned subtraction is never evaluated below zero.
                    const float wantA = nullMode || (int) i < size ? 0.0f : inA[i - (size_t) size];
                    const float wantB = nullMode || (int) i < size ? 0.0f : inB[i - (size_t) size];
                    worst = std::max ({ worst, std::abs (a[i] - wantA), std::abs (b[i] - wantB) });
                }
                EXPECT_LT (worst, 2e-6f) << "size " << size << ", block " << block << (nullMode ? ", null" : "");
            }
        }
}

TEST (LinearPhaseEngine, AnAppliedGainScalesItsOwnBandOnly)
{
    LinearPhaseEngine engine;
    engine.prepare();
    engine.setOrder (12);
    engine.setBands (32, kRate);

    // Bin-centred tones in the middle of band 20 (1549...1876 Hz) and band 10 (190...231 Hz).
    const double binHz = kRate / 4096.0;
    // Bins 146 and 18 lie at about 1710.9 and 210.9 Hz. Each tone completes a whole number of
    // periods in 4096 samples, as amplitudeAt() requires, so neither leaks into the other's
    // measurement.
    const int loudBin = 146, keptBin = 18;
    // Ties the chosen bins to the band layout: if the band edges move, the test stops here instead
    // of failing later on a puzzling amplitude.
    ASSERT_EQ (engine.binToBand (loudBin), 20);
    ASSERT_EQ (engine.binToBand (keptBin), 10);

    Detectors det;
    det.setGain (20, 0.25f);

    std::vector<float> a (4 * 4096), b;
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = (float) (0.5 * std::sin (2.0 * M_PI * loudBin * binHz * (double) i / kRate)
                        + 0.25 * std::sin (2.0 * M_PI * keptBin * binHz * (double) i / kRate));
    b = a;
    run (engine, det, 32, a, b, 512);

    // The last frame's worth of output comes from frames that all saw the full tones.
    const size_t from = 3 * 4096;
    // The loud tone must fall from 0.5 to 0.125 while the tone in band 10, still at unity gain,
    // keeps its 0.25. Channel b carries the same input and shows that the gain reaches the second
    // channel too.
    EXPECT_NEAR (amplitudeAt (a, from, 4096, loudBin * binHz), 0.5 * 0.25, 1e-3);
    EXPECT_NEAR (amplitudeAt (a, from, 4096, keptBin * binHz), 0.25, 1e-3);
    EXPECT_NEAR (amplitudeAt (b, from, 4096, loudBin * binHz), 0.5 * 0.25, 1e-3);
}

TEST (LinearPhaseEngine, NothingAllocatesOncePrepared)
{
    LinearPhaseEngine engine;
    engine.prepare();
    Detectors det;
    auto a = noise (20000, 3), b = noise (20000, 4);

    // Counting starts only after the engine, the detector vectors and the signals have been
    // allocated.
    orbane::test::ScopedAllocationCounter counter;
    // Starts at the largest frame, then shrinks, grows and shrinks again, so changes of order in
    // both directions are counted. Blocks of 333 do not divide the hop sizes, so hops also fall
    // inside blocks.
    for (int order : { 14, 12, 13, 12 })
        for (int bands : { 4, 128, 32 })
        {
            engine.setOrder (order);
            engine.setBands (bands, kRate);
            run (engine, det, bands, a, b, 333);
            engine.reset();
        }
    engine.prepare(); // already prepared: nothing to do
    EXPECT_EQ (counter.count(), 0u);
}
