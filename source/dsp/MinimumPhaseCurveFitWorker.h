#pragma once

// Runs the minimum-phase curve fit on a thread of its own, so that the audio thread never
// spends a block's worth of time on it (binding the fit to a new band count costs several
// milliseconds at 128 bands, each later curve a millisecond or two).
//
// The audio thread fills a job (the curve, its amount, a copy of the bank's coefficients, the
// band count and sample rate they belong to, and a serial number) and posts it; the worker
// wakes, always takes the newest job it finds, fits it and hands back the values tagged with
// the job's serial, band count and sample rate, so that the audio thread can tell a result it
// still wants from a stale one. Both directions go through a three-slot exchange (one atomic
// swap per hand-over): no lock, no allocation, no waiting on the audio thread. The wake-up is
// a POSIX semaphore post, which takes no lock either.
//
//   audio thread:   job() ... post();   takeResult()
//   any thread:     construction, destruction (not while the audio thread uses it)

#include "BalanceCurve.h"
#include "BandMath.h"
#include "MinimumPhaseCurveFit.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include <semaphore.h>

namespace orbane
{
/**
    A single-producer, single-consumer hand-over of the latest value: three slots, one being
    written, one being read and one in between. publish() swaps the written slot into the middle;
    take() swaps the middle into the read slot when it holds something new. Older values that
    were never taken are overwritten. Lock-free and allocation-free on both sides.
*/
template <class T>
class LatestValueExchange
{
public:
    /** Writer: the slot to fill before publish(). */
    T& writeSlot() noexcept { return slots[(size_t) back]; }
    void publish() noexcept { back = middle.exchange (back | kFresh, std::memory_order_acq_rel) & kIndex; }

    /** Reader: true when a value newer than the last one taken was published; readSlot() then holds it. */
    bool take() noexcept
    {
        if ((middle.load (std::memory_order_relaxed) & kFresh) == 0)
            return false;
        front = middle.exchange (front, std::memory_order_acq_rel) & kIndex;
        return true;
    }
    const T& readSlot() const noexcept { return slots[(size_t) front]; }

private:
    static constexpr int kIndex = 3, kFresh = 4;
    std::array<T, 3> slots {};
    std::atomic<int> middle { 1 };
    int back = 0, front = 2;
};

class MinimumPhaseCurveFitWorker
{
public:
    struct Job
    {
        std::uint32_t serial = 0;
        int numBands = 0;
        double sampleRate = 0.0;
        BalanceCurve curve;
        float amount = 0.0f;
        bool snap = false;
        BankCoefficients coefficients;
    };

    struct Result
    {
        std::uint32_t serial = 0;
        int numBands = 0;
        double sampleRate = 0.0;
        bool snap = false;
        std::array<float, kMaxBandCount> now {}, older {};
    };

    /** Starts the thread (it sleeps until a job comes). May allocate. */
    MinimumPhaseCurveFitWorker();
    ~MinimumPhaseCurveFitWorker();

    MinimumPhaseCurveFitWorker (const MinimumPhaseCurveFitWorker&) = delete;
    MinimumPhaseCurveFitWorker& operator= (const MinimumPhaseCurveFitWorker&) = delete;

    // Audio thread --------------------------------------------------------------------------
    /** The job to fill, then post(). */
    Job& job() noexcept { return jobs.writeSlot(); }
    void post() noexcept;

    /** The newest result not taken yet, or null. */
    const Result* takeResult() noexcept { return results.take() ? &results.readSlot() : nullptr; }

    // Any thread ----------------------------------------------------------------------------
    /** Serial of the last job the worker finished. */
    std::uint32_t finishedSerial() const noexcept { return finished.load (std::memory_order_acquire); }
    /** How many fits the worker ran, and how many of them bound the fit first. */
    int fitsRun() const noexcept { return fits.load (std::memory_order_relaxed); }
    int bindsRun() const noexcept { return binds.load (std::memory_order_relaxed); }

private:
    void run();

    LatestValueExchange<Job> jobs;
    LatestValueExchange<Result> results;
    MinimumPhaseCurveFit fit;
    sem_t wake {};
    std::atomic<bool> quit { false };
    std::atomic<std::uint32_t> finished { 0 };
    std::atomic<int> fits { 0 }, binds { 0 };
    std::thread thread;
};
} // namespace orbane
