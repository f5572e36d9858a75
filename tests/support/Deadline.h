#pragma once

// Runs a call that must return promptly: a call that loops forever fails its test instead of
// hanging the whole suite. The stuck thread is left behind (it cannot be stopped), so the
// suite ends with the failure reported.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace orbane::test
{
template <typename Fn>
bool finishesWithin (std::chrono::seconds limit, Fn&& fn)
{
    auto task = std::make_shared<std::packaged_task<void()>> (std::forward<Fn> (fn));
    auto done = task->get_future();
    std::thread worker ([task] { (*task)(); });

    if (done.wait_for (limit) == std::future_status::ready)
    {
        worker.join();
        done.get();
        return true;
    }

    worker.detach();
    return false;
}

/**
    For calls that must stay on the calling thread (the framework's plug-in hosts want their
    message thread): if the scope is not left in time, the test program reports it and ends.
*/
class ScopedWatchdog
{
public:
    ScopedWatchdog (std::chrono::seconds limit, std::string what)
        : watcher ([this, limit, what = std::move (what)] {
              std::unique_lock<std::mutex> lock (mutex);
              if (! wake.wait_for (lock, limit, [this] { return left; }))
              {
                  std::fprintf (stderr, "still running after %d s: %s\n", (int) limit.count(), what.c_str());
                  std::_Exit (3);
              }
          })
    {
    }

    ~ScopedWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            left = true;
        }
        wake.notify_all();
        watcher.join();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool left = false;
    std::thread watcher;
};
} // namespace orbane::test
