/*
 * Runs the curve fit on its own thread, woken by a semaphore. post() publishes a job, run() takes
 * it, fits it and publishes a result. The fit's basis is rebuilt only when coefficients, band
 * count or sample rate change.
 */
#include "MinimumPhaseCurveFitWorker.h"

#include <cerrno>

namespace orbane
{
MinimumPhaseCurveFitWorker::MinimumPhaseCurveFitWorker()
{
    fit.prepare();
    sem_init (&wake, 0, 0);
    thread = std::thread ([this] { run(); });
}

MinimumPhaseCurveFitWorker::~MinimumPhaseCurveFitWorker()
{
    // The flag must be set before the wake-up, and the semaphore must outlive the join because the
    // thread waits on it.
    quit.store (true, std::memory_order_release);
    sem_post (&wake);
    thread.join();
    sem_destroy (&wake);
}

void MinimumPhaseCurveFitWorker::post() noexcept
{
    jobs.publish();
    sem_post (&wake);
}

void MinimumPhaseCurveFitWorker::run()
{
    for (;;)
    {
        if (sem_wait (&wake) != 0 && errno == EINTR)
            continue;
        if (quit.load (std::memory_order_acquire))
            return;

        // Several posts may wake the worker for one job: only a new one is fitted.
        if (! jobs.take())
            continue;
        const Job& j = jobs.readSlot();

        Result& r = results.writeSlot();
        r.serial = j.serial;
        r.numBands = j.numBands;
        r.sampleRate = j.sampleRate;
        r.snap = j.snap;
        // These zeros are the result for a flat curve or zero amount, and remain if bind() rejects
        // the band count.
        r.now.fill (0.0f);
        r.older.fill (0.0f);
        if (j.amount > 0.0f && ! j.curve.isFlat())
        {
            if (! fit.isBoundTo (j.coefficients, j.numBands, j.sampleRate))
            {
                fit.bind (j.coefficients, j.numBands, j.sampleRate);
                binds.fetch_add (1, std::memory_order_relaxed);
            }
            fit.solve (j.curve, j.amount, r.now.data(), r.older.data());
            fits.fetch_add (1, std::memory_order_relaxed);
        }
        results.publish();
        finished.store (j.serial, std::memory_order_release);
    }
}
} // namespace orbane
