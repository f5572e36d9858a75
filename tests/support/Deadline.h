#pragma once

// Runs a call that must return promptly: a call that loops forever fails its test instead of
// hanging the whole suite. The stuck thread is left behind (it cannot be stopped), so the
// suite ends with the failure reported.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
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
} // namespace orbane::test
