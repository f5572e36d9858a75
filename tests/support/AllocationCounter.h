#pragma once

// Counts heap allocations made by the current thread while a scope is armed, so tests can
// show that the audio path never allocates.

#include <cstddef>

namespace orbane::test
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    /** Allocations made by this thread since construction. */
    std::size_t count() const;

private:
    std::size_t start;
};
} // namespace orbane::test
