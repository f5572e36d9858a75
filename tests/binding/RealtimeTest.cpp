// The process callback, as a host drives it, never touches the heap: not in steady state and
// not while the host automates parameters, structural ones included.

#include "AllocationCounter.h"
#include "TestHost.h"

#include <gtest/gtest.h>

using namespace orbane::test;

TEST (ClapRealtime, ProcessAllocatesNothingWhileTheHostAutomates)
{
    for (double linphase : { 1.0, 0.0 })
    {
        Host host;
        ASSERT_TRUE (host.activate (48000.0, 512));

        // Every event list is built before counting starts; the host owns that memory.
        struct Change { const char* id; double normalised; } changes[] = {
            { "linphase", linphase }, { "threshold", 0.2 }, { "mix", 0.5 }, { "tilt", 1.0 },   { "knee", 0.5 },
            { "bands", 1.0 },         { "fftsize", 1.0 },   { "bands", 0.1 }, { "fftsize", 0.0 }, { "bypass", 1.0 },
        };
        std::vector<InputEvents> lists (std::size (changes));
        for (size_t i = 0; i < lists.size(); ++i)
        {
            lists[i].add (0, idOf (changes[i].id), changes[i].normalised);
            lists[i].add (100, idOf ("ls_gain"), 0.1 * (double) i);
        }

        std::vector<float> l (512), r (512);
        unsigned seed = 3;
        auto fill = [&] {
            for (size_t i = 0; i < l.size(); ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                l[i] = r[i] = (float) (seed >> 9) / (float) (1u << 23) - 0.5f;
            }
        };

        fill();
        host.process (l.data(), r.data(), 512, &lists[0]); // the engine switch settles first

        ScopedAllocationCounter counter;
        for (size_t i = 0; i < lists.size(); ++i)
        {
            for (int block = 0; block < 12; ++block)
            {
                fill();
                host.process (l.data(), r.data(), 512, block == 0 ? &lists[i] : nullptr);
            }
            EXPECT_EQ (counter.count(), 0u) << "after " << changes[i].id;
        }
        host.deactivate();
    }
}
