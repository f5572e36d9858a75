// Gain Match across A/B switches on real music (the shared corpus): each slot picks up the gain
// Gain Match settled on while it last played, so the first moments after a switch are already
// level-matched; Copy hands the copied slot's gain over too.

#include "PluginProcessor.h"

#include "CorpusExcerpt.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr int kBlock = 512;

void set (OrbaneAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

/** Plays the music through the processor, looping it, from a running position. */
struct Player
{
    Player (const orbane::Audio& m, OrbaneAudioProcessor& p) : music (m), processor (p) {}

    const orbane::Audio& music;
    OrbaneAudioProcessor& processor;
    size_t pos = 0;
    juce::AudioBuffer<float> buffer { 2, kBlock };
    juce::MidiBuffer midi;

    void play (double seconds)
    {
        const int blocks = (int) std::ceil (seconds * music.sampleRate / kBlock);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < kBlock; ++i, pos = (pos + 1) % music.frames())
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, music.ch[c][pos]);
            processor.processBlock (buffer, midi);
        }
    }

    float gainDb() const { return processor.balancer().gainMatchDb(); }
    bool settled() const { return processor.balancer().display.gainMatchSettled.load(); }
};
} // namespace

TEST (SlotGainMatchOnRealMusic, ASwitchStartsFromTheGainTheSlotSettledOn)
{
    const auto music = orbane::test::corpusExcerpt ("Coherence.ogg", 60.0, 30.0);
    ASSERT_GT (music.frames(), 0u);

    OrbaneAudioProcessor processor;
    processor.setPlayConfigDetails (2, 2, music.sampleRate, kBlock);
    processor.prepareToPlay (music.sampleRate, kBlock);
    set (processor, "gain_match", 1.0f);

    // A: a setting that makes the track louder (Gain Match turns it down); B: the defaults with
    // a cut of the highs (turned up less, or down less).
    set (processor, "threshold", -60.0f);
    set (processor, "tilt", 0.5f);
    set (processor, "ls_gain", 6.0f);
    processor.selectSlot (1);
    set (processor, "hs_gain", -6.0f);
    processor.selectSlot (0);

    Player player { music, processor };
    const auto settle = [&] {
        player.play (3.0);
        for (int i = 0; i < 40 && ! player.settled(); ++i)
            player.play (0.5);
        ASSERT_TRUE (player.settled()) << "Gain Match did not settle: " << player.gainDb() << " dB";
    };

    ASSERT_NO_FATAL_FAILURE (settle());
    const float gainA = player.gainDb();

    processor.selectSlot (1);
    player.play (0.02);
    EXPECT_FALSE (player.settled()) << "a switch starts the measure afresh";
    ASSERT_NO_FATAL_FAILURE (settle());
    const float gainB = player.gainDb();
    ASSERT_GT (std::fabs (gainA - gainB), 1.0f) << "the slots need gains that differ for the test to tell";

    // Each switch starts from the gain the incoming slot had settled on when it was left.
    float remembered[2] = { gainA, gainB };
    for (const int slot : { 0, 1, 0 })
    {
        SCOPED_TRACE (slot);
        const float before = player.gainDb();
        processor.selectSlot (slot);
        player.play (0.02); // one block: the switch has been taken up
        EXPECT_NEAR (player.gainDb(), remembered[slot], 0.5f) << "from " << before << " dB";
        EXPECT_FALSE (player.settled());
        // Half a second on, still there: the glide started from the slot's own gain.
        player.play (0.5);
        EXPECT_NEAR (player.gainDb(), remembered[slot], 0.5f);
        ASSERT_NO_FATAL_FAILURE (settle());
        remembered[slot] = player.gainDb();
    }

    // Copy A into B: B now plays like A and starts from A's gain.
    const float gainNow = player.gainDb();
    processor.copyActiveSlotToOther();
    processor.selectSlot (1);
    player.play (0.02);
    EXPECT_NEAR (player.gainDb(), gainNow, 0.5f);

    // The gain is a measurement, not a setting: the slots compare equal after the copy.
    EXPECT_FALSE (processor.slotsDiffer());
}
