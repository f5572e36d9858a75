// Blocks as long as the host announced are processed without touching the heap, whatever their
// length; a block longer than announced comes out silent instead of growing buffers on the
// audio thread.

#include "AllocationCounter.h"
#include "BandLevels.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace orbane::test;

TEST (BlockSize, AnnouncedBlocksUpTo65536AllocateNothingAndLongerOnesAreSilenced)
{
    constexpr int announced = 65536;
    const auto noise = orbane::tools::whiteNoise (announced + 4000, 0.3f, 5);

    for (const bool linear : { true, false })
    {
        Prepared p { linear, 48000.0, announced };
        juce::AudioBuffer<float> block (2, announced + 8000); // more than the longest block: the host side never grows
        juce::MidiBuffer midi;
        auto fill = [&] (int len) {
            block.setSize (2, len, false, false, true);
            block.copyFrom (0, 0, noise.data(), len);
            block.copyFrom (1, 0, noise.data(), len);
        };

        ScopedAllocationCounter counter;
        for (const int len : { announced, 20000, 1, announced })
        {
            fill (len);
            p.proc.processBlock (block, midi);
            EXPECT_EQ (counter.count(), 0u) << (linear ? "linear" : "minimum") << ", block " << len;
        }

        fill (announced + 4000);
        p.proc.processBlock (block, midi);
        EXPECT_EQ (counter.count(), 0u) << (linear ? "linear" : "minimum") << ", over-long block";
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                ASSERT_EQ (block.getSample (c, i), 0.0f) << "channel " << c << ", sample " << i;

        // Blocks of the announced size go on as before.
        fill (512);
        p.proc.processBlock (block, midi);
        EXPECT_NE (block.getMagnitude (0, 512), 0.0f);
    }
}
