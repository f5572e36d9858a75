#include "AllocationCounter.h"
#include "ProcessorHarness.h"
#include "BandLevels.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace orbane::test;

// Once prepared, processing must never touch the heap: not in steady state, not when the user
// turns knobs, and not when the band count, engine or FFT size changes.
TEST (Realtime, ProcessingAllocatesNothingOncePrepared)
{
    for (bool linear : { true, false })
    {
        Prepared p { linear, 48000.0, 512 };
        auto& proc = p.proc;
        const auto noiseA = orbane::tools::whiteNoise (512, 0.3f, 1);
        const auto noiseB = orbane::tools::whiteNoise (512, 0.3f, 2);

        // Room for more than the largest block: the buffer's constructor reserves a few bytes
        // less than setSize asks for, so the host-side buffer must not be the thing that grows.
        juce::AudioBuffer<float> block (2, 1024);
        juce::MidiBuffer midi;
        auto fill = [&] (int len) {
            block.setSize (2, len, false, false, true);
            block.copyFrom (0, 0, noiseA.data(), len);
            block.copyFrom (1, 0, noiseB.data(), len);
        };

        // Raw values are written directly: the parameter objects notify listeners on the
        // calling thread, which is the host's or editor's business, not the audio thread's.
        auto raw = [&] (const char* id) { return proc.parameters.getRawParameterValue (id); };
        struct Change { std::atomic<float>* param; float value; } changes[] = {
            { raw ("threshold"), -50.0f }, { raw ("tilt"), 1.0f },      { raw ("ls_gain"), 6.0f },   { raw ("knee"), 6.0f },
            { raw ("clamp"), 0.5f },       { raw ("stereo_link"), 1.0f }, { raw ("coeff_smooth"), 0.0f },
            { raw ("bands"), 128.0f },     { raw ("fftsize"), 2.0f },    { raw ("linphase"), linear ? 0.0f : 1.0f },
            { raw ("bands"), 7.0f },       { raw ("fftsize"), 0.0f },    { raw ("linphase"), linear ? 1.0f : 0.0f },
        };

        fill (512);
        proc.processBlock (block, midi); // first block after prepare

        ScopedAllocationCounter counter;
        for (size_t c = 0; c < std::size (changes); ++c)
        {
            changes[c].param->store (changes[c].value);
            for (int len : { 512, 64, 1, 511, 512 })
            {
                fill (len);
                proc.processBlock (block, midi);
            }
            EXPECT_EQ (counter.count(), 0u) << (linear ? "linear" : "minimum") << ", change " << c;
        }
        for (int i = 0; i < 200; ++i) // enough to run many FFT hops at every size
        {
            fill (512);
            proc.processBlock (block, midi);
        }
        EXPECT_EQ (counter.count(), 0u) << (linear ? "linear" : "minimum");
    }
}

TEST (Realtime, TheCounterSeesAllocations)
{
    static int* volatile escapedPointer = nullptr;
    {
        ScopedAllocationCounter counter;
        escapedPointer = new int (3);
        EXPECT_GE (counter.count(), 1u);
        delete escapedPointer;
    }
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    {
        // The framework's own malloc-based storage (counted where the sanitizers do not own malloc).
        ScopedAllocationCounter counter;
        juce::MemoryBlock block (1000);
        EXPECT_GE (counter.count(), 1u);
    }
    {
        // FFTW's aligned buffers and its planner.
        ScopedAllocationCounter counter;
        float* buffer = fftwf_alloc_real (4096);
        EXPECT_GE (counter.count(), 1u);
        const auto before = counter.count();
        fftwf_plan plan = nullptr;
        {
            const std::lock_guard<std::mutex> lock (orbane::LinearPhaseEngine::plannerMutex());
            plan = fftwf_plan_r2r_1d (4096, buffer, buffer, FFTW_R2HC, FFTW_ESTIMATE);
        }
        EXPECT_GT (counter.count(), before);
        {
            const std::lock_guard<std::mutex> lock (orbane::LinearPhaseEngine::plannerMutex());
            fftwf_destroy_plan (plan);
        }
        fftwf_free (buffer);
    }
#endif
}

// A non-finite input in minimum-phase mode resets the filter states, detectors and delay lines
// on the audio thread; that must not allocate either.
TEST (Realtime, NonFiniteInputResetAllocatesNothing)
{
    Prepared p { false, 48000.0, 512 };
    auto& proc = p.proc;
    auto noise = orbane::tools::whiteNoise (512, 0.3f, 3);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    auto fill = [&] (bool poison) {
        block.copyFrom (0, 0, noise.data(), 512);
        block.copyFrom (1, 0, noise.data(), 512);
        if (poison)
            block.setSample (1, 17, std::numeric_limits<float>::quiet_NaN());
    };

    fill (false);
    proc.processBlock (block, midi);

    ScopedAllocationCounter counter;
    for (bool poison : { true, false, true, false, false })
    {
        fill (poison);
        proc.processBlock (block, midi);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GT (std::abs (block.getSample (0, 500)), 0.0f);
}
