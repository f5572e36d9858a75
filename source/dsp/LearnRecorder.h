#pragma once

// Records what reaches the plug-in's input for the balancing assistant, without the audio thread
// ever allocating, locking or waiting.
//
// The message thread allocates a Take and hands it over with start(); the audio thread copies each
// block into it with record() until it is full; the message thread takes it back with stop() and
// frees it there. The handoff is one atomic pointer: the audio thread takes the Take out of the
// slot for the length of one copy and puts it back (acquire/release), so whoever holds it owns it.
// stop() waits only while a copy is in progress (microseconds); record() never waits.

#include "NonFiniteSamples.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace orbane
{
class LearnRecorder
{
public:
    /** One recording: two channels of capacity frames, filled from the start. */
    struct Take
    {
        explicit Take (size_t capacityFrames)
        {
            for (auto& c : ch)
                c.assign (capacityFrames, 0.0f);
        }

        size_t capacity() const noexcept { return ch[0].size(); }

        std::vector<float> ch[2];
        size_t frames = 0;   // written by whoever holds the take
        int channels = 2;    // 1 when the input was mono (both channels then hold it)
    };

    LearnRecorder() = default;
    ~LearnRecorder() { delete slot.exchange (nullptr, std::memory_order_acq_rel); }

    LearnRecorder (const LearnRecorder&) = delete;
    LearnRecorder& operator= (const LearnRecorder&) = delete;

    //==============================================================================
    // Message thread.

    /** Hands a take to the audio thread; false (keeping nothing) when one is out already. */
    bool start (std::unique_ptr<Take> take)
    {
        if (take == nullptr || out)
            return false;
        take->frames = 0;
        recorded.store (0, std::memory_order_relaxed);
        capacityFrames.store (take->capacity(), std::memory_order_relaxed);
        out = true;
        slot.store (take.release(), std::memory_order_release);
        return true;
    }

    /** Takes the take back, with what the audio thread wrote into it; null when none is out. */
    std::unique_ptr<Take> stop()
    {
        if (! out)
            return nullptr;
        for (;;)
        {
            if (auto* t = slot.exchange (nullptr, std::memory_order_acq_rel))
            {
                out = false;
                return std::unique_ptr<Take> (t);
            }
            std::this_thread::yield(); // the audio thread is copying one block into it
        }
    }

    bool isRecording() const noexcept { return out; }

    /** Frames recorded so far and the take's length, for a progress display (any thread). */
    size_t framesRecorded() const noexcept { return recorded.load (std::memory_order_acquire); }
    size_t framesCapacity() const noexcept { return capacityFrames.load (std::memory_order_relaxed); }

    //==============================================================================
    // Audio thread.

    /** Appends one block of the input (one or two channels) while a take is out and not full. */
    void record (const float* const* input, int numChannels, int numFrames) noexcept
    {
        if (numChannels <= 0 || numFrames <= 0)
            return;
        Take* t = slot.exchange (nullptr, std::memory_order_acq_rel);
        if (t == nullptr)
            return;
        const size_t n = std::min ((size_t) numFrames, t->capacity() - t->frames);
        if (n > 0)
        {
            const float* left = input[0];
            const float* right = input[numChannels > 1 ? 1 : 0];
            float* const intoLeft = t->ch[0].data() + t->frames;
            float* const intoRight = t->ch[1].data() + t->frames;
            std::copy (left, left + n, intoLeft);
            std::copy (right, right + n, intoRight);
            // A sample that is not a finite number is taken as 0, as the core takes it.
            zeroNonFiniteSamples (intoLeft, (int) n);
            zeroNonFiniteSamples (intoRight, (int) n);
            if (numChannels < 2)
                t->channels = 1;
            t->frames += n;
            recorded.store (t->frames, std::memory_order_release);
        }
        slot.store (t, std::memory_order_release);
    }

private:
    std::atomic<Take*> slot { nullptr };
    std::atomic<size_t> recorded { 0 };
    std::atomic<size_t> capacityFrames { 0 };
    bool out = false; // message thread only
};
} // namespace orbane
