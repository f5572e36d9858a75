#pragma once

// A fixed-size single-producer, single-consumer queue of parameter events: the message thread
// (editor gestures, state loads) produces, process() or flush() consumes. Preallocated, no locks.

#include <array>
#include <atomic>
#include <cstdint>

namespace orbane::clap
{
struct ParamEvent
{
    enum class Kind : uint8_t { gestureBegin, value, gestureEnd };

    Kind kind = Kind::value;
    uint32_t paramId = 0;
    double value = 0.0;
};

template <std::size_t Capacity>
class ParamEventQueue
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    /** Producer side. Returns false (and drops the event) when the queue is full. */
    bool push (const ParamEvent& e) noexcept
    {
        const auto w = writeIndex.load (std::memory_order_relaxed);
        const auto r = readIndex.load (std::memory_order_acquire);
        if (w - r >= Capacity)
            return false;
        slots[w & (Capacity - 1)] = e;
        writeIndex.store (w + 1, std::memory_order_release);
        return true;
    }

    /** Consumer side. */
    bool pop (ParamEvent& e) noexcept
    {
        const auto r = readIndex.load (std::memory_order_relaxed);
        const auto w = writeIndex.load (std::memory_order_acquire);
        if (r == w)
            return false;
        e = slots[r & (Capacity - 1)];
        readIndex.store (r + 1, std::memory_order_release);
        return true;
    }

    bool empty() const noexcept
    {
        return readIndex.load (std::memory_order_acquire) == writeIndex.load (std::memory_order_acquire);
    }

private:
    std::array<ParamEvent, Capacity> slots {};
    std::atomic<uint64_t> writeIndex { 0 }, readIndex { 0 };
};
} // namespace orbane::clap
