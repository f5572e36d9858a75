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
        struct Change { std::atomic<float>* param; float value; } changes[] = {
            { proc.threshold, -50.0f }, { proc.tilt, 1.0f },      { proc.ls_gain, 6.0f },   { proc.knee, 6.0f },
            { proc.clamp, 0.5f },       { proc.stereo_link, 1.0f }, { proc.coeff_smooth, 0.0f },
            { proc.bands, 128.0f },     { proc.fftsize, 2.0f },    { proc.linphase, linear ? 0.0f : 1.0f },
            { proc.bands, 7.0f },       { proc.fftsize, 0.0f },    { proc.linphase, linear ? 1.0f : 0.0f },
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
